#!/usr/bin/env bash
# Installs whatever the build and the tests need and is missing: Debian
# packages with apt-get, the page's npm modules with npm ci. Quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libcurl4-openssl-dev libzip-dev libbrotli-dev
  libsimdjson-dev libfmt-dev libglib2.0-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libexpat1-dev clang libclang-rt-14-dev libxtst-dev
  gpsbabel mkgmap default-jre-headless xvfb xauth xdotool valgrind libxml2-utils librsvg2-bin imagemagick zip unzip qemu-user
  # The page's font stack names Roboto; without it the page falls back to the wider DejaVu Sans.
  fonts-roboto-unhinted
  nodejs npm
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js from elsewhere (not Debian's package) serves as well.
if command -v node >/dev/null && command -v npm >/dev/null; then
  kept=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || kept+=("$p"); done
  missing=("${kept[@]}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm modules: only when the lock file changed since the last install.
stamp=node_modules/.wayfarrow-lock
if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
