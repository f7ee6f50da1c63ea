#!/usr/bin/env bash
# Installs the Debian 12 packages this project needs to build, test and run.
# Run as root. Installs only what is missing; touches the network only then.
set -euo pipefail

# Required: build tools, test and benchmark frameworks, audio stack (ALSA,
# the sound server's client library, a PulseAudio server with a null sink
# for the device tests, and PipeWire with its PulseAudio-protocol server,
# its session manager and a session bus for their second pass), tools the
# tests call (sox and ffmpeg, which make the WAV files other tools write,
# parec/paplay, pgrep), the desktop view and its virtual display (Qt 6,
# Xvfb) with a window manager (openbox) and the X tools the window tests
# read it with (xprop, xdotool), a locale with a decimal comma for the
# number tests, Qt 6 Multimedia (the dialogs benchmark's peer window), the
# reference (Doxygen), the format check (clang-format) and static analysis
# (clang-tidy), and the Windows cross build with Wine to run it; the Debian
# package's tools (dpkg-shlibdeps, lintian) and groff for the manual page.
REQUIRED=(
  cmake ninja-build g++ pkg-config python3 procps
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasound2-dev libasound2-plugins alsa-utils
  libpulse-dev pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus
  sox ffmpeg libsndfile1-dev
  qt6-base-dev qt6-multimedia-dev xvfb xauth fonts-dejavu-core openbox x11-utils xdotool locales
  doxygen clang-format clang-tidy
  g++-mingw-w64-x86-64-posix wine wine64
  dpkg-dev lintian groff-base
)
# Optional: clang with its runtimes, for sanitizer and fuzzing builds.
OPTIONAL=(clang libclang-rt-14-dev)

missing() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
      printf '%s\n' "$pkg"
    fi
  done
}

mapfile -t need < <(missing "${REQUIRED[@]}")
mapfile -t want < <(missing "${OPTIONAL[@]}")
# The window tests' decimal-comma locale; generated once, as root.
need_locale() {
  [[ $(id -u) -eq 0 ]] && command -v localedef >/dev/null 2>&1 &&
    ! locale -a 2>/dev/null | grep -qix 'de_DE.utf-\?8'
}
generate_locale() {
  if need_locale; then
    echo "install-deps: generating the locale de_DE.UTF-8"
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
      echo "install-deps: de_DE.UTF-8 not generated; the locale tests skip" >&2
  fi
}

if (( ${#need[@]} == 0 && ${#want[@]} == 0 )); then
  generate_locale
  echo "install-deps: all packages present"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${need[*]} ${want[*]}" >&2
  echo "install-deps: run as root to install them" >&2
  # Only optional packages missing is not an error.
  if (( ${#need[@]} > 0 )); then exit 1; fi
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt_install() {
  apt-get install -y --no-install-recommends "$@" </dev/null
}
echo "install-deps: installing ${need[*]} ${want[*]}"
apt-get update </dev/null
if (( ${#need[@]} > 0 )); then
  apt_install "${need[@]}"
fi
if (( ${#want[@]} > 0 )); then
  apt_install "${want[@]}" || echo "install-deps: optional packages not installed: ${want[*]}" >&2
fi
generate_locale
