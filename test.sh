#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Extra arguments go to ctest (for example: ./test.sh -L crypto). TM_SANITIZE=1 builds
# with AddressSanitizer and UndefinedBehaviorSanitizer in build-san/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh test
build=build; args=()
if [ "${TM_SANITIZE:-0}" = 1 ]; then
  build=build-san; args+=(-DTM_SANITIZE=ON)
  export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # The transfer soak runs about twice as slow under the sanitizers: a third of its
  # jobs still draws each kind of fault many times and keeps it within its time limit.
  export TM_SOAK_JOBS=${TM_SOAK_JOBS:-100}
fi
cmake -S . -B "$build" -G Ninja "${args[@]}" >/dev/null
cmake --build "$build"
# Every libFuzzer target for about 10 s (TM_FUZZ_SECONDS; 0 skips them), built with clang in
# build-fuzz/; scripts/fuzz.sh runs them long.
fuzz=${TM_FUZZ_SECONDS:-10}
if [ "${TM_SANITIZE:-0}" != 1 ] && [ "$fuzz" != 0 ]; then ./scripts/fuzz.sh "$fuzz"; fi
exec ./scripts/ctest.sh "$build" "$@"
