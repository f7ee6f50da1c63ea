// The process's one connection to the sound server and the event thread
// that runs its loop.
//
// All streams of a process share them, as the server counts clients and
// each one costs it a thread of its own: the connection lives while a
// stream uses it, and a stream opened after the server went away connects
// anew. `mu` is the library lock: the event thread holds it except while it
// polls, and every other thread holds it for any call into the library, so
// the library's callbacks run with it held.
#pragma once

#include <poll.h>
#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "ThreadAnnotations.h"
#include "vekwin32/WinWave.h"

namespace vekwin32::wave::pulse {

class Connection {
 public:
  vekthread::Mutex mu;

  // The shared connection when it still stands, else a new one; null with
  // `r` set when no server answers. Any thread but the event thread.
  static std::shared_ptr<Connection> Get(MMRESULT& r);

  // Stops and joins the event thread: called without mu.
  ~Connection();

  // Set before the event thread starts; calls into it need mu.
  pa_context* context() const { return ctx_; }
  bool Ready() const REQUIRES(mu) {
    return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }

 private:
  explicit Connection(std::string key) : key_(std::move(key)) {}

  MMRESULT Start();
  void Run();
  // Lets mu go for the poll alone; the loop calls it from Run, which holds
  // mu, through the library, where the analysis cannot follow.
  static int Poll(pollfd* fds, unsigned long count, int timeoutMs,
                  void* self) NO_THREAD_SAFETY_ANALYSIS;
  static void OnState(pa_context*, void* self);

  const std::string key_;
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::thread thread_;
  bool quit_ GUARDED_BY(mu) = false;
  std::condition_variable settled_;
};

}  // namespace vekwin32::wave::pulse
