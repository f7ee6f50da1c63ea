#!/bin/sh
# A private virtual display for the tests that open real windows.
#
#   eval "$(scripts/xvfb.sh start)"   start it and export DISPLAY (and its pid)
#   scripts/xvfb.sh stop              stop the server started here, by its pid
#
# The server picks a free display number itself (-displayfd); its pid and
# number are kept in VEK_XVFB_DIR (default: a per-user folder in TMPDIR), so
# stop ends only the server that start started.
#
# A window manager (openbox) runs on it too, so windows get frames, titles
# and the focus as on a desktop; its pid is kept beside the server's. Without
# openbox, or with VEK_XVFB_WM=none, the display has none: the tests that
# need one skip.
set -u

dir=${VEK_XVFB_DIR:-${TMPDIR:-/tmp}/vek-xvfb-$(id -u)}

. "$(dirname "$0")/pidfile.sh"

server_pid() {
  pidfile_alive "$dir/pid"
}

stop() {
  pidfile_stop "$dir/wm.pid"
  pidfile_stop "$dir/pid"
  rm -rf "$dir"
}

start() {
  if server_pid >/dev/null && [ -s "$dir/display" ]; then
    pidfile_alive "$dir/wm.pid" >/dev/null || start_wm ":$(tr -d '\n' <"$dir/display")"
    printf 'export DISPLAY=:%s\nexport VEK_XVFB_PID=%s\n' "$(cat "$dir/display")" "$(cat "$dir/pid")"
    return 0
  fi
  stop
  command -v Xvfb >/dev/null 2>&1 || {
    echo "xvfb: Xvfb is not installed" >&2
    return 1
  }
  mkdir -p "$dir" && chmod 700 "$dir" || return 1
  : >"$dir/display"
  # -displayfd writes the chosen number once the server accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  i=0
  until [ -s "$dir/display" ]; do
    i=$((i + 1))
    if [ $i -ge 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "xvfb: the server did not start; see $dir/xvfb.log" >&2
      stop
      return 1
    fi
    sleep 0.1
  done
  start_wm ":$(tr -d '\n' <"$dir/display")"
  printf 'export DISPLAY=:%s\nexport VEK_XVFB_PID=%s\n' "$(tr -d '\n' <"$dir/display")" "$(cat "$dir/pid")"
}

# has_wm DISPLAY: whether a window manager has announced itself there.
has_wm() {
  command -v xprop >/dev/null 2>&1 &&
    DISPLAY=$1 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# start_wm DISPLAY: openbox on the new server, once it has announced itself
# on the root window; a display without it still serves the other tests.
start_wm() {
  [ "${VEK_XVFB_WM:-openbox}" != none ] || return 0
  command -v openbox >/dev/null 2>&1 || {
    echo "xvfb: openbox is not installed: no window manager" >&2
    return 0
  }
  # One there already (the caller's) is left to do the job.
  has_wm "$1" && return 0
  # Its own configuration folder: nothing of the user's session applies.
  mkdir -p "$dir/config"
  DISPLAY=$1 XDG_CONFIG_HOME="$dir/config" openbox --sm-disable \
    >"$dir/wm.log" 2>&1 </dev/null &
  echo $! >"$dir/wm.pid"
  i=0
  command -v xprop >/dev/null 2>&1 || { sleep 0.5; return 0; }
  until has_wm "$1"; do
    i=$((i + 1))
    if [ $i -ge 100 ] || ! kill -0 "$(cat "$dir/wm.pid")" 2>/dev/null; then
      echo "xvfb: openbox did not start; see $dir/wm.log" >&2
      pidfile_stop "$dir/wm.pid"
      return 0
    fi
    sleep 0.1
  done
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
