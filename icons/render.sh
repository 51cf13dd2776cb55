#!/usr/bin/env bash
# Renders the application icons from the page's logo. Needs rsvg-convert
# (librsvg2-bin) and ImageMagick; the results are committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg=${1:-$here/../src/assets/icon.svg}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
render() { rsvg-convert -w "$1" -h "$1" "$svg" -o "$2"; }
render 32 "$here/32x32.png"
render 128 "$here/128x128.png"
render 256 "$here/128x128@2x.png"
render 512 "$here/icon.png"
for s in 16 24 32 48 64 256; do render "$s" "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/256.png "$here/icon.ico"
render 1024 "$tmp/1024.png"
python3 - "$here/icon.icns" "$here/128x128.png" "$here/128x128@2x.png" "$here/icon.png" "$tmp/1024.png" <<'PY'
import struct, sys
out, *pngs = sys.argv[1:]
kinds = [b'ic07', b'ic08', b'ic09', b'ic10']  # 128, 256, 512, 1024 pixels, PNG data
body = b''
for kind, path in zip(kinds, pngs):
    data = open(path, 'rb').read()
    body += kind + struct.pack('>I', len(data) + 8) + data
open(out, 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
# The window icon as raw 32x32 RGBA, carried inside the program.
convert "$here/32x32.png" -depth 8 "rgba:$here/32x32.rgba"
test "$(stat -c %s "$here/32x32.rgba")" -eq 4096
