#!/usr/bin/env bash
# Times import_file on a generated GPX of N track points (default 1,000,000:
# ten tracks of ten segments, elevation and time on each, ~108 MB) beside
# gpsbabel on the same file and a bare expat pass that only counts start
# elements; then the KML reader on an equivalent KML of N coordinates.
#   bench/files/run.sh [N]   (BENCH_BUILD_DIR: build folder; BENCH_SKIP_BUILD=1: use it as built)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
n="${1:-1000000}"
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
echo "points: $n; GPX $(stat -c %s "$work/bench.gpx") bytes, KML $(stat -c %s "$work/bench.kml") bytes"

# Prints "<seconds> <peak KiB>" for one command.
measure() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/t" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    cat "$work/t"
  else
    local s e
    s=$(date +%s.%N); "$@" >"$work/out" 2>"$work/err"; e=$(date +%s.%N)
    echo "$(echo "$e - $s" | bc) 0"
  fi
}

read -r t_import m_import < <(measure "$bench" import "$work/bench.gpx")
import_line=$(cat "$work/out")
record_bytes=$(sed -n 's/.*record_bytes=\([0-9]*\).*/\1/p' <<<"$import_line")
read -r t_expat m_expat < <(measure "$expat" "$work/bench.gpx")
read -r t_tokens m_tokens < <(measure "$bench" tokens "$work/bench.gpx")
read -r t_babel m_babel < <(measure gpsbabel -i gpx -f "$work/bench.gpx" -o gpx -F /dev/null)
read -r t_kml m_kml < <(measure "$bench" import "$work/bench.kml")
kml_line=$(cat "$work/out")
kml_bytes=$(sed -n 's/.*record_bytes=\([0-9]*\).*/\1/p' <<<"$kml_line")

printf '%-28s %8s %10s\n' "" seconds "peak MiB"
printf '%-28s %8s %10.1f\n' "import_file (GPX)" "$t_import" "$(echo "$m_import/1024" | bc -l)"
printf '%-28s %8s %10.1f\n' "expat, start elements only" "$t_expat" "$(echo "$m_expat/1024" | bc -l)"
printf '%-28s %8s %10.1f\n' "our tokenizer alone" "$t_tokens" "$(echo "$m_tokens/1024" | bc -l)"
printf '%-28s %8s %10.1f\n' "gpsbabel gpx -> /dev/null" "$t_babel" "$(echo "$m_babel/1024" | bc -l)"
printf '%-28s %8s %10.1f\n' "import_file (KML)" "$t_kml" "$(echo "$m_kml/1024" | bc -l)"
echo "GPX records: $record_bytes bytes; KML records: $kml_bytes bytes"
printf 'import/expat time ratio:     %.2f (aim <= 1)\n' "$(echo "$t_import/$t_expat" | bc -l)"
printf 'import/gpsbabel time ratio:  %.2f\n' "$(echo "$t_import/$t_babel" | bc -l)"
printf 'import peak / records:       %.2f (aim < 2)\n' "$(echo "$m_import*1024/$record_bytes" | bc -l)"
printf 'KML/expat time ratio:        %.2f\n' "$(echo "$t_kml/$t_expat" | bc -l)"
printf 'KML peak / records:          %.2f\n' "$(echo "$m_kml*1024/$kml_bytes" | bc -l)"
