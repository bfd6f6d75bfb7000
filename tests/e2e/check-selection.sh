#!/usr/bin/env bash
# Fails when a test of the end-to-end program is selected by none of the
# filters it is registered with (CMakeLists.txt), so that a test added there
# without a registration cannot go unrun.
#   check-selection.sh PROGRAM FILTER...
set -euo pipefail
program="$1"
shift
mapfile -t tests < <("$program" --gtest_list_tests | awk '
  /^[^ ]/ { suite = $1; next }
  /^  [^ ]/ { print suite $1 }')
if [ "${#tests[@]}" -eq 0 ]; then
  echo "the program lists no test" >&2
  exit 1
fi
unselected=0
for test in "${tests[@]}"; do
  case "$test" in DISABLED_* | *.DISABLED_*) continue ;; esac
  selected=0
  for filter in "$@"; do
    IFS=: read -ra patterns <<<"$filter"
    for pattern in "${patterns[@]}"; do
      # GoogleTest's * and ? are the shell's.
      # shellcheck disable=SC2053
      if [[ $test == $pattern ]]; then selected=1; fi
    done
  done
  if [ "$selected" = 0 ]; then
    echo "$test is selected by no registered filter" >&2
    unselected=1
  fi
done
exit "$unselected"
