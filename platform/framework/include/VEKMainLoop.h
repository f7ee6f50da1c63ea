/// @file
/// The headless main loop.
#pragma once

#include <chrono>
#include <functional>

/// The headless main loop: where thread messages are delivered and delayed
/// destructions carried out.
///
/// The main thread is the thread that first calls ProcessPending, RunUntil
/// or SetMainThread (SetMainThread may also move it explicitly, e.g. in a
/// test fixture). Delivery happens only there: called on another thread,
/// ProcessPending does nothing and answers -1.
///
/// A GUI loop can take over without changes to the library: install a
/// wake-up hook (called, on the posting thread, whenever work arrives) that
/// schedules a call of ProcessPending on the GUI thread.
class VEKMainLoop {
 public:
  /// Makes the calling thread the main thread.
  static void SetMainThread();
  /// True on the main thread. Any thread.
  static bool IsMainThread();

  /// Delivers the messages waiting at entry (messages posted meanwhile wait
  /// for the next call), then carries out delayed destructions, unless it
  /// is called from inside a notification (then destructions wait for the
  /// outermost return). Returns the number of messages delivered plus
  /// objects destroyed; -1 off the main thread.
  static int ProcessPending();
  /// True when messages or destructions are waiting. Any thread.
  static bool HasPending();

  /// Processes until `done()` answers true or `timeout` passes, sleeping on
  /// the queue between rounds (no busy wait). Returns done()'s last answer.
  static bool RunUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout);

  /// Hook called from any thread when a message is posted or a destruction
  /// is requested. Null removes it. Must be cheap and must not call back.
  static void SetWakeUpHook(void (*hook)(void* data), void* data);
};
