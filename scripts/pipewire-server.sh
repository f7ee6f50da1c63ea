#!/usr/bin/env bash
# A private PipeWire graph with its PulseAudio-protocol server and a null
# sink, for audio tests on machines without a sound card: the sound server
# of today's desktops, beside scripts/pulse-server.sh.
#
#   eval "$(scripts/pipewire-server.sh start)"   start (or find running) and export its environment
#   scripts/pipewire-server.sh env               print the export lines only
#   scripts/pipewire-server.sh stop              stop it and remove its directory
#
# Everything lives in VEK_PIPEWIRE_DIR (default: a per-user folder in
# TMPDIR): runtime, configuration and state directories, and a session bus
# of its own for the session manager. Each daemon is stopped by the pid it
# left there. The graph may run at 44.1 kHz (and the other usual rates), so
# a stream at the null sink's 44100 Hz is not resampled and what it plays
# can be compared sample for sample. ALSA's "default" PCM then plays into
# "vnull" and records its monitor, as with the other server.
set -u

dir=${VEK_PIPEWIRE_DIR:-${TMPDIR:-/tmp}/vek-pipewire-$(id -u)}
daemons="pipewire-pulse wireplumber pipewire dbus"

print_env() {
  printf 'export XDG_RUNTIME_DIR=%s\n' "$dir"
  printf 'export XDG_CONFIG_HOME=%s\n' "$dir/config"
  printf 'export XDG_STATE_HOME=%s\n' "$dir/state"
  printf 'export XDG_DATA_HOME=%s\n' "$dir/data"
  printf 'export DBUS_SESSION_BUS_ADDRESS=%s\n' "unix:path=$dir/bus"
  printf 'export PULSE_CLIENTCONFIG=%s\n' "$dir/client.conf"
  printf 'export PULSE_STATE_PATH=%s\n' "$dir/state/pulse"
  printf 'export PULSE_SERVER=%s\n' "unix:$dir/pulse/native"
}

# Runs a command in the server's environment only, whatever the caller's
# names (another server, another bus, a sink of its own).
server_env=(env -u PULSE_SINK -u PULSE_SOURCE -u PULSE_RUNTIME_PATH -u PIPEWIRE_REMOTE
  -u PIPEWIRE_RUNTIME_DIR -u PIPEWIRE_CONFIG_DIR -u PIPEWIRE_CONFIG_NAME
  XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config"
  XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_STATE_PATH="$dir/state/pulse"
  PULSE_SERVER="unix:$dir/pulse/native")
with_env() {
  "${server_env[@]}" "$@"
}

. "$(dirname "$0")/pidfile.sh"

answers() {
  with_env timeout 3 pactl info >/dev/null 2>&1
}

has_sink() {
  with_env timeout 3 pactl list short sinks 2>/dev/null | grep -q '[[:space:]]vnull[[:space:]]'
}

halt() {
  for d in $daemons; do pidfile_stop "$dir/$d.pid"; done
}

stop() {
  halt
  rm -rf "$dir"
}

# fail MESSAGE: a start that went wrong leaves no daemon behind, only the
# logs.
fail() {
  echo "pipewire-server: $1" >&2
  halt
  return 1
}

# Closes every descriptor above stderr: a daemon that kept one of the
# caller's pipes (a test runner's) would keep the caller waiting for it.
close_inherited() {
  local fd
  for fd in $(ls /proc/$BASHPID/fd); do
    ((fd > 2)) && eval "exec $fd>&-" 2>/dev/null
  done
  return 0
}

# spawn NAME COMMAND...: starts a daemon in the background, its pid in
# NAME.pid and its output in NAME.log.
spawn() {
  name=$1
  shift
  (close_inherited && exec "${server_env[@]}" "$@") >"$dir/$name.log" 2>&1 </dev/null &
  echo $! >"$dir/$name.pid"
}

# until_true TENTHS COMMAND...: polls every 0.1 s for up to TENTHS tenths.
until_true() {
  _n=$1
  shift
  _i=0
  until "$@"; do
    _i=$((_i + 1))
    [ $_i -ge "$_n" ] && return 1
    sleep 0.1
  done
}

start() {
  if answers && has_sink; then
    print_env
    return 0
  fi
  stop
  for cmd in pipewire wireplumber pipewire-pulse dbus-daemon pactl; do
    command -v $cmd >/dev/null 2>&1 || {
      echo "pipewire-server: $cmd is not installed" >&2
      return 1
    }
  done
  mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/state/pulse" "$dir/data" &&
    chmod 700 "$dir" || return 1
  printf 'autospawn = no\n' >"$dir/client.conf"
  # Without it the graph runs at 48 kHz only and resamples everything else.
  printf '%s\n' 'context.properties = {' \
    '    default.clock.allowed-rates = [ 8000 11025 16000 22050 32000 44100 48000 88200 96000 176400 192000 ]' \
    '}' >"$dir/config/pipewire/pipewire.conf.d/rates.conf"
  # The session manager wants a session bus; this one is ours alone.
  (close_inherited && exec "${server_env[@]}" timeout 5 dbus-daemon --session --fork \
    --address="unix:path=$dir/bus" --print-pid=3 3>"$dir/dbus.pid") >/dev/null 2>&1 </dev/null ||
    { fail "the session bus did not start"; return 1; }
  spawn pipewire pipewire
  until_true 50 test -S "$dir/pipewire-0" ||
    { fail "pipewire did not start; see $dir/pipewire.log"; return 1; }
  spawn wireplumber wireplumber
  spawn pipewire-pulse pipewire-pulse
  until_true 100 answers ||
    { fail "the server does not answer; see $dir/pipewire-pulse.log"; return 1; }
  with_env timeout 3 pactl load-module module-null-sink sink_name=vnull \
    format=s16le rate=44100 channels=2 >/dev/null 2>&1 &&
    until_true 50 has_sink &&
    with_env timeout 3 pactl set-default-sink vnull >/dev/null 2>&1 &&
    with_env timeout 3 pactl set-default-source vnull.monitor >/dev/null 2>&1 ||
    { fail "cannot set up the null sink; see $dir/pipewire-pulse.log"; return 1; }
  print_env
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  env) print_env ;;
  *)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac
