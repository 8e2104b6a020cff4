#!/usr/bin/env bash
# planted_objects.sh LEFTOVERS: lists, plants one object of each kind, and
# expects `LEFTOVERS check` to fail and name each; removes them again.
set -uo pipefail
leftovers=$1
before=$(mktemp /tmp/leftovers_before.XXXXXX)
sem="" queue="" segment="" tmp_entry="" shm_entry=""
cleanup() {
  [ -n "$sem" ] && ipcrm -s "$sem"
  [ -n "$queue" ] && ipcrm -q "$queue"
  [ -n "$segment" ] && ipcrm -m "$segment"
  rm -rf "$before" "$tmp_entry" "$shm_entry"
}
trap cleanup EXIT

"$leftovers" list >"$before" || { echo "list failed"; exit 1; }
"$leftovers" check "$before" >/dev/null
# Other tests may come and go meanwhile; only the planted ones are judged.
sem=$(ipcmk -S 1 | awk '{ print $NF }')
queue=$(ipcmk -Q | awk '{ print $NF }')
segment=$(ipcmk -M 4096 | awk '{ print $NF }')
tmp_entry=$(mktemp -d /tmp/leftovers_planted.XXXXXX)
shm_entry=/dev/shm/leftovers_planted_$$
: >"$shm_entry"

report=$("$leftovers" check "$before")
status=$?
fail=0
[ "$status" -eq 1 ] || { echo "check exited $status with objects planted"; fail=1; }
for want in "semaphores key .* id $sem " "queue key .* id $queue " "segment key .* id $segment " \
            "tmp ${tmp_entry#/tmp/}\$" "shm leftovers_planted_$$\$"; do
  grep -Eq "^$want" <<<"$report" || { echo "not reported: $want"; fail=1; }
done
[ "$fail" -eq 0 ] || { echo "report:"; echo "$report"; }
exit "$fail"
