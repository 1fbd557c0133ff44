#!/usr/bin/env bash
# Makes a release for the update server: the Linux installer package, optionally the Windows
# installer, their minisign signatures and the manifest latest.json (format: docs/update.md). Upload
# everything in the output folder to the address given as --base-url; latest.json goes to the update
# server's root, last. The Linux package holds the tree that `cmake --install` lays out, so --app-dir
# is a folder filled by
#   cmake --install build/default --prefix build/package
# The Windows installer (tools/release/windows-installer.nsi, built with makensis) is made from the
# Windows build's parlova.exe and WebView2Loader.dll (--windows-app-dir) and the sidecars yt-dlp.exe
# and ffmpeg.exe that the release owner supplies (--windows-sidecars); both or neither.
#
# Usage: tools/make-release.sh --version 0.2.0 --app-dir build/package --secret-key ~/keys/parlova.key \
#          --base-url https://updates.parlova.app/releases/0.2.0 --out dist/0.2.0 \
#          [--windows-app-dir DIR --windows-sidecars DIR] [--notes "text"]
#
# The secret key is the release owner's minisign key; it must live outside this repository.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"

die() { echo "make-release: $*" >&2; exit 1; }

version= app_dir= secret_key= base_url= out= windows_app_dir= windows_sidecars= notes=
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift ;;
    --app-dir) app_dir="$2"; shift ;;
    --secret-key) secret_key="$2"; shift ;;
    --base-url) base_url="${2%/}"; shift ;;
    --out) out="$2"; shift ;;
    --windows-app-dir) windows_app_dir="$2"; shift ;;
    --windows-sidecars) windows_sidecars="$2"; shift ;;
    --notes) notes="$2"; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
  shift
done

[ -n "$version" ] && [ -n "$app_dir" ] && [ -n "$secret_key" ] && [ -n "$base_url" ] && [ -n "$out" ] ||
  die "--version, --app-dir, --secret-key, --base-url and --out are required (see --help)"
# The same strict form the program's update check reads.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-((0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*))?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
[[ "$version" =~ $semver ]] || die "\"$version\" is not a semantic version"
[[ "$base_url" == https://* ]] || die "--base-url must be an HTTPS address"
[ -x "$app_dir/lib/parlova/parlova" ] && [ -x "$app_dir/bin/parlova" ] ||
  die "$app_dir holds no installed program (lib/parlova/parlova, bin/parlova): fill it with cmake --install <build> --prefix $app_dir"
[ -f "$secret_key" ] || die "no secret key at $secret_key"
key_path="$(cd "$(dirname "$secret_key")" && pwd)/$(basename "$secret_key")"
case "$key_path" in
  "$repo"/*) die "the secret key lies inside the repository; keep it outside and never commit it" ;;
esac
if [ -n "$windows_app_dir" ] || [ -n "$windows_sidecars" ]; then
  [ -n "$windows_app_dir" ] && [ -n "$windows_sidecars" ] ||
    die "the Windows installer needs both --windows-app-dir and --windows-sidecars"
  for f in yt-dlp.exe ffmpeg.exe; do
    [ -f "$windows_sidecars/$f" ] || die "no $f in $windows_sidecars: the Windows installer is not built without its sidecars"
  done
  for f in parlova.exe WebView2Loader.dll; do
    [ -f "$windows_app_dir/$f" ] || die "no $f in $windows_app_dir: give the Windows build's program folder"
  done
fi
command -v minisign >/dev/null || die "minisign is not installed"

mkdir -p "$out"
# Signs a file; the trusted comment states the version, which the program requires.
sign() {
  local file="$1" name
  name="$(basename "$file")"
  minisign -S -s "$secret_key" -m "$file" -x "$file.minisig" \
    -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" >/dev/null
  base64 -w0 "$file.minisig"
}

linux_name="parlova-$version-installer"
linux_pkg="$out/$linux_name"
tmp="$(mktemp "$out/.package.XXXXXX")"
sed "s/@VERSION@/$version/g" "$here/release/installer-header.sh" >"$tmp"
tar -czf - -C "$app_dir" . >>"$tmp"
chmod 755 "$tmp"
mv "$tmp" "$linux_pkg"
linux_sig="$(sign "$linux_pkg")"

windows_name= windows_sig=
if [ -n "$windows_app_dir" ]; then
  windows_name="Parlova_${version}_x64-setup.exe"
  "$here/release/make-windows-installer.sh" --version "$version" --app-dir "$windows_app_dir" \
    --sidecars "$windows_sidecars" --out "$out/$windows_name" || die "the Windows installer was not built"
  windows_sig="$(sign "$out/$windows_name")"
fi

VERSION="$version" NOTES="$notes" BASE="$base_url" LINUX_NAME="$linux_name" LINUX_SIG="$linux_sig" \
WINDOWS_NAME="$windows_name" WINDOWS_SIG="$windows_sig" python3 - "$out/latest.json" <<'PY'
import datetime, json, os, sys
env = os.environ
platforms = {"linux-x86_64": {"url": f"{env['BASE']}/{env['LINUX_NAME']}", "signature": env["LINUX_SIG"]}}
if env["WINDOWS_NAME"]:
    platforms["windows-x86_64"] = {"url": f"{env['BASE']}/{env['WINDOWS_NAME']}", "signature": env["WINDOWS_SIG"]}
manifest = {
    "version": env["VERSION"],
    "notes": env["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": platforms,
}
path = sys.argv[1]
with open(path + ".tmp", "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
os.replace(path + ".tmp", path)
PY
echo "make-release: $out/latest.json, $linux_name${windows_name:+, $windows_name} and their signatures"
