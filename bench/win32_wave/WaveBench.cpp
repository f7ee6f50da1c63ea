// Cost of the waveform stand-in next to plain references, printed as ratios.
//
//   wave_bench timer [seconds]      69 ms timer lateness vs a clock_nanosleep
//   loop wave_bench push [megabytes]     unpaced push through the front:
//   virtual
//                                   device, ALSA "null" vs `aplay -D null`
//   wave_bench cpu [seconds]        CPU per audio second of a playback via the
//                                   front on the sound server vs `aplay`
//   wave_bench streams [seconds]    client CPU per stream of 16, 64 and 256
//                                   native server streams playing at once in
//                                   one process, and the ratio 256/16
//   wave_bench                      the first three with short defaults
//
// The sound-server figures need the environment of scripts/pulse-server.sh.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VEKWin32.h"
#include "vekwin32/VirtualAudio.h"

// Handed to posix_spawnp in RunChild, so aplay sees the variables set at the time of the call.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Adds user and system time. RUSAGE_SELF covers all threads of this process, RUSAGE_CHILDREN only
// children already waited for. The totals run from process start, so callers subtract two
// readings.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes a copy because it sorts. The index is p times the size, rounded down: of 434 values p =
// 0.99 picks index 429, and of 4 values p = 0.5 picks index 2, the upper middle one. The min keeps
// p = 1 inside the vector.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// ---- timer --------------------------------------------------------------

struct TimerRun {
  // Held by TimerTick while it appends to ticks.
  std::mutex mu;
  std::vector<Clock::time_point> ticks;
};

// The user value is the TimerRun address that BenchTimer gave to timeSetEvent, so that object must
// outlive the timer. The time is read once the lock is held, so a wait for the lock counts as
// lateness.
void TimerTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* run = reinterpret_cast<TimerRun*>(user);
  std::lock_guard lock(run->mu);
  run->ticks.push_back(Clock::now());
}

// Runs the reference thread and the multimedia timer side by side, so both meet the same machine
// load, then compares how far each wake-up fell behind its ideal time.
void BenchTimer(double seconds) {
  constexpr int periodMs = 69;
  // 30 seconds give 30000 / 69 = 434 whole periods; anything shorter than one period still gets
  // one.
  const int count = std::max(1, int(seconds * 1000 / periodMs));
  std::vector<double> sleepLate;
  std::thread reference([&] {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < count; ++i) {
      // The next deadline comes from the previous deadline, not from the wake-up time, so one late
      // wake-up does not push back those after it.
      next.tv_nsec += periodMs * 1000000L;
      // clock_nanosleep rejects a nanosecond field of a full second or more. The step is under a
      // second, so one carry is enough: 950000000 + 69000000 becomes one second more and 19000000.
      if (next.tv_nsec >= 1000000000L)
        next.tv_sec += 1, next.tv_nsec -= 1000000000L;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // The nanosecond difference may be negative and the seconds make up for it: due at 5.999 s
      // and awake at 6.001 s gives 1000 - 998 = 2 ms.
      sleepLate.push_back(double(now.tv_sec - next.tv_sec) * 1e3 +
                          double(now.tv_nsec - next.tv_nsec) / 1e6);
    }
  });
  TimerRun run;
  // Read before timeSetEvent, so the time spent setting the timer up is part of each tick's
  // lateness.
  const auto start = Clock::now();
  const UINT id = timeSetEvent(
      periodMs, 1, TimerTick, reinterpret_cast<DWORD_PTR>(&run), TIME_PERIODIC);
  // The reference thread sets the length of the run: its last deadline ends the timer as well. The
  // join also makes sleepLate readable here.
  reference.join();
  timeKillEvent(id);
  std::vector<double> late;
  // Tick i is due (i + 1) periods after the start: 69 ms for the first, 207 ms for the third.
  // Ticks are matched by position alone, so a dropped one would make all later ones look 69 ms
  // later.
  for (std::size_t i = 0; i < run.ticks.size(); ++i)
    late.push_back(Seconds(run.ticks[i] - start) * 1e3 -
                   double(i + 1) * periodMs);
  const double tm = Percentile(late, 0.5), t99 = Percentile(late, 0.99);
  const double sm = Percentile(sleepLate, 0.5),
               s99 = Percentile(sleepLate, 0.99);
  std::printf(
      "timer 69 ms, %zu ticks: lateness median %.3f ms p99 %.3f ms | "
      "clock_nanosleep median %.3f ms p99 %.3f ms | ratio median %.2f p99 "
      "%.2f\n",
      late.size(), tm, t99, sm, s99, sm > 0 ? tm / sm : 0,
      s99 > 0 ? t99 / s99 : 0);
}

// ---- playback through the front ------------------------------------------

struct Done {
  std::mutex mu;
  std::condition_variable cv;
  // Buffers the device has given back, guarded by mu. PlayThroughFront compares it with the number
  // it has written.
  std::size_t count = 0;
};

// Open and close messages arrive here too and must not count as buffers. Notifying under the lock
// matters because Done lives on PlayThroughFront's stack: the waiter cannot see the last count and
// leave before notify_all has finished.
void OnDone(void*, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (msg != WOM_DONE) return;
  auto* d = reinterpret_cast<Done*>(instance);
  std::lock_guard lock(d->mu);
  ++d->count;
  d->cv.notify_all();
}

// Plays `bytes` the way the stream engine does: 8 buffers of 32768 bytes
// refilled as they come back, a zero-length one at the end. False on error,
// or when the position at the end is not every byte; `opened` tells whether
// the device opened.
bool PlayThroughFront(const WAVEFORMATEX& f, std::uint64_t bytes,
                      bool* opened = nullptr) {
  Done done;
  HWAVEOUT h = nullptr;
  const bool open =
      waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&OnDone),
                  reinterpret_cast<DWORD_PTR>(&done),
                  CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
  if (opened) *opened = open;
  if (!open) return false;
  std::vector<std::vector<char>> ring(8, std::vector<char>(32768));
  // Gives each buffer a repeating pattern of values from 0 to 63, so the data is neither silent
  // nor constant.
  for (std::size_t i = 0; i < ring.size(); ++i)
    for (std::size_t b = 0; b < ring[i].size(); ++b)
      ring[i][b] = char((b * 31 + i) & 0x3F);
  std::vector<WAVEHDR> hdrs(8);
  std::uint64_t sent = 0;
  std::size_t written = 0;
  // Ends after the zero-length buffer, which is counted in written too: 40000 bytes go out as
  // 32768, 7232 and 0, leaving written at 3.
  for (bool last = false; !last; ++written) {
    {
      std::unique_lock lock(done.mu);
      // Slot written % 8 was last used eight writes ago, so it is free once written - 7 buffers
      // are back: write 8 needs one. The test for the first eight comes first because the unsigned
      // subtraction would wrap below 7.
      done.cv.wait(lock,
                   [&] { return written < 8 || done.count >= written - 7; });
    }
    WAVEHDR& hdr = hdrs[written % 8];
    // Must come before the header is cleared below, which would wipe the prepared flag. On the
    // first round the flags are zero and nothing is undone.
    if (hdr.dwFlags & WHDR_PREPARED)
      waveOutUnprepareHeader(h, &hdr, sizeof hdr);
    const DWORD n = DWORD(std::min<std::uint64_t>(32768, bytes - sent));
    hdr = WAVEHDR{};
    hdr.lpData = ring[written % 8].data();
    hdr.dwBufferLength = n;
    waveOutPrepareHeader(h, &hdr, sizeof hdr);
    waveOutWrite(h, &hdr, sizeof hdr);
    sent += n;
    last = n == 0;
  }
  {
    std::unique_lock lock(done.mu);
    // Waits for every buffer, the empty one included, so that the position below is read after all
    // data has been played.
    done.cv.wait(lock, [&] { return done.count >= written; });
  }
  MMTIME at{};
  at.wType = TIME_BYTES;
  // The type is checked again because waveOutGetPosition may answer in another unit than the one
  // asked for. This has to precede waveOutReset, which sets the position back to zero.
  const bool exact =
      waveOutGetPosition(h, &at, sizeof at) == MMSYSERR_NOERROR &&
      at.wType == TIME_BYTES && at.u.cb == bytes;
  waveOutReset(h);
  for (auto& hdr : hdrs) waveOutUnprepareHeader(h, &hdr, sizeof hdr);
  // The close stands first so that it runs even when the position was wrong.
  return waveOutClose(h) == MMSYSERR_NOERROR && exact;
}

WAVEFORMATEX CdFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  // Two channels of 16 bits make 4 bytes a frame, hence 176400 bytes a second. Byte counts
  // elsewhere are rounded down to multiples of 4 to hold whole frames.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 44100 * 4;
  return f;
}

// Runs a program to its end; its CPU seconds (children's rusage delta).
double RunChild(std::vector<std::string> argv, double& wall) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, this function's own copy, which stays alive past
  // the spawn.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const double before = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  pid_t pid;
  // posix_spawnp returns an error number instead of setting errno. On this path wall keeps the
  // caller's value.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
    return -1;
  int status;
  waitpid(pid, &status, 0);
  wall = Seconds(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // Read after waitpid, since a child's time is added only once it has been waited for. Any other
  // child reaped in between would be counted too.
  return CpuSeconds(RUSAGE_CHILDREN) - before;
}

// Writes a 44-byte header and patterned samples, and returns the path; the caller removes the
// file. The header fields must agree with CdFormat, or aplay would play something other than the
// front does.
std::string WriteWav(double seconds) {
  const WAVEFORMATEX f = CdFormat();
  const std::uint32_t data = std::uint32_t(seconds * f.nAvgBytesPerSec) / 4 * 4;
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") +
                           "/vek-wave-bench-" + std::to_string(getpid()) +
                           ".wav";
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) {
    out.write(reinterpret_cast<const char*>(&v), 4);
  };
  auto u16 = [&](std::uint16_t v) {
    out.write(reinterpret_cast<const char*>(&v), 2);
  };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(44100);
  u32(44100 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data);
  std::vector<char> block(65536);
  for (std::size_t b = 0; b < block.size(); ++b)
    block[b] = char((b * 31) & 0x3F);
  for (std::uint32_t left = data; left > 0;) {
    const std::uint32_t n =
        std::min<std::uint32_t>(left, std::uint32_t(block.size()));
    out.write(block.data(), n);
    left -= n;
  }
  // The stream is closed as the function returns, so the file is complete before aplay opens it.
  return path;
}

void BenchPush(double megabytes) {
  const std::uint64_t bytes = std::uint64_t(megabytes * 1048576) / 4 * 4;
  const WAVEFORMATEX f = CdFormat();

  vekwin32::testing::SelectWaveBackend("virtual");
  vekwin32::testing::VirtualDeviceConfig c;
  c.pacing = vekwin32::testing::VirtualDeviceConfig::Pacing::Unpaced;
  c.keepPlayedBytes = false;
  vekwin32::testing::ConfigureVirtualDevice(c);
  auto start = Clock::now();
  const bool okVirtual = PlayThroughFront(f, bytes);
  const double virtualSeconds = Seconds(Clock::now() - start);
  std::printf("push %.0f MB: virtual unpaced %.3f s (%.0f MB/s)%s\n", megabytes,
              virtualSeconds, megabytes / virtualSeconds,
              okVirtual ? "" : " FAILED");

  vekwin32::testing::SelectWaveBackend("alsa");
  // Set before PlayThroughFront opens the device and removed right after it, so that BenchCpu,
  // which follows in the same process and also selects "alsa", does not inherit the null device.
  setenv("VEK_ALSA_PCM", "null", 1);
  start = Clock::now();
  const bool okAlsa = PlayThroughFront(f, bytes);
  const double alsaSeconds = Seconds(Clock::now() - start);
  unsetenv("VEK_ALSA_PCM");
  // Turns the byte count back into a duration so that aplay gets the same amount of audio: 256 MB
  // is about 1522 seconds.
  const std::string wav = WriteWav(double(bytes) / f.nAvgBytesPerSec);
  double aplayWall = 0;
  const double aplayCpu =
      RunChild({"aplay", "-q", "-D", "null", wav}, aplayWall);
  std::remove(wav.c_str());
  std::printf(
      "push %.0f MB: ALSA null via front %.3f s (%.0f MB/s)%s | aplay -D null "
      "%.3f s (cpu %.3f s) | ratio front/aplay %.2f\n",
      megabytes, alsaSeconds, megabytes / alsaSeconds, okAlsa ? "" : " FAILED",
      aplayWall, aplayCpu, aplayWall > 0 ? alsaSeconds / aplayWall : 0);
}

// Whether a sound server answers; says so, for the figures named `what`,
// when none does.
bool ServerAnswers(const char* what) {
  // A missing pactl, a refused connection and a timeout after 5 seconds all give a nonzero status
  // and count as no server.
  if (std::system("timeout 5 pactl info >/dev/null 2>&1") == 0) return true;
  std::printf(
      "%s: no sound server answers; run: eval \"$(scripts/pulse-server.sh "
      "start)\"\n",
      what);
  return false;
}

// Compares this process's own CPU time with that of an aplay child for the same length of audio.
// The sound server's time is in neither figure.
void BenchCpu(double seconds) {
  if (!ServerAnswers("cpu")) return;
  const WAVEFORMATEX f = CdFormat();
  vekwin32::testing::SelectWaveBackend("alsa");
  const double cpuBefore = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  const bool ok =
      PlayThroughFront(f, std::uint64_t(seconds * f.nAvgBytesPerSec) / 4 * 4);
  const double wall = Seconds(Clock::now() - start);
  const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
  const std::string wav = WriteWav(seconds);
  double aplayWall = 0;
  const double aplayCpu = RunChild({"aplay", "-q", wav}, aplayWall);
  std::remove(wav.c_str());
  std::printf(
      "cpu %.0f s audio: front %.4f cpu s/audio s (wall %.2f s)%s | aplay %.4f "
      "cpu s/audio s (wall %.2f s) | ratio %.2f\n",
      seconds, cpu / seconds, wall, ok ? "" : " FAILED", aplayCpu / seconds,
      aplayWall, aplayCpu > 0 ? cpu / aplayCpu : 0);
}

// `count` native streams playing `seconds` each at once, every one from
// its own thread as the stream engine's workers do. The process's CPU per
// stream; `unopened` counts streams the server refused, `inexact` those that
// did not end exactly.
double StreamsCpu(int count, double seconds, int& unopened, int& inexact) {
  const WAVEFORMATEX f = CdFormat();
  const std::uint64_t bytes =
      std::uint64_t(seconds * f.nAvgBytesPerSec) / 4 * 4;
  std::atomic<int> refused{0}, bad{0};
  const double before = CpuSeconds(RUSAGE_SELF);
  std::vector<std::thread> players;
  for (int i = 0; i < count; ++i)
    players.emplace_back([&] {
      bool opened = false;
      // PlayThroughFront sets opened before any return, so a false result can be told apart:
      // refused at the open, or failed later.
      if (!PlayThroughFront(f, bytes, &opened)) ++(opened ? bad : refused);
    });
  for (auto& t : players) t.join();
  unopened = refused;
  inexact = bad;
  // Divides by all streams asked for, refused ones included, and covers the cost of starting the
  // threads.
  return (CpuSeconds(RUSAGE_SELF) - before) / count;
}

void BenchStreams(double seconds) {
  if (!ServerAnswers("streams")) return;
  vekwin32::testing::SelectWaveBackend("pulse");
  double first = 0, last = 0;
  for (const int count : {16, 64, 256}) {
    int unopened = 0, inexact = 0;
    const double perStream = StreamsCpu(count, seconds, unopened, inexact);
    std::printf(
        "streams %3d x %.0f s: client cpu %.4f s per stream; %d did not open, "
        "%d ended inexactly\n",
        count, seconds, perStream, unopened, inexact);
    // The ratio needs 16 first and 256 last in the list; last is simply overwritten on each round.
    // A ratio near 1 means that a stream's cost does not grow with their number.
    if (count == 16) first = perStream;
    last = perStream;
  }
  std::printf("streams: cpu per stream 256/16 ratio %.2f\n",
              first > 0 ? last / first : 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  // A missing or non-numeric amount becomes 0, which selects each benchmark's default below.
  // Failures appear in the printed lines only; the exit code stays 0.
  const double amount = argc > 2 ? std::atof(argv[2]) : 0;
  if (what == "timer" || what == "all") BenchTimer(amount > 0 ? amount : 30);
  if (what == "push" || what == "all") BenchPush(amount > 0 ? amount : 256);
  if (what == "cpu" || what == "all") BenchCpu(amount > 0 ? amount : 20);
  if (what == "streams") BenchStreams(amount > 0 ? amount : 5);
  return 0;
}
