#!/bin/sh
# Parlova @VERSION@ installer for Linux: a self-extracting archive of the installed program's tree
# (bin/parlova, the program folder lib/parlova with its sidecar links, the menu entry and the icons
# under share/), as `cmake --install` lays it out.
# Usage: <this file> [--passive] [--prefix DIR]
#   --passive     install without questions, then start the installed program (the self-update's mode)
#   --prefix DIR  the installation folder (default: ~/.local/opt/parlova)
# The menu entry and the icons are also put into the user's data folder ($XDG_DATA_HOME, else
# ~/.local/share), where the desktop's menu finds them.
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
case "$prefix" in
  /*) ;;
  *) prefix="$(pwd)/$prefix" ;;
esac
# The folder's name goes into the menu entry's lines: a line break there would add lines of its own.
case "$prefix" in
  *[[:cntrl:]]*)
    echo "the installation folder must not hold a line break or another control character" >&2
    exit 2 ;;
esac
[ "$prefix" = / ] || prefix="${prefix%/}"

if [ "$passive" -eq 0 ]; then
  printf 'Install Parlova %s into %s? [y/N] ' "$version" "$prefix"
  read -r answer || answer=
  case "$answer" in y|Y|yes|YES) ;; *) echo "nothing installed"; exit 1 ;; esac
fi

# What an earlier run left when it was stopped part-way: its staging and old folders beside the
# installation, and the menu entry's and icons' temporary copies. Only names this installer gives.
alnum_suffix() { case "$1" in "" | *[!A-Za-z0-9]*) return 1 ;; esac; }
digit_suffix() { case "$1" in "" | *[!0-9]*) return 1 ;; esac; }
for left in "$prefix".new.?????? "$prefix".old.*; do
  [ -d "$left" ] && [ ! -L "$left" ] || continue
  case "$left" in
    "$prefix".new.*) alnum_suffix "${left#"$prefix".new.}" || continue ;;
    *) digit_suffix "${left#"$prefix".old.}" || continue ;;
  esac
  rm -rf "$left"
done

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

# The menu entry and the icons, each written under a temporary name and renamed into place. The
# entry's Exec names the program where it now is, quoted as desktop entries quote an argument.
data="${XDG_DATA_HOME:-}"
case "$data" in /*) ;; *) data="$HOME/.local/share" ;; esac
for written in "$prefix"/share/applications/*.desktop "$prefix"/share/icons/hicolor/*/apps/*.png; do
  case "$written" in
    "$prefix"/share/applications/*) target="$data/applications/$(basename "$written")" ;;
    *) target="$data/icons/hicolor/${written#"$prefix"/share/icons/hicolor/}" ;;
  esac
  for left in "$target".new.*; do
    [ -f "$left" ] && [ ! -L "$left" ] && digit_suffix "${left#"$target".new.}" && rm -f "$left"
  done
done
put() {
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.new.$$"
  chmod 644 "$2.new.$$"
  mv -f "$2.new.$$" "$2"
}
exec_line="Exec=\"$(printf '%s' "$prefix/bin/parlova" |
  sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\&/g' -e 's/%/%%/g')\""
for entry in "$prefix"/share/applications/*.desktop; do
  [ -f "$entry" ] || continue
  target="$data/applications/$(basename "$entry")"
  mkdir -p "$(dirname "$target")"
  EXEC_LINE="$exec_line" awk '/^Exec=/ { print ENVIRON["EXEC_LINE"]; next } { print }' "$entry" >"$target.new.$$"
  chmod 644 "$target.new.$$"
  mv -f "$target.new.$$" "$target"
done
for icon in "$prefix"/share/icons/hicolor/*/apps/*.png; do
  [ -f "$icon" ] || continue
  put "$icon" "$data/icons/hicolor/${icon#"$prefix"/share/icons/hicolor/}"
done
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$data/applications" || true

if [ "$passive" -eq 1 ]; then
  # The self-update downloaded this file into a folder of its own: nothing else needs it now.
  rm -f "$0"
  rmdir "$(dirname "$0")" 2>/dev/null || true
  # Descriptor 3 is the update folder's hold, given by the program that started this installer: it
  # ends with this installer, not with the program started now.
  setsid "$prefix/bin/parlova" </dev/null >/dev/null 2>&1 3<&- &
fi
exit 0
__PARLOVA_PAYLOAD__
