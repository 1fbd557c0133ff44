#!/usr/bin/env bash
# Builds the Windows installer (tools/release/windows-installer.nsi) with Debian's makensis.
#
# Usage: tools/release/make-windows-installer.sh --version 0.2.0 --app-dir DIR --sidecars DIR --out FILE
#   --app-dir   the Windows build's program: parlova.exe and the web view's loader, WebView2Loader.dll
#   --sidecars  yt-dlp.exe and ffmpeg.exe, as the release owner supplies them
#   --out       the installer to write (written under a temporary name, then renamed)
# The icon is the project's icons/icon.ico.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

die() { echo "make-windows-installer: $*" >&2; exit 1; }

version= app_dir= sidecars= out=
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="${2:-}"; shift ;;
    --app-dir) app_dir="${2:-}"; shift ;;
    --sidecars) sidecars="${2:-}"; shift ;;
    --out) out="${2:-}"; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
  shift
done
[ -n "$version" ] && [ -n "$app_dir" ] && [ -n "$sidecars" ] && [ -n "$out" ] ||
  die "--version, --app-dir, --sidecars and --out are required (see --help)"
# The numeric form Windows keeps in the file's version resource: major.minor.patch.0.
[[ "$version" =~ ^(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})([-+].*)?$ ]] &&
  [ "${BASH_REMATCH[1]}" -le 65535 ] && [ "${BASH_REMATCH[2]}" -le 65535 ] && [ "${BASH_REMATCH[3]}" -le 65535 ] ||
  die "\"$version\" is not a semantic version whose numbers Windows can hold (each at most 65535)"
file_version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0"
for f in parlova.exe WebView2Loader.dll; do
  [ -f "$app_dir/$f" ] || die "no $f in $app_dir: give the Windows build's program folder"
done
for f in yt-dlp.exe ffmpeg.exe; do
  [ -f "$sidecars/$f" ] || die "no $f in $sidecars: the installer is not built without its sidecars"
done
command -v makensis >/dev/null || die "makensis is not installed (Debian package nsis)"

# makensis reads one folder: the files under the names the script installs.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp -- "$app_dir/parlova.exe" "$app_dir/WebView2Loader.dll" "$stage/"
cp -- "$sidecars/yt-dlp.exe" "$sidecars/ffmpeg.exe" "$stage/"
cp -- "$repo/icons/icon.ico" "$stage/"

mkdir -p "$(dirname "$out")"
# makensis works in the script's folder: every path it is given is absolute.
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
tmp="$(mktemp "$(dirname "$out")/.installer.XXXXXX")"
trap 'rm -rf "$stage" "$tmp"' EXIT
makensis -V2 -INPUTCHARSET UTF8 "-DVERSION=$version" "-DFILE_VERSION=$file_version" "-DAPP_DIR=$stage" \
  "-DOUT_FILE=$tmp" "$here/windows-installer.nsi" >&2 || die "makensis failed"
chmod 644 "$tmp"
mv -f "$tmp" "$out"
