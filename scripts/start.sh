#!/usr/bin/env bash
# Installs what is missing, builds, and starts Wayfarrow Maps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  # No desktop session: give the window a virtual display of its own.
  source scripts/virtual_display.sh
  start_virtual_display
  echo "start: no display found; running on the virtual display $DISPLAY"
fi
exec ./build/wayfarrow-maps
