#!/bin/sh
# A private virtual display for the tests that open real windows.
#
#   eval "$(scripts/xvfb.sh start)"   start it and export DISPLAY (and its pid)
#   scripts/xvfb.sh stop              stop the server started here, by its pid
#
# The server picks a free display number itself (-displayfd); its pid and
# number are kept in VEK_XVFB_DIR (default: a per-user folder in TMPDIR), so
# stop ends only the server that start started.
set -u

dir=${VEK_XVFB_DIR:-${TMPDIR:-/tmp}/vek-xvfb-$(id -u)}

. "$(dirname "$0")/pidfile.sh"

server_pid() {
  pidfile_alive "$dir/pid"
}

stop() {
  pidfile_stop "$dir/pid"
  rm -rf "$dir"
}

start() {
  if server_pid >/dev/null && [ -s "$dir/display" ]; then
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
  printf 'export DISPLAY=:%s\nexport VEK_XVFB_PID=%s\n' "$(tr -d '\n' <"$dir/display")" "$(cat "$dir/pid")"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
