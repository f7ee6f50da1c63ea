// The position callback driving a display: the stream reports the position
// every 100 ms on its timer's thread; the callback only hands the value to
// the main thread, which draws a progress line. On a terminal the line is
// redrawn in place; otherwise one line per report is printed.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "VEKMMediaAudioStream.h"

namespace {

struct Display {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<double> reports;  // seconds, in order of arrival
  bool ended = false;
};

void OnPosition(double seconds, std::uint32_t, void* data) {
  auto* display = static_cast<Display*>(data);
  std::lock_guard<std::mutex> hold(display->lock);
  display->reports.push_back(seconds);
  display->changed.notify_one();
}

void OnEnd(void* data) {
  auto* display = static_cast<Display*>(data);
  std::lock_guard<std::mutex> hold(display->lock);
  display->ended = true;
  display->changed.notify_one();
}

void Draw(double seconds, double length, bool terminal) {
  const int width = 30;
  const int filled =
      length > 0 ? static_cast<int>(width * seconds / length) : 0;
  std::printf("%s%5.2f / %5.2f s [", terminal ? "\r" : "", seconds, length);
  for (int i = 0; i < width; ++i) std::putchar(i < filled ? '#' : ' ');
  std::printf("]%s", terminal ? "" : "\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: position_display FILE\n");
    return 2;
  }
  Display display;
  VEKMMediaAudioStream stream;
  stream.NotifyCursorPosition(100, &OnPosition, &display);
  stream.NotifyEndOfPlayback(&OnEnd, &display);
  VEKAudioResult rc = stream.Open(argv[1]);
  if (rc == VEKAudioOK) rc = stream.Play();
  if (rc != VEKAudioOK) {
    std::fprintf(stderr, "%s: %s\n", argv[1],
                 VEKMMediaAudioStream::GetErrorMessage(rc).CastToCharPtr());
    return 1;
  }
  const double length = stream.GetTimeLength();
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  std::vector<double> shown;
  // A failure while playing ends the playback without the end callback.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(2 * length + 5);
  std::unique_lock<std::mutex> hold(display.lock);
  while (!display.ended) {
    if (display.changed.wait_until(hold, deadline) == std::cv_status::timeout)
      break;
    for (std::size_t i = shown.size(); i < display.reports.size(); ++i) {
      shown.push_back(display.reports[i]);
      Draw(shown.back(), length, terminal);
    }
  }
  const bool ended = display.ended;
  hold.unlock();
  if (terminal) std::printf("\n");

  // About ten reports a second while it played, rising; the last one, sent
  // at the end, is where the playback began.
  bool rising = true;
  for (std::size_t i = 1; i + 1 < shown.size(); ++i)
    rising = rising && shown[i] >= shown[i - 1];
  const bool ok = ended &&
                  shown.size() >= static_cast<std::size_t>(length * 10 * 0.7) &&
                  rising && shown.back() == 0.0;
  return ok ? 0 : 1;
}
