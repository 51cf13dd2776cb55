#!/usr/bin/env bash
# Builds the file-reader fuzz targets with clang in their own build folder and
# runs each for a bounded time on seeds from tests/data and tests/fuzz/seeds.
# Exits non-zero when a target crashes, leaks, trips a sanitizer or fails to
# build.
#   FUZZ_SECONDS  seconds per target (default 20)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-files-fuzz}"
seconds="${FUZZ_SECONDS:-20}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DWAYFARROW_FUZZ=ON -DWAYFARROW_TESTS=OFF >/dev/null
ninja -C "$build" fuzz_xml_reader fuzz_gpx_reader fuzz_kml_reader fuzz_kmz_reader

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data="$root/tests/data"
declare -A seeds=(
  [xml_reader]="$data/gpx $data/kml"
  [gpx_reader]="$data/gpx $root/tests/fuzz/seeds/gpx"
  [kml_reader]="$data/kml"
  [kmz_reader]="$data/kmz"
)
status=0
for name in xml_reader gpx_reader kml_reader kmz_reader; do
  corpus="$work/$name"
  mkdir -p "$corpus"
  echo "== fuzz_$name for ${seconds}s"
  # New inputs go to the writable first folder; the seeds stay untouched.
  if ! (cd "$work" && "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=65536 \
        -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "$corpus" ${seeds[$name]} \
        >"$work/$name.log" 2>&1); then
    echo "fuzz_$name FAILED; its log:"
    tail -n 60 "$work/$name.log"
    mkdir -p "$root/build-files-fuzz/crashes"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$root/build-files-fuzz/crashes/" 2>/dev/null || true
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$name.log" | tail -n 2 || true
  fi
done
exit $status
