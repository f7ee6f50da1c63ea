// The host's choice of the PCM behind WAVE_MAPPER, and the list of PCMs it
// can choose from.
#include "vekwin32/WaveDevice.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AlsaLoader.h"
#include "WaveBackend.h"

namespace vekwin32 {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

struct Setting {
  std::mutex mu;
  std::string name;
};
Setting& TheSetting() {
  static Setting* setting =
      new Setting;  // outlives any device left open at exit
  return *setting;
}

// An empty name passes, since the loop never runs; SetWaveMapperDevice relies on that to clear the
// choice. Otherwise only printable ASCII without spaces, quotes, backslashes, braces, brackets,
// semicolons or '#' gets through.
bool WellFormed(const std::string& name) {
  if (name.size() > kMaxNameBytes) return false;
  for (const unsigned char c : name) {
    if (c <= ' ' || c >= 0x7F) return false;
    // strchr would also match the terminating NUL, but a zero byte has already been refused by the
    // range test above.
    if (std::strchr("'\"\\{}[];#", c)) return false;
  }
  return true;
}

// A hint's field, owned by the caller as a string; "" when absent.
std::string HintField(const void* hint, const char* id) {
  char* value = wave::Alsa().snd_device_name_get_hint(hint, id);
  std::string out = value ? value : "";
  // The hint string is malloc'ed by ALSA and belongs to the caller, so it is freed once copied;
  // free accepts the null of an absent field.
  std::free(value);
  return out;
}

}  // namespace

// A refused name leaves the earlier setting in place. An empty one hands the choice back to the
// environment, then to "default" (MappedPcmName).
bool SetWaveMapperDevice(const std::string& name) {
  if (!WellFormed(name)) return false;
  Setting& s = TheSetting();
  std::lock_guard lock(s.mu);
  s.name = name;
  return true;
}

std::string GetWaveMapperDevice() {
  Setting& s = TheSetting();
  std::lock_guard lock(s.mu);
  return s.name;
}

std::vector<WaveDeviceInfo> ListWaveDevices() {
  // Read once, so that every entry is compared with the same name even if the setting changes
  // meanwhile.
  const std::string mapped = wave::MappedPcmName();
  std::vector<WaveDeviceInfo> out;
  bool listed = false;
  void** hints = nullptr;
  if (wave::LoadAlsa() &&
      wave::Alsa().snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
    for (void** h = hints; *h; ++h) {
      WaveDeviceInfo info;
      info.name = HintField(*h, "NAME");
      if (info.name.empty()) continue;
      info.description = HintField(*h, "DESC");
      // ALSA's descriptions run over two lines (card, then device).
      for (char& c : info.description)
        if (c == '\n') c = ' ';
      const std::string io = HintField(*h, "IOID");  // absent: both ways
      info.playback = io.empty() || io == "Output";
      info.capture = io.empty() || io == "Input";
      info.isDefault = info.name == mapped;
      listed = listed || info.isDefault;
      out.push_back(std::move(info));
    }
    wave::Alsa().snd_device_name_free_hint(hints);
  }
  // The mapped PCM may be one ALSA gives no hint for, or ALSA may not load: it then goes first,
  // marked for both directions without being probed, so the list is never empty.
  if (!listed)
    out.insert(out.begin(), WaveDeviceInfo{mapped, "", true, true, true});
  return out;
}

}  // namespace vekwin32

namespace vekwin32::wave {

namespace {
const char* PcmFromEnvironment() {
  const char* name = std::getenv("VEK_ALSA_PCM");
  return name && *name ? name : nullptr;
}
}  // namespace

// The host's setting wins over VEK_ALSA_PCM, and that over "default". Takes the setting's mutex
// through GetWaveMapperDevice, so it must not be called with that held.
std::string MappedPcmName() {
  std::string name = GetWaveMapperDevice();
  if (!name.empty()) return name;
  const char* fromEnv = PcmFromEnvironment();
  return fromEnv ? fromEnv : "default";
}

// Tells an explicit choice from the fallback: true even when the name chosen is itself "default".
bool PcmNamed() {
  return PcmFromEnvironment() || !GetWaveMapperDevice().empty();
}

namespace {
struct Opened {
  std::mutex mu;
  std::string output, input;
};
Opened& TheOpened() {
  static Opened* opened = new Opened;  // outlives devices left open at exit
  return *opened;
}
}  // namespace

void NoteOpenedDevice(Direction dir, const WAVEFORMATEX& format,
                      const Stream& stream) {
  // Built before the lock is taken, giving for example "unknown device; opened at 44100 Hz,
  // 16-bit, 2 channels". Each open replaces the previous line for its direction.
  std::string line = stream.account.empty() ? "unknown device" : stream.account;
  line += "; opened at " + std::to_string(format.nSamplesPerSec) + " Hz, " +
          std::to_string(format.wBitsPerSample) + "-bit, " +
          std::to_string(format.nChannels) +
          (format.nChannels == 1 ? " channel" : " channels");
  Opened& o = TheOpened();
  std::lock_guard lock(o.mu);
  (dir == Direction::Output ? o.output : o.input) = std::move(line);
}

}  // namespace vekwin32::wave

namespace vekwin32 {

// Returns a copy made under the lock; empty until a device has been noted for that direction.
std::string DescribeOpenedWaveDevice(bool output) {
  wave::Opened& o = wave::TheOpened();
  std::lock_guard lock(o.mu);
  return output ? o.output : o.input;
}

}  // namespace vekwin32
