# Sourced by the scripts that start a private server and keep its pid in a
# file, so start finds a running one and stop ends only that one.

# pidfile_alive FILE: print the pid in FILE when that process still runs.
pidfile_alive() {
  [ -r "$1" ] && _pid=$(cat "$1" 2>/dev/null) && [ -n "$_pid" ] &&
    kill -0 "$_pid" 2>/dev/null && echo "$_pid"
}

# pidfile_stop FILE: end the process in FILE, by force after 5 s.
pidfile_stop() {
  if _pid=$(pidfile_alive "$1"); then
    kill "$_pid" 2>/dev/null
    _i=0
    while kill -0 "$_pid" 2>/dev/null && [ $_i -lt 50 ]; do sleep 0.1; _i=$((_i + 1)); done
    kill -9 "$_pid" 2>/dev/null
  fi
  return 0
}
