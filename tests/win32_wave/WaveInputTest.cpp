// waveIn* against the virtual device: buffers filled in order from the
// device's signal, reset and stop hand back what was recorded, data is
// dropped while no buffer waits, scripted failures return every buffer.
#include "WaveTestSupport.h"

using namespace wavetest;
using vekwin32::testing::VirtualDeviceConfig;
using Pacing = VirtualDeviceConfig::Pacing;

namespace {

// Drives recording handles from open to close, mostly on a virtual clock that moves in frames, so
// the captured amount is an exact number instead of a matter of timing. A test opens a handle
// whose callback writes into a Recorder, queues buffers with AddBuffers, starts capture and
// advances the clock. Capture does not finish inside the advance call, so the tests wait for
// messages or byte counters before checking headers. The Recorder, headers and data live in the
// test body and are used by the device until CloseAll, which therefore comes last; the fixture
// then checks that no device stayed open.
class WaveInTest : public VirtualDeviceTest {
 protected:
  // Uses EXPECT because an ASSERT cannot return from a function with a result; after a failed open
  // the caller carries on with whatever handle came back.
  HWAVEIN Open(Recorder& rec, const WAVEFORMATEX& f) {
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, rec.Proc(), rec.Instance(),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return h;
  }
  // Prepares and queues one buffer per length.
  void AddBuffers(HWAVEIN h, std::vector<WAVEHDR>& hdrs,
                  std::vector<std::vector<char>>& data,
                  const std::vector<DWORD>& lengths) {
    // The headers get their final count before the first is queued, since the device keeps their
    // addresses and a growing vector would move them.
    hdrs.assign(lengths.size(), WAVEHDR{});
    data.clear();
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      // The extra byte is a guard beyond dwBufferLength, and the 0x7f fill shows where writing
      // stopped. Growth of the outer vector moves the inner ones without moving their storage, so
      // earlier lpData pointers stay valid.
      data.emplace_back(lengths[i] + 1, '\x7f');
      hdrs[i].lpData = data[i].data();
      hdrs[i].dwBufferLength = lengths[i];
      ASSERT_EQ(waveInPrepareHeader(h, &hdrs[i], sizeof(WAVEHDR)),
                MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(h, &hdrs[i], sizeof(WAVEHDR)),
                MMSYSERR_NOERROR);
    }
  }
  static void CloseAll(HWAVEIN h, std::vector<WAVEHDR>& hdrs) {
    // Reset must come first: unprepare and close answer WAVERR_STILLPLAYING while a buffer is
    // queued.
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (auto& hdr : hdrs)
      ASSERT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  }
};

// Frame k of the default signal holds k's little-endian bytes.
std::uint32_t FrameAt(const char* p) {
  std::uint32_t v = 0;
  // The cast to unsigned char stops bytes of 0x80 and above from sign-extending over the higher
  // ones. Bytes 2C 01 00 00 give 0x12C, frame 300.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

TEST_F(WaveInTest, FillsInOrderAndResetReturnsThePartialBuffer) {
  Configure(Pacing::ManualClock);
  Recorder rec;
  HWAVEIN h = Open(rec, Pcm(8000, 16, 2));
  std::vector<WAVEHDR> hdrs;
  std::vector<std::vector<char>> data;
  AddBuffers(h, hdrs, data, {400, 400, 400, 400});
  vekwin32::testing::AdvanceVirtualClock(500);
  EXPECT_EQ(vekwin32::testing::VirtualCapturedBytes(), 0u)
      << "nothing before waveInStart";
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR) << "second start is a no-op";
  vekwin32::testing::AdvanceVirtualClock(250);  // 2.5 buffers of 100 frames
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 2));
  // The half-filled third buffer sends no message, so the byte counter is the only sign that all
  // 250 frames of 4 bytes have arrived. A reset before that could return fewer than 200 bytes in
  // it.
  ASSERT_TRUE(Eventually(
      [] { return vekwin32::testing::VirtualCapturedBytes() == 1000; }));
  EXPECT_EQ(BytesPosition(h), 1000u);

  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Count(WIM_DATA), 4u)
      << "reset returns every buffer before it returns";
  const std::vector<DWORD> recorded = {400, 400, 200, 0};
  for (std::size_t i = 0; i < hdrs.size(); ++i) {
    EXPECT_EQ(hdrs[i].dwBytesRecorded, recorded[i]) << i;
    EXPECT_EQ(hdrs[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  }
  // The frames follow each other across buffers, none lost or repeated, and
  // nothing is written past the recorded bytes.
  std::uint32_t frame = 0;
  for (std::size_t i = 0; i < hdrs.size(); ++i) {
    for (DWORD b = 0; b < hdrs[i].dwBytesRecorded; b += 4)
      ASSERT_EQ(FrameAt(&data[i][b]), frame++);
    // In a full buffer this is the guard byte at index 400; in the partial one it is index 200,
    // and in the empty one index 0.
    EXPECT_EQ(data[i][hdrs[i].dwBytesRecorded], '\x7f');
  }
  EXPECT_EQ(frame, 250u);
  EXPECT_EQ(BytesPosition(h), 0u);
  const auto msgs = rec.Messages();
  ASSERT_EQ(msgs.front().msg, WIM_OPEN);
  // Message 0 is WIM_OPEN, so buffer i belongs to message i + 1.
  for (std::size_t i = 0; i < hdrs.size(); ++i)
    EXPECT_EQ(msgs[i + 1].header, &hdrs[i]);
  CloseAll(h, hdrs);
  EXPECT_EQ(rec.Messages().back().msg, WIM_CLOSE);
}

TEST_F(WaveInTest, DropsDataWhileNoBufferIsQueued) {
  Configure(Pacing::ManualClock);
  Recorder rec;
  HWAVEIN h = Open(rec, Pcm(8000, 16, 2));
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  vekwin32::testing::AdvanceVirtualClock(100);
  // The buffer may be queued only after all 100 frames are dropped, or it would take some of them
  // and not begin at frame 100.
  ASSERT_TRUE(Eventually(
      [] { return vekwin32::testing::VirtualDroppedBytes() == 400; }));
  std::vector<WAVEHDR> hdrs;
  std::vector<std::vector<char>> data;
  AddBuffers(h, hdrs, data, {40});
  vekwin32::testing::AdvanceVirtualClock(10);
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 1));
  EXPECT_EQ(hdrs[0].dwBytesRecorded, 40u);
  EXPECT_EQ(FrameAt(data[0].data()), 100u)
      << "capture went on while nothing was queued";
  // The position counts dropped data too: 400 bytes dropped plus 40 recorded.
  EXPECT_EQ(BytesPosition(h), 440u);
  CloseAll(h, hdrs);
}

TEST_F(WaveInTest, StopReturnsThePartialBufferAndKeepsThePosition) {
  Configure(Pacing::ManualClock);
  Recorder rec;
  HWAVEIN h = Open(rec, Pcm(8000, 8, 1));
  std::vector<WAVEHDR> hdrs;
  std::vector<std::vector<char>> data;
  AddBuffers(h, hdrs, data, {100, 100});
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  vekwin32::testing::AdvanceVirtualClock(30);
  ASSERT_TRUE(Eventually(
      [] { return vekwin32::testing::VirtualCapturedBytes() == 30; }));
  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  EXPECT_EQ(rec.Count(WIM_DATA), 1u);
  EXPECT_EQ(hdrs[0].dwBytesRecorded, 30u);
  // Stop gives back only the buffer being filled; the next one stays queued and is used after the
  // restart.
  EXPECT_EQ(hdrs[1].dwFlags & WHDR_INQUEUE, WHDR_INQUEUE);
  EXPECT_EQ(BytesPosition(h), 30u);
  vekwin32::testing::AdvanceVirtualClock(30);  // stopped: nothing captured
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  vekwin32::testing::AdvanceVirtualClock(100);
  // The count is cumulative: one message from the stop and one from the second buffer.
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 2));
  EXPECT_EQ(hdrs[1].dwBytesRecorded, 100u);
  // 30 bytes before the stop plus 100 after it. Had the 30 frames in between counted, this would
  // be 160.
  EXPECT_EQ(BytesPosition(h), 130u);
  CloseAll(h, hdrs);
}

TEST_F(WaveInTest, CaptureSignalSeesAbsoluteBytePositions) {
  VirtualDeviceConfig c;
  c.pacing = Pacing::Unpaced;
  c.captureSignal = [](std::uint64_t pos, char* out, std::size_t n) {
    // Each byte depends only on its absolute position, however the device splits its requests. As
    // 7 is odd, the pattern repeats only every 256 bytes, so smaller shifts show up.
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<char>((pos + i) * 7);
  };
  vekwin32::testing::ConfigureVirtualDevice(c);
  Recorder rec;
  HWAVEIN h = Open(rec, Pcm(44100, 24, 2));
  std::vector<WAVEHDR> hdrs;
  std::vector<std::vector<char>> data;
  AddBuffers(h, hdrs, data,
             {600, 606, 6});  // 606: one trailing byte beyond whole frames
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(rec.WaitFor(WIM_DATA, 3));
  std::uint64_t pos = 0;
  for (auto& hdr : hdrs) {
    // Recorded lengths are whole frames of 6 bytes (24 bits, two channels): 606 gives 101 frames.
    ASSERT_EQ(hdr.dwBytesRecorded, hdr.dwBufferLength / 6 * 6);
    // The position runs on across buffers, so the second starts at 600 and expects 4200 mod 256,
    // which is 104.
    for (DWORD b = 0; b < hdr.dwBytesRecorded; ++b, ++pos)
      ASSERT_EQ(hdr.lpData[b], static_cast<char>(pos * 7));
  }
  CloseAll(h, hdrs);
}

TEST_F(WaveInTest, MisuseAndDeadHandles) {
  Configure(Pacing::ManualClock);
  Recorder rec;
  HWAVEIN h = Open(rec, Pcm(8000, 8, 1));
  std::vector<char> buf(64);
  WAVEHDR hdr{};
  hdr.lpData = buf.data();
  hdr.dwBufferLength = 64;
  EXPECT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
  ASSERT_EQ(waveInPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  // Capture is never started here, so the buffer stays queued for the checks below.
  ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), WAVERR_STILLPLAYING);
  // A refused close leaves the handle open, which the successful reset below relies on.
  EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutReset(reinterpret_cast<HWAVEOUT>(h)), MMSYSERR_INVALHANDLE);
  ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(hdr.dwBytesRecorded, 0u);
  ASSERT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);

  MMTIME t{};
  EXPECT_EQ(waveInPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInUnprepareHeader(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStart(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStop(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInReset(h), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveInTest, ScriptedStartFailure) {
  VirtualDeviceConfig c;
  c.failInputStart = true;
  vekwin32::testing::ConfigureVirtualDevice(c);
  Recorder rec;
  HWAVEIN h = Open(rec, Pcm(8000, 8, 1));
  std::vector<WAVEHDR> hdrs;
  std::vector<std::vector<char>> data;
  AddBuffers(h, hdrs, data, {100});
  EXPECT_NE(waveInStart(h), MMSYSERR_NOERROR);
  CloseAll(h, hdrs);
  // Counted after the reset in CloseAll, so the buffer may come back from the failed start or from
  // the reset, but only once.
  EXPECT_EQ(rec.Count(WIM_DATA), 1u);
  EXPECT_EQ(hdrs[0].dwBytesRecorded, 0u);
}

TEST_F(WaveInTest, FailureMidStreamReturnsEveryBuffer) {
  for (bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "vanish" : "fail");
    // The fixture resets the device only around the whole test, so the second pass has to clear
    // the first one's state itself.
    vekwin32::testing::ResetVirtualDevice();
    VirtualDeviceConfig c;
    c.pacing = Pacing::ManualClock;
    // With one byte per frame, 150 bytes fill the first buffer, put 50 in the second and leave the
    // third empty, although the clock advances far enough for all 300.
    c.failAfterBytes = 150;
    c.vanish = vanish;
    vekwin32::testing::ConfigureVirtualDevice(c);
    Recorder rec;
    HWAVEIN h = Open(rec, Pcm(8000, 8, 1));
    std::vector<WAVEHDR> hdrs;
    std::vector<std::vector<char>> data;
    AddBuffers(h, hdrs, data, {100, 100, 100});
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    vekwin32::testing::AdvanceVirtualClock(1000);
    ASSERT_TRUE(rec.WaitFor(WIM_DATA, 3));
    EXPECT_EQ(hdrs[0].dwBytesRecorded, 100u);
    EXPECT_EQ(hdrs[1].dwBytesRecorded, 50u);
    EXPECT_EQ(hdrs[2].dwBytesRecorded, 0u);
    EXPECT_EQ(BytesPosition(h), 150u);
    // The header is still prepared from AddBuffers, so it can be queued again directly. The call
    // succeeds even after the failure, and the old count of 100 must become 0.
    ASSERT_EQ(waveInAddBuffer(h, &hdrs[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(rec.WaitFor(WIM_DATA, 4))
        << "a buffer added after the failure comes back at once";
    EXPECT_EQ(hdrs[0].dwBytesRecorded, 0u);
    CloseAll(h, hdrs);
  }
}

}  // namespace
