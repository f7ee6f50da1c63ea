/// @file
/// Test interface of the waveform-audio stand-in: choose the device backend
/// and script the virtual device.
///
/// Not part of the Windows API and never read by the audio library: a host
/// program or a test selects the backend. All functions are thread-safe.
///
/// The virtual device is a normal backend behind waveOut* / waveIn*, so the
/// front answers misuse exactly as it does with ALSA. It keeps every byte it
/// plays and records from a signal the test provides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "VEKWin32.h"

/// Test interfaces: the device backend, the virtual device, injected
/// failures. For tests and hosts without sound hardware; the library never
/// calls them.
namespace vekwin32::testing {

/// "auto" (the default: ALSA when a PCM is named through WaveDevice.h or
/// VEK_ALSA_PCM, else the sound server natively when one answers, else
/// ALSA's default PCM), "alsa", "pulse" (the sound server natively) or
/// "virtual"; applies to devices opened afterwards. An unknown name is
/// ignored. Without a call, the environment variable VEK_WAVE_BACKEND, read
/// at the first open, chooses; else "auto".
///
/// A program run as a process with the virtual backend takes its first
/// configuration from the environment, read once at the first use of the
/// virtual device:
///   - VEK_VIRTUAL_PACING=unpaced: Pacing::Unpaced (else RealTime);
///   - VEK_VIRTUAL_FAIL_AFTER_BYTES=N: failAfterBytes = N;
///   - VEK_VIRTUAL_PLAYED_FILE=PATH: every played byte is also appended to
///     PATH, as it plays;
///   - VEK_VIRTUAL_CAPTURE_TONE=HZ: without a captureSignal, input is a
///     sine of HZ at a quarter of full scale in every channel, instead of
///     the frame counter.
/// ConfigureVirtualDevice and ResetVirtualDevice replace that configuration;
/// the file stays.
void SelectWaveBackend(const char* name);

/// How the virtual device behaves; ConfigureVirtualDevice applies it to
/// devices opened afterwards.
struct VirtualDeviceConfig {
  /// RealTime: the device plays and captures at the format's rate.
  /// ManualClock: time stands still until AdvanceVirtualClock moves it.
  /// Unpaced: output is played the moment it is written; input captures
  ///   exactly as fast as queued buffers take it (nothing while none is
  ///   queued).
  enum class Pacing { RealTime, ManualClock, Unpaced };
  Pacing pacing = Pacing::RealTime;  ///< RealTime unless a test says else
  /// Every WAVE_FORMAT_QUERY and open answers WAVERR_BADFORMAT.
  bool refuseAllFormats = false;
  /// Consulted for valid formats only (PCM, or 32-bit float for output);
  /// false = WAVERR_BADFORMAT. Null accepts every valid format.
  std::function<bool(const WAVEFORMATEX&)> acceptFormat;
  /// waveOutOpen / waveInOpen fail with MMSYSERR_ALLOCATED (format queries
  /// still succeed, as with a device that another program holds).
  bool failOpen = false;
  /// waveInStart fails with MMSYSERR_NODRIVER; the device stays open and
  /// stopped.
  bool failInputStart = false;
  /// 0 = never. Otherwise each stream fails once it has played (output) or
  /// captured (input) this many bytes: an I/O error, or with `vanish` the
  /// device disappears. Either way every queued buffer is handed back, later
  /// buffers are handed back at once, and the position stands still.
  std::uint64_t failAfterBytes = 0;
  bool vanish = false;  ///< with failAfterBytes: the device disappears
  /// Fills n recorded bytes that start at bytePos, the byte offset counted
  /// from the input device's open. Called on the device's service thread.
  /// Null: a frame counter - the bytes of frame k are the little-endian
  /// bytes of k (as a 64-bit number), cut to nBlockAlign bytes and repeated
  /// when the frame is longer than 8 bytes.
  std::function<void(std::uint64_t bytePos, char* out, std::size_t n)>
      captureSignal;
  /// Keep the played bytes for VirtualPlayedBytes (off for throughput runs).
  bool keepPlayedBytes = true;
  /// Frames the device's ring holds: how far output may run ahead of the
  /// play position (RealTime and ManualClock).
  std::uint32_t ringFrames = 16384;
};

/// Applies to devices opened afterwards.
void ConfigureVirtualDevice(const VirtualDeviceConfig& config);
/// Back to the default configuration; clears the played bytes and the
/// captured count. Open devices keep the configuration they were opened with.
void ResetVirtualDevice();
/// Everything the virtual output devices played since the last reset, in
/// order of play (all opens appended). Bytes dropped by waveOutReset are not
/// played and do not appear.
std::vector<char> VirtualPlayedBytes();
/// Bytes delivered into input buffers since the last reset.
std::uint64_t VirtualCapturedBytes();
/// Bytes captured while no input buffer was queued, and so discarded.
std::uint64_t VirtualDroppedBytes();
/// ManualClock: every open virtual device plays / captures this many frames.
/// An output device plays what it holds and keeps the rest of the time as
/// credit for frames written later (cleared by waveOutReset), so a test need
/// not wait for the service thread to hand data over. Input devices capture
/// only while started.
void AdvanceVirtualClock(std::uint32_t frames);
/// Virtual devices currently open (between a successful open and close).
unsigned VirtualOpenDeviceCount();
/// The playback ring, in frames, that the last ALSA output device opened
/// in this process got from its PCM; 0 before any.
std::uint64_t AlsaOutputRingFrames();

}  // namespace vekwin32::testing
