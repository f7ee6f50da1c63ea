#!/usr/bin/env bash
# The main job. Run as root from any directory:
#   bash scripts/run.sh [file.wav]
# Installs missing packages, builds the libraries and the example program
# (build/release, the same build as the test command's) and runs the
# example: without an argument it creates a WAV file, reads it back and
# shows how a failing open is reported; with one it describes that file.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A relative file argument names a file from the caller's directory.
if [[ $# -gt 0 && $1 != /* ]]; then
  set -- "$PWD/$1" "${@:2}"
fi
cd "$ROOT"

JOBS=${VEK_JOBS:-$(nproc)}
GENERATOR=Ninja
command -v ninja >/dev/null 2>&1 || GENERATOR="Unix Makefiles"

bash scripts/install-deps.sh
cmake -S . -B build/release -G "$GENERATOR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_WERROR=ON
cmake --build build/release -j "$JOBS" --target wavinfo
exec build/release/bin/wavinfo "$@"
