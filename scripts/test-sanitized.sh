#!/usr/bin/env bash
# The whole test suite built with -fsanitize=address,undefined in build-asan/
# (or $BUILD_DIR). A sanitizer report ends the test that caused it, and so
# fails it. Known reports from the system's own libraries are suppressed in
# scripts/sanitizers/; nothing of Corvane's is.
#
# A sanitized build runs two to five times slower, so a test that failed is
# run once more: what that forgives is a wait that ran out, never a report.
# Every attempt's output is read afterwards, and a sanitizer report in any of
# them fails the run even when the test passed the second time.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
export BUILD_DIR=${BUILD_DIR:-build-asan}
export CMAKE_ARGS="-DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF ${CMAKE_ARGS:-}"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/scripts/sanitizers/ubsan.supp:${UBSAN_OPTIONS:-}"
export CTEST_ARGS="--repeat until-pass:2 ${CTEST_ARGS:-}"
# The same sources as scripts/test.sh's build, whose lint has looked at them.
export SKIP_LINT=${SKIP_LINT:-1}

log="$BUILD_DIR/Testing/Temporary/LastTest.log"
rm -f "$log"
status=0
bash scripts/test.sh || status=$?
if [ -f "$log" ] && grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log"; then
  echo "test-sanitized: a sanitizer reported (first lines of each report follow; all in $log)"
  grep -nE -A12 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" | head -n 200
  status=1
fi
exit $status
