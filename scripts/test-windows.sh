#!/usr/bin/env bash
# The Windows step of the test command: cross-builds build/windows with
# MinGW-w64 (preset "windows": toolchain cmake/mingw-w64-x86_64.cmake) and
# runs its tests under Wine (test presets "windows" and "windows-sound").
#   bash scripts/test-windows.sh [SUMMARY_FILE]
# Writes one summary line to SUMMARY_FILE (default: stdout only). Exits
# non-zero when the build or a test fails; a Wine that cannot start is
# reported in that line and is not a failure.
#
# Wine runs from a prefix made for this run in a temporary folder, with one
# persistent server started up front and warmed by one run, so each test
# pays no start-up; the server is stopped at the end. Tests labelled
# sound_server play into the sound server named by the environment (the
# test command's private one; when none answers, one started here) and run
# one at a time after the rest.
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
SUMMARY_FILE=${1:-}
[[ -z $SUMMARY_FILE ]] || rm -f "$SUMMARY_FILE"
JOBS=${VEK_JOBS:-$(nproc)}
DIR=build/windows
START=$SECONDS

summary() {
  local line="windows: $1 ($((SECONDS - START)) s)"
  echo "$line"
  if [[ -n $SUMMARY_FILE ]]; then echo "$line" >"$SUMMARY_FILE"; fi
}

for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    summary "SKIPPED: $tool not installed"
    exit 0
  fi
done

echo "==== windows: configure"
if ! cmake --preset windows; then
  summary "CONFIGURE FAILED"
  exit 1
fi
echo "==== windows: build"
if ! cmake --build --preset windows -j "$JOBS"; then
  summary "BUILD FAILED"
  exit 1
fi

# The test presets name the prefix (a fresh one each run) and Wine's
# settings; the checks below use the same.
export WINEPREFIX=$ROOT/build/windows-wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
OWN_PULSE=
stop_wine() {
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  if [[ -n $OWN_PULSE ]]; then
    VEK_PULSE_DIR=$OWN_PULSE bash scripts/pulse-server.sh stop >/dev/null 2>&1 || true
  fi
}
trap stop_wine EXIT

# Run on its own (not from the test command), it starts a private sound
# server of its own, so the sound tests have their sink.
if ! timeout 3 pactl info >/dev/null 2>&1; then
  OWN_PULSE=$(mktemp -d "${TMPDIR:-/tmp}/vek-wine-pulse.XXXXXX")
  if pulse_env=$(VEK_PULSE_DIR=$OWN_PULSE bash scripts/pulse-server.sh start </dev/null); then
    eval "$pulse_env"
  else
    echo "windows: WARNING: no sound server; the sound tests will fail" >&2
  fi
fi

echo "==== windows: start Wine in $WINEPREFIX"
# Wine's background processes inherit the output: keep them off ours, or
# whoever reads it waits for them to end.
if ! wineserver -p >/dev/null 2>&1 ||
    ! timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1; then
  summary "SKIPPED: Wine cannot start"
  exit 0
fi

echo "==== windows: test"
log=$DIR-ctest.log
rc=0
{
  ctest --preset windows -j "$JOBS" </dev/null || rc=$?
  if ctest --preset windows-sound -N | grep -q '^Total Tests: [1-9]'; then
    echo "---- serial: sound-server tests"
    ctest --preset windows-sound </dev/null || rc=$?
  fi
  exit $rc
} 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
line=$(grep -E 'tests passed|No tests were found' "$log" | paste -sd';' - || true)
if ((rc != 0)); then
  summary "TESTS FAILED: ${line:-ctest exit $rc}"
  exit 1
fi
summary "ok: ${line:-no summary}"
