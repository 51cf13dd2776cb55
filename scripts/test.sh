#!/usr/bin/env bash
# Installs what is missing, builds everything (plain and with AddressSanitizer
# + UBSan) and runs every test: page tests, native tests (the window ones on a
# virtual display), short fuzz runs and small benchmark runs.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
count() {  # count <passed> <failed>
  passed=$((passed + $1))
  failed=$((failed + $2))
}
step() {  # step <name> <command...>: a step without counts of its own counts as one
  local name=$1
  shift
  echo "== $name"
  if "$@"; then count 1 0; else
    echo "!! $name failed"
    count 0 1
  fi
}

echo "== page build"
if ! npm run --silent build; then echo "0 passed, 1 failed"; exit 1; fi

echo "== page tests"
page_log=$(mktemp)
NO_COLOR=1 npx vitest run 2>&1 | tee "$page_log"
page_status=${PIPESTATUS[0]}
p=$(grep -E '^\s+Tests\s' "$page_log" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+' || echo 0)
f=$(grep -E '^\s+Tests\s' "$page_log" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+' || echo 0)
if ((page_status != 0 && f == 0)); then f=1; fi
count "${p:-0}" "${f:-0}"

for variant in build build-asan; do
  extra=()
  [[ $variant == build-asan ]] && extra=(-DWAYFARROW_SANITIZE=ON)
  echo "== native build ($variant)"
  if ! cmake -S . -B "$variant" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null ||
     ! ninja -C "$variant"; then
    count 0 1
    continue
  fi
done

# The window tests need a display: a virtual one of our own.
source scripts/virtual_display.sh
start_virtual_display || { echo "$passed passed, $((failed + 1)) failed"; exit 1; }
trap 'kill $xvfb_pid 2>/dev/null' EXIT

for variant in build build-asan; do
  [[ -f $variant/build.ninja ]] || continue
  echo "== native tests ($variant)"
  log=$(mktemp)
  ctest --test-dir "$variant" --output-on-failure -j "$jobs" --timeout 1500 2>&1 | tee "$log"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  if [[ -n $summary ]]; then
    total=$(grep -oE 'out of [0-9]+' <<<"$summary" | grep -oE '[0-9]+')
    bad=$(grep -oE '[0-9]+ tests failed' <<<"$summary" | grep -oE '[0-9]+')
    count $((total - bad)) "$bad"
  else
    count 0 1
  fi
done

if [[ -x tests/fuzz/run.sh ]]; then step "fuzz (short runs)" tests/fuzz/run.sh; fi
for bench in build/bench/*_bench; do
  [[ -x $bench ]] && step "benchmark $(basename "$bench") (small size)" env WM_BENCH_POINTS=10000 "$bench" --benchmark_min_time=0.01
done
[[ -x bench/files/run.sh ]] && step "file import bench (small size)" bench/files/run.sh 20000
[[ -x build/tests/shell/map_bench ]] && step "map bench (small size)" build/tests/shell/map_bench 20000
[[ -x build/tests/shell/page_bench ]] && step "page bench (small size)" bench/page/run.sh 20000 1000 100 4 5000
[[ -x build/tests/shell/live_bench ]] && step "live layers bench" build/tests/shell/live_bench
[[ -f tests/page/geojson.bench.ts ]] && step "page bench" env NO_COLOR=1 npx vitest bench --run

echo "$passed passed, $failed failed"
((failed == 0))
