#!/usr/bin/env bash
# The main job. Run as root from any directory on Debian 12:
#   bash scripts/run.sh [file.wav]
# Installs what is missing, builds vekaudio and its dialog program
# vekaudio-dialogs (build/release, the test command's release build), makes a short sample WAV with the library,
# plays it (or the file given) with `vekaudio play`, records two seconds
# with `vekaudio record` and shows `vekaudio info` of the recording. The
# files stay in build/run/.
#
# When no sound device or server answers, it starts the private PulseAudio
# null sink of the tests (scripts/pulse-server.sh), says so, and stops it by
# its process id at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A relative file argument names a file from the caller's directory.
if [[ $# -gt 0 && $1 != /* ]]; then
  set -- "$PWD/$1" "${@:2}"
fi
cd "$ROOT"

JOBS=${VEK_JOBS:-$(nproc)}

bash scripts/install-deps.sh
# The test command's release build (CMakePresets.json, preset "release").
cmake --preset release
# The dialog commands (vekaudio player|recorder|properties) run the sibling
# program vekaudio-dialogs, built wherever Qt is there.
TARGETS=(vekaudio)
# The list is read whole: grep -q leaving early could kill the writer with
# SIGPIPE, which pipefail would take for a missing target.
if [[ $(cmake --build build/release --target help 2>/dev/null) == *vekaudio-dialogs* ]]; then
  TARGETS+=(vekaudio-dialogs)
fi
cmake --build --preset release -j "$JOBS" --target "${TARGETS[@]}"
VEKAUDIO=$ROOT/build/release/bin/vekaudio
OUT=$ROOT/build/run
mkdir -p "$OUT"

SERVER_PID=
SERVER_DIR=
stop_server() {
  if [[ -n $SERVER_PID ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$SERVER_PID" 2>/dev/null || true
    rm -rf "$SERVER_DIR"
    SERVER_PID=
  fi
}
trap stop_server EXIT

# A twentieth of a second of silence through ALSA's default device: does
# anything answer?
device_answers() {
  head -c 4410 /dev/zero |
    timeout 10 aplay -q -t raw -f S16_LE -r 44100 -c 1 >/dev/null 2>&1
}
if ! device_answers; then
  SERVER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vekaudio-run-pulse-XXXXXX")
  eval "$(VEK_PULSE_DIR=$SERVER_DIR bash scripts/pulse-server.sh start)"
  SERVER_PID=$(cat "$SERVER_DIR/pulse/pid")
  echo "run: no sound device or server answered; started a private PulseAudio null sink (pid $SERVER_PID), stopped at the end"
fi

# The library writes WAV files by recording: the sample is two seconds of a
# 440 Hz tone recorded from its virtual device.
SAMPLE=$OUT/sample.wav
echo "== sample: $SAMPLE"
VEK_WAVE_BACKEND=virtual VEK_VIRTUAL_CAPTURE_TONE=440 \
  "$VEKAUDIO" record "$SAMPLE" --rate 44100 --channels 2 --seconds 2 --quiet
PLAY=${1:-$SAMPLE}

echo "== vekaudio play $PLAY"
"$VEKAUDIO" play "$PLAY"

RECORDING=$OUT/recording.wav
echo "== vekaudio record $RECORDING --seconds 2"
"$VEKAUDIO" record "$RECORDING" --seconds 2

echo "== vekaudio info $RECORDING"
"$VEKAUDIO" info "$RECORDING"

if [[ " ${TARGETS[*]} " == *" vekaudio-dialogs "* ]]; then
  echo "== the dialogs, from a desktop session: $VEKAUDIO player|recorder|properties FILE.wav"
fi
