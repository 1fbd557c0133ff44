#!/usr/bin/env bash
# Puts a dictionary pack into the user's data folder when none is there yet, so the program opens it
# at start instead of downloading one.
#
#   tools/build_pack/put-default-pack.sh <pack file>
#
# The folder is the one the program reads: $XDG_DATA_HOME (when it is an absolute path, else
# $HOME/.local/share), the identifier from parlova.conf.json, "packs", "en-zh.sqlite". Anything
# already at that path is left alone, whatever it is: the program itself decides what to do with it.
# The copy is written under a temporary name in the same folder and moved into place only when
# complete, so a failure part-way leaves no pack that looks whole.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
die() { echo "put-default-pack: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: put-default-pack.sh <pack file>"
pack="$1"
[ -f "$pack" ] || die "no pack at $pack"
[ -n "${HOME:-}" ] || die "HOME is not set, so there is no data folder"

identifier="$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identifier"])' "$root/parlova.conf.json")"
case "${XDG_DATA_HOME:-}" in
  /*) base="$XDG_DATA_HOME" ;;
  *) base="$HOME/.local/share" ;;
esac
dir="$base/$identifier/packs"
dest="$dir/en-zh.sqlite"

if [ -e "$dest" ] || [ -L "$dest" ]; then
  echo "put-default-pack: $dest is there already"
  exit 0
fi
mkdir -p "$dir"
tmp="$(mktemp "$dir/.en-zh.sqlite.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
cp --reflink=auto -- "$pack" "$tmp"
chmod 644 "$tmp"
# A hard link never replaces a file, so a pack that appeared meanwhile stays as it is; where the
# file system has no hard links, a rename that does not overwrite.
if ! ln "$tmp" "$dest" 2>/dev/null && [ ! -e "$dest" ]; then
  mv -n "$tmp" "$dest"
fi
[ -e "$dest" ] || die "cannot put the pack at $dest"
echo "put-default-pack: $dest"
