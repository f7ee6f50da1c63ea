#!/bin/sh
# command-windows.sh PROGRAM SCRATCH: the dialog commands as a user meets
# them on a display, answered with keys sent by xdotool: which windows they
# show, and their exit status. Status 77 (skipped) without a display or
# xdotool.
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "no xdotool: skipped"; exit 77; }
program=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
failed=0
trap 'xdotool keyup Return keyup Escape 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  failed=1
}

pid=
start() {
  "$program" "$@" >"$scratch/out" 2>"$scratch/err" &
  pid=$!
}
# The names of the visible windows of the running command, one a line, once
# one whose name holds $1 is there (empty after 10 s without it).
windows_once() {
  i=0
  while [ $i -lt 100 ]; do
    now=$(names)
    case "$now" in *"$1"*)
      printf '%s\n' "$now"
      return
      ;;
    esac
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.1
    i=$((i + 1))
  done
}
# The names of the command's visible windows, one a line.
names() {
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    xdotool getwindowname "$w" 2>/dev/null
  done
}
# Sends key $2 to the command's visible window whose name holds $1, and
# again while its windows stay as they were: a key that arrives before the
# window takes input is lost.
press() {
  before=$(names)
  i=0
  while [ $i -lt 10 ]; do
    sent=0
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      case "$(xdotool getwindowname "$w" 2>/dev/null)" in *"$1"*) ;; *) continue ;; esac
      xdotool key --window "$w" "$2" 2>/dev/null
      # To a focused window xdotool sends the key through the server's test
      # extension; when the window goes with the press, xdotool fails before
      # the release, and the key would repeat into every later window.
      xdotool keyup "$2" 2>/dev/null
      sent=1
      break
    done
    [ $sent = 1 ] || return
    j=0
    while [ $j -lt 10 ]; do
      sleep 0.1
      [ "$(names)" = "$before" ] || return
      j=$((j + 1))
    done
    i=$((i + 1))
  done
}
# Whether the names $1 are one line holding $2.
only_one() {
  [ "$(printf '%s\n' "$1" | wc -l)" -eq 1 ] || return 1
  case "$1" in *"$2"*) return 0 ;; esac
  return 1
}
# The command's exit status into $got (124 when it is still running after
# 10 s, and then it is ended). Not in a subshell: only this shell can wait.
status() {
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid"
    got=124
    return
  fi
  wait "$pid"
  got=$?
}

# $1 $2: the command on a file it cannot show gives only the notice, a line
# naming the file, and status 1 once the notice is answered.
expect_notice() {
  start "$1" "$2"
  seen=$(windows_once "Audio Error")
  only_one "$seen" "Audio Error" || fail "$1 $2 shows: [$seen]"
  press "Audio Error" Return
  status
  [ "$got" = 1 ] || fail "$1 $2 exits $got, not 1"
  grep -qF "$2" "$scratch/err" || fail "$1: no line naming the file: $(cat "$scratch/err")"
}
expect_notice player "$scratch/missing.wav"
echo "not a sound file" >"$scratch/text.wav"
expect_notice properties "$scratch/text.wav"

# An error seen after the window opened: a recording into a folder that
# does not exist fails at its creation; the recorder stays until closed,
# and the command then exits 1.
start recorder "$scratch/no/such/folder/take.wav"
windows_once "Audio attributes" >/dev/null
press "Audio attributes" Return
seen=$(windows_once "Audio Error")
case "$seen" in *"Audio Error"*) ;; *) fail "recorder into a missing folder shows: [$seen]" ;; esac
press "Audio Error" Return
windows_once "Audio Recorder" >/dev/null
press "Audio Recorder" Escape
status
[ "$got" = 1 ] || fail "recorder after an error exits $got, not 1"

# A recorder on an existing file asks first; Escape (Cancel) leaves the
# file as it was, with status 0.
cp "$0" "$scratch/keep.wav"  # what it holds does not matter
start recorder "$scratch/keep.wav"
seen=$(windows_once "Replace the file?")
only_one "$seen" "keep.wav" || fail "recorder on an existing file shows: [$seen]"
press "Replace the file?" Escape
status
[ "$got" = 0 ] || fail "recorder cancelled at the question exits $got, not 0"
cmp -s "$0" "$scratch/keep.wav" || fail "the cancelled recorder changed the file"

rm -rf "$scratch"
[ $failed = 0 ] && echo "all passed"
exit $failed
