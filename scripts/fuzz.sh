#!/usr/bin/env bash
# Builds the libFuzzer targets (every *_fuzz.cpp of the Qt-free libraries) with clang in
# build-fuzz/ and runs each for the given number of seconds (default 600), several at once.
# Seeds come from a folder <stem>_corpus beside the target's source, when there is one;
# what a run finds is kept in build-fuzz/corpus/<target>/, crashes in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
# On a developer's machine without clang the fuzzers are skipped (their seeds still run as
# tests of the ordinary build); in CI (CI=true) that is a failure.
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; no fuzz targets built" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
cmake -S . -B build-fuzz -G Ninja -DTM_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# Only the fuzzers and what they link: the fuzz build is no second build of the whole tree.
mapfile -t names < <(ninja -C build-fuzz -t targets all | sed -n 's/^\([A-Za-z0-9_]*_fuzz\): .*/\1/p' | sort -u)
[ ${#names[@]} -gt 0 ] || { echo "fuzz: no fuzz targets" >&2; [ "${CI:-}" = true ] && exit 1; exit 0; }
cmake --build build-fuzz --target "${names[@]}"
mapfile -t targets < <(find build-fuzz -type f -name '*_fuzz' -perm -u+x | sort)
mkdir -p build-fuzz/crashes build-fuzz/logs
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
jobs=$(nproc); failed=0
rm -f build-fuzz/logs/*.rc
run_one() {
  local exe=$1 name; name=$(basename "$exe")
  local corpus=build-fuzz/corpus/$name; mkdir -p "$corpus"
  local seeds=() d b
  # Seeds of <lib>_<stem>_fuzz: a folder <stem>_fuzz_corpus anywhere in the source tree.
  while IFS= read -r d; do
    b=$(basename "$d"); b=${b%_corpus}
    [[ $name == *_"$b" ]] && seeds+=("$d")
  done < <(find . -path './build*' -prune -o -path ./.git -prune -o -type d -name '*_fuzz_corpus' -print)
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix=build-fuzz/crashes/"$name"- "$corpus" "${seeds[@]}" \
    >build-fuzz/logs/"$name".log 2>&1
  echo $? >build-fuzz/logs/"$name".rc
}
for exe in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  set +e; run_one "$exe" & set -e
done
wait
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  if [ "$(cat build-fuzz/logs/"$name".rc 2>/dev/null)" = 0 ]; then echo "fuzz: $name: ${seconds} s, no fault"
  else echo "fuzz: $name: FAILED (build-fuzz/logs/$name.log)"; tail -n 40 build-fuzz/logs/"$name".log; failed=1; fi
done
exit $failed
