// The host's choice of the PCM behind WAVE_MAPPER, and the list of PCMs it
// can choose from.
#include "vekwin32/WaveDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AlsaLoader.h"
#include "ThreadAnnotations.h"
#include "WaveBackend.h"

namespace vekwin32 {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

struct Setting {
  vekthread::Mutex mu;
  std::string name GUARDED_BY(mu);
  // `name` is a server sink or source, not a PCM
  bool server GUARDED_BY(mu) = false;
};
Setting& TheSetting() {
  static Setting* setting =
      new Setting;  // outlives any device left open at exit
  return *setting;
}

bool WellFormed(const std::string& name) {
  if (name.size() > kMaxNameBytes) return false;
  for (const unsigned char c : name) {
    if (c <= ' ' || c >= 0x7F) return false;
    if (std::strchr("'\"\\{}[];#", c)) return false;
  }
  return true;
}

// A hint's field, owned by the caller as a string; "" when absent.
std::string HintField(const void* hint, const char* id) {
  char* value = wave::Alsa().snd_device_name_get_hint(hint, id);
  std::string out = value ? value : "";
  std::free(value);
  return out;
}

bool Take(const std::string& name, bool server) {
  if (!WellFormed(name)) return false;
  Setting& s = TheSetting();
  vekthread::MutexLock lock(s.mu);
  s.name = name;
  s.server = server && !name.empty();
  return true;
}

// Whether ALSA has a PCM of this name in some direction: only "no such
// PCM" says it has not (a busy or unplugged one is still there).
bool PcmExists(const std::string& name, bool& playback, bool& capture) {
  if (!wave::LoadAlsa()) return false;
  auto probe = [&](snd_pcm_stream_t dir) {
    snd_pcm_t* pcm = nullptr;
    const int err =
        wave::Alsa().snd_pcm_open(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK);
    if (err == 0) wave::Alsa().snd_pcm_close(pcm);
    return err != -ENOENT;
  };
  playback = probe(SND_PCM_STREAM_PLAYBACK);
  capture = probe(SND_PCM_STREAM_CAPTURE);
  return playback || capture;
}

}  // namespace

bool SetWaveMapperDevice(const std::string& name) { return Take(name, false); }

bool SetWaveMapperServerDevice(const std::string& name) {
  return Take(name, true);
}

std::string GetWaveMapperDevice() {
  Setting& s = TheSetting();
  vekthread::MutexLock lock(s.mu);
  return s.name;
}

std::vector<WaveDeviceInfo> ListWaveDevices() {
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
  if (!listed) {
    WaveDeviceInfo info{mapped, "", false, false, true};
    PcmExists(mapped, info.playback, info.capture);
    out.insert(out.begin(), std::move(info));
  }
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

std::string MappedPcmName() {
  {
    Setting& s = TheSetting();
    vekthread::MutexLock lock(s.mu);
    if (!s.name.empty() && !s.server) return s.name;
  }
  const char* fromEnv = PcmFromEnvironment();
  return fromEnv ? fromEnv : "default";
}

bool PcmNamed() {
  Setting& s = TheSetting();
  vekthread::MutexLock lock(s.mu);
  return PcmFromEnvironment() || (!s.name.empty() && !s.server);
}

std::string ServerDeviceName() {
  Setting& s = TheSetting();
  vekthread::MutexLock lock(s.mu);
  return s.server ? s.name : std::string();
}

namespace {
struct Opened {
  vekthread::Mutex mu;
  std::string output GUARDED_BY(mu);
  std::string input GUARDED_BY(mu);
};
Opened& TheOpened() {
  static Opened* opened = new Opened;  // outlives devices left open at exit
  return *opened;
}
}  // namespace

void NoteOpenedDevice(Direction dir, const WAVEFORMATEX& format,
                      const Stream& stream) {
  std::string line = stream.account.empty() ? "unknown device" : stream.account;
  line += "; opened at " + std::to_string(format.nSamplesPerSec) + " Hz, " +
          std::to_string(format.wBitsPerSample) + "-bit, " +
          std::to_string(format.nChannels) +
          (format.nChannels == 1 ? " channel" : " channels");
  Opened& o = TheOpened();
  vekthread::MutexLock lock(o.mu);
  (dir == Direction::Output ? o.output : o.input) = std::move(line);
}

}  // namespace vekwin32::wave

namespace vekwin32 {

std::string DescribeOpenedWaveDevice(bool output) {
  wave::Opened& o = wave::TheOpened();
  vekthread::MutexLock lock(o.mu);
  return output ? o.output : o.input;
}

}  // namespace vekwin32
