#!/usr/bin/env bash
# Fuzzes one reader of outside input for a given time (libFuzzer, clang).
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options]
#   TARGET: inifile parafile appini xflash frames receive uir recording (fuzz/fuzz_TARGET.cpp)
# Builds build-fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer, starts from
# the seed corpus fuzz/corpus/TARGET/ and keeps what it learns in build-fuzz/corpus/TARGET/.
# A finding is written to build-fuzz/findings/TARGET/; copy it into fuzz/corpus/TARGET/ as
# finding-<what> once mended, so that the suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
[ -f "fuzz/fuzz_$target.cpp" ] || { echo "no fuzz target '$target' (see fuzz/)" >&2; exit 2; }
command -v clang++ >/dev/null || { echo "fuzzing needs clang (apt-get install clang)" >&2; exit 2; }

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDRAV_FUZZ=ON -DDRAV_TESTS=OFF -DDRAV_BENCH=OFF
fi
cmake --build build-fuzz --target "fuzz_$target" -j "${JOBS:-2}"

work=build-fuzz/corpus/$target
findings=build-fuzz/findings/$target
mkdir -p "$work" "$findings"
export QT_QPA_PLATFORM=offscreen
# The targets write their scratch files per run; on a disk each sync costs a few milliseconds.
[ -w /dev/shm ] && export TMPDIR="${TMPDIR:-/dev/shm}"
# No allocation stacks: recording one per allocation halves the rate of the targets that go
# through the panels. For a finding, run the binary on its input without this option to see them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:malloc_context_size=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "build-fuzz/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" \
  -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 -detect_leaks=0 "$@"
