#!/usr/bin/env bash
# Runs end-to-end tests from a copy of the test program in a folder of its own,
# since the program finds its resource folders bin/ and log/ beside itself.
#   run-in-folder.sh PROGRAM FOLDER PACKAGE GTEST-FILTER
# PACKAGE: "demo" puts a made-up package save file into bin/, "-" leaves bin/ empty.
set -euo pipefail
program="$1" folder="$2" package="$3" filter="$4"
rm -rf "$folder"
mkdir -p "$folder/bin" "$folder/log"
cp "$program" "$folder/"
if [ "$package" = demo ]; then
  head -c 300000 /dev/urandom >"$folder/bin/QUILLARK-7.6.1.savf"
fi
exec "$folder/$(basename "$program")" --gtest_filter="$filter"
