// The waveform front against the virtual device: misuse, header life cycle,
// callback order, reset, position, scripted device failures.
#include <cstring>
#include <numeric>

#include "WaveTestSupport.h"

using namespace wavetest;
using vekwin32::testing::VirtualDeviceConfig;
using Pacing = VirtualDeviceConfig::Pacing;

namespace {

// Drives the waveform output calls, and a few input ones, against the virtual device that the base
// fixture selects. The usual path is to configure a pacing or a scripted failure, open with a
// Recorder as callback, prepare headers, write them, wait for WOM_DONE, and then check flags,
// position and played bytes. The callback thread and the test share the Recorder and the headers
// through raw pointers, so these must outlive the open device. Headers have to come back before
// they can be unprepared, and the device must be closed before the test ends, because the base
// teardown expects no open device.
class WaveOutTest : public VirtualDeviceTest {
 protected:
  // The device gets only the address of `rec`, so `rec` must live until the close. The default
  // format has 4-byte frames. The check is an EXPECT because an ASSERT cannot be used in a
  // function that returns a value; after a failed open the caller goes on with whatever `h` holds.
  HWAVEOUT Open(Recorder& rec, const WAVEFORMATEX& f = Pcm(8000, 16, 2)) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, rec.Proc(), rec.Instance(),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return h;
  }
  // Wipes the whole header first, old flags included, so it must not be used on a header that is
  // still queued. A failed ASSERT leaves only this helper, not the calling test.
  static void Prepare(HWAVEOUT h, WAVEHDR& hdr, char* data, DWORD len) {
    hdr = WAVEHDR{};
    hdr.lpData = data;
    hdr.dwBufferLength = len;
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  }
};

TEST_F(WaveOutTest, FormatChecksAndQueryOpenNothing) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    // The same result is expected from an output query, an input query and a real output open.
    MMRESULT expected;
  };
  std::vector<Case> cases = {
      {"8-bit mono", Pcm(8000, 8, 1), MMSYSERR_NOERROR},
      {"16-bit stereo", Pcm(44100, 16, 2), MMSYSERR_NOERROR},
      {"24-bit packed", Pcm(48000, 24, 2), MMSYSERR_NOERROR},
      {"32-bit", Pcm(96000, 32, 1), MMSYSERR_NOERROR},
  };
  // Starts from a valid format (block align 4, 176400 bytes per second) and lets `mutate` spoil
  // it, so that a refusal can be traced to that one change.
  auto bad = [&](const char* what, auto mutate) {
    WAVEFORMATEX f = Pcm(44100, 16, 2);
    mutate(f);
    cases.push_back({what, f, WAVERR_BADFORMAT});
  };
  bad("not PCM", [](WAVEFORMATEX& f) { f.wFormatTag = 3; });
  bad("12 bits", [](WAVEFORMATEX& f) {
    f.wBitsPerSample = 12;
    // The derived fields are kept in step with the odd size, 2 channels * 12 bits / 8 = 3 bytes,
    // so the sample size alone is the reason for the refusal.
    f.nBlockAlign = 3;
    f.nAvgBytesPerSec = 44100 * 3;
  });
  bad("no channels", [](WAVEFORMATEX& f) {
    f.nChannels = 0;
    f.nBlockAlign = 0;
    f.nAvgBytesPerSec = 0;
  });
  // Two channels of 2 bytes need a block align of 4, so 2 contradicts the other fields.
  bad("block align", [](WAVEFORMATEX& f) { f.nBlockAlign = 2; });
  bad("bytes per second", [](WAVEFORMATEX& f) { f.nAvgBytesPerSec += 1; });
  bad("rate 0", [](WAVEFORMATEX& f) {
    // The byte rate goes to 0 as well, otherwise the mismatch between the two could hide a missing
    // check of the rate itself.
    f.nSamplesPerSec = 0;
    f.nAvgBytesPerSec = 0;
  });
  for (const Case& c : cases) {
    EXPECT_EQ(
        waveOutOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY),
        c.expected)
        << c.what;
    EXPECT_EQ(
        waveInOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY),
        c.expected)
        << c.what;
    // A real open must agree with the query. On refusal the handle variable has to stay null,
    // which the else branch checks.
    HWAVEOUT h = nullptr;
    const MMRESULT opened =
        waveOutOpen(&h, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL);
    EXPECT_EQ(opened, c.expected) << c.what;
    if (opened == MMSYSERR_NOERROR)
      EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    else
      EXPECT_EQ(h, nullptr) << c.what;
  }
  // Queries must not leave a device behind, and the real opens above were closed in the loop.
  EXPECT_EQ(vekwin32::testing::VirtualOpenDeviceCount(), 0u);

  // 32-bit IEEE float plays; it is not captured, and no other float size
  // is taken.
  WAVEFORMATEX f32 = Pcm(44100, 32, 2);
  f32.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f32, 0, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NOERROR);
  HWAVEOUT floatOut = nullptr;
  ASSERT_EQ(waveOutOpen(&floatOut, WAVE_MAPPER, &f32, 0, 0, CALLBACK_NULL),
            MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(floatOut), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f32, 0, 0, WAVE_FORMAT_QUERY),
            WAVERR_BADFORMAT);
  WAVEFORMATEX f64 = Pcm(44100, 32, 2);
  f64.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f64.wBitsPerSample = 64;
  // 2 channels * 8 bytes = 16, so the format is consistent and only its 64-bit samples can be at
  // fault.
  f64.nBlockAlign = 16;
  f64.nAvgBytesPerSec = 44100 * 16;
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f64, 0, 0, WAVE_FORMAT_QUERY),
            WAVERR_BADFORMAT);

  const WAVEFORMATEX ok = Pcm(8000, 8, 1);
  HWAVEOUT h = nullptr;
  // From here the format is good and one argument at a time is wrong: the device id, the format
  // pointer, the handle pointer, the callback, the flags.
  EXPECT_EQ(waveOutOpen(&h, 1, &ok, 0, 0, 0), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, nullptr, 0, 0, 0),
            MMSYSERR_INVALPARAM);
  // A null handle pointer is accepted only together with WAVE_FORMAT_QUERY, as in the queries
  // above.
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &ok, 0, 0, 0),
            MMSYSERR_INVALPARAM);
  // CALLBACK_FUNCTION promises a callback, but the callback argument is 0.
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &ok, 0, 0, CALLBACK_FUNCTION),
            MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &ok, 0, 0, 0x80000000u),
            MMSYSERR_INVALFLAG);
}

TEST_F(WaveOutTest, FormatIsCopiedAtOpen) {
  Configure(Pacing::Unpaced);
  Recorder rec;
  WAVEFORMATEX f = Pcm(8000, 16, 1);
  HWAVEOUT h = Open(rec, f);
  f = Pcm(8000, 8, 2);  // the caller reuses its block: must not matter
  std::vector<char> data(6, 'x');
  WAVEHDR hdr;
  Prepare(h, hdr, data.data(), 6);
  ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  // Waiting for the buffer to come back first makes sure that all 6 bytes have played before the
  // position is read.
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, 1));
  EXPECT_EQ(BytesPosition(h), 6u);
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.sample, 3u) << "2-byte frames of the format given at open";
  ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, MisuseIsAnsweredNotCrashed) {
  Configure(Pacing::ManualClock);  // nothing plays unless the test says so
  Recorder rec;
  HWAVEOUT h = Open(rec);
  std::vector<char> data(400);
  WAVEHDR hdr;
  WAVEHDR unprepared{};
  unprepared.lpData = data.data();
  unprepared.dwBufferLength = 4;
  EXPECT_EQ(waveOutWrite(h, &unprepared, sizeof unprepared), WAVERR_UNPREPARED);
  // Unpreparing a header that was never prepared succeeds and does nothing, whereas writing it is
  // an error.
  EXPECT_EQ(waveOutUnprepareHeader(h, &unprepared, sizeof unprepared),
            MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutPrepareHeader(h, nullptr, sizeof(WAVEHDR)),
            MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(h, &unprepared, sizeof(WAVEHDR) - 1),
            MMSYSERR_INVALPARAM);

  Prepare(h, hdr, data.data(), 400);
  EXPECT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR)
      << "double prepare";
  EXPECT_EQ(hdr.dwFlags, WHDR_PREPARED);
  // The length may be changed after preparing, but not beyond the prepared 400 bytes. It is put
  // back before the write that must succeed.
  hdr.dwBufferLength = 401;
  EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_INVALPARAM)
      << "longer than prepared";
  hdr.dwBufferLength = 400;
  ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hdr.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_STILLPLAYING)
      << "queued twice";
  EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), WAVERR_STILLPLAYING);
  EXPECT_EQ(hdr.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);
  // A refused close must leave the device open and send no WOM_CLOSE; the calls below still use
  // the handle.
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(rec.Count(WOM_CLOSE), 0u);

  HWAVEIN asInput = reinterpret_cast<HWAVEIN>(h);
  EXPECT_EQ(waveInStart(asInput), MMSYSERR_INVALHANDLE)
      << "an output handle is no input handle";

  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  // Reset takes the header out of the queue and marks it done but keeps it prepared. The unprepare
  // that follows removes only WHDR_PREPARED.
  EXPECT_EQ(hdr.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hdr.dwFlags, WHDR_DONE);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  // Every call on the dead handle, and on values that were never handles.
  for (HWAVEOUT dead : {h, static_cast<HWAVEOUT>(nullptr),
                        reinterpret_cast<HWAVEOUT>(0x12345)}) {
    MMTIME t{};
    t.wType = TIME_BYTES;
    EXPECT_EQ(waveOutPrepareHeader(dead, &hdr, sizeof hdr),
              MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutUnprepareHeader(dead, &hdr, sizeof hdr),
              MMSYSERR_INVALHANDLE);
    // The header is unprepared by now too, so this also shows that the handle is checked before
    // the header.
    EXPECT_EQ(waveOutWrite(dead, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(dead), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(dead), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(dead), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutGetPosition(dead, &t, sizeof t), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(dead), MMSYSERR_INVALHANDLE);
  }
  // A later device does not answer to the stale value.
  HWAVEOUT next = Open(rec);
  EXPECT_NE(next, h);
  // Were the stale value to reach the new device, this reset would succeed.
  EXPECT_EQ(waveOutReset(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(next), MMSYSERR_NOERROR);
}

// One WOM_DONE per buffer, in write order, zero-length ones included, each
// flagged done before its callback; WOM_OPEN first, WOM_CLOSE last, all on
// one thread that is not the caller's. A trailing partial frame is not
// played but its buffer comes back.
TEST_F(WaveOutTest, BuffersComeBackInWriteOrder) {
  Configure(Pacing::Unpaced);
  Recorder rec;
  HWAVEOUT h = Open(rec, Pcm(8000, 16, 1));
  // Frames are 2 bytes, so the 7-byte buffer plays 3 frames, 6 bytes. The zero lengths sit in the
  // middle and at the end to show that they keep their place in the order.
  const std::vector<DWORD> lengths = {64, 0, 6, 7, 0, 32768, 2, 0};
  std::vector<std::vector<char>> data;
  // Sized once up front, because the device keeps the addresses of the headers and the callbacks
  // are compared against them.
  std::vector<WAVEHDR> hdrs(lengths.size());
  std::vector<char> expected;
  // The count runs on across the buffers, wrapping as a char, so swapped or repeated buffers show
  // up in the played bytes.
  char next = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // A zero-length buffer still gets one byte of storage, so that its data pointer is a real one.
    data.emplace_back(lengths[i] ? lengths[i] : 1);
    for (DWORD b = 0; b < lengths[i]; ++b) data[i][b] = next++;
    // Rounds down to whole frames: 7 / 2 * 2 = 6. The seventh byte uses up a counter value but is
    // not expected in the output.
    expected.insert(expected.end(), data[i].begin(),
                    data[i].begin() + lengths[i] / 2 * 2);
    Prepare(h, hdrs[i], data[i].data(), lengths[i]);
  }
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, hdrs.size()));
  for (auto& hdr : hdrs)
    ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  const auto msgs = rec.Messages();
  // Eight buffers plus WOM_OPEN and WOM_CLOSE make 10 messages. The log is read straight after the
  // close, so WOM_CLOSE must have been delivered by the time waveOutClose returns.
  ASSERT_EQ(msgs.size(), hdrs.size() + 2);
  EXPECT_EQ(msgs.front().msg, WOM_OPEN);
  EXPECT_EQ(msgs.back().msg, WOM_CLOSE);
  for (std::size_t i = 0; i < hdrs.size(); ++i) {
    EXPECT_EQ(msgs[i + 1].msg, WOM_DONE);
    EXPECT_EQ(msgs[i + 1].header, &hdrs[i])
        << "buffer " << i << " out of order";
    // Uses the flags copied inside the callback; the header itself has been unprepared since and
    // would not show the state at that moment.
    EXPECT_EQ(msgs[i + 1].flagsSeen & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  }
  for (const auto& m : msgs) {
    EXPECT_NE(m.thread, std::this_thread::get_id());
    EXPECT_EQ(m.thread, msgs.front().thread);
  }
  EXPECT_EQ(vekwin32::testing::VirtualPlayedBytes(), expected);
}

// A buffer is done when the device has played it, not when it was taken;
// the position counts played bytes from open and from each reset.
TEST_F(WaveOutTest, DoneFollowsThePlayPosition) {
  Configure(Pacing::ManualClock);
  Recorder rec;
  // One frame is one byte in this format, so clock steps and byte positions can be compared
  // directly.
  HWAVEOUT h = Open(rec, Pcm(8000, 8, 1));
  std::vector<char> a(100, 'a'), b(100, 'b'), none(1);
  WAVEHDR ha, hb, hz;
  Prepare(h, ha, a.data(), 100);
  Prepare(h, hb, b.data(), 100);
  Prepare(h, hz, none.data(), 0);
  for (WAVEHDR* x : {&ha, &hb, &hz})
    ASSERT_EQ(waveOutWrite(h, x, sizeof *x), MMSYSERR_NOERROR);
  EXPECT_EQ(BytesPosition(h), 0u);

  vekwin32::testing::AdvanceVirtualClock(60);
  // Polled, so the test does not depend on the position having caught up when the clock call
  // returns.
  ASSERT_TRUE(Eventually([&] { return BytesPosition(h) == 60; }));
  EXPECT_EQ(rec.Count(WOM_DONE), 0u);
  // 60 + 40 = 100, exactly the end of the first buffer.
  vekwin32::testing::AdvanceVirtualClock(40);
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, 1));
  EXPECT_EQ(ha.dwFlags & WHDR_DONE, WHDR_DONE);
  EXPECT_EQ(hb.dwFlags & WHDR_DONE, 0u);
  // The zero-length buffer comes back only once everything before it played.
  vekwin32::testing::AdvanceVirtualClock(99);
  ASSERT_TRUE(Eventually([&] { return BytesPosition(h) == 199; }));
  EXPECT_EQ(rec.Count(WOM_DONE), 1u);
  vekwin32::testing::AdvanceVirtualClock(1000);  // more time than data
  ASSERT_TRUE(rec.WaitFor(WOM_DONE, 3));
  EXPECT_EQ(BytesPosition(h), 200u) << "played bytes, not device time";

  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(BytesPosition(h), 0u);
  // Written again without a new prepare, since coming back does not remove WHDR_PREPARED.
  ASSERT_EQ(waveOutWrite(h, &ha, sizeof ha), MMSYSERR_NOERROR);
  vekwin32::testing::AdvanceVirtualClock(30);
  ASSERT_TRUE(Eventually([&] { return BytesPosition(h) == 30; }));
  // Drops the remaining 70 bytes of the buffer, which is why the expected output ends with only 30
  // of them. The record of played bytes itself runs on across resets: 100 + 100 + 30.
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  for (WAVEHDR* x : {&ha, &hb, &hz})
    ASSERT_EQ(waveOutUnprepareHeader(h, x, sizeof *x), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

  std::vector<char> expected(100, 'a');
  expected.insert(expected.end(), 100, 'b');
  expected.insert(expected.end(), 30, 'a');
  EXPECT_EQ(vekwin32::testing::VirtualPlayedBytes(), expected);
}

// Reset from another thread while buffers wait: on return every buffer is
// flagged done and its WOM_DONE has been delivered.
TEST_F(WaveOutTest, ResetIsSynchronous) {
  Configure(Pacing::ManualClock);
  Recorder rec;
  HWAVEOUT h = Open(rec);
  std::vector<char> data(8 * 4096);
  std::vector<WAVEHDR> hdrs(8);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 8; ++i) {
      // Preparing again clears WHDR_DONE, so a flag left from the previous round cannot satisfy
      // the check below.
      Prepare(h, hdrs[i], data.data() + i * 4096, 4096);
      ASSERT_EQ(waveOutWrite(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // 4096 bytes are 1024 frames of 4 bytes, so 1500 frames finish the first buffer and stop 476
    // frames into the second. Reset thus meets a half-played buffer and six untouched ones.
    vekwin32::testing::AdvanceVirtualClock(
        1500);  // first buffer of 1024 frames done
    std::thread resetter([&] { EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR); });
    resetter.join();
    // Counted at once rather than waited for, because the messages must already be there. The
    // recorder adds up over the rounds: 8, 16, 24.
    EXPECT_EQ(rec.Count(WOM_DONE), 8u * (round + 1));
    for (auto& hdr : hdrs) {
      EXPECT_EQ(hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
      ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(BytesPosition(h), 0u);
  }
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Messages().back().msg, WOM_CLOSE);
}

// Real-time pacing: the position grows with the clock, never backwards, and
// the buffers take about as long as their audio.
TEST_F(WaveOutTest, RealTimePositionIsMonotonic) {
  Configure(Pacing::RealTime);
  Recorder rec;
  HWAVEOUT h = Open(rec, Pcm(8000, 8, 1));
  std::vector<char> data(1600);  // 0.2 s
  WAVEHDR a, b;
  Prepare(h, a, data.data(), 800);
  Prepare(h, b, data.data() + 800, 800);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waveOutWrite(h, &a, sizeof a), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(h, &b, sizeof b), MMSYSERR_NOERROR);
  DWORD last = 0;
  // The 10 s limit keeps a stuck device from hanging the test; the count after the loop then
  // reports the failure.
  while (rec.Count(WOM_DONE) < 2 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    const DWORD now = BytesPosition(h);
    ASSERT_GE(now, last);
    ASSERT_LE(now, 1600u);
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(rec.Count(WOM_DONE), 2u);
  // The audio lasts 200 ms; 10 ms are allowed for timing slack. There is no tight upper bound, so
  // a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(190));
  EXPECT_EQ(BytesPosition(h), 1600u);
  for (WAVEHDR* x : {&a, &b})
    ASSERT_EQ(waveOutUnprepareHeader(h, x, sizeof *x), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, ScriptedOpenFailuresAndRefusedFormats) {
  VirtualDeviceConfig c;
  // The 8-bit format is well formed, yet a device that declines it gives the same WAVERR_BADFORMAT
  // as a malformed one.
  c.acceptFormat = [](const WAVEFORMATEX& f) { return f.wBitsPerSample == 16; };
  vekwin32::testing::ConfigureVirtualDevice(c);
  const WAVEFORMATEX f8 = Pcm(8000, 8, 1), f16 = Pcm(8000, 16, 1);
  HWAVEOUT h = nullptr;
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f8, 0, 0, WAVE_FORMAT_QUERY),
            WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f8, 0, 0, 0), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f16, 0, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NOERROR);

  // Clears the previous script, so the 16-bit format accepted just above is now refused by this
  // setting alone.
  c = {};
  c.refuseAllFormats = true;
  vekwin32::testing::ConfigureVirtualDevice(c);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f16, 0, 0, WAVE_FORMAT_QUERY),
            WAVERR_BADFORMAT);
  EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f16, 0, 0, WAVE_FORMAT_QUERY),
            WAVERR_BADFORMAT);

  c = {};
  c.failOpen = true;
  vekwin32::testing::ConfigureVirtualDevice(c);
  // A query does not open the device, so a scripted open failure leaves it successful.
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f16, 0, 0, WAVE_FORMAT_QUERY),
            MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f16, 0, 0, 0), MMSYSERR_ALLOCATED);
  HWAVEIN hi = nullptr;
  EXPECT_EQ(waveInOpen(&hi, WAVE_MAPPER, &f16, 0, 0, 0), MMSYSERR_ALLOCATED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(hi, nullptr);
}

// A device that fails or vanishes mid-stream hands every buffer back, and
// later ones at once, so no writer waits forever; the position stands.
TEST_F(WaveOutTest, DeviceFailureMidStreamReturnsEveryBuffer) {
  for (bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "vanish" : "fail");
    // SetUp runs once per test, so the second pass needs its own reset; it expects to see only its
    // own 1500 played bytes.
    vekwin32::testing::ResetVirtualDevice();
    VirtualDeviceConfig c;
    c.pacing = Pacing::Unpaced;
    // The buffers hold 1000 bytes each, so the failure falls halfway through the second one, after
    // one complete buffer and with two not yet started.
    c.failAfterBytes = 1500;
    c.vanish = vanish;
    vekwin32::testing::ConfigureVirtualDevice(c);
    Recorder rec;
    HWAVEOUT h = Open(rec, Pcm(8000, 8, 1));
    std::vector<char> data(4000);
    std::iota(data.begin(), data.end(), 0);
    std::vector<WAVEHDR> hdrs(4);
    for (int i = 0; i < 4; ++i) {
      Prepare(h, hdrs[i], data.data() + i * 1000, 1000);
      ASSERT_EQ(waveOutWrite(h, &hdrs[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(rec.WaitFor(WOM_DONE, 4));
    EXPECT_EQ(BytesPosition(h), 1500u);
    // Writing to the failed device still reports success; the buffer comes back unplayed, as the
    // unchanged position shows.
    ASSERT_EQ(waveOutWrite(h, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(rec.WaitFor(WOM_DONE, 5));
    EXPECT_EQ(BytesPosition(h), 1500u);
    const auto played = vekwin32::testing::VirtualPlayedBytes();
    EXPECT_EQ(played, std::vector<char>(data.begin(), data.begin() + 1500));
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    for (auto& hdr : hdrs)
      ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
}

// Many devices opened and closed from several threads at once, with the
// close racing writes: nothing leaks and no handle survives its close.
TEST_F(WaveOutTest, ConcurrentOpenWriteClose) {
  Configure(Pacing::Unpaced);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes and closes only its own device, so what overlaps is work on different
    // devices. A failed ASSERT ends just this thread's function, and the others run on.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        Recorder rec;
        HWAVEOUT h = Open(rec);
        std::vector<char> data(4096);
        WAVEHDR hdr;
        Prepare(h, hdr, data.data(), 4096);
        ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_TRUE(rec.WaitFor(WOM_DONE, 1));
        ASSERT_EQ(waveOutUnprepareHeader(h, &hdr, sizeof hdr),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        // Other threads may be opening devices right now, so this also checks that the value just
        // closed has not been given to one of them.
        ASSERT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
      }
    });
  }
  // Joined before the test ends, as the teardown then counts the open devices.
  for (auto& t : threads) t.join();
}

}  // namespace
