#!/bin/sh
# A private sound server with a null sink, for audio tests on machines
# without a sound card.
#
#   eval "$(scripts/pulse-server.sh start)"   start (or find running) and export its environment
#   scripts/pulse-server.sh env               print the export lines only
#   scripts/pulse-server.sh stop              stop it and remove its runtime directory
#
# The server lives in VEK_PULSE_DIR (default: a per-user folder in TMPDIR).
# ALSA's "default" PCM then plays into the sink "vnull" and records its
# monitor. Every step has a time-out; start and stop may be repeated.
#
# VEK_PULSE_PROFILE=stock loads the sink with the daemon's defaults instead
# (no fixed format, rewinds on), as a desktop runs it: what peers cost
# there differs from the test sink, whose monitor must be bit-exact.
set -u

dir=${VEK_PULSE_DIR:-${TMPDIR:-/tmp}/vek-pulse-$(id -u)}

print_env() {
  printf 'export XDG_RUNTIME_DIR=%s\n' "$dir"
  printf 'export PULSE_CLIENTCONFIG=%s\n' "$dir/client.conf"
  printf 'export PULSE_STATE_PATH=%s\n' "$dir/state"
  printf 'export PULSE_SERVER=%s\n' "unix:$dir/pulse/native"
}

# Runs a command in the server's environment only, whatever the caller's
# names (another server, its runtime path, a sink of its own).
with_env() {
  env -u PULSE_SINK -u PULSE_SOURCE -u PULSE_RUNTIME_PATH -u PULSE_COOKIE \
    XDG_RUNTIME_DIR="$dir" PULSE_CLIENTCONFIG="$dir/client.conf" PULSE_STATE_PATH="$dir/state" \
    PULSE_SERVER="unix:$dir/pulse/native" "$@"
}

answers() {
  with_env timeout 3 pactl info >/dev/null 2>&1
}

. "$(dirname "$0")/pidfile.sh"

server_pid() {
  pidfile_alive "$dir/pulse/pid"
}

stop() {
  pidfile_stop "$dir/pulse/pid"
  rm -rf "$dir"
}

start() {
  if answers; then
    print_env
    return 0
  fi
  stop
  mkdir -p "$dir/state" && chmod 700 "$dir" || return 1
  printf 'autospawn = no\n' >"$dir/client.conf"
  : >"$dir/daemon.conf"
  sink="module-null-sink sink_name=vnull format=s16le rate=44100 channels=2 norewinds=1"
  [ "${VEK_PULSE_PROFILE:-test}" = stock ] && sink="module-null-sink sink_name=vnull"
  with_env PULSE_CONFIG="$dir/daemon.conf" timeout 10 pulseaudio --daemonize=yes \
    --exit-idle-time=-1 -n --disallow-exit --log-target="file:$dir/pulse.log" \
    --load="$sink" \
    --load="module-native-protocol-unix auth-anonymous=1" >/dev/null 2>&1
  i=0
  until answers; do
    i=$((i + 1))
    if [ $i -ge 50 ]; then
      echo "pulse-server: the server does not answer; see $dir/pulse.log" >&2
      return 1
    fi
    sleep 0.2
  done
  with_env timeout 3 pactl set-default-sink vnull >/dev/null 2>&1 &&
    with_env timeout 3 pactl set-default-source vnull.monitor >/dev/null 2>&1 || {
    echo "pulse-server: cannot select the null sink" >&2
    return 1
  }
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
