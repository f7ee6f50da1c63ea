#include "PulseConnection.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include "PulseFormat.h"
#include "WaveBackend.h"

namespace vekwin32::wave::pulse {
namespace {

// The server answers a connection within milliseconds; one that does not
// within this is as good as absent.
constexpr auto kConnectLimit = std::chrono::seconds(3);

// Which server the environment names now; a connection serves only opens
// that name the same one.
std::string ServerKey() {
  std::string key;
  for (const char* name : {"PULSE_SERVER", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(name);
    key += v ? v : "";
    key += '\n';
  }
  return key;
}

}  // namespace

std::shared_ptr<Connection> Connection::Get(MMRESULT& r) {
  static auto* registryMu = new vekthread::Mutex;
  static auto* shared = new std::weak_ptr<Connection>;
  const std::string key = ServerKey();
  vekthread::MutexLock registry(*registryMu);
  if (auto c = shared->lock()) {
    vekthread::MutexLock lock(c->mu);
    if (c->key_ == key && c->Ready()) return c;
  }
  auto c = std::shared_ptr<Connection>(new Connection(key));
  r = c->Start();
  if (r != MMSYSERR_NOERROR) {
    if (r == MMSYSERR_NODRIVER)
      NoteOpenFailure("no sound server answers" + ServerName());
    return nullptr;
  }
  *shared = c;
  return c;
}

Connection::~Connection() {
  {
    vekthread::MutexLock lock(mu);
    quit_ = true;
  }
  if (loop_) pa_mainloop_wakeup(loop_);
  if (thread_.joinable()) thread_.join();
  if (ctx_) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

MMRESULT Connection::Start() {
  loop_ = pa_mainloop_new();
  if (!loop_) return MMSYSERR_NOMEM;
  pa_mainloop_set_poll_func(loop_, &Connection::Poll, this);
  ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "VEKWin32 wave");
  if (!ctx_) return MMSYSERR_NOMEM;
  pa_context_set_state_callback(ctx_, &Connection::OnState, this);
  vekthread::MutexLock lock(mu);
  // Never start a server: with none, the choice falls to another device.
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return MMSYSERR_NODRIVER;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    return MMSYSERR_NOMEM;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    const pa_context_state_t s = pa_context_get_state(ctx_);
    if (s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s)) break;
    if (lock.WaitUntil(settled_, deadline) == std::cv_status::timeout) break;
  }
  return Ready() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

void Connection::Run() {
  vekthread::MutexLock lock(mu);
  while (!quit_)
    if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
  // A loop that failed by itself leaves its streams failed, not waiting.
  if (!quit_) pa_context_disconnect(ctx_);
}

int Connection::Poll(pollfd* fds, unsigned long count, int timeoutMs,
                     void* self) {
  auto& c = *static_cast<Connection*>(self);
  c.mu.unlock();
  const int n = ::poll(fds, count, timeoutMs);
  c.mu.lock();
  return n;
}

void Connection::OnState(pa_context*, void* self) {
  static_cast<Connection*>(self)->settled_.notify_all();
}

}  // namespace vekwin32::wave::pulse
