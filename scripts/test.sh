#!/usr/bin/env bash
# The test command. Run as root from any directory:
#   bash scripts/test.sh
# Installs missing packages, starts a private PulseAudio server with a null
# sink and a private PipeWire graph with one, then configures, builds and
# tests these builds under build/:
#   release  RelWithDebInfo, warnings as errors, everything; then the API
#            reference (docs target, doxygen warnings as errors)
#   package  the Debian packages: a build of its own for Debian's paths,
#            `cpack -G DEB`, the packages unpacked into a scratch root and
#            checked there, lintian (tests/package/debian/)
#   static   static libraries, C++ runtime built into the programs; no
#            tests, its self-checking example is run
#   asan     AddressSanitizer + UBSan, libraries and tests only
#   tsan     ThreadSanitizer, libraries and tests only; runs the tests
#            labelled "tsan" when there are any, else the whole suite
#   fuzz     the WAV reader's libFuzzer target, run for a fixed time
#            (VEK_FUZZ_SECONDS, default 25) where clang++ with libFuzzer is
#            installed; skipped with a line in the summary otherwise
#   threadsafety  the libraries compiled by clang++ with -Wthread-safety
#            -Werror (no tests), and deliberate violations that must not
#            compile; skipped with a line in the summary without clang++
#   windows  the Windows cross build, its tests run under Wine
#            (scripts/test-windows.sh)
# and two checks of the sources: tidy (clang-tidy over the release build's
# compile_commands.json, with the release step; it runs last) and format
# (clang-format).
# The tests that reach a sound server run one at a time after the rest,
# against PulseAudio, and in the builds of VEK_PIPEWIRE_BUILDS once more
# against PipeWire; the summary gives each pass.
# Exits non-zero when any step of any build fails.
#
# Each build's options are a preset of CMakePresets.json (configure, build,
# test and workflow presets of the step's name); `cmake --workflow --preset
# asan` runs one build's configure, build and test passes alone, with the
# caller's sound server.
#
# Environment: VEK_BUILDS (default "release package static asan tsan fuzz threadsafety windows") picks builds;
# VEK_PIPEWIRE_BUILDS (default "release") the builds whose sound-server
# tests also run on PipeWire ("" for none); VEK_JOBS (default nproc) sets
# build and test parallelism.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

JOBS=${VEK_JOBS:-$(nproc)}
BUILDS=${VEK_BUILDS:-release package static asan tsan fuzz threadsafety windows}
PIPEWIRE_BUILDS=${VEK_PIPEWIRE_BUILDS-release}

# Installs Ninja too, which the presets name as their generator.
bash scripts/install-deps.sh

# The sound server: device tests play into its null sink and record from its
# monitor. Its environment lines are exported for every test below. It gets
# a runtime directory of its own, so stopping it never stops another
# server on this machine.
export VEK_PULSE_DIR=${VEK_PULSE_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vek-test-pulse.XXXXXX")}
# A server that was already running in a directory the caller named is the
# caller's: it is used and left running.
started_pulse=0 started_xvfb=0 started_pipewire=0
cleanup() {
  if ((started_pulse)); then
    bash scripts/pulse-server.sh stop >/dev/null 2>&1 || true
  fi
  if ((started_pipewire)); then
    bash scripts/pipewire-server.sh stop >/dev/null 2>&1 || true
  fi
  if ((started_xvfb)); then
    sh scripts/xvfb.sh stop >/dev/null 2>&1 || true
  fi
  if [[ -n ${TIDY_PID:-} ]]; then
    kill -- "-$TIDY_PID" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [[ -f scripts/pulse-server.sh ]]; then
  [[ -S $VEK_PULSE_DIR/pulse/native ]] && timeout 3 env XDG_RUNTIME_DIR="$VEK_PULSE_DIR" \
    PULSE_SERVER="unix:$VEK_PULSE_DIR/pulse/native" pactl info >/dev/null 2>&1 || started_pulse=1
  if pulse_env=$(bash scripts/pulse-server.sh start </dev/null); then
    eval "$pulse_env"
    if ((started_pulse)); then echo "test: sound server started"; else echo "test: using the sound server running in $VEK_PULSE_DIR"; fi
  else
    echo "test: WARNING: sound server did not start; device tests will fail or skip" >&2
  fi
else
  echo "test: WARNING: scripts/pulse-server.sh missing; no sound server" >&2
fi

# The second sound server, PipeWire, for the second pass of the
# sound-server tests. Its environment is kept apart (pipewire_env) and
# applied only to that pass. Started only when a build asks for it.
export VEK_PIPEWIRE_DIR=${VEK_PIPEWIRE_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vek-test-pipewire.XXXXXX")}
pipewire_env=
pipewire_wanted=0
for b in $BUILDS; do
  [[ " $PIPEWIRE_BUILDS " == *" $b "* ]] && pipewire_wanted=1
done
if ((pipewire_wanted)); then
  [[ -s $VEK_PIPEWIRE_DIR/pipewire.pid ]] && kill -0 "$(cat "$VEK_PIPEWIRE_DIR/pipewire.pid")" 2>/dev/null ||
    started_pipewire=1
  if pipewire_env=$(bash scripts/pipewire-server.sh start </dev/null); then
    if ((started_pipewire)); then echo "test: PipeWire started"; else echo "test: using the PipeWire running in $VEK_PIPEWIRE_DIR"; fi
  else
    pipewire_env=
    echo "test: WARNING: PipeWire did not start; its pass of the sound-server tests fails" >&2
  fi
fi

# A virtual display of our own for the tests that open real windows (they
# skip without one); stopped by its process id on exit.
export VEK_XVFB_DIR=${VEK_XVFB_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vek-test-xvfb.XXXXXX")}
[[ -s $VEK_XVFB_DIR/pid ]] && kill -0 "$(cat "$VEK_XVFB_DIR/pid")" 2>/dev/null || started_xvfb=1
if xvfb_env=$(sh scripts/xvfb.sh start </dev/null); then
  eval "$xvfb_env"
  if ((started_xvfb)); then echo "test: virtual display $DISPLAY started"; else echo "test: using the virtual display $DISPLAY"; fi
else
  echo "test: WARNING: no virtual display; the window tests will skip" >&2
fi

# The sanitizer builds' options and suppressions (tests/sanitizers/) are in
# their test presets' environment.
mkdir -p build

declare -a SUMMARY=()
STATUS=0

# Tests that play into or record from the one shared sound server cannot
# run beside each other: they would hear each other. They carry the label
# "sound_server" and the lock vek_pulse_sink; with the timer tests (label
# "realtime") they run one at a time after the rest, which runs in
# parallel: test presets BUILD-sound and BUILD.

# ctest_pass NAME CTEST_ARGS...: one ctest run, followed by a line
# "==== pass NAME: <ctest's result line>" for the summary.
ctest_pass() {
  local name=$1 out rc=0 start=$SECONDS; shift
  out=$(mktemp)
  ctest "$@" 2>&1 | tee "$out" || rc=$?
  echo "==== pass $name: $(grep -E 'tests passed|No tests were found' "$out" | tail -1 || true)" \
    "($((SECONDS - start)) s)"
  rm -f "$out"
  return $rc
}

# The serial sound-server tests once more, against PipeWire: its
# environment in a subshell, and VEK_SOUND_SERVER=pipewire for the tests
# that start a server of their own (their CTest fixture).
pipewire_pass() {
  if [[ -z $pipewire_env ]]; then
    echo "==== pass PipeWire: FAILED: PipeWire is not running"
    return 1
  fi
  (
    eval "$pipewire_env"
    export VEK_SOUND_SERVER=pipewire
    ctest_pass PipeWire "$@"
  )
}

# count_tests PRESET CTEST_SELECTION...: how many tests the preset selects.
count_tests() {
  ctest --preset "$@" -N 2>/dev/null | sed -n 's/^Total Tests: //p'
}

# run_ctest BUILD CTEST_SELECTION...: the parallel pass (test preset BUILD),
# then the serial one (BUILD-sound) on PulseAudio and, for the builds of
# VEK_PIPEWIRE_BUILDS, on PipeWire.
run_ctest() {
  local name=$1; shift
  local serial rc=0
  serial=$(count_tests "$name-sound" "$@")
  if (( ${serial:-0} == 0 )); then
    ctest_pass all --preset "$name" -j "$JOBS" "$@"
    return
  fi
  echo "---- parallel: all but $serial sound-server and timer test(s)"
  ctest_pass parallel --preset "$name" -j "$JOBS" "$@" || rc=$?
  echo "---- serial: sound-server tests on PulseAudio"
  ctest_pass PulseAudio --preset "$name-sound" "$@" || rc=$?
  if [[ " $PIPEWIRE_BUILDS " == *" $name "* ]]; then
    echo "---- serial: sound-server tests on PipeWire"
    pipewire_pass --preset "$name-sound" "$@" || rc=$?
  fi
  return $rc
}

# Static analysis: clang-tidy with the repository's .clang-tidy over the
# release build's compile_commands.json, for the library, the platform
# layer, the tools and the examples (tests and benchmarks are not checked).
# Each source once, VEK_JOBS at a time; any finding fails the run. It runs
# after every other step: beside the serial sound-server passes, even at the
# lowest priority, its load made their sample-exact checks miss deadlines on
# a busy machine.
TIDY_PID= TIDY_START= TIDY_FILES=0
TIDY_LOG=build/tidy.log
start_tidy() {
  local db=build/release/compile_commands.json
  TIDY_START=$SECONDS
  echo "==== tidy: clang-tidy"
  if ! command -v clang-tidy >/dev/null 2>&1; then
    SUMMARY_TIDY="tidy: FAILED: clang-tidy missing"; return
  fi
  if [[ ! -f $db ]]; then
    SUMMARY_TIDY="tidy: SKIPPED (no $db: run the release step first)"; return
  fi
  local -a files=()
  mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
    grep -E "^$ROOT/(stream|dialogs|facade|platform|tools|examples)/" | sort -u)
  TIDY_FILES=${#files[@]}
  if (( TIDY_FILES == 0 )); then
    SUMMARY_TIDY="tidy: FAILED: no source in $db"; return
  fi
  # A session of its own, so that an early exit stops all of it by its id.
  setsid bash -c 'printf "%s\0" "${@:2}" |
    nice -n 19 xargs -0 -n 1 -P "$1" clang-tidy -p build/release --quiet' \
    tidy "$JOBS" "${files[@]}" >"$TIDY_LOG" 2>&1 </dev/null &
  TIDY_PID=$!
}
SUMMARY_TIDY=
finish_tidy() {
  [[ -n $TIDY_START ]] || start_tidy
  if [[ -n $SUMMARY_TIDY ]]; then
    SUMMARY+=("$SUMMARY_TIDY"); STATUS=1; return
  fi
  local rc=0 waited=$SECONDS findings
  echo "==== tidy: waiting for clang-tidy"
  wait "$TIDY_PID" || rc=$?
  TIDY_PID=
  waited=$((SECONDS - waited))
  findings=$(grep -cE ': (warning|error): ' "$TIDY_LOG" || true)
  if (( rc != 0 || findings > 0 )); then
    grep -E -A3 ': (warning|error): ' "$TIDY_LOG" | head -60
    SUMMARY+=("tidy: FAILED: $findings finding(s) in $TIDY_FILES files, see $TIDY_LOG ($((SECONDS - TIDY_START)) s, $waited s after the last step)"); STATUS=1
    return
  fi
  SUMMARY+=("tidy: ok: $TIDY_FILES files, no finding ($((SECONDS - TIDY_START)) s, $waited s after the last step)")
}

# build_and_test NAME [auto-tsan]: configure, build and test presets NAME.
build_and_test() {
  local name=$1 select=()
  local log=build/$name-ctest.log
  local start=$SECONDS

  echo "==== $name: configure"
  if ! cmake --preset "$name"; then
    SUMMARY+=("$name: CONFIGURE FAILED"); STATUS=1; return
  fi
  echo "==== $name: build"
  if ! cmake --build --preset "$name" -j "$JOBS"; then
    SUMMARY+=("$name: BUILD FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  if [[ ${2:-} == auto-tsan ]] && (( $(count_tests "$name" -L tsan) > 0 )); then
    select=(-L tsan)
  fi
  echo "==== $name: test ${select[*]:-(all)}"
  local rc=0
  run_ctest "$name" "${select[@]}" 2>&1 | tee "$log" || rc=$?
  local line
  line=$(sed -n 's/^==== pass //p' "$log" | paste -sd';' - | sed 's/;/; /g' || true)
  if (( rc != 0 )); then
    SUMMARY+=("$name: TESTS FAILED: ${line:-ctest exit $rc} ($((SECONDS - start)) s)"); STATUS=1
  else
    SUMMARY+=("$name: ok: ${line:-no summary} ($((SECONDS - start)) s)")
  fi
}

# build_static: the libraries as archives and programs carrying the C++
# runtime (the small-footprint configuration the benchmarks compare too);
# built, and its self-checking example run, so it keeps working.
build_static() {
  local dir=build/static start=$SECONDS
  echo "==== static: configure and build"
  if ! cmake --preset static || ! cmake --build --preset static -j "$JOBS"; then
    SUMMARY+=("static: BUILD FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  if ldd "$dir/bin/wavinfo" | grep -q 'libstdc++\|libVEK'; then
    SUMMARY+=("static: programs still load shared C++ or VEK libraries"); STATUS=1; return
  fi
  if ! "$dir/bin/wavinfo"; then
    SUMMARY+=("static: wavinfo demo FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  SUMMARY+=("static: ok: built, wavinfo demo passed ($((SECONDS - start)) s)")
}

# build_fuzz: clang's libFuzzer target over the reader and the file layer,
# started from the committed corpus; new inputs go to a scratch directory,
# a crashing input to build/fuzz/.
build_fuzz() {
  local dir=build/fuzz start=$SECONDS seconds=${VEK_FUZZ_SECONDS:-25}
  if ! command -v clang++ >/dev/null 2>&1 || ! printf '%s\n' \
      'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer -o /dev/null - >/dev/null 2>&1; then
    SUMMARY+=("fuzz: skipped: no clang++ with libFuzzer (optional in install-deps)"); return
  fi
  echo "==== fuzz: configure and build"
  if ! cmake --preset fuzz || ! cmake --build --preset fuzz -j "$JOBS"; then
    SUMMARY+=("fuzz: BUILD FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  echo "==== fuzz: ${seconds} s"
  local work rc=0
  work=$(mktemp -d "${TMPDIR:-/tmp}/vek-fuzz.XXXXXX")
  # The target carries ASan and UBSan: a finding stops the run.
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/fuzz_wav_reader" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$work" tests/fuzz/corpus/wav_reader >"$dir-run.log" 2>&1 || rc=$?
  rm -rf "$work"
  local done_line
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir-run.log" | tail -1 || true)
  if (( rc != 0 )); then
    tail -40 "$dir-run.log"
    SUMMARY+=("fuzz: FAILED (exit $rc, see $dir-run.log) ($((SECONDS - start)) s)"); STATUS=1
  else
    SUMMARY+=("fuzz: ok: ${done_line:-no summary} ($((SECONDS - start)) s)")
  fi
}

# check_docs: the API reference of the release build, with Doxygen's
# warnings (an undocumented public member among them) as errors, and its
# installation into a scratch prefix.
check_docs() {
  local dir=build/release start=$SECONDS prefix=build/docs-install
  echo "==== docs: API reference"
  if [[ ! -f $dir/build.ninja && ! -f $dir/Makefile ]]; then
    SUMMARY+=("docs: SKIPPED (no release build)"); STATUS=1; return
  fi
  if ! cmake --build --preset release-docs; then
    SUMMARY+=("docs: FAILED: doxygen warnings, see above ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  rm -rf "$prefix"
  if ! cmake --install "$dir" --prefix "$prefix" --component docs >/dev/null ||
      [[ ! -f $prefix/share/doc/VEKMMediaAudio/html/index.html ]]; then
    SUMMARY+=("docs: FAILED: not installed ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  local pages
  pages=$(find "$prefix/share/doc/VEKMMediaAudio/html" -name '*.html' | wc -l)
  SUMMARY+=("docs: ok: no doxygen warning, $pages pages installed ($((SECONDS - start)) s)")
}

# build_package: the Debian packages (cmake/VEKPackage.cmake), from a build
# of their own: configured for /usr, which gives the libraries Debian's
# multiarch folder, with Debian's compiler and linker flags; then
# `cpack -G DEB`, and the packages unpacked into a scratch root, run and
# built against there, and given to lintian
# (tests/package/debian/check-packages.sh; the machine's /usr is not touched).
build_package() {
  local dir=build/deb start=$SECONDS log=build/deb-check.log
  echo "==== package: configure and build for /usr"
  # Debian's flags with every hardening feature (bindnow as well).
  local -a flags=()
  if command -v dpkg-buildflags >/dev/null 2>&1; then
    local cppflags
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    flags=("CFLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
      "CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
      "LDFLAGS=$(dpkg-buildflags --get LDFLAGS)")
    unset DEB_BUILD_MAINT_OPTIONS
  fi
  if ! env "${flags[@]}" cmake --preset package ||
      ! cmake --build --preset package -j "$JOBS"; then
    SUMMARY+=("package: BUILD FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  echo "==== package: cpack -G DEB"
  rm -f "$dir"/*.deb
  if ! cpack --preset package; then
    SUMMARY+=("package: CPACK FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  echo "==== package: check in a scratch root"
  local rc=0
  bash tests/package/debian/check-packages.sh "$dir" . 2>&1 | tee "$log" || rc=$?
  local count lintian
  count=$(find "$dir" -maxdepth 1 -name '*.deb' | wc -l)
  lintian=$(grep -o 'lintian: .*' "$log" | tail -1 || true)
  if ((rc != 0)); then
    SUMMARY+=("package: FAILED: $(grep -c 'package: FAIL' "$log") check(s), see $log ($((SECONDS - start)) s)"); STATUS=1
  else
    SUMMARY+=("package: ok: $count packages, installed and run from a scratch root, ${lintian:-lintian: no result} ($((SECONDS - start)) s)")
  fi
}

# build_threadsafety: the libraries compiled by clang with its lock analysis
# (-Wthread-safety) as errors, which checks every GUARDED_BY / REQUIRES of
# platform/win32/src/ThreadAnnotations.h; compile-only, no tests. Then the
# cases of tests/threadsafety/violations.cpp: the correct one must compile and
# each broken one must be rejected by the analysis, so the step cannot pass
# with the analysis off.
build_threadsafety() {
  local dir=build/threadsafety start=$SECONDS
  if ! command -v clang++ >/dev/null 2>&1; then
    SUMMARY+=("threadsafety: skipped: no clang++ (optional in install-deps)"); return
  fi
  echo "==== threadsafety: configure and build the libraries with clang++"
  if ! cmake --preset threadsafety || ! cmake --build --preset threadsafety -j "$JOBS"; then
    SUMMARY+=("threadsafety: BUILD FAILED ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  echo "==== threadsafety: deliberate violations"
  local -a compile=(clang++ -std=c++20 -Wall -Wextra -Wthread-safety -Werror -fsyntax-only
    -Iplatform/win32/src tests/threadsafety/violations.cpp)
  local n out bad=()
  "${compile[@]}" -DVEK_CASE=0 || bad+=("case 0 (correct use) did not compile")
  for n in 1 2 3 4; do
    if out=$("${compile[@]}" -DVEK_CASE=$n 2>&1); then
      bad+=("case $n compiled")
    elif ! grep -q 'Wthread-safety' <<<"$out"; then
      bad+=("case $n failed for another reason: $(head -1 <<<"$out")")
    fi
  done
  if (( ${#bad[@]} > 0 )); then
    printf 'threadsafety: %s\n' "${bad[@]}"
    SUMMARY+=("threadsafety: FAILED: ${bad[0]} ($((SECONDS - start)) s)"); STATUS=1; return
  fi
  SUMMARY+=("threadsafety: ok: libraries clean under -Wthread-safety, 4 violations rejected ($((SECONDS - start)) s)")
}

for b in $BUILDS; do
  case $b in
    package)
      build_package ;;
    static)
      build_static ;;
    fuzz)
      build_fuzz ;;
    threadsafety)
      build_threadsafety ;;
    release)
      build_and_test release
      check_docs ;;
    asan)
      build_and_test asan ;;
    tsan)
      build_and_test tsan auto-tsan ;;
    windows)
      # Last: its sound tests use the same server as the Linux builds'.
      rc=0
      bash scripts/test-windows.sh build/windows-summary.txt || rc=$?
      SUMMARY+=("$(cat build/windows-summary.txt 2>/dev/null || echo "windows: no summary")")
      (( rc == 0 )) || STATUS=1 ;;
    *)
      SUMMARY+=("$b: unknown build name"); STATUS=1 ;;
  esac
done

# Formatting: every tracked C++ file as clang-format leaves it, so a
# difference fails the run. `git ls-files` also works in a worktree, where
# .git is a file.
check_format() {
  local start=$SECONDS
  echo "==== format: clang-format"
  if ! command -v clang-format >/dev/null 2>&1; then
    SUMMARY+=("format: FAILED: clang-format missing"); STATUS=1; return
  fi
  local -a files=() unformatted=()
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.h' '*.cpp')
  else
    mapfile -t files < <(find stream dialogs facade platform tools tests bench examples \
      -name '*.h' -o -name '*.cpp' 2>/dev/null)
  fi
  local f
  for f in "${files[@]}"; do
    [[ -f $f ]] || continue
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if (( ${#unformatted[@]} > 0 )); then
    printf 'format: differs from .clang-format: %s\n' "${unformatted[@]}"
    echo "format: run 'clang-format -i' on them"
    SUMMARY+=("format: FAILED: ${#unformatted[@]} of ${#files[@]} file(s) differ from .clang-format"); STATUS=1
    return
  fi
  SUMMARY+=("format: ok: ${#files[@]} files as clang-format leaves them ($((SECONDS - start)) s)")
}
check_format

if [[ " $BUILDS " == *" release "* ]]; then
  finish_tidy
else
  SUMMARY+=("tidy: skipped: needs the release step")
fi

echo
echo "==== summary"
printf '%s\n' "${SUMMARY[@]}"
exit $STATUS
