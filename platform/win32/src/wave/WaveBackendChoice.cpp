// Which backend an open uses: a test's selection, VEK_WAVE_BACKEND, or the
// automatic choice.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "WaveBackend.h"
#include "vekwin32/VirtualAudio.h"

namespace vekwin32::wave {
namespace {

std::atomic<Backend*> gSelected{nullptr};

// WAVE_MAPPER's own choice, made at each open: a named PCM means ALSA;
// otherwise the sound server natively when one answers (one connection
// attempt when none does), else ALSA's default. A named server sink or
// source is the server's or nothing.
class Automatic final : public Backend {
 public:
  const char* name() const override { return "auto"; }
  MMRESULT queryFormat(Direction dir, const WAVEFORMATEX& format) override {
    if (!PcmNamed()) {
      const MMRESULT r = PulseBackend()->queryFormat(dir, format);
      if (r != MMSYSERR_NODRIVER || !ServerDeviceName().empty()) return r;
    }
    return AlsaBackend()->queryFormat(dir, format);
  }
  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    if (!PcmNamed()) {
      const MMRESULT r = PulseBackend()->open(dir, format, stream);
      if (r != MMSYSERR_NODRIVER || !ServerDeviceName().empty()) return r;
    }
    return AlsaBackend()->open(dir, format, stream);
  }
};

Backend* ByName(const char* name) {
  static Automatic automatic;
  if (!name) return nullptr;
  if (std::strcmp(name, "auto") == 0) return &automatic;
  if (std::strcmp(name, "alsa") == 0) return AlsaBackend();
  if (std::strcmp(name, "pulse") == 0) return PulseBackend();
  if (std::strcmp(name, "virtual") == 0) return VirtualBackend();
  return nullptr;
}

}  // namespace

Backend& CurrentBackend() {
  Backend* b = gSelected.load();
  if (!b) {
    Backend* fromEnv = ByName(std::getenv("VEK_WAVE_BACKEND"));
    Backend* expected = nullptr;
    gSelected.compare_exchange_strong(expected,
                                      fromEnv ? fromEnv : ByName("auto"));
    b = gSelected.load();
  }
  return *b;
}

}  // namespace vekwin32::wave

namespace vekwin32::testing {
void SelectWaveBackend(const char* name) {
  if (auto* b = wave::ByName(name)) wave::gSelected.store(b);
}
}  // namespace vekwin32::testing
