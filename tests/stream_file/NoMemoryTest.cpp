// Memory exhaustion while a stream opens or creates a file. This executable
// replaces the global allocation functions with ones that fail on demand:
// the nth allocation of a given size from the moment of arming, or every
// allocation of the arming thread from its nth on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "VEKMMediaAudioStream.h"
#include "VEKMMediaAudioStreamImpl.h"
#include "VEKMMediaWavFile.h"
#include "WavTestUtil.h"
#include "vekwin32/FaultInjection.h"

namespace {

std::atomic<std::size_t> failSize{0};
std::atomic<int> failCountdown{0};

thread_local long failFrom = 0;  // 0: off
thread_local bool failedFrom = false;

bool ShouldFail(std::size_t n) {
  if (failFrom > 0 && --failFrom == 0) {
    failFrom = 1;  // and every one after it
    failedFrom = true;
    return true;
  }
  if (n != failSize.load(std::memory_order_relaxed)) return false;
  if (failCountdown.fetch_sub(1) != 1) return false;
  failSize = 0;
  return true;
}
void Arm(std::size_t size, int nth) {
  failCountdown = nth;
  failSize = size;
}
void* Allocate(std::size_t n) { return std::malloc(n ? n : 1); }

}  // namespace

// The replacements allocate with malloc and release with free throughout.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  void* p = ShouldFail(n) ? nullptr : Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return ShouldFail(n) ? nullptr : Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace wavtest;

namespace {

int handlerCalls = 0;
void CountingHandler(VEKAudioResult, void*) { ++handlerCalls; }

class NoMemory : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    handlerCalls = 0;
    VEKMMediaAudioStream::SetErrorHandler(CountingHandler, nullptr);
    // The handle table grows in steps whose sizes can match an armed size
    // (16 slots are 384 bytes, the size of the header array); grown once
    // here, it allocates nothing during the cases.
    std::vector<HANDLE> events;
    for (int i = 0; i < 100; ++i)
      events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    for (HANDLE e : events) CloseHandle(e);
    wav_ = Path("in.wav");
    WriteFile(wav_,
              Riff().Pcm16(2, 44100).Chunk("data", Pattern(4000)).Image());
    handlesBefore_ = vekwin32::testing::LiveHandleCount();
  }
  void TearDown() override {
    failSize = 0;
    VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
    EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore_);
    TempDirTest::TearDown();
  }
  // The stream holds no file, and the file it tried (when it got as far as
  // making one) is free again and a complete WAV file.
  void ExpectNoFile(VEKMMediaAudioStream& s, const std::string& path) {
    EXPECT_EQ(s.GetLength(nullptr, nullptr), 11);
    EXPECT_EQ(s.GetSampleRate(), 0u);
    if (!std::filesystem::exists(path)) return;
    VEKMMediaWavFile probe;
    EXPECT_EQ(probe.Open(path.c_str()), 0);
  }
  std::string wav_;
  unsigned handlesBefore_ = 0;
};

TEST_F(NoMemory, OpenAndCreateGive23WithoutTheHandler) {
  struct Case {
    const char* what;
    std::size_t size;
    int nth;
  };
  const Case cases[] = {
      {"file object", sizeof(VEKMMediaWavFile), 1},
      {"header array", 8 * sizeof(WAVEHDR), 1},
      {"first buffer", 32768, 1},
      {"last buffer", 32768, 8},
  };
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.what << (create ? " create" : " open"));
      VEKMMediaAudioStream s;
      const std::string path = create ? Path("out.wav") : wav_;
      Arm(c.size, c.nth);
      const VEKAudioResult r =
          create ? s.Create(path.c_str(), 8000, 16, 1) : s.Open(path.c_str());
      const bool fired = failSize.load() == 0;
      failSize = 0;
      ASSERT_TRUE(fired) << "the armed allocation never happened";
      EXPECT_EQ(r, 23);
      EXPECT_EQ(handlerCalls, 0);
      ExpectNoFile(s, path);
      // The same stream works once memory is back.
      EXPECT_EQ(s.Open(wav_.c_str()), 0);
      EXPECT_EQ(s.GetFrameLength(), 1000u);
    }
  }
}

// The probe reads the header only: an allocation of a ring buffer's size
// armed to fail is still armed after it, and Open is what takes it. A lack
// of memory for the file object gives Open's 23, unreported, as Open does.
TEST_F(NoMemory, ProbeAllocatesNoRingAndGivesOpensCodeWithoutMemory) {
  Arm(32768, 1);
  const VEKMMediaAudioStream::FileProbe probe =
      VEKMMediaAudioStream::ProbeFile(wav_.c_str());
  EXPECT_EQ(failSize.load(), 32768u) << "the probe allocated a ring buffer";
  EXPECT_EQ(probe.result, 0);
  EXPECT_EQ(probe.frameLength, 1000u);
  EXPECT_EQ(probe.sampleRate, 44100u);
  EXPECT_EQ(probe.numberOfChannels, 2u);
  EXPECT_EQ(probe.bitsPerSample, 16u);
  {
    VEKMMediaAudioStream s;
    EXPECT_EQ(s.Open(wav_.c_str()), 23);
    EXPECT_EQ(failSize.load(), 0u) << "Open's ring is what the arm catches";
  }
  failSize = 0;
  Arm(sizeof(VEKMMediaWavFile), 1);
  EXPECT_EQ(VEKMMediaAudioStream::ProbeFile(wav_.c_str()).result, 23);
  failSize = 0;
  EXPECT_EQ(handlerCalls, 0);
}

TEST_F(NoMemory, ExhaustedAnywhereInOpenOrCreateIsAFailureNeverAnException) {
  // Every allocation of the call fails in turn, with all after it: the
  // platform's ones (paths, handles, kernel objects) as well as the stream's.
  for (bool create : {false, true}) {
    const std::string path = create ? Path("out.wav") : wav_;
    const VEKString name(path.c_str());  // made before the arming
    const VEKAudioResult fileFailure =
        create ? VEKAudioFileCreateFailure : VEKAudioFileOpenFailure;
    bool succeeded = false;
    for (long n = 1; n <= 400 && !succeeded; ++n) {
      SCOPED_TRACE(testing::Message()
                   << (create ? "create" : "open") << ", n = " << n);
      VEKMMediaAudioStream s;
      handlerCalls = 0;
      failedFrom = false;
      failFrom = n;
      VEKAudioResult r = VEKAudioOK;
      bool escaped = false;
      try {
        r = create ? s.Create(name, 8000, 16, 1) : s.Open(name);
      } catch (const std::bad_alloc&) {
        escaped = true;
      }
      failFrom = 0;
      ASSERT_FALSE(escaped) << "std::bad_alloc crossed the stream's call";
      succeeded = !failedFrom;
      if (r == VEKAudioOK) continue;
      // The file layer cannot say why its open failed; the stream's own
      // allocations and the stop event give 23 without the handler.
      if (r == VEKAudioNoMoreMemory) {
        EXPECT_EQ(handlerCalls, 0);
      } else {
        EXPECT_EQ(r, fileFailure);
      }
      ExpectNoFile(s, path);
      EXPECT_EQ(vekwin32::testing::LiveHandleCount(), handlesBefore_);
    }
    EXPECT_TRUE(succeeded) << "still failing after 400 allocations";
  }
}

TEST_F(NoMemory, StreamWithoutImplementationAnswersOne) {
  Arm(sizeof(VEKMMediaAudioStreamImpl), 1);
  VEKMMediaAudioStream s;
  failSize = 0;
  EXPECT_EQ(s.Open(wav_.c_str()), 1);
  EXPECT_EQ(s.IsPlaying(), 1);
  EXPECT_EQ(handlerCalls, 0);
}

}  // namespace
