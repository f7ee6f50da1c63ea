// The sound server's sinks and sources, for a host's device list. A
// connection of its own, closed before the answer returns: a list asked
// for now and then must not hold the streams' shared connection open, nor
// wait on its event thread.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "vekwin32/WaveDevice.h"

namespace vekwin32 {
namespace {

using Clock = std::chrono::steady_clock;

// A server answers within milliseconds; one that does not within this is as
// good as absent (as for the streams' connection).
constexpr auto kAnswerLimit = std::chrono::seconds(3);

struct Query {
  std::vector<ServerDeviceInfo> sinks, sources;
  std::string defaultSink, defaultSource;
  int pending = 0;  // replies still to come
  bool failed = false;
};

std::string OneLine(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto& q = *static_cast<Query*>(self);
  if (eol < 0) q.failed = true;
  if (eol) {
    --q.pending;
    return;
  }
  q.sinks.push_back({info->name, OneLine(info->description), true, false});
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto& q = *static_cast<Query*>(self);
  if (eol < 0) q.failed = true;
  if (eol) {
    --q.pending;
    return;
  }
  q.sources.push_back({info->name, OneLine(info->description), false, false});
}

void OnServer(pa_context*, const pa_server_info* info, void* self) {
  auto& q = *static_cast<Query*>(self);
  --q.pending;
  if (!info) return;
  q.defaultSink = info->default_sink_name ? info->default_sink_name : "";
  q.defaultSource = info->default_source_name ? info->default_source_name : "";
}

// Runs the loop until `done` holds, the context fails or time runs out.
template <typename Done>
bool RunUntil(pa_mainloop* loop, pa_context* ctx, Clock::time_point deadline,
              Done done) {
  while (!done()) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) return false;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

void Forget(pa_operation* op, Query& q) {
  if (op)
    pa_operation_unref(op);
  else
    q.failed = true, --q.pending;
}

}  // namespace

std::vector<ServerDeviceInfo> ListServerDevices(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::vector<ServerDeviceInfo>{};
  };
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return fail("out of memory");
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "VEKWin32 list");
  if (!ctx) {
    pa_mainloop_free(loop);
    return fail("out of memory");
  }
  const auto deadline = Clock::now() + kAnswerLimit;
  Query q;
  bool ok =
      pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      RunUntil(loop, ctx, deadline,
               [&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; });
  if (!ok) {
    const char* named = std::getenv("PULSE_SERVER");
    pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return fail(std::string("no sound server answers") +
                (named && *named ? std::string(" at '") + named + "'" : ""));
  }
  q.pending = 3;
  Forget(pa_context_get_sink_info_list(ctx, &OnSink, &q), q);
  Forget(pa_context_get_source_info_list(ctx, &OnSource, &q), q);
  Forget(pa_context_get_server_info(ctx, &OnServer, &q), q);
  ok = RunUntil(loop, ctx, deadline, [&] { return q.pending <= 0; });
  pa_context_disconnect(ctx);
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  if (!ok || q.failed)
    return fail("the sound server does not list its devices");
  std::vector<ServerDeviceInfo> out = std::move(q.sinks);
  for (auto& d : out) d.isDefault = d.name == q.defaultSink;
  for (auto& d : q.sources) {
    d.isDefault = d.name == q.defaultSource;
    out.push_back(std::move(d));
  }
  if (error) error->clear();
  return out;
}

}  // namespace vekwin32
