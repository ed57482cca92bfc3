#!/usr/bin/env bash
# Set-up, build and the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# The QML lint of the app module (settings in src/app/.qmllint.ini).
bash scripts/build.sh --target all_qmllint
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j2 ${CTEST_ARGS:-}
