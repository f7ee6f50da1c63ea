// One-shot playback: the stream of the static Play releases itself however
// its playback ends, and nothing remains after a failed start.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

class OneShotTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    vt::VirtualDeviceConfig config;
    config.pacing = Pacing::Unpaced;
    vt::ConfigureVirtualDevice(config);
  }
  // Released: its worker has ended and its handles (the stop event among
  // them) are closed, which only the stream's destruction does.
  bool Released() {
    return Eventually([&] {
      return vt::LiveThreadCount() == baseThreads_ &&
             vt::LiveHandleCount() == baseHandles_ &&
             vt::VirtualOpenDeviceCount() == 0;
    });
  }
};

TEST_F(OneShotTest, PlaysTheFileToItsEndAndReleasesItself) {
  for (std::size_t size : {std::size_t{90000}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    vt::ResetVirtualDevice();
    const Bytes data = Pattern(size);
    EXPECT_EQ(VEKMMediaAudioStream::Play(dir.Wav("a.wav", data).c_str()), 0);
    EXPECT_TRUE(Released());
    EXPECT_EQ(Played(), data);
    EXPECT_TRUE(events.Errors().empty());
  }
}

TEST_F(OneShotTest, FailedStartsReturnTheCodeAndLeaveNothing) {
  EXPECT_EQ(VEKMMediaAudioStream::Play(dir.File("missing.wav").c_str()), 2);
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{2});
  EXPECT_EQ(vt::LiveHandleCount(), baseHandles_);

  vt::VirtualDeviceConfig config;
  config.refuseAllFormats = true;
  vt::ConfigureVirtualDevice(config);
  events.Clear();
  EXPECT_EQ(VEKMMediaAudioStream::Play(dir.Wav("a.wav", Pattern(100)).c_str()),
            9);
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{9});
  EXPECT_EQ(vt::LiveHandleCount(), baseHandles_);
}

// No end notification comes after a read failure, yet the stream goes.
TEST_F(OneShotTest, ReadFailureStillReleasesTheStream) {
  // The format record at the open is the first read, the first buffer the
  // second; the third fails.
  vt::InjectFault(vt::FileFault::MmioRead, 3);
  EXPECT_EQ(
      VEKMMediaAudioStream::Play(dir.Wav("a.wav", Pattern(200000)).c_str()), 0);
  EXPECT_TRUE(events.WaitFor([&] { return !events.errors.empty(); }));
  EXPECT_TRUE(Released());
  EXPECT_EQ(events.Errors(), std::vector<VEKAudioResult>{14});
}

TEST_F(OneShotTest, SeveralAtOnceAreIndependent) {
  const Bytes data = Pattern(50000);
  for (int i = 0; i < 4; ++i) {
    const std::string path = dir.Wav("a" + std::to_string(i) + ".wav", data);
    EXPECT_EQ(VEKMMediaAudioStream::Play(path.c_str()), 0);
  }
  EXPECT_TRUE(Released());
  EXPECT_EQ(Played().size(), 4 * data.size());
}

}  // namespace
}  // namespace enginetest
