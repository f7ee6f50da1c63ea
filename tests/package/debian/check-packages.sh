#!/usr/bin/env bash
# The Debian packages as a user gets them: unpacked into a scratch root
# (dpkg-deb -x; the machine's own /usr is never touched), then
#   - their files are where Debian keeps them, and their Depends name the
#     system libraries the binaries load and each other at this version;
#   - vekaudio runs from the root: --version, info (its catalog messages
#     found relative to the program), a play on the virtual device whose
#     bytes are compared with sox's reading of the file, and, on a display,
#     the properties window of vekaudio-dialogs;
#   - the README's quick start is built against the root with pkg-config
#     and with CMake, and runs on the virtual device;
#   - lintian finds no error (its report is kept).
#   check-packages.sh DEB_DIR SOURCE_DIR
# Writes DEB_DIR/packages.txt (dpkg-deb -I and -c of each package) and
# DEB_DIR/lintian.txt. Exits 1 with a line per failed check.
set -uo pipefail
debs=$(realpath "$1") src=$(realpath "$2")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root lib=usr/lib/$multiarch
failures=0
fail() { echo "package: FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "package: ok: $*"; }

names=(libvekmmediaaudio0 libvekmmediaaudio-dev vekaudio libvekmmediaaudio-doc)
declare -A deb=()
for name in "${names[@]}"; do
  mapfile -t found < <(find "$debs" -maxdepth 1 -name "${name}_*.deb")
  if ((${#found[@]} != 1)); then
    fail "expected one package $name in $debs, found ${#found[@]}"
    continue
  fi
  deb[$name]=${found[0]}
done
((failures == 0)) || exit 1

: >"$debs/packages.txt"
for name in "${names[@]}"; do
  {
    echo "==== dpkg-deb -I $(basename "${deb[$name]}")"
    dpkg-deb -I "${deb[$name]}"
    echo "==== dpkg-deb -c $(basename "${deb[$name]}")"
    dpkg-deb -c "${deb[$name]}"
    echo
  } >>"$debs/packages.txt"
  dpkg-deb -x "${deb[$name]}" "$root" || fail "dpkg-deb -x ${deb[$name]}"
done

# ---- files at Debian's paths, in the package they belong to
owner_of() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./||'; }
expect_in() {
  local package=$1; shift
  local listing path
  listing=$(owner_of "$package")
  for path in "$@"; do
    grep -qx -- "$path" <<<"$listing" || fail "$package lacks /$path"
  done
}
expect_in libvekmmediaaudio0 \
  "$lib/libVEKMMediaAudio.so.0.1.0" "$lib/libVEKWin32.so.0.1.0" "$lib/libVEKFramework.so.0.1.0" \
  usr/share/VEKFramework/catalogs/VEKMMediaAudioStream.cat \
  usr/share/VEKFramework/resources/VEKMMediaAudioDialog.res \
  usr/share/doc/libvekmmediaaudio0/copyright usr/share/doc/libvekmmediaaudio0/changelog.Debian.gz
expect_in libvekmmediaaudio-dev \
  "$lib/libVEKMMediaAudio.so" "$lib/pkgconfig/VEKMMediaAudio.pc" "$lib/pkgconfig/VEKMMediaAudioTesting.pc" \
  "$lib/cmake/VEKMMediaAudio/VEKMMediaAudioConfig.cmake" \
  usr/include/VEKMMediaAudio/VEKMMediaAudioStream.h \
  usr/include/VEKMMediaAudioTesting/vekwin32/VirtualAudio.h \
  usr/share/doc/libvekmmediaaudio-dev/copyright
expect_in vekaudio usr/bin/vekaudio usr/bin/vekaudio-dialogs \
  usr/share/man/man1/vekaudio.1.gz usr/share/man/man1/vekaudio-dialogs.1.gz usr/share/bash-completion/completions/vekaudio \
  usr/share/doc/vekaudio/copyright
expect_in libvekmmediaaudio-doc usr/share/doc/VEKMMediaAudio/html/index.html \
  usr/share/doc-base/libvekmmediaaudio-doc \
  usr/share/doc/libvekmmediaaudio-doc/copyright
outside=$(for n in "${names[@]}"; do owner_of "$n"; done | grep -v '/$' | grep -v '^usr/' || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"
# The program's package holds no library: the Qt view is built into
# vekaudio-dialogs, the rest comes from libvekmmediaaudio0.
if owner_of vekaudio | grep -q '\.so'; then
  fail "vekaudio holds a shared library: $(owner_of vekaudio | grep '\.so')"
fi
((failures == 0)) && pass "files at Debian's paths in their packages"

# ---- Depends from the binaries and between the packages
version=$(dpkg-deb -f "${deb[libvekmmediaaudio0]}" Version)
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
expect_depends() {
  local package=$1 pattern=$2
  [[ $(depends "$package") =~ $pattern ]] || fail "$package Depends '$(depends "$package")' lacks $pattern"
}
expect_depends libvekmmediaaudio0 'libpulse0'
expect_depends libvekmmediaaudio0 'libstdc\+\+6'
expect_depends libvekmmediaaudio-dev "libvekmmediaaudio0 \\(= ${version//+/\\+}\\)"
expect_depends vekaudio "libvekmmediaaudio0 \\(= ${version//+/\\+}\\)"
expect_depends vekaudio 'libpulse0'
expect_depends vekaudio 'libqt6widgets6'
# ALSA is loaded on demand, so only a Recommends can name it.
for package in libvekmmediaaudio0 vekaudio; do
  [[ $(dpkg-deb -f "${deb[$package]}" Recommends) == *libasound2* ]] ||
    fail "$package does not recommend libasound2"
done
dpkg-deb --ctrl-tarfile "${deb[libvekmmediaaudio0]}" | tar -t | grep -qx './shlibs' ||
  fail "libvekmmediaaudio0 has no shlibs file"
((failures == 0)) && pass "Depends: $(depends vekaudio)"

# ---- vekaudio from the root, with nothing pointing it there
run=$work/run
mkdir -p "$run"
clean=(env -u LD_LIBRARY_PATH -u VEK_CATALOG_PATH -u VEK_RESOURCE_PATH)
vekaudio=$root/usr/bin/vekaudio
out=$("${clean[@]}" "$vekaudio" --version 2>&1)
[[ $out == "vekaudio ${version%-*}" ]] || fail "vekaudio --version printed '$out'"
sox -n -r 22050 -b 16 -c 2 "$run/tone.wav" synth 0.5 sine 440 sine 660 gain -3
out=$(cd "$run" && "${clean[@]}" "$vekaudio" info tone.wav 2>&1) ||
  fail "vekaudio info tone.wav: $out"
[[ $out == *"22050Hz, 16-bit, Stereo"* ]] || fail "vekaudio info tone.wav printed: $out"
printf 'RIFF....WAVEjunk' >"$run/broken.wav"
out=$(cd "$run" && "${clean[@]}" "$vekaudio" info broken.wav 2>&1 >/dev/null)
# The message comes from the catalog in the root, found from the program.
[[ $out =~ error\ [0-9]+:\ [A-Za-z] && $out != *"no message"* ]] ||
  fail "vekaudio info broken.wav: no catalog message: $out"
(cd "$run" && "${clean[@]}" VEK_WAVE_BACKEND=virtual VEK_VIRTUAL_PACING=unpaced \
  VEK_VIRTUAL_PLAYED_FILE="$run/played.raw" "$vekaudio" play -q tone.wav) ||
  fail "vekaudio play on the virtual device"
sox "$run/tone.wav" -t raw "$run/expected.raw"
cmp -s "$run/played.raw" "$run/expected.raw" ||
  fail "vekaudio play: the bytes played differ from the file's samples"
# Held in a variable: grep -q stops reading early, and a writer killed by
# SIGPIPE would fail the pipe under pipefail.
libs=$(ldd "$root/usr/bin/vekaudio-dialogs")
[[ $libs == *"libVEKMMediaAudio.so.0 => $root/"* ]] ||
  fail "vekaudio-dialogs does not load the library from the root: $libs"
((failures == 0)) && pass "vekaudio --version, info and play from the root"

# ---- the dialog program from the root, on the display when there is one:
# the properties window opens with its title from the packaged resources
# and closes on Return.
if [[ -n ${DISPLAY:-} ]] && command -v xdotool >/dev/null 2>&1; then
  (cd "$run" && exec "${clean[@]}" timeout 30 "$vekaudio" properties tone.wav) &
  dialog=$!
  window=$(timeout 15 xdotool search --sync --onlyvisible --name 'tone\.wav' 2>/dev/null | head -1)
  title=
  [[ -n $window ]] && title=$(xdotool getwindowname "$window" 2>/dev/null)
  if [[ $title =~ ^tone\.wav\ .+ ]]; then
    xdotool windowactivate --sync "$window" key --clearmodifiers Return 2>/dev/null
    if wait "$dialog"; then
      pass "vekaudio properties from the root: window '$title', closed on Return"
    else
      fail "vekaudio properties did not exit 0 after Return"
    fi
  else
    kill "$dialog" 2>/dev/null
    wait "$dialog" 2>/dev/null
    fail "vekaudio properties from the root showed no titled window ('$title')"
  fi
else
  echo "package: skipped: the dialog program's window (no DISPLAY or no xdotool)"
fi

# ---- the quick start against the root
quickstart=$src/examples/quickstart/main.cpp
# run_quickstart PROGRAM HOW [NAME=VALUE...]: runs it in an empty folder.
run_quickstart() {
  local program=$1 how=$2 dir out libs
  shift 2
  dir=$(mktemp -d "$work/qs.XXXXXX")
  libs=$(env "$@" ldd "$program")
  if [[ $libs != *"libVEKMMediaAudio.so.0 => $root/"* ]]; then
    fail "quick start ($how) does not load the library from the root"
  fi
  out=$(cd "$dir" && "${clean[@]}" "$@" VEK_WAVE_BACKEND=virtual "$program" 2>&1)
  [[ $out == *"played to the end"* ]] || fail "quick start ($how): $out"
}
export PKG_CONFIG_PATH=$root/$lib/pkgconfig
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR
prefix=$(pkg-config --variable=prefix VEKMMediaAudio)
[[ $(realpath "$prefix") == "$(realpath "$root/usr")" ]] ||
  fail "pkg-config prefix $prefix is not the root's /usr"
# The libraries are in a folder the loader searches, so Debian's .pc file
# carries no rpath; run from the root, the program is shown the folder.
[[ $(pkg-config --libs VEKMMediaAudio) != *rpath* ]] ||
  fail "pkg-config --libs VEKMMediaAudio carries an rpath: $(pkg-config --libs VEKMMediaAudio)"
# shellcheck disable=SC2046
if c++ -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags VEKMMediaAudio) "$quickstart" \
    $(pkg-config --libs VEKMMediaAudio) -o "$work/quickstart-pc"; then
  run_quickstart "$work/quickstart-pc" pkg-config LD_LIBRARY_PATH="$root/$lib"
else
  fail "quick start does not build with pkg-config"
fi
mkdir -p "$work/qs-cmake"
cat >"$work/qs-cmake/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(quickstart LANGUAGES CXX)
find_package(VEKMMediaAudio ${version%-*} EXACT REQUIRED)
add_executable(quickstart $quickstart)
target_link_libraries(quickstart PRIVATE VEKMMediaAudio::VEKMMediaAudio)
CMAKE
if cmake -S "$work/qs-cmake" -B "$work/qs-cmake/build" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/qs-cmake.log" 2>&1 &&
    cmake --build "$work/qs-cmake/build" >>"$work/qs-cmake.log" 2>&1; then
  grep -q "VEKMMediaAudio_DIR:PATH=$root/" "$work/qs-cmake/build/CMakeCache.txt" ||
    fail "find_package took a VEKMMediaAudio outside the root"
  run_quickstart "$work/qs-cmake/build/quickstart" CMake
else
  cat "$work/qs-cmake.log"
  fail "quick start does not build with CMake"
fi
((failures == 0)) && pass "quick start built with pkg-config and with CMake, played to the end"

# ---- lintian
if command -v lintian >/dev/null 2>&1; then
  lintian --tag-display-limit 0 "${deb[@]}" >"$debs/lintian.txt" 2>&1
  errors=$(grep -c '^E: ' "$debs/lintian.txt")
  warnings=$(grep -c '^W: ' "$debs/lintian.txt")
  cat "$debs/lintian.txt"
  if ((errors > 0)); then
    fail "lintian: $errors error(s)"
  else
    pass "lintian: no error, $warnings warning(s)"
  fi
else
  fail "lintian not installed"
fi

((failures == 0)) || exit 1
