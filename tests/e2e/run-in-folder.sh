#!/usr/bin/env bash
# Runs end-to-end tests from a copy of the test program in a folder of its own,
# since the program finds its resource folders bin/ and log/ beside itself.
#   run-in-folder.sh PROGRAM FOLDER PACKAGE GTEST-FILTER
# PACKAGE: "demo" puts a made-up package save file into bin/, "-" leaves bin/ empty.
# GoogleTest passes a filter that matches nothing; here that fails, so that a
# renamed or removed test cannot pass without running.
set -euo pipefail
program="$1" folder="$2" package="$3" filter="$4"
rm -rf "$folder"
mkdir -p "$folder/bin" "$folder/log"
cp "$program" "$folder/"
if [ "$package" = demo ]; then
  head -c 300000 /dev/urandom >"$folder/bin/QUILLARK-7.6.1.savf"
fi
report="$folder/report.json"
status=0
"$folder/$(basename "$program")" --gtest_filter="$filter" --gtest_output="json:$report" || status=$?
[ "$status" -eq 0 ] || exit "$status"
# Each test that ran has "status": "RUN" in the report (disabled ones "NOTRUN").
if [ ! -f "$report" ]; then
  echo "no test report in $report" >&2
  exit 1
fi
ran=$(grep -c '"status": "RUN"' "$report" || true)
if [ "$ran" = 0 ]; then
  echo "no test ran: the filter $filter matches no enabled test" >&2
  exit 1
fi
