#!/usr/bin/env bash
# Hostile-input checks: builds the fuzz targets with libFuzzer, ASan and
# UBSan (clang), fuzzes each for a bounded time from the corpus kept in
# fuzz/corpus plus seeds made from the sample maker's sets, replays the
# corpora, and runs the corrupt-archive and fault-injection tests. Any
# finding fails the script; the inputs that caused it are kept in
# build-fuzz/findings/.
#
# Environment: FUZZ_SECONDS (default 60) per target; FUZZ_ENTRY_SECONDS
# (default 30, at most FUZZ_SECONDS) for the single-entry target, which
# runs tens of times as many inputs a second; FUZZ_JOBS, processes per
# target (default a third of the cores); FUZZ_STALE=1 adds the diagnostic
# that reports pictures depending on what the workspace held before (by
# design, rectangles placed past a sheet's decoded length do).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${FUZZ_SECONDS:-60}
entry_seconds=${FUZZ_ENTRY_SECONDS:-30}
[ "$entry_seconds" -le "$seconds" ] || entry_seconds=$seconds
build=$root/build-fuzz
work=$build/work

# clang with its fuzzer runtime.
have_fuzzer_rt() {
  command -v clang++ >/dev/null 2>&1 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - >/dev/null 2>&1
}
if ! have_fuzzer_rt; then
  echo "fuzz: installing clang and its runtime"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-dev >/dev/null 2>&1 ||
    apt-get install -y -qq clang >/dev/null
  have_fuzzer_rt || { echo "fuzz: clang cannot build with -fsanitize=fuzzer"; exit 1; }
fi

echo "== fuzz: build (clang, libFuzzer, ASan, UBSan)"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAK2BMP_FUZZ_ENGINE=ON -DPAK2BMP_SANITIZE=ON -DPAK2BMP_TESTS=OFF >/dev/null
targets=(flagrun convert run readers repack entry)
build_list=(pak2bmp_fuzz_seeds)
for t in "${targets[@]}"; do build_list+=("fuzz_$t"); done
have_samples=0
if grep -q 'add_executable(make_samples' tools/CMakeLists.txt && ls tools/*.cpp >/dev/null 2>&1; then
  have_samples=1
  build_list+=(make_samples)
fi
cmake --build "$build" -j"$(nproc)" --target "${build_list[@]}"

echo "== fuzz: seeds"
rm -rf "$work"
mkdir -p "$work" "$build/findings"
seeds=$work/seeds
if [ "$have_samples" = 1 ]; then
  MAKE_SAMPLES=$build/tools/make_samples SEEDS=$build/fuzz/pak2bmp_fuzz_seeds \
    sh fuzz/make_seeds.sh "$seeds"
else
  echo "(no sample maker yet: fuzzing from the kept corpus alone)"
  for t in "${targets[@]}"; do mkdir -p "$seeds/$t"; done
fi

export PAK2BMP_FUZZ_STALE=${FUZZ_STALE:-0}
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets fuzz side by side, each with a share of the cores (libFuzzer's
# fork mode when it has more than one).
cores=$(nproc)
forks=${FUZZ_JOBS:-$(( cores / 4 > 1 ? cores / 4 : 1 ))}
echo "== fuzz: ${targets[*]} for ${seconds}s each (entry ${entry_seconds}s), side by side, $forks process(es) each"
pids=()
for t in "${targets[@]}"; do
  new=$work/new-$t
  mkdir -p "$new"
  fork_flag=()
  [ "$forks" -gt 1 ] && fork_flag=(-fork="$forks")
  # New inputs go to $new; the kept corpus and the seeds are only read. The
  # repack target also starts from the convert target's kept corpus: the
  # damaged and hostile entries found so far.
  extra=()
  [ "$t" = repack ] && extra=(fuzz/corpus/convert)
  budget=$seconds
  [ "$t" = entry ] && budget=$entry_seconds
  "$build/fuzz/fuzz_$t" "$new" "fuzz/corpus/$t" "$seeds/$t" "${extra[@]}" "${fork_flag[@]}" \
    -max_total_time="$budget" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
status=0
summary=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$work/$t.log
  if ! wait "${pids[$i]}"; then
    status=1
    echo "fuzz: $t found a problem:"
    grep -E "ERROR|fuzz check failed|runtime error|Test unit written|SUMMARY|crash-|timeout-|oom-" "$log" | head -20 || true
  fi
  # Executions: the final statistics, or in fork mode the last status line.
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1 || true)
  [ -n "$runs" ] || runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 || true)
  budget=$seconds
  [ "$t" = entry ] && budget=$entry_seconds
  summary+=("$t: ${runs:-?} executions in ${budget}s, ${cov:-cov: ?}, $(ls "$work/new-$t" | wc -l) new corpus inputs")
done

echo "== fuzz: replay the kept corpus and the seeds"
for t in "${targets[@]}"; do
  "$build/fuzz/fuzz_$t" -runs=0 "fuzz/corpus/$t" "$seeds/$t" >"$work/replay-$t.log" 2>&1 ||
    { status=1; echo "fuzz: replay of $t failed"; tail -20 "$work/replay-$t.log"; }
done

echo "== fuzz: figures"
printf '%s\n' "${summary[@]}"
if ls "$build/findings"/* >/dev/null 2>&1; then
  echo "fuzz: findings kept in $build/findings:"
  ls -l "$build/findings"
  status=1
fi
exit $status
