#!/usr/bin/env bash
# Set-up, build, and start Corvane on the embedded store in the user's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x "${BUILD_DIR:-build}/src/host/stellwick" ]; then
  exec "${BUILD_DIR:-build}/src/host/stellwick"
fi
echo "The desktop host is not built yet; the platform layer and its tests are."
