#!/usr/bin/env bash
# The three scripts of the README answer --help with their usage, and an
# unknown argument with the usage on standard error and status 2, before
# they install, build or start anything.
set -euo pipefail
cd "$(dirname "$0")/../.."
for script in demo package test; do
  out=$(bash "scripts/$script.sh" --help)
  first=$(sed -n 2p "scripts/$script.sh" | sed 's/^# //')
  [[ $(head -1 <<<"$out") == "$first" ]] || { echo "$script.sh --help: $out"; exit 1; }
  status=0
  err=$(bash "scripts/$script.sh" --no-such-option 2>&1 >/dev/null) || status=$?
  [[ $status -eq 2 && $(head -1 <<<"$err") == "$first" ]] ||
    { echo "$script.sh --no-such-option: status $status, $err"; exit 1; }
done
echo "scripts answer --help"
