/// @file
/// Which sound device WAVE_MAPPER means, for a host program that lets its
/// user choose one (a command line's device option, a settings page).
///
/// Not part of the Windows API and never called by the audio library: the
/// host decides. Without a call, WAVE_MAPPER opens the PCM named by the
/// environment variable VEK_ALSA_PCM when that is set, else the sound
/// server's default sink and source natively when a server answers (one
/// connection attempt; a server is never started), else ALSA's "default"
/// PCM. VEK_WAVE_BACKEND and testing::SelectWaveBackend still force a
/// backend over all of this.
///
/// All functions are thread-safe and may be called at any time; a setting
/// applies to devices opened afterwards, never to one already open.
#pragma once

#include <string>
#include <vector>

/// The platform layer's own additions to the Windows services.
namespace vekwin32 {

/// From now on WAVE_MAPPER means the ALSA PCM `name` (for example "null",
/// "hw:0", "plughw:CARD=PCH,DEV=0", "pulse"), reached through ALSA even
/// when a sound server answers natively. "" restores the default described
/// above.
///
/// Returns true when the setting was taken. Returns false, and leaves the
/// setting unchanged, when `name` is malformed: longer than 255 bytes, or
/// holding a space, a control or non-ASCII byte, or one of ' " \ { } [ ] ; #
/// (ALSA would read those as configuration, not as a name). A well-formed
/// name of a PCM that does not exist is taken: opening it later fails with
/// a "no device" result (MMSYSERR_NODRIVER), never with WAVERR_BADFORMAT.
/// Does not block.
bool SetWaveMapperDevice(const std::string& name);

/// The current setting: the name last taken by SetWaveMapperDevice, "" for
/// the default. Does not block.
std::string GetWaveMapperDevice();

/// Why the last waveOutOpen or waveInOpen (a format query included) on the
/// calling thread failed, in words for the user that name the device:
/// "unknown device 'typo'", "device 'hw:1' is in use by another program",
/// "no sound server answers", "the sound server takes at most 384000 Hz".
/// "" after one that succeeded, or when the failure has no such reason (a
/// bad argument). The result code stays what Windows gives; this travels
/// beside it, as the last error does beside a file function's failure.
/// Does not block.
std::string GetLastWaveDeviceError();

/// One PCM as ListWaveDevices reports it.
struct WaveDeviceInfo {
  std::string name;         ///< what SetWaveMapperDevice accepts
  std::string description;  ///< one line, for people; may be empty
  bool playback = false;    ///< it plays
  bool capture = false;     ///< it records
  bool isDefault = false;   ///< what WAVE_MAPPER opens for this direction now
};

/// The ALSA PCMs, as ALSA's name hints list them (the list `aplay -L`
/// shows), in ALSA's order. The entry that WAVE_MAPPER opens through ALSA
/// now (the setting, else VEK_ALSA_PCM, else "default") is marked isDefault;
/// when ALSA does not list that name, it comes first, marked, with an empty
/// description. Blocks while ALSA reads its configuration
/// (milliseconds).
std::vector<WaveDeviceInfo> ListWaveDevices();

/// From now on WAVE_MAPPER means the sound server's sink `name` for
/// playback and its source `name` for recording, reached natively (see
/// ListServerDevices for the names). "" restores the default. A name the
/// server does not know makes opens fail with a "no device" result
/// (MMSYSERR_BADDEVICEID) whose reason names it, as do opens while no
/// server answers: the choice never falls to another device. Returns false,
/// leaving the setting unchanged, for a name malformed as described at
/// SetWaveMapperDevice. Does not block.
bool SetWaveMapperServerDevice(const std::string& name);

/// One sink or source as ListServerDevices reports it.
struct ServerDeviceInfo {
  std::string name;         ///< what SetWaveMapperServerDevice accepts
  std::string description;  ///< one line, for people; may be empty
  bool sink = false;        ///< a sink (plays); else a source (records)
  bool isDefault = false;   ///< the server's default sink or source
};

/// The sinks, then the sources, of the sound server that WAVE_MAPPER would
/// reach natively, in the server's order. Empty, with `error` (when not
/// null) set to the reason, when no server answers; a server is never
/// started. Blocks for one short connection of its own (at most a few
/// seconds when a server does not answer).
std::vector<ServerDeviceInfo> ListServerDevices(std::string* error);

/// The path the sound of the device last opened (successfully) in one
/// direction takes, for a host's verbose output: one line that names the
/// backend, the device it reached and how (the server and its sink or
/// source, or the ALSA PCM), the format the device was opened with and its
/// buffer. For people, not for parsing: the wording may change. Empty until
/// a device has been opened in that direction. Does not block. (The
/// Windows build of vekaudio, whose opens go to the system itself, names
/// the wave mapper only.)
std::string DescribeOpenedWaveDevice(bool output);

}  // namespace vekwin32
