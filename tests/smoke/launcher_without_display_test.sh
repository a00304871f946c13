#!/usr/bin/env bash
# velmora-open from a terminal without a display: --help prints its usage,
# and what stops it is said on standard error with status 1, where a box
# could not be shown (Qt would abort).
set -euo pipefail
launcher=$1
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$launcher" "$@"; }
out=$(run --help)
grep -q '^velmora-open \[ФАЙЛ\]' <<<"$out" || { echo "--help said: $out"; exit 1; }
status=0
err=$(run /no/such/folder/fw.nb0 2>&1 >/dev/null) || status=$?
want="не удалось перейти в папку прошивки /no/such/folder (файл или папка не найдены)"
[[ $status -eq 1 && $err == *"$want"* ]] || { echo "status $status: $err"; exit 1; }
echo "velmora-open without a display: usage and message on the terminal"
