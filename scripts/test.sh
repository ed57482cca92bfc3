#!/usr/bin/env bash
# Set-up, build and the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
# The project's own checks and the QML lint of the app module; a second build
# folder of the same sources (test-sanitized.sh) passes them over.
if [ "${SKIP_LINT:-0}" != 1 ]; then
  bash scripts/lint.sh
fi
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j2 ${CTEST_ARGS:-}
