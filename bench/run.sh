#!/usr/bin/env bash
# Times every listing mode on a large synthetic dump, side by side with xxd on
# the same file and cat as the floor, and reports peak memory for a 1 MB and a
# 100 MB input.  Usage: bench/run.sh [BUILD_DIR] [RUNS]
# The build directory needs vek and tests/make_bench_dump (a Release build).
set -euo pipefail
build=${1:-build}
runs=${2:-7}
vek="$build/vek"
gen="$build/tests/make_bench_dump"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in "$vek" "$gen" xxd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

"$gen" 10 "$work/10.syx"
"$gen" 1 "$work/1.syx"
"$gen" 100 "$work/100.syx"

# Wall time in microseconds of one run of a command, output discarded.
run_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median_ms() { sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'; }
min_ms() { sort -n | awk 'NR == 1 {printf "%.1f", $1/1000}'; }

size=$(stat -c %s "$work/10.syx")
echo "input: $size bytes ($(( (size - 9 * 529) / 529 )) sequence blocks), $runs runs each, $(nproc) cores"
# The commands take turns, so that a slow spell of the machine hits them all alike.
mkdir "$work/mid"  # where the MIDI export writes
names=(xxd cat "vek d" "vek (none)" "vek a" "vek s" "vek q" "vek m")
modes=(- - d "" a s q "m $work/mid")
declare -A times
for ((r = 0; r < runs; r++)); do
  for i in "${!names[@]}"; do
    case "${names[$i]}" in
      xxd) t=$(run_us xxd "$work/10.syx") ;;
      cat) t=$(run_us cat "$work/10.syx") ;;
      *) t=$(run_us "$vek" "$work/10.syx" ${modes[$i]}) ;;
    esac
    times[$i]+="$t "
  done
done
series() { tr ' ' '\n' <<<"${times[$1]}" | grep .; }
xxd_ms=$(series 0 | median_ms)
xxd_min=$(series 0 | min_ms)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }
# The minimum is the steadier figure on a busy machine; both are shown.
printf '%-11s %10s %8s %16s %13s\n' "command" "median ms" "min ms" "median/xxd's" "min/xxd's"
for i in "${!names[@]}"; do
  ms=$(series "$i" | median_ms)
  mn=$(series "$i" | min_ms)
  printf '%-11s %10s %8s %16s %13s\n' "${names[$i]}" "$ms" "$mn" "$(ratio "$ms" "$xxd_ms")" "$(ratio "$mn" "$xxd_min")"
done

echo
echo "peak memory (max resident KB):"
for mode in d "" a s q; do
  small=$(/usr/bin/time -f %M "$vek" "$work/1.syx" $mode 2>&1 >/dev/null | tail -1)
  large=$(/usr/bin/time -f %M "$vek" "$work/100.syx" $mode 2>&1 >/dev/null | tail -1)
  printf '  vek %-7s 1 MB: %6s   100 MB: %6s\n' "${mode:-(none)}" "$small" "$large"
done
# The MIDI export keeps its files until the end of the run: memory follows what it writes.
rm -f "$work/mid"/*
small=$(/usr/bin/time -f %M "$vek" "$work/1.syx" m "$work/mid" 2>&1 >/dev/null | tail -1)
small_files=$(du -sk "$work/mid" | cut -f1)
rm -f "$work/mid"/*
large=$(/usr/bin/time -f %M "$vek" "$work/100.syx" m "$work/mid" 2>&1 >/dev/null | tail -1)
large_files=$(du -sk "$work/mid" | cut -f1)
printf '  vek m       1 MB: %6s   100 MB: %6s   (files written: %s KB and %s KB)\n' \
  "$small" "$large" "$small_files" "$large_files"
