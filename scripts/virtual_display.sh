# Sourced: start_virtual_display starts an Xvfb of our own, waits until it
# takes connections, and exports DISPLAY; xvfb_pid names it.
#
# -noreset: by default Xvfb resets when its last client leaves, and a client
# connecting meanwhile is refused, which would fail whichever window test
# starts next. -displayfd: the server picks a free number and writes it once
# it is ready, so there is neither a clash nor a guess at how long it takes.
start_virtual_display() {
  local ready
  ready=$(mktemp)
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  xvfb_pid=$!
  local waited=0
  until [[ -s $ready ]]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || ((waited >= 600)); then
      echo "no virtual display: Xvfb did not start" >&2
      kill "$xvfb_pid" 2>/dev/null
      rm -f "$ready"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  export DISPLAY=:$(tr -dc 0-9 <"$ready")
  rm -f "$ready"
}
