#!/usr/bin/env bash
# Starts Corvane under Xvfb on the given data folder and saves a screenshot.
#   scripts/screenshot.sh DATA_DIR OUT.png [SECONDS_TO_WAIT]
set -euo pipefail
cd "$(dirname "$0")/.."
DATA_DIR=$(realpath -m "$1"); OUT=$(realpath -m "$2"); WAIT=${3:-4}
BIN=${STELLWICK:-${BUILD_DIR:-build}/src/host/stellwick}
mkdir -p "$DATA_DIR"
export CORVANE_DATA_DIR="$DATA_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "
  '$BIN' & pid=\$!
  sleep $WAIT
  import -window root '$OUT'
  kill \$pid; wait \$pid 2>/dev/null || true
"
echo "$OUT"
