#!/usr/bin/env bash
# Builds Quillon and runs every test twice: a normal build, then a build with
# AddressSanitizer + UndefinedBehaviorSanitizer that halts on the first error. Between
# them a scalar build runs the JSON and download tests over the portable halves of the
# SSE2 code; a ThreadSanitizer build then runs the tests of the code that works on
# several threads.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# deps.sh installs aria2: a test that cannot start its aria2c fails here instead of
# being skipped, so that a green run has run them all.
export QUILLON_REQUIRE_ARIA2=1

echo "== normal build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TESTS=ON -DQUILLON_BENCH=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== scalar build (the JSON and download tests, without SSE2 and the x87 quick path) =="
cmake -S . -B build-scalar -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SCALAR=ON -DQUILLON_TESTS=ON
cmake --build build-scalar -j "$jobs" --target json_tests download_tests
for dir in json download; do
  (cd "build-scalar/tests/$dir" && ctest --output-on-failure -j "$jobs" -E '_NOT_BUILT$')
done

echo "== sanitizer build (ASan + UBSan) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=ON -DQUILLON_TESTS=ON
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd build-asan && ctest --output-on-failure -j "$jobs")

echo "== thread sanitizer build (the JSON, lookup, aria2, downloads, window and downloads-watch tests) =="
# Only the test programs of the code that runs on several threads are built. Qt is not
# instrumented: tests/tsan.supp names the races inside it, never one in Quillon's code.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_TSAN=ON -DQUILLON_TESTS=ON
cmake --build build-tsan -j "$jobs" --target json_tests lookup_tests aria2_tests downloads_tests window_tests \
  window_lookup_tests download_watch_tests notifier_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
for dir in json lookup aria2 downloads app; do
  # The folder's other programs, not built here, are listed as <program>_NOT_BUILT.
  (cd "build-tsan/tests/$dir" && ctest --output-on-failure -j "$jobs" -E '_NOT_BUILT$')
done

echo "== Debian package (made from the normal build, checked; installed and removed again as root) =="
scripts/package-check.sh build
