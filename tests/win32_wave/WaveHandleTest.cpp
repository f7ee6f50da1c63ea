// Wave devices share the process's handle table with the kernel objects:
// each side refuses the other's handles, and a device's value never comes
// back for a later one, also once closed slots are reused.
#include <set>
#include <type_traits>

#include "WaveTestSupport.h"
#include "vekwin32/FaultInjection.h"

using namespace wavetest;
using vekwin32::testing::LiveHandleCount;
using vekwin32::testing::VirtualDeviceConfig;

namespace {

class WaveHandleTest : public VirtualDeviceTest {
 protected:
  // An open device of either direction, with no callback.
  template <class Handle>
  static Handle OpenDevice() {
    Handle h = nullptr;
    const WAVEFORMATEX f = Pcm(8000, 16, 1);
    MMRESULT r;
    if constexpr (std::is_same_v<Handle, HWAVEOUT>)
      r = waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
    else
      r = waveInOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
    EXPECT_EQ(r, MMSYSERR_NOERROR);
    return h;
  }
};

TEST_F(WaveHandleTest, KernelCallsAndWaveCallsRefuseEachOthersHandles) {
  Configure(VirtualDeviceConfig::Pacing::ManualClock);
  const unsigned before = LiveHandleCount();
  HWAVEOUT out = OpenDevice<HWAVEOUT>();
  HWAVEIN in = OpenDevice<HWAVEIN>();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(LiveHandleCount(), before + 2) << "open devices are live handles";

  // A kernel call given a device fails and leaves the device open.
  for (HANDLE device : {static_cast<HANDLE>(out), static_cast<HANDLE>(in)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(device, 0), WAIT_FAILED);
  }
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInStart(in), MMSYSERR_NOERROR);

  // A wave call given a kernel object, or the other direction's device,
  // fails and leaves it working.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(waveOutClose(static_cast<HWAVEOUT>(event)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutReset(static_cast<HWAVEOUT>(event)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(static_cast<HWAVEIN>(event)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(reinterpret_cast<HWAVEIN>(out)), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(reinterpret_cast<HWAVEOUT>(in)), MMSYSERR_INVALHANDLE);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(event));

  EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(LiveHandleCount(), before);
}

// Far more devices than the table holds back before it reuses a slot: the
// values of closed ones stay dead while the slots serve new devices.
TEST_F(WaveHandleTest, ClosedValuesStayDeadOnceSlotsAreReused) {
  Configure(VirtualDeviceConfig::Pacing::Unpaced);
  std::set<HWAVEOUT> seen;
  std::vector<HWAVEOUT> closed;
  for (int i = 0; i < 300; ++i) {
    HWAVEOUT h = OpenDevice<HWAVEOUT>();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(seen.insert(h).second) << "value " << h << " came back";
    if (!closed.empty()) {
      ASSERT_EQ(waveOutReset(closed.front()), MMSYSERR_INVALHANDLE);
      ASSERT_EQ(waveOutReset(closed.back()), MMSYSERR_INVALHANDLE);
    }
    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    closed.push_back(h);
  }
  for (HWAVEOUT old : closed)
    EXPECT_EQ(waveOutClose(old), MMSYSERR_INVALHANDLE);
}

}  // namespace
