#include "VEKMMediaAudioErrorHandler.h"

#include <atomic>
#include <thread>

#include "VEKMMediaAudioStream.h"
#include "VEKMsgCatalog.h"

namespace {

// Constant-initialised: loading the library runs no code of its own.
constinit std::atomic<VEKAudioErrorHandler> errorHandler{nullptr};
constinit std::atomic<void*> errorHandlerData{nullptr};
// Serialises the changes, so a compare-and-clear sees a pair one setter
// stored. Reports never take it: a handler may set the handler. A flag, not
// a mutex: it must be constant-initialised on every platform, and it is held
// for two stores only.
constinit std::atomic_flag errorHandlerChange;

class ChangeLock {
 public:
  ChangeLock() {
    while (errorHandlerChange.test_and_set(std::memory_order_acquire))
      std::this_thread::yield();
  }
  ~ChangeLock() { errorHandlerChange.clear(std::memory_order_release); }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
};

constexpr const char* kKeys[] = {
    nullptr,                      // 0
    nullptr,                      // 1
    "FileOpenFailure",            // 2
    "FileCreateFailure",          // 3
    "NotAWavFile",                // 4
    "InvalidWavFile",             // 5
    "WavReadFailure",             // 6
    "NotAPCMWavFile",             // 7
    nullptr,                      // 8
    "DeviceUnsupportedFormat",    // 9
    "FailedToOpenDevice",         // 10
    nullptr,                      // 11
    nullptr,                      // 12
    nullptr,                      // 13
    "CannotRead",                 // 14
    "CannotWrite",                // 15
    "ReadOnly",                   // 16
    "RateChanged",                // 17
    "PlayingIncompatibleRate",    // 18
    "RecordingIncompatibleRate",  // 19
    "DeviceError",                // 20
    "FileError",                  // 21
    "NoUMS",                      // 22
    "NoMoreMemory",               // 23
};

}  // namespace

const char* VEKMMediaAudioResultKey(VEKAudioResult code) {
  constexpr VEKAudioResult count = sizeof(kKeys) / sizeof(kKeys[0]);
  return code >= 0 && code < count ? kKeys[code] : nullptr;
}

void VEKMMediaAudioReportError(VEKAudioResult code) {
  const VEKAudioErrorHandler handler = errorHandler.load();
  if (handler) handler(code, errorHandlerData.load());
}

VEKAudioResult VEKMMediaAudioStream::SetErrorHandler(
    VEKAudioErrorHandler handler, void* data) {
  const ChangeLock lock;
  // Data before handler: a report that sees the new handler also sees its
  // data.
  errorHandlerData.store(data);
  errorHandler.store(handler);
  return VEKAudioOK;
}

bool VEKMMediaAudioStream::ClearErrorHandlerIf(VEKAudioErrorHandler handler,
                                               void* data) {
  const ChangeLock lock;
  if (errorHandler.load() != handler || errorHandlerData.load() != data)
    return false;
  errorHandler.store(nullptr);
  errorHandlerData.store(nullptr);
  return true;
}

VEKUnicodeString VEKMMediaAudioStream::GetErrorMessage(VEKAudioResult result) {
  const char* key = VEKMMediaAudioResultKey(result);
  if (!key) return VEKUnicodeString();
  // Loaded per call: nothing is cached, so a catalog installed or changed
  // while the process runs is seen by the next call.
  VEKMsgCatalog catalog;
  if (!catalog.LoadMsgCatalog(VEKString("VEKMMediaAudioStream"), nullptr))
    return VEKUnicodeString();
  const VEKMsg message = catalog.GetCatalogMsg(VEKString(key));
  return message.BuildMessage(nullptr);
}
