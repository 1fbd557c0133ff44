#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test Parlova.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libfmt-dev libsqlite3-dev libcurl4-openssl-dev libicu-dev libsodium-dev libbrotli-dev libsimdjson-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth x11-utils webkit2gtk-driver imagemagick
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  fonts-noto-cjk
  ffmpeg yt-dlp minisign chromium sqlite3 openssl python3 librsvg2-bin
  nodejs npm
  g++-mingw-w64-x86-64 wine64 nsis
  dpkg-dev tcl autoconf automake libtool unicode-data
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs/npm may come from elsewhere on the machine; only ask apt when the commands are absent.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ ${#filtered[@]} -gt 0 ]; then
  echo "setup: installing ${filtered[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.parlova-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund --ignore-scripts)
    cp ui/package-lock.json "$stamp"
  fi
fi
echo "setup: ready"
