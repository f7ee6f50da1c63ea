#!/bin/sh
# expect-one-line.sh STATUS PROGRAM ARGS...: PROGRAM must exit with STATUS
# and write exactly one line to standard error.
want=$1
shift
err=$("$@" 2>&1 >/dev/null)
got=$?
printf '%s\n' "$err"
[ "$got" -eq "$want" ] || { echo "status $got, expected $want"; exit 1; }
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || { echo "expected one line"; exit 1; }
