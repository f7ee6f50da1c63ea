// vekaudio through ALSA "default" into the private null sink: what it plays
// is what the sink's monitor hears, and what it records of the monitor is
// what another player played.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "VekaudioTestSupport.h"

namespace {

using Frames = std::vector<std::uint32_t>;  // s16le stereo, one per frame

// Noise with no silent frame, so the audible span of a capture is exactly
// what was played.
std::string Audio(std::size_t frames, std::uint32_t seed) {
  std::string bytes = vektest::Samples(frames * 4, seed);
  // Quiet, and no sample exactly zero.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = static_cast<char>(bytes[i] | 1);
    bytes[i + 1] = static_cast<char>(bytes[i + 1] & 0x0F);
  }
  return bytes;
}

// The bytes between the first and the last non-silent frame.
std::string AudibleSpan(const std::string& raw) {
  Frames f(raw.size() / 4);
  if (!f.empty()) std::memcpy(f.data(), raw.data(), f.size() * 4);
  auto first = std::find_if(f.begin(), f.end(), [](auto x) { return x != 0; });
  auto last = std::find_if(f.rbegin(), f.rend(), [](auto x) { return x != 0; });
  if (first == f.end()) return {};
  return raw.substr(static_cast<std::size_t>(first - f.begin()) * 4,
                    static_cast<std::size_t>(last.base() - first) * 4);
}

class VekaudioPulse : public vektest::TempDir {
 protected:
  void SetUp() override {
    REQUIRE_SOUND_SERVER();
    TempDir::SetUp();
  }
  std::uintmax_t Size(const std::string& path) const {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
  }
  // Through ALSA, whatever the caller's environment chose.
  const std::vector<std::string> alsa = {"VEK_WAVE_BACKEND=", "VEK_ALSA_PCM="};
  // The server natively, or through ALSA's default PCM.
  const std::vector<std::string> native = {"VEK_WAVE_BACKEND=pulse",
                                           "VEK_ALSA_PCM="};
  const std::vector<std::string> viaAlsa = {"VEK_WAVE_BACKEND=alsa",
                                            "VEK_ALSA_PCM="};
};

// The default device, and the sink --device names, which is reached
// natively.
TEST_F(VekaudioPulse, TheMonitorHearsWhatPlayPlayed) {
  for (const std::vector<std::string>& device :
       {std::vector<std::string>{},
        std::vector<std::string>{"-v", "-D", "vnull"}}) {
    SCOPED_TRACE(device.empty() ? "default" : "-D vnull");
    const std::string data = Audio(44100, 11);
    const std::string file = Path("play.wav");
    vektest::WriteFile(file, vektest::WavFile(44100, 16, 2, data));
    const std::string capture = Path("monitor.raw");
    pulsetest::Child monitor(pulsetest::ParecArgs(), capture);
    ASSERT_TRUE(monitor.Running());
    ASSERT_TRUE(vektest::WaitFor([&] { return Size(capture) > 0; }, 10));

    std::vector<std::string> args = {"play"};
    args.insert(args.end(), device.begin(), device.end());
    args.push_back(file);
    const vektest::Outcome o = vektest::Run(args, dir, alsa);
    EXPECT_EQ(o.code, 0) << o.err;
    if (!device.empty()) {
      EXPECT_NE(o.err.find(": pulse: server "), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(", sink vnull, "), std::string::npos) << o.err;
    }
    const auto after = Size(capture);
    EXPECT_TRUE(vektest::WaitFor(
        [&] { return Size(capture) > after + 44100 * 2; }, 10));
    monitor.Stop();
    const std::string heard = AudibleSpan(vektest::ReadText(capture));
    EXPECT_EQ(heard.size(), data.size());
    EXPECT_TRUE(heard == data)
        << "the monitor heard other samples than were played";
  }
}

// A rate beyond the server's protocol, natively: a plain failure that says
// why, never the client library's abort.
TEST_F(VekaudioPulse, ARateBeyondTheServerIsARefusedFormat) {
  const std::string file = Path("high.wav");
  vektest::WriteFile(file, vektest::WavFile(400000, 16, 2, Audio(40000, 3)));
  const std::string made = Path("made.wav");
  const std::vector<std::string> native = {"VEK_WAVE_BACKEND=pulse"};
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"play", file}, {"record", made, "-r", "400000", "-d", "1"}}) {
    SCOPED_TRACE(args[0]);
    const vektest::Outcome o = vektest::Run(args, dir, native);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(": error 9: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("(the sound server takes at most 384000 Hz)"),
              std::string::npos)
        << o.err;
  }
}

TEST_F(VekaudioPulse, RecordHoldsWhatAnotherPlayerPlayed) {
  const std::string data = Audio(44100, 12);
  const std::string played = Path("known.wav");
  vektest::WriteFile(played, vektest::WavFile(44100, 16, 2, data));
  const std::string file = Path("rec.wav");
  vektest::Program recorder({"record", file, "-r", "44100", "-c", "2"}, dir,
                            alsa);
  ASSERT_TRUE(recorder.Started());
  // A fresh capture stream delivers late: wait for its first buffer.
  ASSERT_TRUE(vektest::WaitFor([&] { return Size(file) > 44 + 32768; }, 15));
  pulsetest::Child player({"paplay", played});
  ASSERT_TRUE(player.Running());
  EXPECT_EQ(player.Wait(), 0);
  const auto after = Size(file);
  EXPECT_TRUE(
      vektest::WaitFor([&] { return Size(file) > after + 44100 * 2; }, 10));
  recorder.Signal(SIGINT);
  const vektest::Outcome o = recorder.Wait(10);
  EXPECT_EQ(o.code, 0) << o.err;

  const vektest::SoundFile s = vektest::ReadSound(file);
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.rate, 44100);
  EXPECT_EQ(s.channels, 2);
  const std::string heard = AudibleSpan(s.data);
  EXPECT_EQ(heard.size(), data.size());
  EXPECT_TRUE(heard == data)
      << "the recording holds other samples than were played";
}

// Through the server, the native way and ALSA's: a recording of S seconds
// at 1 or 10 Hz ends S seconds after it began, not after the seconds a
// resampler's filter holds back at such a rate.
TEST_F(VekaudioPulse, VeryLowRatesRecordInTheirOwnTime) {
  struct Case {
    const char* rate;
    std::vector<std::string> env;
    sf_count_t frames;
  };
  const std::vector<Case> cases = {
      {"1", native, 2}, {"10", native, 20}, {"1", viaAlsa, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " Hz " +
                 (c.env == viaAlsa ? "alsa" : ""));
    const std::string file = Path("low.wav");
    const auto start = vektest::Clock::now();
    const vektest::Outcome o =
        vektest::Run({"record", file, "-r", c.rate, "-d", "2"}, dir, c.env);
    const double took =
        std::chrono::duration<double>(vektest::Clock::now() - start).count();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(vektest::ReadSound(file).frames, c.frames);
    // Connecting, the first fragment and stopping take up to about 1.3 s
    // (PipeWire grants fragments of 750 ms); at 1 Hz the servers' own
    // resamplers delay the first frame by 7 s (PulseAudio) or more than 15
    // (PipeWire), at 10 Hz by 1.3 s or 3.2 s.
    EXPECT_LT(took - 2, 2.0) << "took " << took << " s";
  }
}

// What a very low rate records is the average of what the device heard in
// each frame's time: a constant level played by another player comes back
// as that level, in each sample size.
TEST_F(VekaudioPulse, AVeryLowRateRecordingHoldsTheLevelPlayed) {
  // 0.125 of full scale, constant, in both channels.
  std::string level;
  for (int i = 0; i < 44100 * 12 * 2; ++i) level += std::string("\x00\x10", 2);
  const std::string played = Path("level.wav");
  vektest::WriteFile(played, vektest::WavFile(44100, 16, 2, level));
  pulsetest::Child player({"paplay", played});
  ASSERT_TRUE(player.Running());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  struct Case {
    const char* bits;
    std::int64_t expect;
  };
  for (const Case c :
       {Case{"16", 4096}, Case{"8", 16}, Case{"24", 4096 << 8}}) {
    SCOPED_TRACE(std::string(c.bits) + "-bit");
    const std::string file = Path("low.wav");
    const vektest::Outcome o = vektest::Run(
        {"record", file, "-r", "10", "-b", c.bits, "-c", "2", "-d", "2"}, dir,
        native);
    EXPECT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(vektest::ReadSound(file).frames, 20);
    // The samples as stored, after the canonical header.
    const std::string data = vektest::ReadText(file).substr(44);
    const std::size_t bytes = std::stoul(c.bits) / 8;
    // Past the first frames, which may hold the start of the stream; in
    // both channels (stereo as the sink, so that no server mixes them).
    for (std::size_t i = 5 * 2; i < 20 * 2; ++i) {
      std::int64_t v = 0;
      for (std::size_t b = 0; b < bytes; ++b)
        v |= std::int64_t{static_cast<unsigned char>(data[i * bytes + b])}
             << (8 * b);
      if (bytes == 1)
        v -= 128;
      else if (v >> (8 * bytes - 1))
        v -= std::int64_t{1} << (8 * bytes);
      EXPECT_NEAR(static_cast<double>(v), static_cast<double>(c.expect),
                  c.expect * 0.01 + 1)
          << "frame " << i / 2 << " channel " << i % 2;
    }
  }
}

// -v names the server, the sink it gave the stream and the buffer.
TEST_F(VekaudioPulse, VerboseNamesTheServerAndTheSink) {
  const std::string file = Path("play.wav");
  vektest::WriteFile(file, vektest::WavFile(44100, 16, 2, Audio(4410, 3)));
  std::string sink = pulsetest::Capture("pactl get-default-sink");
  while (!sink.empty() && std::isspace(static_cast<unsigned char>(sink.back())))
    sink.pop_back();
  const vektest::Outcome o = vektest::Run({"play", "-v", file}, dir, native);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err.rfind("vekaudio: " + file + ": pulse: server ", 0), 0u)
      << o.err;
  EXPECT_NE(o.err.find(", sink " + sink + ", buffer "), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find(" ms); opened at 44100 Hz, 16-bit, 2 channels\n"),
            std::string::npos)
      << o.err;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The server's devices come before the PCMs, its defaults marked unless
// --device names one of them.
TEST_F(VekaudioPulse, DevicesListsTheServersSinksAndSources) {
  struct Case {
    std::vector<std::string> args;
    const char* sink;
    const char* source;
  };
  for (const Case& c : {
           Case{{"devices"},
                "* vnull  (sink, playback)",
                "* vnull.monitor  (source, capture)"},
           Case{{"devices", "-D", "vnull"},
                "* vnull  (sink, playback)",
                "  vnull.monitor  (source, capture)"},
           Case{{"devices", "-D", "vnull.monitor"},
                "  vnull  (sink, playback)",
                "* vnull.monitor  (source, capture)"},
           Case{{"devices", "-D", "null"},
                "  vnull  (sink, playback)",
                "  vnull.monitor  (source, capture)"},
       }) {
    SCOPED_TRACE(c.args.back());
    const vektest::Outcome o = vektest::Run(c.args, dir, alsa);
    EXPECT_EQ(o.code, 0) << o.err;
    const auto lines = Lines(o.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Sound server sinks and sources:");
    EXPECT_TRUE(Has(lines, c.sink)) << o.out;
    EXPECT_TRUE(Has(lines, c.source)) << o.out;
    const auto alsaHead = std::find(lines.begin(), lines.end(), "ALSA PCMs:");
    ASSERT_NE(alsaHead, lines.end()) << o.out;
    EXPECT_TRUE(std::find(alsaHead, lines.end(),
                          "  null  (playback, capture)") != lines.end() ||
                std::find(alsaHead, lines.end(),
                          "* null  (playback, capture)") != lines.end())
        << o.out;
  }
}

// A source named by --device is recorded from natively.
TEST_F(VekaudioPulse, ANamedSourceIsRecordedFromNatively) {
  const vektest::Outcome o = vektest::Run(
      {"record", "-v", "-D", "vnull.monitor", "-d", "0.2", Path("in.wav")}, dir,
      alsa);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find(": pulse: server "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(", source vnull.monitor, "), std::string::npos) << o.err;
}

// A name that is neither the server's nor ALSA's fails every command that
// takes one, naming it.
TEST_F(VekaudioPulse, AnUnknownDeviceIsAnErrorThatNamesIt) {
  const std::string file = Path("play.wav");
  vektest::WriteFile(file, vektest::WavFile(44100, 16, 2, Audio(4410, 5)));
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"devices", "-D", "nonexist"},
           std::vector<std::string>{"play", "-D", "nonexist", file},
           std::vector<std::string>{"record", "-D", "nonexist", "-d", "0.2",
                                    Path("in.wav")},
       }) {
    SCOPED_TRACE(args[0]);
    const vektest::Outcome o = vektest::Run(args, dir, alsa);
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_NE(o.err.find("unknown device 'nonexist'"), std::string::npos)
        << o.err;
  }
}

}  // namespace
