#!/usr/bin/env bash
# Builds the whole suite with a sanitizer in a folder of its own and runs it.
# Usage: sanitized-test.sh asan|tsan
#   asan: AddressSanitizer and UndefinedBehaviorSanitizer in build-asan (part of test.sh)
#   tsan: ThreadSanitizer in build-tsan (on demand, scripts/tsan.sh)
# The first error stops the test binary that hit it, so CTest reports it as failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  asan)
    folder=build-asan
    # GCC 12 warns of uninitialised values inside <regex> when instrumenting; none are real.
    flags="-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized"
    # -O1 keeps every finding and compiles in a third of -O2's time; -g1 keeps the file
    # and line of each frame in a report, which is all the reports read.
    optimise="-O1 -g1 -DNDEBUG"
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$top/scripts/sanitizer/lsan.supp:print_suppressions=0"
    ;;
  tsan)
    folder=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    optimise="-O1 -g1 -DNDEBUG"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/sanitizer/tsan.supp"
    ;;
  *)
    echo "usage: $0 asan|tsan" >&2
    exit 2
    ;;
esac
# Benchmarks measure speed, which a sanitizer build does not show; leave them out.
bash "$top/scripts/build.sh" --dir "$folder" \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimise" \
  "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags" \
  -DKIT_BUILD_BENCH=OFF -DKIT_BUILD_TESTS=ON -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
cd "$top/$folder"
ctest --output-on-failure --timeout 300 -j2
