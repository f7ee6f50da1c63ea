// Both device backends that reach a real sound server - ALSA through the
// server's plugin, and the server's native protocol - into its null sink,
// one table of cases for both: what waveOut* plays arrives at the sink's
// monitor in order, bit-exact, with no gap or repeat; what the server plays
// is recorded by waveIn*. The server is the fixture's own, in the build
// tree, started by scripts/pulse-server.sh, or scripts/pipewire-server.sh
// under VEK_SOUND_SERVER=pipewire: these tests take its environment
// whatever the caller's names. Without it they skip, and fail under
// CI=true.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PulseTestSupport.h"
#include "WaveTestSupport.h"
#include "vekwin32/WaveDevice.h"

extern char** environ;

using namespace wavetest;

namespace {

constexpr DWORD kRate = 44100;
constexpr DWORD kBlock = 4;  // the sink's own format: s16le stereo

// Frame k of the test signal: k's low 16 bits left, a marked high part
// right, so a frame names its own index and silence never matches.
void SignalFrame(std::uint32_t k, char* out) {
  const std::uint16_t left = static_cast<std::uint16_t>(k);
  const std::uint16_t right = static_cast<std::uint16_t>(0x4000 | (k >> 16));
  std::memcpy(out, &left, 2);
  std::memcpy(out + 2, &right, 2);
}

bool IsSignal(const char* p, std::uint32_t& k) {
  std::uint16_t left, right;
  std::memcpy(&left, p, 2);
  std::memcpy(&right, p + 2, 2);
  if ((right & 0xC000) != 0x4000) return false;
  k = (std::uint32_t(right & 0x3FFF) << 16) | left;
  return true;
}

// Checks that `bytes` hold frames 0..frames-1 of the signal, in order and
// each exactly once, somewhere in the stream.
::testing::AssertionResult HoldsSignal(const std::vector<char>& bytes,
                                       std::uint32_t frames) {
  std::size_t i = 0;
  std::uint32_t k = 0;
  while (i + kBlock <= bytes.size() && !(IsSignal(&bytes[i], k) && k == 0))
    i += kBlock;
  if (i + kBlock > bytes.size())
    return ::testing::AssertionFailure() << "frame 0 never arrived";
  for (std::uint32_t want = 0; want < frames; ++want, i += kBlock) {
    if (i + kBlock > bytes.size())
      return ::testing::AssertionFailure()
             << "stream ends after frame " << want;
    if (!IsSignal(&bytes[i], k) || k != want)
      return ::testing::AssertionFailure()
             << "frame " << want << " is wrong (gap or repeat)";
  }
  return ::testing::AssertionSuccess();
}

std::vector<char> MakeSignal(std::uint32_t frames) {
  std::vector<char> signal(frames * kBlock);
  for (std::uint32_t k = 0; k < frames; ++k)
    SignalFrame(k, &signal[k * kBlock]);
  return signal;
}

std::string TempPath(const char* tag) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/vek-wave-" + tag + "-" +
         std::to_string(getpid()) + ".raw";
}

// A helper program whose stdout goes to a file; stopped by its own pid.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { Stop(); }
  bool Running() const { return pid_ > 0; }
  // True when it ended by itself within the time.
  bool WaitExit(int seconds) {
    for (int i = 0; i < seconds * 100 && pid_ > 0; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return pid_ <= 0;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// A raw file of the signal's first `frames` frames; its path.
std::string SignalFile(const char* tag, std::uint32_t frames) {
  const std::string path = TempPath(tag);
  const std::vector<char> signal = MakeSignal(frames);
  std::ofstream(path, std::ios::binary)
      .write(signal.data(), std::streamsize(signal.size()));
  return path;
}

// paplay of a raw file of the sink's own format.
std::vector<std::string> PlayRaw(const std::string& path) {
  return {"paplay",       "--raw",        "--format=s16le",
          "--channels=2", "--rate=44100", path};
}

// Queues eight 32768-byte buffers of `data` (silence) at once.
void QueueRing(HWAVEOUT h, std::vector<char>& data,
               std::vector<WAVEHDR>& hdrs) {
  for (std::size_t i = 0; i < hdrs.size(); ++i) {
    hdrs[i] = WAVEHDR{};
    hdrs[i].lpData = data.data() + i * 32768;
    hdrs[i].dwBufferLength = 32768;
    ASSERT_EQ(waveOutPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
}

// Prepares one header per buffer of `ring` (and queues them when `add`).
void PrepareCapture(HWAVEIN h, std::vector<std::vector<char>>& ring,
                    std::vector<WAVEHDR>& hdrs, bool add) {
  for (std::size_t i = 0; i < hdrs.size(); ++i) {
    hdrs[i] = WAVEHDR{};
    hdrs[i].lpData = ring[i].data();
    hdrs[i].dwBufferLength = static_cast<DWORD>(ring[i].size());
    ASSERT_EQ(waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)),
              MMSYSERR_NOERROR);
    if (add) {
      ASSERT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)),
                MMSYSERR_NOERROR);
    }
  }
}

// Opens the mapped capture device at 44.1 kHz 16-bit stereo with a ring of
// eight buffers of `bufferBytes`, queued at once when `add`.
void OpenCapture(Recorder& rec, HWAVEIN& h, std::size_t bufferBytes,
                 std::vector<std::vector<char>>& ring,
                 std::vector<WAVEHDR>& hdrs, bool add) {
  const WAVEFORMATEX f = Pcm(kRate, 16, 2);
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, rec.Proc(), rec.Instance(),
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  ring.assign(8, std::vector<char>(bufferBytes));
  hdrs.assign(8, WAVEHDR{});
  PrepareCapture(h, ring, hdrs, add);
}

// Variables through which a caller's environment would send these tests'
// sound, or the devices they open, elsewhere than the fixture's server.
constexpr const char* kRedirecting[] = {
    "PULSE_SINK",   "PULSE_SOURCE",     "PULSE_RUNTIME_PATH",
    "PULSE_COOKIE", "PIPEWIRE_REMOTE",  "PIPEWIRE_RUNTIME_DIR",
    "VEK_ALSA_PCM", "VEK_WAVE_BACKEND", "ALSA_CONFIG_PATH",
    "PULSE_PROP",   "PULSE_SERVER",     "DBUS_SESSION_BUS_ADDRESS"};

bool UsesPipeWire() {
  const char* kind = std::getenv("VEK_SOUND_SERVER");
  return kind && std::string(kind) == "pipewire";
}

// The fixture's server, by its script's own export lines: the same
// directory the fixture started it in.
void UseFixtureServer() {
  static const bool applied = [] {
    for (const char* name : kRedirecting) unsetenv(name);
    const std::string command = UsesPipeWire()
                                    ? "VEK_PIPEWIRE_DIR='" VEK_PIPEWIRE_TEST_DIR
                                      "' bash '" VEK_PIPEWIRE_SCRIPT "' env"
                                    : "VEK_PULSE_DIR='" VEK_PULSE_TEST_DIR
                                      "' sh '" VEK_PULSE_SCRIPT "' env";
    pulsetest::ApplyEnvironment(pulsetest::Capture(command));
    return true;
  }();
  (void)applied;
}

// Why the fixture's server cannot be used, or "" when it answers.
std::string FixtureServerMissing() {
  UseFixtureServer();
  if (pulsetest::ServerReachable()) return {};
  return std::string(
             "the fixture's sound server does not answer (start "
             "it with the CTest fixture win32_wave_pulse_start, "
             "or scripts/") +
         (UsesPipeWire() ? "pipewire" : "pulse") + "-server.sh)";
}

// Skips (fails under CI=true) unless the fixture's server answers; then
// selects `backend`.
#define REQUIRE_FIXTURE_SERVER(backend)                                        \
  do {                                                                         \
    if (const std::string why = FixtureServerMissing(); !why.empty()) {        \
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") \
        FAIL() << why;                                                         \
      GTEST_SKIP() << why;                                                     \
    }                                                                          \
    vekwin32::testing::SelectWaveBackend(backend);                             \
  } while (0)

// What the sink's monitor captures at the sink's own format, from before a
// playback until after it.
class MonitorCapture {
 public:
  MonitorCapture()
      : path_(TempPath("monitor")),
        parec_({"parec", "-d", "vnull.monitor", "--raw", "--format=s16le",
                "--channels=2", "--rate=44100", "--latency-msec=10"},
               path_) {}
  ~MonitorCapture() { std::remove(path_.c_str()); }
  // True once the capture is under way (a fresh one delivers late).
  bool Delivers() {
    return parec_.Running() &&
           Eventually([&] { return ReadFile(path_).size() > kRate; });
  }
  // Everything captured, once the monitor's own latency has passed.
  std::vector<char> Finish() {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    parec_.Stop();
    return ReadFile(path_);
  }

 private:
  const std::string path_;
  Child parec_;
};

class ServerDeviceTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { REQUIRE_FIXTURE_SERVER(GetParam()); }
  void TearDown() override { vekwin32::testing::SelectWaveBackend("virtual"); }
};

// The server's native protocol only.
class NativeServerTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FIXTURE_SERVER("pulse"); }
  void TearDown() override { vekwin32::testing::SelectWaveBackend("virtual"); }
};

// Opens the mapped output at 44.1 kHz 16-bit stereo, its callbacks to
// `rec`.
void OpenStereo(Recorder& rec, HWAVEOUT& h) {
  const WAVEFORMATEX f = Pcm(kRate, 16, 2);
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Proc(), rec.Instance(),
                        CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
}

TEST_P(ServerDeviceTest, QueryAcceptsTheUsualFormats) {
  for (const WAVEFORMATEX& f :
       {Pcm(8000, 8, 1), Pcm(44100, 16, 2), Pcm(48000, 24, 2),
        Pcm(96000, 32, 1), Pcm(22050, 16, 1)}) {
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR)
        << f.nSamplesPerSec << " Hz " << f.wBitsPerSample << " bit";
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
              MMSYSERR_NOERROR);
  }
}

// Plays 3 s the way the stream engine does - a ring of eight 32768-byte
// buffers refilled on WOM_DONE, one zero-length buffer at the end - while
// the monitor is recorded; then every frame must be there exactly once and
// the position must count every byte.
TEST_P(ServerDeviceTest, PlaybackReachesTheSinkInOrder) {
  MonitorCapture monitor;
  ASSERT_TRUE(monitor.Delivers()) << "the monitor delivers nothing";

  const std::uint32_t frames = 3 * kRate;
  const std::vector<char> signal = MakeSignal(frames);

  Recorder rec;
  HWAVEOUT h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenStereo(rec, h));
  std::vector<std::vector<char>> ring(8, std::vector<char>(32768));
  std::vector<WAVEHDR> hdrs(8);
  std::size_t sent = 0, written = 0;
  std::vector<std::size_t> ends;  // byte position after each buffer
  DWORD lastPosition = 0;
  const auto start = std::chrono::steady_clock::now();
  for (bool last = false; !last;) {
    // Reuse buffer i once its WOM_DONE (the (written - 7)th) has arrived;
    // buffers may come back several at once, but none before it has played.
    if (written >= 8) {
      ASSERT_TRUE(rec.WaitFor(WOM_DONE, written - 7));
      EXPECT_GE(BytesPosition(h), ends[written - 8])
          << "buffer " << written - 8 << " came back before it was played";
    }
    WAVEHDR& hdr = hdrs[written % 8];
    if (hdr.dwFlags & WHDR_PREPARED) {
      ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    const std::size_t n = std::min<std::size_t>(32768, signal.size() - sent);
    std::memcpy(ring[written % 8].data(), signal.data() + sent, n);
    hdr = WAVEHDR{};
    hdr.lpData = ring[written % 8].data();
    hdr.dwBufferLength = static_cast<DWORD>(n);
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    sent += n;
    ends.push_back(sent);
    ++written;
    last = n == 0;
    const DWORD now = BytesPosition(h);
    EXPECT_GE(now, lastPosition);
    EXPECT_LE(now, sent);
    lastPosition = now;
  }
  // The last buffer comes back once the position has reached the end, and
  // soon after: buffers may come back in batches mid-stream, but the end of
  // a playback must not wait for one.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> reachedEnd, allBack;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((!allBack || !reachedEnd) && Clock::now() < deadline) {
    if (!allBack && rec.Count(WOM_DONE) >= written) allBack = Clock::now();
    if (!reachedEnd && BytesPosition(h) >= signal.size())
      reachedEnd = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(allBack) << rec.Count(WOM_DONE) << " of " << written
                       << " came back";
  ASSERT_TRUE(reachedEnd) << "the position never reached the end";
  EXPECT_GE(*allBack - *reachedEnd, -std::chrono::milliseconds(10))
      << "the last buffer came back before it was played";
  EXPECT_LT(*allBack - *reachedEnd, std::chrono::milliseconds(100))
      << "the last buffer came back late";
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(BytesPosition(h), signal.size())
      << "position after the last buffer was played";
  EXPECT_GE(elapsed, std::chrono::milliseconds(2900))
      << "buffers came back before they were played";
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  EXPECT_TRUE(HoldsSignal(monitor.Finish(), frames));
}

// A client may queue far more than a stream takes at once: one header
// longer than the server's whole buffer, then short ones, all written
// before the first plays. Every frame reaches the sink once and in order,
// and the headers come back in order, each once the position has passed
// its end.
TEST_P(ServerDeviceTest, AQueueBeyondWhatTheDeviceHoldsPlaysInOrder) {
  MonitorCapture monitor;
  ASSERT_TRUE(monitor.Delivers()) << "the monitor delivers nothing";

  // 7 s in one header, then four of a quarter of a second.
  const std::vector<std::uint32_t> lengths = {7 * kRate, kRate / 4, kRate / 4,
                                              kRate / 4, kRate / 4};
  std::uint32_t frames = 0;
  for (std::uint32_t n : lengths) frames += n;
  std::vector<char> signal = MakeSignal(frames);

  Recorder rec;
  HWAVEOUT h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenStereo(rec, h));
  std::vector<WAVEHDR> hdrs(lengths.size());
  std::vector<DWORD> ends;
  DWORD offset = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    hdrs[i].lpData = signal.data() + offset;
    hdrs[i].dwBufferLength = lengths[i] * kBlock;
    offset += hdrs[i].dwBufferLength;
    ends.push_back(offset);
    ASSERT_EQ(waveOutPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < hdrs.size(); ++i) {
    ASSERT_TRUE(rec.WaitFor(WOM_DONE, i + 1)) << "header " << i;
    EXPECT_GE(BytesPosition(h), ends[i])
        << "header " << i << " came back before it was played";
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(7900))
      << "headers came back before they were played";
  std::vector<WAVEHDR*> order;
  for (const Message& m : rec.Messages())
    if (m.msg == WOM_DONE) order.push_back(m.header);
  ASSERT_EQ(order.size(), hdrs.size());
  for (std::size_t i = 0; i < hdrs.size(); ++i)
    EXPECT_EQ(order[i], &hdrs[i]) << "WOM_DONE " << i << " out of order";
  EXPECT_EQ(BytesPosition(h), signal.size());
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  EXPECT_TRUE(HoldsSignal(monitor.Finish(), frames));
}

// Records while the server plays a known signal into the sink; the capture
// must contain it, in order. The first data comes late, so the recording
// is judged by the frames delivered, not by the clock.
TEST_P(ServerDeviceTest, RecordingCapturesWhatTheServerPlays) {
  const std::uint32_t frames = 2 * kRate;
  const std::string source = SignalFile("source", frames);
  Recorder rec;
  HWAVEIN h = nullptr;
  std::vector<std::vector<char>> ring;
  std::vector<WAVEHDR> hdrs;
  ASSERT_NO_FATAL_FAILURE(OpenCapture(rec, h, 32768, ring, hdrs, true));
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  Child paplay(PlayRaw(source), "/dev/null");
  ASSERT_TRUE(paplay.Running());

  // Up to 8 s of recorded frames: enough for a late start and the signal.
  std::vector<char> captured;
  std::size_t returned = 0;
  while (captured.size() < 8 * kRate * kBlock &&
         !HoldsSignal(captured, frames)) {
    ASSERT_TRUE(rec.WaitFor(WIM_DATA, returned + 1)) << "no buffer came back";
    WAVEHDR& hdr = hdrs[returned % 8];
    EXPECT_EQ(hdr.dwBytesRecorded, 32768u);
    captured.insert(captured.end(), hdr.lpData,
                    hdr.lpData + hdr.dwBytesRecorded);
    ++returned;
    ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  }
  const DWORD position = BytesPosition(h);
  EXPECT_GE(position, captured.size());
  EXPECT_TRUE(HoldsSignal(captured, frames));
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(BytesPosition(h), 0u);
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  paplay.WaitExit(10);
  std::remove(source.c_str());
}

// A capture stopped and started again at once (a recording paused and
// resumed) goes on capturing, and waveInReset starts it over from 0.
TEST_P(ServerDeviceTest, CaptureStartsAgainRightAfterAStopOrReset) {
  Recorder rec;
  HWAVEIN h = nullptr;
  std::vector<std::vector<char>> ring;
  std::vector<WAVEHDR> hdrs;
  ASSERT_NO_FATAL_FAILURE(OpenCapture(rec, h, 4096, ring, hdrs, false));
  std::size_t added = 0;
  auto addAll = [&] {
    for (auto& hdr : hdrs)
      if (!(hdr.dwFlags & WHDR_INQUEUE)) {
        ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ++added;
      }
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    addAll();
    const DWORD before = BytesPosition(h);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(Eventually([&] { return BytesPosition(h) > before + 8192; }))
        << "the capture did not go on";
    ASSERT_EQ(round == 1 ? waveInReset(h) : waveInStop(h), MMSYSERR_NOERROR);
    if (round == 1) {
      EXPECT_EQ(BytesPosition(h), 0u);
    }
  }
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Count(WIM_DATA), added);
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

// Reset mid-play returns everything at once and the device plays on after;
// a sound written after the last one played out (drained) plays as well.
TEST_P(ServerDeviceTest, ResetDuringPlaybackAndShortSoundsPlayOut) {
  Recorder rec;
  HWAVEOUT h = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenStereo(rec, h));
  std::vector<char> data(8 * 32768);
  std::vector<WAVEHDR> hdrs(8);
  QueueRing(h, data, hdrs);
  ASSERT_TRUE(Eventually([&] { return BytesPosition(h) > 0; }));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::milliseconds(500));
  EXPECT_EQ(rec.Count(WOM_DONE), 8u);
  EXPECT_EQ(BytesPosition(h), 0u);
  // A sound shorter than the device's start threshold still plays out.
  hdrs[0].dwBufferLength = 4000;
  ASSERT_EQ(waveOutWrite(h, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, 9));
  EXPECT_EQ(BytesPosition(h), 4000u);
  ASSERT_EQ(waveOutWrite(h, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, 10));
  EXPECT_EQ(BytesPosition(h), 8000u);
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// The sound server goes away mid-play (a private one, so the shared server
// of the other tests stays): every queued buffer comes back, later ones at
// once, and reset and close still work - no writer waits forever. A server
// started again there is reached by the next open, while the stream of the
// dead one is still open.
TEST_P(ServerDeviceTest, ServerGoingAwayReturnsEveryBuffer) {
  const std::string dir = TempPath("gone");
  const std::string script =
      std::string("VEK_PULSE_DIR='") + dir + "' '" VEK_PULSE_SCRIPT "' ";
  ASSERT_EQ(std::system((script + "start >/dev/null").c_str()), 0);
  const char* names[] = {"XDG_RUNTIME_DIR", "PULSE_CLIENTCONFIG",
                         "PULSE_STATE_PATH", "PULSE_SERVER"};
  std::vector<std::string> saved;
  for (const char* n : names)
    saved.push_back(std::getenv(n) ? std::getenv(n) : "");
  const auto usePrivate = [&] {
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
    setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
  };
  const auto useShared = [&] {
    for (std::size_t i = 0; i < saved.size(); ++i)
      setenv(names[i], saved[i].c_str(), 1);
  };

  Recorder rec;
  const WAVEFORMATEX f = Pcm(kRate, 16, 2);
  HWAVEOUT h = nullptr;
  usePrivate();
  const MMRESULT opened = waveOutOpen(&h, WAVE_MAPPER, &f, rec.Proc(),
                                      rec.Instance(), CALLBACK_FUNCTION);
  useShared();
  if (opened != MMSYSERR_NOERROR) std::system((script + "stop").c_str());
  ASSERT_EQ(opened, MMSYSERR_NOERROR);

  std::vector<char> data(8 * 32768);
  std::vector<WAVEHDR> hdrs(8);
  QueueRing(h, data, hdrs);
  ASSERT_TRUE(Eventually([&] { return BytesPosition(h) > 0; }));
  ASSERT_EQ(std::system((script + "stop").c_str()), 0);
  EXPECT_TRUE(rec.WaitFor(WOM_DONE, 8))
      << rec.Count(WOM_DONE) << " of 8 came back";
  ASSERT_EQ(waveOutWrite(h, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_TRUE(rec.WaitFor(WOM_DONE, 9));

  ASSERT_EQ(std::system((script + "start >/dev/null").c_str()), 0);
  Recorder again;
  HWAVEOUT second = nullptr;
  usePrivate();
  const MMRESULT reopened = waveOutOpen(&second, WAVE_MAPPER, &f, again.Proc(),
                                        again.Instance(), CALLBACK_FUNCTION);
  useShared();
  EXPECT_EQ(reopened, MMSYSERR_NOERROR) << "no new connection";
  if (reopened == MMSYSERR_NOERROR) {
    WAVEHDR hdr{};
    hdr.lpData = data.data();
    hdr.dwBufferLength = 4000;
    ASSERT_EQ(waveOutPrepareHeader(second, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(second, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_TRUE(again.WaitFor(WOM_DONE, 1));
    EXPECT_EQ(BytesPosition(second), 4000u);
    ASSERT_EQ(waveOutUnprepareHeader(second, &hdr, sizeof hdr),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
  }
  std::system((script + "stop").c_str());

  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// The ALSA playback ring holds time: never under about 150 ms, whatever a
// frame's size (at 192 kHz, 8 channels, 24 bits half of 8 x 32768 bytes is
// 28 ms, too little for a server's graph under load), and never over 1.5 s.
using AlsaRingTest = ServerDeviceTest;

TEST_P(AlsaRingTest, RingHoldsBetween150MsAnd1500Ms) {
  for (const WAVEFORMATEX& f :
       {Pcm(192000, 24, 8), Pcm(192000, 32, 8), Pcm(96000, 24, 2),
        Pcm(44100, 16, 2), Pcm(8000, 8, 1)}) {
    SCOPED_TRACE(std::to_string(f.nSamplesPerSec) + " Hz " +
                 std::to_string(f.wBitsPerSample) + " bit " +
                 std::to_string(f.nChannels) + " ch");
    Recorder rec;
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Proc(), rec.Instance(),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    const double seconds =
        static_cast<double>(vekwin32::testing::AlsaOutputRingFrames()) /
        f.nSamplesPerSec;
    EXPECT_GE(seconds, 0.145);
    EXPECT_LE(seconds, 1.5);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, AlsaRingTest, ::testing::Values("alsa"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

// Formats beyond what the server's protocol carries are refused as formats
// (the client library would abort the process on them), both ways; the
// native path says why.
TEST_P(ServerDeviceTest, FormatsBeyondTheProtocolAreRefusedAsFormats) {
  const bool native = std::string(GetParam()) == "pulse";
  for (const WAVEFORMATEX& f :
       {Pcm(400000, 16, 2), Pcm(384001, 8, 1), Pcm(1000000, 32, 2)}) {
    SCOPED_TRACE(f.nSamplesPerSec);
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    const std::function<MMRESULT()> opens[] = {
        [&] {
          return waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY);
        },
        [&] {
          return waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY);
        },
        [&] { return waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL); },
        [&] { return waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL); }};
    for (const auto& open : opens) {
      EXPECT_EQ(open(), WAVERR_BADFORMAT);
      if (native) {
        EXPECT_EQ(vekwin32::GetLastWaveDeviceError(),
                  "the sound server takes at most 384000 Hz");
      }
    }
  }
  // The protocol's own limit still plays.
  const WAVEFORMATEX top = Pcm(384000, 16, 2);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &top, 0, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NOERROR);
}

// Far more streams than the server takes clients (64) play at once in one
// process, each to its last frame: the streams share one connection. (A
// PipeWire sink mixes at most 128 inputs, whoever opens them.)
TEST_F(NativeServerTest, MoreStreamsThanTheServerTakesClientsPlayAtOnce) {
  constexpr int kStreams = 120;
  const std::vector<char> signal = MakeSignal(kRate / 2);
  struct Player {
    Recorder rec;
    HWAVEOUT h = nullptr;
    WAVEHDR hdr{};
  };
  std::vector<std::unique_ptr<Player>> players;
  const WAVEFORMATEX f = Pcm(kRate, 16, 2);
  for (int i = 0; i < kStreams; ++i) {
    auto p = std::make_unique<Player>();
    ASSERT_EQ(waveOutOpen(&p->h, WAVE_MAPPER, &f, p->rec.Proc(),
                          p->rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR)
        << "stream " << i;
    players.push_back(std::move(p));
  }
  for (auto& p : players) {
    p->hdr.lpData = const_cast<char*>(signal.data());
    p->hdr.dwBufferLength = static_cast<DWORD>(signal.size());
    ASSERT_EQ(waveOutPrepareHeader(p->h, &p->hdr, sizeof p->hdr),
              MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(p->h, &p->hdr, sizeof p->hdr), MMSYSERR_NOERROR);
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    Player& p = *players[i];
    EXPECT_TRUE(p.rec.WaitFor(WOM_DONE, 1)) << "stream " << i;
    EXPECT_EQ(BytesPosition(p.h), signal.size()) << "stream " << i;
  }
  for (auto& p : players) {
    EXPECT_EQ(waveOutUnprepareHeader(p->h, &p->hdr, sizeof p->hdr),
              MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(p->h), MMSYSERR_NOERROR);
  }
}

// A capture whose client holds up the first buffer's callback for longer
// than the stream itself keeps (about 3 s) loses nothing that a queued
// buffer could take: what came meanwhile waits with the server's library
// and arrives after what the stream kept, in order.
TEST_F(NativeServerTest, CaptureHeldUpInACallbackKeepsEveryFrameInOrder) {
  const std::uint32_t frames = 8 * kRate;
  const std::string source = SignalFile("held-source", frames);
  struct HeldUp {
    Recorder rec;
    std::atomic<bool> first{true};
    static void Callback(void* h, UINT msg, DWORD_PTR instance, DWORD_PTR p1,
                         DWORD_PTR p2) {
      auto* self = reinterpret_cast<HeldUp*>(instance);
      if (msg == WIM_DATA && self->first.exchange(false))
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
      Recorder::Callback(h, msg, reinterpret_cast<DWORD_PTR>(&self->rec), p1,
                         p2);
    }
  } held;
  // Buffers for the whole signal, the late first frames and the hold-up,
  // all queued from the start: none has to come back in time.
  const std::size_t buffers = 96;
  const WAVEFORMATEX f = Pcm(kRate, 16, 2);
  HWAVEIN h = nullptr;
  ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f,
                       reinterpret_cast<DWORD_PTR>(&HeldUp::Callback),
                       reinterpret_cast<DWORD_PTR>(&held), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  std::vector<std::vector<char>> ring(buffers, std::vector<char>(32768));
  std::vector<WAVEHDR> hdrs(buffers);
  PrepareCapture(h, ring, hdrs, true);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  Child paplay(PlayRaw(source), "/dev/null");
  ASSERT_TRUE(paplay.Running());

  std::vector<char> captured;
  std::size_t returned = 0;
  while (returned < buffers && !HoldsSignal(captured, frames)) {
    ASSERT_TRUE(held.rec.WaitFor(WIM_DATA, returned + 1))
        << "no buffer came back";
    const WAVEHDR& hdr = hdrs[returned++];
    ASSERT_EQ(hdr.dwBytesRecorded, 32768u);
    captured.insert(captured.end(), hdr.lpData,
                    hdr.lpData + hdr.dwBytesRecorded);
  }
  EXPECT_TRUE(HoldsSignal(captured, frames));
  EXPECT_GE(BytesPosition(h), captured.size());
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  paplay.WaitExit(10);
  std::remove(source.c_str());
}

INSTANTIATE_TEST_SUITE_P(Backends, ServerDeviceTest,
                         ::testing::Values("alsa", "pulse"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
