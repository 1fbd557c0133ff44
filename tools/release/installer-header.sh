#!/bin/sh
# Parlova @VERSION@ installer for Linux: a self-extracting archive of the program folder.
# Usage: <this file> [--passive] [--prefix DIR]
#   --passive     install without questions, then start the installed program (the self-update's mode)
#   --prefix DIR  the installation folder (default: ~/.local/opt/parlova)
set -eu
version='@VERSION@'
prefix="${HOME}/.local/opt/parlova"
passive=0
while [ $# -gt 0 ]; do
  case "$1" in
    --passive) passive=1 ;;
    --prefix) shift; prefix="${1:?--prefix needs a folder}" ;;
    --prefix=*) prefix="${1#--prefix=}" ;;
    -h|--help) echo "usage: $0 [--passive] [--prefix DIR]"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$passive" -eq 0 ]; then
  printf 'Install Parlova %s into %s? [y/N] ' "$version" "$prefix"
  read -r answer || answer=
  case "$answer" in y|Y|yes|YES) ;; *) echo "nothing installed"; exit 1 ;; esac
fi

mkdir -p "$(dirname "$prefix")"
stage=$(mktemp -d "$prefix.new.XXXXXX")
trap 'rm -rf "$stage"' EXIT
line=$(awk '/^__PARLOVA_PAYLOAD__$/ { print NR + 1; exit }' "$0")
tail -n +"$line" "$0" | tar -xzf - -C "$stage"
chmod 755 "$stage"

# Whole folders are swapped, so a failure part-way leaves the installed version as it was.
old=
if [ -e "$prefix" ]; then
  old="$prefix.old.$$"
  mv "$prefix" "$old"
fi
mv "$stage" "$prefix"
trap - EXIT
[ -n "$old" ] && rm -rf "$old"

if [ "$passive" -eq 1 ]; then
  # The self-update downloaded this file into a folder of its own: nothing else needs it now.
  rm -f "$0"
  rmdir "$(dirname "$0")" 2>/dev/null || true
  setsid "$prefix/parlova" </dev/null >/dev/null 2>&1 &
fi
exit 0
__PARLOVA_PAYLOAD__
