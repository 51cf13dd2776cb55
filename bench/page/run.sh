#!/usr/bin/env bash
# Real-window benches of the page: File ▸ Import… of a generated GPX of N track
# points (default 1,000,000, the file of bench/files) against import_file alone,
# until drawn and until its row is stored; the page's save request of that
# file's data against db_save_dataset alone; the restore of a library of D
# datasets of P recorded points (default 40 of 100,000, 343 MB) against
# db_load_state alone; then the sidebar with W waypoints and T tracks (default
# 10,000 and 1,000).
#   bench/page/run.sh [N [W T [D P]]]   (BENCH_BUILD_DIR: build folder, default build; needs DISPLAY)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
n="${1:-1000000}"
w="${2:-10000}"
t="${3:-1000}"
d="${4:-40}"
p="${5:-100000}"
build="${BENCH_BUILD_DIR:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tests/files/files_bench" gen-gpx "$n" "$work/bench.gpx"
"$build/tests/shell/page_bench" import "$work/bench.gpx"
"$build/tests/shell/page_bench" stored "$work/bench.gpx"
"$build/tests/shell/page_bench" save "$work/bench.gpx"
"$build/tests/shell/page_bench" restore "$d" "$p"
"$build/tests/shell/page_bench" sidebar "$w" "$t"
