#!/usr/bin/env bash
# Runs the Windows update-path test (the test program, under wine) against a real loopback HTTPS
# update server: tests/support/file_server.py with a certificate authority made for this run, a
# minisign key pair made for this run, and a release of the test installer signed with it. The test
# program trusts the authority by adding it to the certificate store of a wine prefix of its own
# (build/<preset>/wine-update), never by switching checks off.
#   run-update-test.sh <test program> <test installer> [test program's arguments]
set -euo pipefail
program="$1" installer="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../../.." && pwd)"
work="$(mktemp -d)"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server's certificate, from an authority made now. Its address is also given as a DNS name:
# wine's certificate check matches the server's name against DNS names only.
(cd "$work" &&
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj '/CN=Parlova update test CA' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null &&
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
    -subj '/CN=127.0.0.1' 2>/dev/null &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null)

# The release: the installer signed as the release tool signs it, a copy changed in one byte under
# the same signature, and the manifest offering the first.
mkdir -p "$work/root/files"
minisign -G -f -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
name=Parlova_0.2.0_x64-setup.exe
cp "$installer" "$work/root/files/$name"
minisign -S -s "$work/test.key" -m "$work/root/files/$name" -x "$work/$name.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:0.2.0' "$(date +%s)" "$name")" >/dev/null
mkdir -p "$work/root/files/tampered"
python3 - "$work/root/files/$name" "$work/root/files/tampered/$name" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 1
open(sys.argv[2], "wb").write(data)
PY

# The server; its first line is its port.
coproc SERVER { exec python3 "$source_dir/tests/support/file_server.py" "$work/server.pem" "$work/server.key" "$work/root"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
origin="https://127.0.0.1:$port"
python3 - "$work/root/files/latest.json" "$origin" "$name" "$(base64 -w0 "$work/$name.minisig")" <<'PY'
import json, sys
path, origin, name, sig = sys.argv[1:]
manifest = {"version": "0.2.0", "notes": "test release", "pub_date": "2026-12-16T08:00:00Z",
            "platforms": {"windows-x86_64": {"url": f"{origin}/{name}", "signature": sig}}}
json.dump(manifest, open(path, "w"))
PY

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEPREFIX="$(cd "$(dirname "$program")/../.." && pwd)/wine-update"
[ -f "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
export UPDATE_TEST_ORIGIN="$origin"
export UPDATE_TEST_PUBKEY="$(base64 -w0 "$work/test.pub")"
export UPDATE_TEST_CA="$work/ca.pem"
export UPDATE_TEST_SERVED="$work/root/files"
status=0
/usr/lib/wine/wine64 "$program" "$@" || status=$?
exit "$status"
