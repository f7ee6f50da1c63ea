// The device choice of vekwin32/WaveDevice.h on Windows, where the library
// always opens the wave mapper: the system's default devices, chosen in the
// system's sound settings. The list names the system's devices, so the user
// sees what the mapper chooses among; only "default" can be selected.
#include <windows.h>

#include <mmsystem.h>

#include <string>
#include <vector>

#include "vekwin32/WaveDevice.h"

namespace vekwin32 {
namespace {

constexpr char kDefault[] = "default";

std::string Utf8(const WCHAR* text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// A device name as one word: the names that --device takes have no spaces.
std::string Word(std::string name) {
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
}

WaveDeviceInfo& Entry(std::vector<WaveDeviceInfo>& list,
                      const std::string& description) {
  for (WaveDeviceInfo& d : list)
    if (d.description == description) return d;
  WaveDeviceInfo d;
  d.name = Word(description);
  d.description = description;
  list.push_back(d);
  return list.back();
}

}  // namespace

bool SetWaveMapperDevice(const std::string& name) {
  return name.empty() || name == kDefault;
}

std::string GetWaveMapperDevice() { return std::string(); }

// The system's waveOutOpen and waveInOpen give their result code only.
std::string GetLastWaveDeviceError() { return std::string(); }

// The system's own sound service is reached through the wave mapper only.
bool SetWaveMapperServerDevice(const std::string& name) { return name.empty(); }

std::vector<ServerDeviceInfo> ListServerDevices(std::string* error) {
  if (error)
    *error = "the system's devices are reached through the wave mapper";
  return {};
}

std::vector<WaveDeviceInfo> ListWaveDevices() {
  std::vector<WaveDeviceInfo> list;
  WaveDeviceInfo mapper;
  mapper.name = kDefault;
  mapper.description = "the system's default devices (wave mapper)";
  mapper.playback = waveOutGetNumDevs() > 0;
  mapper.capture = waveInGetNumDevs() > 0;
  mapper.isDefault = true;
  list.push_back(mapper);
  for (UINT id = 0; id < waveOutGetNumDevs(); ++id) {
    WAVEOUTCAPSW caps{};
    if (waveOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR)
      Entry(list, Utf8(caps.szPname)).playback = true;
  }
  for (UINT id = 0; id < waveInGetNumDevs(); ++id) {
    WAVEINCAPSW caps{};
    if (waveInGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR)
      Entry(list, Utf8(caps.szPname)).capture = true;
  }
  return list;
}

// The library's opens go to the system itself, which tells nothing of
// them: what the wave mapper is, for the direction asked.
std::string DescribeOpenedWaveDevice(bool output) {
  std::string name;
  if (output) {
    WAVEOUTCAPSW caps{};
    if (waveOutGetDevCapsW(WAVE_MAPPER, &caps, sizeof caps) == MMSYSERR_NOERROR)
      name = Utf8(caps.szPname);
  } else {
    WAVEINCAPSW caps{};
    if (waveInGetDevCapsW(WAVE_MAPPER, &caps, sizeof caps) == MMSYSERR_NOERROR)
      name = Utf8(caps.szPname);
  }
  return "winmm: wave mapper" + (name.empty() ? "" : " '" + name + "'") +
         ", the system's default device";
}

}  // namespace vekwin32
