"""vekaudio.exe under the emulator, as a user runs it, checked from the host.

    vekaudio_windows_test.py EMULATOR PROGRAM

Plays a file into the sound server's null sink through the system's
waveform services and compares what the sink's monitor heard (parec) with
the file; records the monitor while paplay plays a known file and compares
the recording with it; describes files with info. The comparisons allow
for what the emulator's services, not the program, do (as the Windows
sound tests do): frames of silence inserted now and then (the signals hold
no silent frame, so they are dropped before comparing) and up to 5.5 ms of
a playback's tail cut. Exits 1 with a line per failed check; 77 (skipped)
when no sound server answers.
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import wave

RATE = 44100
TAIL_CUT = RATE * 55 // 10000
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def noise(frames, seed):
    # Quiet 16-bit stereo with no sample exactly zero.
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(frames * 2):
        v = rng.randrange(-3000, 3000) | 1
        out += struct.pack("<h", v)
    return bytes(out)


def write_wav(path, data, rate=RATE, channels=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def sounding(raw):
    frames = [raw[i:i + 4] for i in range(0, len(raw) - len(raw) % 4, 4)]
    return [f for f in frames if f != b"\0\0\0\0"]


def frames_of(data):
    return [data[i:i + 4] for i in range(0, len(data), 4)]


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def main(emulator, program):
    if subprocess.run(["pactl", "info"], capture_output=True).returncode != 0:
        print("skipped: no sound server answers")
        return 77
    work = tempfile.mkdtemp(prefix="vek-wine-vekaudio.")

    def vekaudio(*args, **kw):
        return subprocess.run([emulator, program, *args], cwd=work,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120, **kw)

    r = vekaudio("--version")
    check(r.returncode == 0 and r.stdout.startswith("vekaudio "),
          "--version: %r" % r.stdout.strip())

    # ---- info, in text and JSON, and a damaged file's catalog message
    played = noise(RATE * 3 // 2, 21)
    write_wav(os.path.join(work, "play.wav"), played)
    r = vekaudio("info", "play.wav")
    check(r.returncode == 0 and "44100Hz, 16-bit, Stereo" in r.stdout
          and "66150 frames" in r.stdout, "info play.wav:\n" + r.stdout)
    r = vekaudio("info", "--json", "play.wav")
    try:
        facts = json.loads(r.stdout.splitlines()[0])
    except (ValueError, IndexError):
        facts = {}
    check(facts.get("frames") == 66150 and facts.get("sampleRate") == RATE
          and facts.get("channels") == 2 and facts.get("playable") is True,
          "info --json play.wav: %s" % r.stdout.strip())
    with open(os.path.join(work, "broken.wav"), "wb") as f:
        f.write(b"RIFF\x08\0\0\0WAVEjunk")
    r = vekaudio("info", "broken.wav")
    check(r.returncode == 1 and "error 5: " in r.stderr
          and "no message" not in r.stderr,
          "info broken.wav exits 1 with the catalog's message: %r"
          % r.stderr.strip())

    # ---- play: the monitor hears the file
    capture = os.path.join(work, "monitor.raw")
    with open(capture, "wb") as out:
        parec = subprocess.Popen(
            ["parec", "-d", "vnull.monitor", "--raw", "--format=s16le",
             "--channels=2", "--rate=%d" % RATE, "--latency-msec=10"],
            stdout=out)
        try:
            check(wait_for(lambda: size(capture) > 0, 10), "parec captures")
            r = vekaudio("play", "-q", "play.wav")
            check(r.returncode == 0, "play exits 0: %r" % r.stderr.strip())
            after = size(capture)
            wait_for(lambda: size(capture) > after + RATE * 2, 10)
        finally:
            parec.terminate()
            parec.wait(10)
    with open(capture, "rb") as f:
        heard = sounding(f.read())
    data = frames_of(played)
    same = heard == data[:len(heard)]
    check(len(data) - TAIL_CUT <= len(heard) <= len(data) and same,
          "the monitor heard the file: %d of %d frames%s"
          % (len(heard), len(data), "" if same else ", other samples"))

    # ---- record: the recording holds what paplay played
    known = noise(RATE, 22)
    write_wav(os.path.join(work, "known.wav"), known)
    recorded = os.path.join(work, "rec.wav")
    seconds = 6
    recorder = subprocess.Popen(
        [emulator, program, "record", "rec.wav", "-r", str(RATE), "-c", "2",
         "-d", str(seconds), "-q"], cwd=work, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # A fresh capture stream delivers late: wait for its first buffer.
        started = wait_for(lambda: size(recorded) > 44 + 32768, 15)
        check(started, "the recording started")
        if started:
            check(subprocess.run(["paplay", os.path.join(work, "known.wav")])
                  .returncode == 0, "paplay played the known file")
        out, err = recorder.communicate(timeout=60)
    finally:
        if recorder.poll() is None:
            recorder.kill()
    check(recorder.returncode == 0, "record exits 0: %r" % err.strip())
    try:
        with wave.open(recorded, "rb") as w:
            form = (w.getframerate(), w.getnchannels(), w.getsampwidth())
            frames = w.getnframes()
            raw = w.readframes(frames)
    except (OSError, wave.Error, EOFError) as e:
        form, frames, raw = None, 0, b""
        check(False, "rec.wav reads as WAV: %s" % e)
    check(form == (RATE, 2, 2), "rec.wav is 44100 Hz, stereo, 16-bit: %s"
          % (form,))
    check(frames == seconds * RATE, "rec.wav holds exactly %d s: %d frames"
          % (seconds, frames))
    got = sounding(raw)
    expected = frames_of(known)
    check(got == expected, "the recording holds what paplay played: %d of "
          "%d frames%s" % (len(got), len(expected),
                           "" if got == expected else ", other samples"))
    if not failures:
        subprocess.run(["rm", "-rf", work])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], os.path.abspath(sys.argv[2])))
