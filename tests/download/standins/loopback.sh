#!/bin/sh
# Runs the real yt-dlp with the program's own arguments, but fetches the video from the test's
# loopback server: the watch link (the last argument) becomes $PARLOVA_LOOPBACK_BASE/<id>.mp4.
if [ "$1" = "--version" ] && [ "$#" -eq 1 ]; then exec /usr/bin/yt-dlp --version; fi
n=$#
i=0
for a in "$@"; do
  i=$((i + 1))
  if [ "$i" -eq "$n" ]; then
    id="${a##*v=}"
    set -- "$@" "$PARLOVA_LOOPBACK_BASE/$id.mp4"
  else
    set -- "$@" "$a"
  fi
  shift
done
exec /usr/bin/yt-dlp "$@"
