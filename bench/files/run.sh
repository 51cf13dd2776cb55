#!/usr/bin/env bash
# Times import_file on a generated GPX of N track points (default 1,000,000:
# ten tracks of ten segments, elevation and time on each, ~107 MB) beside its
# reference, a bare expat pass over the same file that only counts start
# elements; beside it too our tokenizer alone and gpsbabel. Then the KML
# reader on an equivalent KML of N coordinates, beside the same expat pass.
# The commands run back to back in each of R rounds (default 5; gpsbabel in
# the first only), so each ratio compares figures of one moment of a shared
# machine; every figure is the median over the rounds, each ratio the median
# of the rounds' ratios.
#   bench/files/run.sh [N [R]]   (BENCH_BUILD_DIR: build folder; BENCH_SKIP_BUILD=1: use it as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
n="${1:-1000000}"
rounds="${2:-5}"
build="${BENCH_BUILD_DIR:-$root/build-files}"
if [ -z "${BENCH_SKIP_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" files_bench files_bench_expat >/dev/null
fi
bench="$build/tests/files/files_bench"
expat="$build/tests/files/files_bench_expat"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bench" gen-gpx "$n" "$work/bench.gpx"
"$bench" gen-kml "$n" "$work/bench.kml"
"$bench" gen-gpx 10 "$work/idle.gpx"
echo "points: $n; GPX $(stat -c %s "$work/bench.gpx") bytes, KML $(stat -c %s "$work/bench.kml") bytes; $rounds rounds"

# Prints "<seconds> <peak KiB>" for one command; its output is kept in $work/out.
measure() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    cat "$work/t"
  else
    local s e
    s=$(date +%s.%N); "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }; e=$(date +%s.%N)
    echo "$(echo "$e - $s" | bc) 0"
  fi
}

# Median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", (b > 0) ? a / b : 0}'; }

names=(import expat tokens kml idle)
declare -A secs peaks
for name in "${names[@]}" babel; do secs[$name]=""; peaks[$name]=""; done
gpx_ratios=() kml_ratios=()
for ((r = 1; r <= rounds; r++)); do
  declare -A t=() m=()
  read -r t[import] m[import] < <(measure "$bench" import "$work/bench.gpx")
  record_bytes=$(sed -n 's/.*record_bytes=\([0-9]*\).*/\1/p' "$work/out")
  read -r t[expat] m[expat] < <(measure "$expat" "$work/bench.gpx")
  read -r t[tokens] m[tokens] < <(measure "$bench" tokens "$work/bench.gpx")
  read -r t[kml] m[kml] < <(measure "$bench" import "$work/bench.kml")
  kml_bytes=$(sed -n 's/.*record_bytes=\([0-9]*\).*/\1/p' "$work/out")
  read -r t[idle] m[idle] < <(measure "$bench" import "$work/idle.gpx")
  if ((r == 1)) && command -v gpsbabel >/dev/null; then
    read -r t[babel] m[babel] < <(measure gpsbabel -i gpx -f "$work/bench.gpx" -o gpx -F /dev/null)
    secs[babel]="${t[babel]}"
    peaks[babel]="${m[babel]}"
  fi
  for name in "${names[@]}"; do
    secs[$name]+=" ${t[$name]}"
    peaks[$name]+=" ${m[$name]}"
  done
  gpx_ratios+=("$(ratio "${t[import]}" "${t[expat]}")")
  kml_ratios+=("$(ratio "${t[kml]}" "${t[expat]}")")
done

declare -A s p
for name in "${names[@]}" babel; do
  # shellcheck disable=SC2086
  if [ -n "${secs[$name]}" ]; then s[$name]=$(median ${secs[$name]}); p[$name]=$(median ${peaks[$name]}); else s[$name]=0; p[$name]=0; fi
done
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
row() { printf '%-30s %8s %10s  %s\n' "$1" "${s[$2]}" "$(mib "${p[$2]}")" "${3:-}"; }

printf '%-30s %8s %10s\n' "" seconds "peak MiB"
row "import_file (GPX)" import
row "expat, start elements only" expat "(the reference)"
row "our tokenizer alone" tokens
[ "${s[babel]}" != 0 ] && row "gpsbabel gpx -> /dev/null" babel "(first round only)"
row "import_file (KML)" kml
row "import_file (10-point GPX)" idle "(the process alone)"
echo "GPX records: $record_bytes bytes; KML records: $kml_bytes bytes"
printf 'import/expat time ratio:     %.2f (aim <= 1; rounds %s)\n' "$(median "${gpx_ratios[@]}")" "$(printf '%.2f ' "${gpx_ratios[@]}")"
printf 'KML/expat time ratio:        %.2f (aim <= 1; rounds %s)\n' "$(median "${kml_ratios[@]}")" "$(printf '%.2f ' "${kml_ratios[@]}")"
[ "${s[babel]}" != 0 ] && printf 'import/gpsbabel time ratio:  %.2f\n' "$(ratio "${s[import]}" "${s[babel]}")"
for kind in import kml; do
  bytes=$record_bytes label="import peak / records:"
  [ "$kind" = kml ] && bytes=$kml_bytes label="KML peak / records:"
  printf '%-28s %.2f (aim <= 1.1); above the process alone: %.2f\n' "$label" \
    "$(ratio "$(awk -v k="${p[$kind]}" 'BEGIN {print k * 1024}')" "$bytes")" \
    "$(ratio "$(awk -v k="${p[$kind]}" -v i="${p[idle]}" 'BEGIN {print (k - i) * 1024}')" "$bytes")"
done
