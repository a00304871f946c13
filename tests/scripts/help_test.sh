#!/usr/bin/env bash
# Every script a person runs answers --help with its usage (the comment at
# its top), and an unknown option with the usage on standard error and
# status 2, before it installs, builds or starts anything.
set -euo pipefail
cd "$(dirname "$0")/../.."
failed=0
check() {
  local name=$1 first=$2
  shift 2
  local out status=0 err
  out=$("$@" --help) || status=$?
  if [[ $status -ne 0 || $(head -1 <<<"$out") != "$first" ]]; then
    echo "$name --help: status $status, $out"
    failed=1
  fi
  status=0
  err=$("$@" --no-such-option 2>&1 >/dev/null) || status=$?
  if [[ $status -ne 2 || $(head -1 <<<"$err") != "$first" ]]; then
    echo "$name --no-such-option: status $status, $err"
    failed=1
  fi
}
for script in scripts/*.sh bench/run.sh packaging/windows/msi.sh tests/fs_model/on_each_fs.sh; do
  check "$script" "$(sed -n 2p "$script" | sed 's/^# //')" bash "$script"
done
check scripts/check_floors.py "$(sed -n 1p scripts/check_floors.py | sed 's/^"""//')" \
  python3 scripts/check_floors.py
[[ $failed -eq 0 ]] || exit 1
echo "scripts answer --help"
