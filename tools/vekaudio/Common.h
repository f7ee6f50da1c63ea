// What the commands share: the one-line failure report, time and format
// texts, the device option, and the road by which the stream's callbacks
// reach the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "VEKMMediaAudioResult.h"

class VEKMMediaAudioStream;

class VEKMMediaAudioStream;
class VEKMainThreadMessageQueue;

namespace vekaudio {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Prints "vekaudio: FILE: error CODE: MESSAGE" on standard error (the
// catalog's message for the code), followed by " (REASON)" when `reason`
// is a system error code, and returns kExitFailure.
int ReportFailure(const std::string& file, VEKAudioResult result,
                  unsigned long reason = 0);
// The same right after a failed Open or Create, with the system's reason
// that the stream left as the thread's last error.
int ReportFileFailure(const std::string& file, VEKAudioResult result);
// The same right after a failed Play, Record or restart of either, with
// the platform's reason when the device could not be had ("unknown device
// 'typo'").
int ReportDeviceFailure(const std::string& file, VEKAudioResult result);
// The system's words for a system error code ("permission denied"), or an
// empty text for 0.
std::string SystemReason(unsigned long reason);
// The C library's words for an errno, in the same form.
std::string ErrnoReason(int error);

// "-" as a file: the standard input to read a WAV file from, the standard
// output to record one to. The library does the reading and writing.
inline bool IsStandardStream(const std::string& file) { return file == "-"; }
// Opens `file` on `stream`, "-" as the standard input.
VEKAudioResult OpenFile(VEKMMediaAudioStream& stream, const std::string& file);
// The name a report gives `file`: "-" is "standard input" or, for a
// recording, "standard output".
std::string FileLabel(const std::string& file, bool output = false);

// "1:05.3" (minutes, seconds, tenths); "1:02:05.3" from an hour on.
// Without `tenths`: "1:05".
std::string FormatClock(double seconds, bool tenths = true);
// The library's format line of an open stream: "44100Hz, 16-bit, Stereo".
std::string FormatLine(const VEKMMediaAudioStream& stream);

// Applies a --device value: the sound server's sink or source of that name
// when the server has one (then returns true), else the ALSA PCM that the
// default device means. Throws UsageError for a name the platform layer
// refuses.
bool SelectDevice(const std::string& name);

// -v: prints on standard error the path the sound of `file` takes through
// the device just opened (output or input): "vekaudio: FILE: backend,
// server and sink or PCM, buffer; the device's format".
void ShowSoundPath(const std::string& file, bool output);

// Carries the stream's callbacks, which run on the library's threads, to
// the main thread: position reports through the framework's main-thread
// queue (delivered by EventLoop::Wait), the end of a playback and worker
// errors as flags that wake the loop. One at a time per process.
class PositionMessage;

class StreamEvents {
 public:
  StreamEvents();
  ~StreamEvents();
  StreamEvents(const StreamEvents&) = delete;
  StreamEvents& operator=(const StreamEvents&) = delete;

  // Registers with `stream`: the end of playback always, the position every
  // `periodMs` when `onPosition` is set (called on the main thread), and the
  // process-wide error handler.
  void Attach(VEKMMediaAudioStream& stream, unsigned periodMs,
              std::function<void(double, std::uint32_t)> onPosition);

  // Position reports that are still on their way are dropped from now on;
  // Attach takes the next stream.
  void Detach() { onPosition_ = nullptr; }

  bool Ended() const { return ended_.load(); }
  // The first failure the error handler received since Attach, or 0.
  VEKAudioResult Failure() const { return failure_.load(); }

 private:
  class Sink;
  friend class PositionMessage;
  static void OnEnd(void* data);
  static void OnPosition(double seconds, std::uint32_t frames, void* data);
  static void OnError(VEKAudioResult result, void* data);

  VEKMainThreadMessageQueue* queue_ = nullptr;
  Sink* sink_ = nullptr;
  PositionMessage* report_ = nullptr;  // the one report, posted again and again
  std::function<void(double, std::uint32_t)> onPosition_;
  std::atomic<bool> ended_{false};
  std::atomic<VEKAudioResult> failure_{0};
};

}  // namespace vekaudio
