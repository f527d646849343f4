#!/usr/bin/env bash
# The trial's program folders (scripts/trial-folder, as scripts/run makes them): the core's has the
# folders docs/operating.md lists (Update/ for update archives among them), and a seat's settings
# name the trial's PowerLauncher, which given reboot and poweroff only writes what it would have
# done into the seat's run.log and runs nothing (stand-ins of systemctl, reboot, poweroff,
# shutdown and halt first in its PATH record any call).
#   trial_folder_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export QUORVAN_BUILD_DIR=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

"$root/scripts/trial-folder" QuorvanServer "$work/QuorvanServer"
for sub in Update Data/Html Music Log; do
  [ -d "$work/QuorvanServer/$sub" ] || fail "the core's folder has no $sub/"
done
[ -x "$work/QuorvanServer/QuorvanServer" ] || fail "the core is not in its folder"

seat="$work/Seat1"
"$root/scripts/trial-folder" QuorvanClt "$seat"
launcher=$(sed -n 's/^PowerLauncher=//p' "$seat/VexoClient.ini" | tr -d '\r')
case "$launcher" in
  "$seat"/*) ;;
  *) fail "the seat's PowerLauncher is \"$launcher\", not a launcher in its folder" ;;
esac
if [ -x "$launcher" ]; then
  mkdir "$work/stubs"
  for command in systemctl reboot poweroff shutdown halt; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$work/called" >"$work/stubs/$command"
    chmod 0755 "$work/stubs/$command"
  done
  for action in reboot poweroff; do
    PATH="$work/stubs:$PATH" "$launcher" "$action" || fail "the launcher given $action exited with $?"
    grep -q "would run \"systemctl $action\"" "$seat/run.log" 2>/dev/null ||
      fail "the seat's run.log does not say what $action would have done"
  done
  [ ! -e "$work/called" ] || fail "the launcher ran: $(cat "$work/called")"
else
  fail "the seat's PowerLauncher \"$launcher\" is no program"
fi

[ "$failed" = 0 ] && echo "trial folders: ok"
exit "$failed"
