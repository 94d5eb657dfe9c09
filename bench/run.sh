#!/usr/bin/env bash
# Times every listing mode on a large synthetic dump beside xxd on the same
# file and beside the mode's own floor, counts instructions under callgrind,
# and reports peak memory for a 1 MB and a 100 MB input. Option w (the dump
# from its JSON document) reads the document that j writes of each dump: its
# speed in MB of document a second and its memory beside the document's size.
#   Usage: bench/run.sh [BUILD_DIR] [PAIRS]
# The build directory needs vek and tests/make_bench_dump (a Release build).
#
# Wall times: each command writes to /dev/null, so that what is timed is the
# program's own work and not the speed at which a reader drains a pipe. Each
# round runs every command once, in turn, so a slow spell of the machine hits
# them all alike; the ratio to xxd is taken within each round (a pair of runs
# next to each other) and the median of those ratios is quoted, which holds
# when the machine's speed drifts between rounds.
# The floor of a mode is the least any program could take to read the dump
# and write that mode's listing: one file holding the dump followed by the
# listing, read with dd into /dev/null (the page cache warm, as it is for
# the dump). Each mode's run is paired with a dd of its floor file in the
# same round, and the median of those ratios is quoted beside the one to xxd.
# Instruction counts (valgrind's callgrind, if installed) do not move with the
# machine's load; they judge a change when the wall times are too noisy.
# The MIDI export puts each file on the disk before its rename (fsync); with
# eatmydata installed, each round also runs the export with fsync made a
# no-op, and the median of the paired ratios is that cost.
# When the build compares dumps (option v, with j), the 10 MB dump is compared
# with a twin that differs in 100 notes spread over it, each round beside j
# of both, and v's peak memory is set beside the two documents' size.
set -euo pipefail
build=${1:-build}
pairs=${2:-15}
vek="$build/vek"
gen="$build/tests/make_bench_dump"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in "$vek" "$gen" xxd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# Each dump is copied with cat, as the floor files are made: the page cache
# keeps a file in pieces as large as the writes that made it, and a file of
# small pieces reads slower. The generator writes 4 KB at a time and cat 128
# KB; without the copy, dd of a dump alone takes longer than dd of its floor
# file (10 MB plus the listing), and every mode would be held to a floor
# faster than any program can read its input.
for mb in 10 1 100; do
  "$gen" "$mb" "$work/made.syx"
  cat "$work/made.syx" >"$work/$mb.syx"
done
rm "$work/made.syx"

# The listing modes, and those that this build has besides: the check when
# the usage lists it, the MIDI export ("vek FILE m DIR") when it writes files.
modes=(d "" a s q)
if "$vek" 2>&1 | grep -q "option = 'c'"; then modes+=(c); fi
if "$vek" 2>&1 | grep -q "option = 'j'"; then modes+=(j); fi
# w's input: the JSON documents of the 1 MB and the 10 MB dump (that of the
# 100 MB dump would be about a gigabyte); w writes to standard output, which
# run_vek sends to /dev/null.
if [[ " ${modes[*]} " == *" j "* ]] && "$vek" 2>&1 | grep -q "option = 'w'"; then
  for mb in 1 10; do "$vek" "$work/$mb.syx" j >"$work/made.json" 2>/dev/null; cat "$work/made.json" >"$work/$mb.json"; done
  rm "$work/made.json"
  modes+=(w)
fi
# The input of a mode for a dump of MB megabytes.
input_of() { if [ "$1" = w ]; then echo "$work/$2.json"; else echo "$work/$2.syx"; fi; }
mkdir "$work/mid"
"$vek" "$work/1.syx" m "$work/mid" >/dev/null 2>&1 || true
if compgen -G "$work/mid/*.mid" >/dev/null; then modes+=(m); fi
unsynced=
if [[ " ${modes[*]} " == *" m "* ]] && command -v eatmydata >/dev/null; then unsynced=1; fi

mode_name() { echo "vek ${1:-(none)}"; }
# Runs vek in a mode on a dump, output discarded; mode "m-unsynced" is the
# export with every fsync a no-op.
run_vek() {
  if [ "$2" = m-unsynced ]; then
    eatmydata "$vek" "$1" m "$work/mid" >/dev/null 2>&1 || true
  elif [ "$2" = m ]; then
    "$vek" "$1" m "$work/mid" >/dev/null 2>&1 || true
  else
    "$vek" "$1" ${2:+"$2"} >/dev/null 2>&1 || true
  fi
}

# Wall time in microseconds of one run of a command.
run_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
minimum() { sort -g | head -1; }

# The floor files: the dump, then what the mode writes (its listing, or the
# MIDI export's files).
floor_file() { echo "$work/floor-${1:-none}"; }
for mode in "${modes[@]}"; do
  floor=$(floor_file "$mode")
  if [ "$mode" = m ]; then
    rm -rf "$work/mid" && mkdir "$work/mid"
    run_vek "$work/10.syx" m
    cat "$work/10.syx" "$work/mid"/*.mid >"$floor"
  else
    { cat "$(input_of "$mode" 10)"; "$vek" "$(input_of "$mode" 10)" ${mode:+"$mode"} 2>/dev/null || true; } >"$floor"
  fi
done
run_floor() { dd if="$1" of=/dev/null bs=64k 2>/dev/null; }

size=$(stat -c %s "$work/10.syx")
echo "input: $size bytes ($(((size - 9 * 529) / 529)) sequence blocks), $pairs rounds, $(nproc) cores"
declare -A times ratios floor_times floor_ratios
names=(xxd cat)
for mode in "${modes[@]}"; do names+=("$(mode_name "$mode")"); done
run_xxd() { xxd "$work/10.syx"; }
for ((r = 0; r < pairs; r++)); do
  x=$(run_us run_xxd)
  times[xxd]+="$x "
  t=$(run_us cat "$work/10.syx")
  times[cat]+="$t "
  ratios[cat]+="$(awk -v a="$t" -v b="$x" 'BEGIN {print a / b}') "
  for mode in "${modes[@]}"; do
    name=$(mode_name "$mode")
    t=$(run_us run_vek "$(input_of "$mode" 10)" "$mode")
    f=$(run_us run_floor "$(floor_file "$mode")")
    times[$name]+="$t "
    ratios[$name]+="$(awk -v a="$t" -v b="$x" 'BEGIN {print a / b}') "
    floor_times[$name]+="$f "
    floor_ratios[$name]+="$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}') "
  done
  if [ -n "$unsynced" ]; then
    times[unsynced]+="$(run_us run_vek "$work/10.syx" m-unsynced) "
  fi
done
series() { tr ' ' '\n' <<<"$1" | grep .; }
printf '%-11s %10s %8s %22s %14s %24s\n' command "median ms" "min ms" "median of ratios/xxd" \
  "floor ms" "median of ratios/floor"
for name in "${names[@]}"; do
  ms=$(series "${times[$name]}" | median | awk '{printf "%.1f", $1 / 1000}')
  mn=$(series "${times[$name]}" | minimum | awk '{printf "%.1f", $1 / 1000}')
  if [ "$name" = xxd ]; then
    rt=1
  else
    rt=$(series "${ratios[$name]}" | median | awk '{printf "%.2f", $1}')
  fi
  fm=- fr=-
  if [ -n "${floor_times[$name]:-}" ]; then
    fm=$(series "${floor_times[$name]}" | median | awk '{printf "%.1f", $1 / 1000}')
    fr=$(series "${floor_ratios[$name]}" | median | awk '{printf "%.2f", $1}')
  fi
  printf '%-11s %10s %8s %22s %14s %24s\n' "$name" "$ms" "$mn" "$rt" "$fm" "$fr"
done

# The MIDI export against the plain listing: the ratio within each round, its median.
if [[ " ${modes[*]} " == *" m "* ]]; then
  paste <(series "${times[vek m]}") <(series "${times[vek (none)]}") | awk '{print $1 / $2}' |
    median | awk '{printf "vek m / vek (none): median of paired ratios %.2f\n", $1}'
fi
# The JSON document against the all-information listing: the ratio within each round, its median.
if [[ " ${modes[*]} " == *" j "* ]]; then
  paste <(series "${times[vek j]}") <(series "${times[vek a]}") | awk '{print $1 / $2}' |
    median | awk '{printf "vek j / vek a: median of paired ratios %.2f\n", $1}'
fi
# w against the size of its input: MB (10^6 bytes) of document a second, from the median time.
if [[ " ${modes[*]} " == *" w "* ]]; then
  doc=$(stat -c %s "$work/10.json")
  series "${times[vek w]}" | median |
    awk -v d="$doc" '{printf "vek w: a document of %.1f MB in %.1f ms (median): %.0f MB of document a second\n", d / 1e6, $1 / 1000, d / $1}'
fi
# What putting each file on the disk costs: the export against itself with fsync a no-op.
if [ -n "$unsynced" ]; then
  files=$(ls "$work/mid" | wc -l)
  paste <(series "${times[vek m]}") <(series "${times[unsynced]}") | awk '{print $1 / $2}' |
    median | awk -v n="$files" '{printf "vek m / vek m without fsync (eatmydata), %d files: median of paired ratios %.2f\n", n, $1}'
  paste <(series "${times[vek m]}") <(series "${times[unsynced]}") | awk '{print ($1 - $2) / 1000}' |
    median | awk -v n="$files" '{printf "  the fsyncs: median %.1f ms a run, %.2f ms a file\n", $1, $1 / n}'
elif [[ " ${modes[*]} " == *" m "* ]]; then
  echo "vek m without fsync: eatmydata is not installed, skipped"
fi

echo
if command -v valgrind >/dev/null; then
  echo "instructions on the 1 MB dump (callgrind):"
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ {print $NF}'; }
  xxd_count=$(count xxd "$work/1.syx")
  printf '  %-11s %13s\n' xxd "$xxd_count"
  for mode in "${modes[@]}"; do
    if [ "$mode" = m ]; then
      n=$(count "$vek" "$work/1.syx" m "$work/mid")
    else
      n=$(count "$vek" "$(input_of "$mode" 1)" ${mode:+"$mode"})
    fi
    printf '  %-11s %13s  (%s of xxd'"'"'s)\n' "$(mode_name "$mode")" "$n" \
      "$(awk -v a="$n" -v b="$xxd_count" 'BEGIN {printf "%.2f", a / b}')"
  done
else
  echo "instructions: valgrind is not installed, skipped"
fi

echo
echo "peak memory (max resident KB):"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
for mode in "${modes[@]}"; do
  if [ "$mode" = m ]; then
    small=$(peak "$vek" "$work/1.syx" m "$work/mid")
    large=$(peak "$vek" "$work/100.syx" m "$work/mid")
  elif [ "$mode" = w ]; then
    # The documents of the 1 MB and the 10 MB dump, each beside its size.
    for mb in 1 10; do
      kb=$(peak "$vek" "$work/$mb.json" w)
      printf '  %-11s the %2d MB dump'"'"'s document (%d KB): %6s (%.2f times the document)\n' "vek w" "$mb" \
        "$(($(stat -c %s "$work/$mb.json") / 1024))" "$kb" \
        "$(awk -v a="$kb" -v b="$(stat -c %s "$work/$mb.json")" 'BEGIN {print a * 1024 / b}')"
    done
    continue
  else
    small=$(peak "$vek" "$work/1.syx" ${mode:+"$mode"})
    large=$(peak "$vek" "$work/100.syx" ${mode:+"$mode"})
  fi
  printf '  %-11s 1 MB: %6s   100 MB: %6s\n' "$(mode_name "$mode")" "$small" "$large"
done
# j holds at most the largest section (a pattern or a song track, until it
# knows whether it is a raw item) and the song headers: the same peak for the
# 1 MB and the 100 MB dump, which differ in the number of sections only.
if [[ " ${modes[*]} " == *" j "* ]]; then
  echo "  vek j on the 100 MB dump, against the 1 MB one: $(awk -v a="$(peak "$vek" "$work/100.syx" j)" \
    -v b="$(peak "$vek" "$work/1.syx" j)" 'BEGIN {printf "%.2f", a / b}') times the peak memory"
fi

# The comparison of two 10 MB dumps that differ in 100 notes, against j of
# both: the ratio within each round, its median; v's peak memory against the
# size of the two documents.
if "$vek" 2>&1 | grep -q "option = 'v'" && "$vek" 2>&1 | grep -q "option = 'j'"; then
  "$gen" 10 "$work/made.syx" 100
  cat "$work/made.syx" >"$work/10-edited.syx"
  rm "$work/made.syx"
  run_compare() { "$vek" "$work/10.syx" v "$work/10-edited.syx" >/dev/null 2>&1 || true; }
  run_documents() {
    "$vek" "$work/10.syx" j >/dev/null 2>&1 || true
    "$vek" "$work/10-edited.syx" j >/dev/null 2>&1 || true
  }
  lines=$("$vek" "$work/10.syx" v "$work/10-edited.syx" 2>/dev/null | wc -l || true)
  compare_ratios=
  for ((r = 0; r < pairs; r++)); do
    t=$(run_us run_compare)
    d=$(run_us run_documents)
    compare_ratios+="$(awk -v a="$t" -v b="$d" 'BEGIN {print a / b}') "
  done
  echo
  series "$compare_ratios" | median |
    awk -v n="$lines" '{printf "vek A v B (%d lines) / vek A j + vek B j: median of paired ratios %.2f\n", n, $1}'
  documents=$(( $("$vek" "$work/10.syx" j 2>/dev/null | wc -c) + $("$vek" "$work/10-edited.syx" j 2>/dev/null | wc -c) ))
  # Status 1: the dumps differ.
  compare_peak=$(peak "$vek" "$work/10.syx" v "$work/10-edited.syx") || true
  awk -v k="$compare_peak" -v d="$documents" \
    'BEGIN {printf "vek A v B peak memory: %d KB, %.2f times the two documents (%d bytes)\n", k, k * 1024 / d, d}'
fi
