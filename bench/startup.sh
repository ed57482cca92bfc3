#!/usr/bin/env bash
# Start-up of stellwick against a bare Qt Quick window of the same stack, under
# Xvfb with Mesa's GL: time to the first frame and peak memory, medians of N
# runs, printed as ratios with the absolute figures beside them.
#   bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=$(realpath "$1"); RUNS=${2:-7}
APP=$BUILD/src/host/stellwick
BARE=$BUILD/bench/bare_window
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

measure() { # prints "<first_frame_ms> <peak_kib>"
  local out
  out=$( { /usr/bin/time -f "peak_kib: %M" "$@" ; } 2>&1 )
  echo "$(grep -o 'first_frame_ms: [0-9]*' <<<"$out" | awk '{print $2}') $(grep -o 'peak_kib: [0-9]*' <<<"$out" | awk '{print $2}')"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

export -f measure
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "
  set -e
  unset QT_QPA_PLATFORM
  export CORVANE_EXIT_AFTER_FIRST_FRAME=1 CORVANE_DATA_DIR='$work/data'
  $(declare -f measure)
  for i in \$(seq $RUNS); do measure '$BARE' >> '$work/bare'; done
  for i in \$(seq $RUNS); do measure '$APP' >> '$work/app'; done
"
bare_ms=$(cut -d' ' -f1 "$work/bare" | median); bare_kib=$(cut -d' ' -f2 "$work/bare" | median)
app_ms=$(cut -d' ' -f1 "$work/app" | median); app_kib=$(cut -d' ' -f2 "$work/app" | median)
echo "startup.first_frame_ms: $app_ms ms"
echo "startup.bare_first_frame_ms: $bare_ms ms"
echo "startup.first_frame_ratio: $(awk -v a="$app_ms" -v b="$bare_ms" 'BEGIN{printf "%.2f", a/b}')"
echo "startup.peak_rss_mib: $(awk -v a="$app_kib" 'BEGIN{printf "%.1f", a/1024}') MiB"
echo "startup.bare_peak_rss_mib: $(awk -v a="$bare_kib" 'BEGIN{printf "%.1f", a/1024}') MiB"
echo "startup.peak_rss_ratio: $(awk -v a="$app_kib" -v b="$bare_kib" 'BEGIN{printf "%.2f", a/b}')"
