#!/bin/sh
# Runs one test function of the window tests; status 77 (skipped) when no
# display was started for them.
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
exec "$1" "$2"
