#!/usr/bin/env bash
# The window's programs from a terminal without a display, where Qt would
# abort: velmora-open --help prints its usage, and what stops it is said on
# standard error with status 1; velmora, --help or not, says on standard
# error that it has nowhere to open its window and ends with its status 0,
# before Qt starts.
# Usage: without_display_test.sh VELMORA_OPEN VELMORA
set -euo pipefail
launcher=$1
velmora=$2
bare() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
out=$(bare "$launcher" --help)
grep -q '^velmora-open \[ФАЙЛ\]' <<<"$out" || { echo "--help said: $out"; exit 1; }
status=0
err=$(bare "$launcher" /no/such/folder/fw.nb0 2>&1 >/dev/null) || status=$?
want="не удалось перейти в папку прошивки /no/such/folder (файл или папка не найдены)"
[[ $status -eq 1 && $err == *"$want"* ]] || { echo "status $status: $err"; exit 1; }
want="$velmora: окно открыть негде: нет дисплея (не заданы DISPLAY и WAYLAND_DISPLAY)."
for args in --help ""; do
  status=0
  # shellcheck disable=SC2086 # no arguments at all for the empty one
  err=$(bare "$velmora" $args 2>&1 >/dev/null) || status=$?
  [[ $status -eq 0 && $err == "$want"* ]] ||
    { echo "velmora $args: status $status: $err"; exit 1; }
done
echo "velmora-open and velmora without a display: usage and message on the terminal"
