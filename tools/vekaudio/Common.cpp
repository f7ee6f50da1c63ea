#include "Common.h"

#include <VEKWin32.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Args.h"
#include "Terminal.h"
#include "VEKCommand.h"
#include "VEKMMediaAudioAttributesDialog.h"
#include "VEKMMediaAudioStream.h"
#include "VEKMainThreadMessageQueue.h"
#include "VEKThrMessage.h"
#include "vekwin32/WaveDevice.h"

namespace vekaudio {

std::string SystemReason(unsigned long reason) {
  int error;
  switch (reason) {
    case 0:
      return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      error = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
      error = EACCES;
      break;
    case ERROR_WRITE_PROTECT:
      error = EROFS;
      break;
    case ERROR_DIRECTORY_NOT_SUPPORTED:
      error = EISDIR;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      error = ENAMETOOLONG;
      break;
    case ERROR_DISK_FULL:
      error = ENOSPC;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      error = EMFILE;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
      error = ENOMEM;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      error = EEXIST;
      break;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      error = EIO;
      break;
    case ERROR_INVALID_PARAMETER:
      error = EINVAL;
      break;
    case ERROR_SHARING_VIOLATION:
      // Windows' own reason, which Linux has no word for.
      return "in use by another program that keeps others from it";
    default:
      return "system error " + std::to_string(reason);
  }
  return ErrnoReason(error);
}

std::string ErrnoReason(int error) {
  std::string text = std::strerror(error);
  // It stands after a sentence of the library's, or in a field.
  if (!text.empty())
    text[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

// "vekaudio: FILE: error CODE: MESSAGE", and " (DETAIL)" when there is one.
int PrintFailure(const std::string& file, VEKAudioResult result,
                 const std::string& detail) {
  const VEKUnicodeString message =
      VEKMMediaAudioStream::GetErrorMessage(result);
  std::fprintf(stderr, "vekaudio: %s: error %d: %s%s%s%s\n", file.c_str(),
               static_cast<int>(result),
               message.IsEmpty() ? "(no message for this code)"
                                 : message.CastToCharPtr(),
               detail.empty() ? "" : " (", detail.c_str(),
               detail.empty() ? "" : ")");
  return kExitFailure;
}

}  // namespace

int ReportFailure(const std::string& file, VEKAudioResult result,
                  unsigned long reason) {
  // The catalog's text for a refused format is general; what the file
  // holds goes beside it, as the system's reason goes beside a refusal of
  // the system's.
  return PrintFailure(
      file, result,
      result == VEKAudioNotAPCMWavFile
          ? VEKMMediaAudioStream::DescribeFileFormat(file.c_str()).str()
          : SystemReason(reason));
}

int ReportFileFailure(const std::string& file, VEKAudioResult result) {
  return ReportFailure(file, result, GetLastError());
}

VEKAudioResult OpenFile(VEKMMediaAudioStream& stream, const std::string& file) {
  return IsStandardStream(file) ? stream.OpenStandardInput()
                                : stream.Open(VEKString(file));
}

std::string FileLabel(const std::string& file, bool output) {
  if (!IsStandardStream(file)) return file;
  return output ? "standard output" : "standard input";
}

int ReportDeviceFailure(const std::string& file, VEKAudioResult result) {
  // The reason belongs to the last open on this thread, which is the
  // device's only for these two results.
  const bool device = result == VEKAudioDeviceUnsupportedFormat ||
                      result == VEKAudioFailedToOpenDevice;
  if (!device) return ReportFailure(file, result);
  return PrintFailure(file, result, vekwin32::GetLastWaveDeviceError());
}

std::string FormatClock(double seconds, bool tenths) {
  if (!(seconds >= 0)) seconds = 0;
  const auto t = static_cast<unsigned long long>(std::floor(seconds * 10));
  const unsigned long long s = t / 10;
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600,
                  s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
  std::string out = text;
  if (tenths) out += "." + std::to_string(t % 10);
  return out;
}

std::string FormatLine(const VEKMMediaAudioStream& stream) {
  return BuildAttributesText(stream.GetSampleRate(), stream.GetBitsPerSample(),
                             stream.GetNumberOfChannels(),
                             stream.GetFormatTag())
      .str();
}

bool SelectDevice(const std::string& name) {
  // A server sink or source goes to the server natively; any other name is
  // an ALSA PCM.
  bool server = false;
  if (!name.empty())
    for (const auto& d : vekwin32::ListServerDevices(nullptr))
      server = server || d.name == name;
  if (!(server ? vekwin32::SetWaveMapperServerDevice(name)
               : vekwin32::SetWaveMapperDevice(name)))
    throw UsageError("--device: '" + name + "' is not a device name");
  return server;
}

std::string FitLine(const std::vector<LinePiece>& pieces, int columns) {
  std::vector<bool> kept(pieces.size(), true);
  auto width = [&] {
    std::size_t w = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (kept[i]) w += pieces[i].text.size();
    return w;
  };
  // The piece that gives way first: the highest `drop`, the last of equals.
  while (columns > 0 && width() > static_cast<std::size_t>(columns)) {
    std::size_t victim = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i)
      if (kept[i] && pieces[i].drop > 0 &&
          (victim == pieces.size() || pieces[i].drop >= pieces[victim].drop))
        victim = i;
    if (victim == pieces.size()) break;
    kept[victim] = false;
  }
  std::string line;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (kept[i]) line += pieces[i].text;
  // Narrower than what must stay: cut, rather than wrap and scroll.
  if (columns > 0 && line.size() > static_cast<std::size_t>(columns))
    line.resize(static_cast<std::size_t>(columns));
  return line;
}

void ShowSoundPath(const std::string& file, bool output) {
  const std::string path = vekwin32::DescribeOpenedWaveDevice(output);
  std::fprintf(stderr, "vekaudio: %s: %s\n", file.c_str(),
               path.empty() ? "no device was opened" : path.c_str());
}

// ---- the road from the library's threads to the main thread ---------------

class StreamEvents::Sink : public VEKCommand {
 public:
  explicit Sink(StreamEvents* owner) : owner(owner) {}
  StreamEvents* owner;
};

// The latest position, carried to the main thread by one message that is
// posted again only once it has been delivered: a report never allocates,
// and reports that come while one waits in the queue only update it.
class PositionMessage : public VEKThrMessage {
 public:
  const char* GetMessageClassName() const override { return "PositionMessage"; }

  // On the timer thread. False when a post is due.
  bool Update(double seconds, std::uint32_t frames) {
    seconds_.store(seconds);
    frames_.store(frames);
    return queued_.exchange(true);
  }
  void PostFailed() { queued_.store(false); }

  // Handles itself on the main thread; no notification is needed.
  int Process(VEKCommand* destination) override {
    // Cleared before reading, so a report that lands meanwhile posts anew.
    queued_.store(false);
    auto* sink = dynamic_cast<StreamEvents::Sink*>(destination);
    if (sink != nullptr && sink->owner->onPosition_)
      sink->owner->onPosition_(seconds_.load(), frames_.load());
    return 1;
  }

 private:
  std::atomic<double> seconds_{0};
  std::atomic<std::uint32_t> frames_{0};
  std::atomic<bool> queued_{false};
};

StreamEvents::StreamEvents() {
  sink_ = new Sink(this);
  report_ = new PositionMessage;
  queue_ = VEKThrMessageQueue::GetMainThreadMessageQueue();
  if (queue_ != nullptr) {
    queue_->Initialize();
    // Position reports are one message, in the queue at most once; the bound
    // only matters should that ever change.
    queue_->Enable(4);
    queue_->SetDestinationCommand(sink_);
  }
}

StreamEvents::~StreamEvents() {
  VEKMMediaAudioStream::SetErrorHandler(nullptr, nullptr);
  if (queue_ != nullptr) queue_->Close();
  report_->Release();
  delete sink_;
}

void StreamEvents::Attach(
    VEKMMediaAudioStream& stream, unsigned periodMs,
    std::function<void(double, std::uint32_t)> onPosition) {
  onPosition_ = std::move(onPosition);
  ended_ = false;
  failure_ = 0;
  VEKMMediaAudioStream::SetErrorHandler(OnError, this);
  stream.NotifyEndOfPlayback(OnEnd, this);
  if (onPosition_)
    stream.NotifyCursorPosition(periodMs, OnPosition, this);
  else
    stream.RemoveCursorPositionNotification();
}

void StreamEvents::OnEnd(void* data) {
  static_cast<StreamEvents*>(data)->ended_ = true;
  EventLoop::Wake();
}

void StreamEvents::OnPosition(double seconds, std::uint32_t frames,
                              void* data) {
  auto* self = static_cast<StreamEvents*>(data);
  if (self->queue_ == nullptr || self->report_->Update(seconds, frames)) return;
  if (self->queue_->Post(VEKThrMessage_var(self->report_)) != 0)
    self->report_->PostFailed();
}

void StreamEvents::OnError(VEKAudioResult result, void* data) {
  auto* self = static_cast<StreamEvents*>(data);
  VEKAudioResult none = 0;
  self->failure_.compare_exchange_strong(none, result);
  EventLoop::Wake();
}

}  // namespace vekaudio
