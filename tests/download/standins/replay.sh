#!/bin/sh
# A yt-dlp stand-in that replays a script of lines, one command per line:
#   out TEXT     print TEXT on standard output
#   err TEXT     print TEXT on standard error
#   write NAME TEXT   write TEXT into the file NAME of the video folder
#   grandchild   start a process that sleeps, record its id in $PARLOVA_STANDIN_PIDS
#   sleep SECONDS
#   exit CODE
#   kill         end by SIGKILL (no exit code)
# The script is $PARLOVA_STANDIN_SCRIPT; the arguments and the environment that matter are recorded
# in $PARLOVA_STANDIN_ARGS when set. "--version" prints $PARLOVA_STANDIN_VERSION.
if [ "$1" = "--version" ] && [ "$#" -eq 1 ]; then
  echo "${PARLOVA_STANDIN_VERSION:-2099.01.01}"
  exit 0
fi
if [ -n "$PARLOVA_STANDIN_ARGS" ]; then
  : > "$PARLOVA_STANDIN_ARGS"
  for a in "$@"; do printf '%s\n' "$a" >> "$PARLOVA_STANDIN_ARGS"; done
  printf 'PYTHONIOENCODING=%s\n' "$PYTHONIOENCODING" >> "$PARLOVA_STANDIN_ARGS"
fi
if [ -n "$PARLOVA_STANDIN_PIDS" ]; then
  echo "$$" > "$PARLOVA_STANDIN_PIDS"
fi
# The video folder: the first output template with the id of the watch link filled in.
out=""; prev=""; last=""
for a in "$@"; do
  if [ "$prev" = "-o" ] && [ -z "$out" ]; then out="$a"; fi
  prev="$a"; last="$a"
done
id="${last##*v=}"
dir=$(dirname "$out" | sed "s/%(id)s/$id/g")
while IFS= read -r line || [ -n "$line" ]; do
  cmd="${line%% *}"
  rest="${line#* }"
  [ "$rest" = "$line" ] && rest=""
  case "$cmd" in
    out) printf '%s\n' "$rest" ;;
    err) printf '%s\n' "$rest" >&2 ;;
    write)
      name="${rest%% *}"; text="${rest#* }"
      mkdir -p "$dir" && printf '%s' "$text" > "$dir/$name" ;;
    grandchild)
      sleep 300 &
      echo "$!" >> "$PARLOVA_STANDIN_PIDS" ;;
    sleep) sleep "$rest" ;;
    exit) exit "$rest" ;;
    kill) kill -9 $$ ;;
  esac
done < "$PARLOVA_STANDIN_SCRIPT"
exit 0
