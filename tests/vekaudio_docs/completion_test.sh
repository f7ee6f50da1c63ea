#!/usr/bin/env bash
# The bash completion, sourced into this shell and asked as bash asks it.
#   completion_test.sh COMPLETION_FILE PROGRAM_DIR
# PROGRAM_DIR holds the vekaudio to complete for; it goes first on PATH.
set -u
source "$1" || exit 1
PATH=$2:$PATH
export VEK_WAVE_BACKEND=virtual LC_ALL=C
failures=0

# complete_line EXPECTED WORD...: completes the last word; EXPECTED is the
# sorted reply, space-separated.
complete_line() {
  local expected=$1; shift
  local line
  line=$(printf '%s ' "$@")
  complete_split "$expected" "${line% }" "$@"
}

# complete_split EXPECTED LINE WORD...: as bash asks when it has split LINE
# into the WORDs (at ':' and '=' too, as COMP_WORDBREAKS has it).
complete_split() {
  local expected=$1 line=$2; shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _vekaudio
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ' -)
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$*': got '$got', expected '$expected'"
    failures=$((failures + 1))
  else
    echo "ok: '$*' -> '$got'"
  fi
}

# contains_line NAME WORD...: the reply holds NAME.
contains_line() {
  local name=$1; shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$(printf '%s ' "$@")
  COMP_LINE=${COMP_LINE% }
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vekaudio
  local w
  for w in "${COMPREPLY[@]}"; do
    if [[ $w == "$name" ]]; then
      echo "ok: '$*' offers '$name' (${#COMPREPLY[@]} in all)"
      return
    fi
  done
  echo "FAIL: '$*': '$name' not among: ${COMPREPLY[*]}"
  failures=$((failures + 1))
}

[[ $(complete -p vekaudio 2>/dev/null) == *"-F _vekaudio"* ]] ||
  { echo "FAIL: no completion registered for vekaudio"; failures=$((failures + 1)); }

complete_line "play player properties" vekaudio p
complete_line "record recorder" vekaudio rec
complete_line "--help --version" vekaudio --
complete_line "--rate" vekaudio record x.wav --ra
complete_line "--json" vekaudio info a.wav --j
complete_line "" vekaudio play --j
complete_line "-l" vekaudio play -l
complete_line "--device --from --help --loop --quiet --verbose -D -h -l -q -v" vekaudio play -
complete_line "16 24 32 8" vekaudio record x.wav -b ''
complete_line "44100 48000" vekaudio record x.wav --rate 4
# A value nobody can guess: nothing, and no file names either.
complete_line "" vekaudio play --from ''

# Device names as `vekaudio devices` lists them: ALSA always has these two.
contains_line default vekaudio play -D ''
contains_line null vekaudio record x.wav --device n
# A description line under a device is not a name.
complete_line "" vekaudio play -D Discard

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >song.wav
: >LOUD.WAV
: >notes.txt
mkdir takes
: >takes/one.wav
complete_line "LOUD.WAV song.wav takes" vekaudio play ''
complete_line "song.wav" vekaudio info LOUD.WAV s
complete_line "takes/one.wav" vekaudio play takes/

# ALSA names with ':' and '=', which bash splits into words of their own:
# each reply replaces only the last of them. A stand-in lists such devices.
mkdir bin
cat >bin/vekaudio <<'STUB'
#!/bin/sh
if [ "$1" = devices ]; then
  printf 'Sound server sinks and sources:\n'
  printf '* vnull  (sink, playback)\n    Null Output\n'
  printf 'ALSA PCMs:\n'
  printf '* default  (playback, capture)\n'
  printf '  hw:CARD=PCH,DEV=0  (playback)\n    HDA Intel PCH, ALC3246 Analog\n'
  printf '  plughw:CARD=PCH,DEV=0  (playback)\n'
  exit 0
fi
exec vekaudio "$@"
STUB
chmod +x bin/vekaudio
stub=$work/bin/vekaudio
complete_split "hw:CARD=PCH,DEV=0" "$stub play -D hw" "$stub" play -D hw
complete_split ":CARD=PCH,DEV=0" "$stub play -D hw:" "$stub" play -D hw :
complete_split "PCH,DEV=0" "$stub play -D hw:CARD=P" "$stub" play -D hw : CARD = P
complete_split "=0" "$stub play -D plughw:CARD=PCH,DEV=" "$stub" play -D plughw : CARD = PCH,DEV =
complete_line "default hw:CARD=PCH,DEV=0 plughw:CARD=PCH,DEV=0 vnull" "$stub" record x.wav -D ''
# A section's heading is not a name.
complete_line "" "$stub" play -D Sound
complete_line "" "$stub" play -D ALSA
# After a complete name come files again.
complete_split "song.wav" "$stub play -D hw:CARD=PCH,DEV=0 s" "$stub" play -D hw : CARD = PCH,DEV = 0 s
complete_line "song.wav" vekaudio play -q so

if ((failures)); then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "all completion cases passed"
