#!/usr/bin/env bash
# The whole test suite built with -fsanitize=address,undefined in build-asan/
# (or $BUILD_DIR). A sanitizer report ends the test that caused it, and so
# fails it. Known reports from the system's own libraries are suppressed in
# scripts/sanitizers/; nothing of Corvane's is.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
export BUILD_DIR=${BUILD_DIR:-build-asan}
export CMAKE_ARGS="-DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF ${CMAKE_ARGS:-}"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/scripts/sanitizers/ubsan.supp:${UBSAN_OPTIONS:-}"
exec bash scripts/test.sh
