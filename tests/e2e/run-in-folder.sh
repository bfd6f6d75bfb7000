#!/usr/bin/env bash
# Runs end-to-end tests from a copy of the test program in a folder of its own,
# since the program finds its resource folders bin/ and log/ beside itself.
#   run-in-folder.sh PROGRAM FOLDER PACKAGE|- GTEST-FILTER
# PACKAGE is copied into bin/ ("-": bin/ stays empty).
set -euo pipefail
program="$1" folder="$2" package="$3" filter="$4"
rm -rf "$folder"
mkdir -p "$folder/bin" "$folder/log"
cp "$program" "$folder/"
if [ "$package" != "-" ]; then
  cp "$package" "$folder/bin/"
fi
exec "$folder/$(basename "$program")" --gtest_filter="$filter"
