#include "AlsaLoader.h"

#include <dlfcn.h>

namespace vekwin32::wave {
namespace {

// The soname alsa-lib has kept since 1.0; the unversioned name belongs to
// the development package and may be missing at run time.
constexpr const char* kLibrary = "libasound.so.2";

void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

const AlsaApi* Load() {
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  static AlsaApi api;
  bool complete = true;
#define VEK_ALSA_RESOLVE(name)                                           \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
  complete = complete && api.name;
  VEK_ALSA_FUNCTIONS(VEK_ALSA_RESOLVE)
#undef VEK_ALSA_RESOLVE
  if (!complete) {
    dlclose(handle);
    return nullptr;
  }
  // alsa-lib prints its own diagnostics to stderr; our callers get codes.
  api.snd_lib_error_set_handler(QuietErrors);
  return &api;
}

}  // namespace

const AlsaApi* LoadAlsa() {
  static const AlsaApi* const api = Load();
  return api;
}

}  // namespace vekwin32::wave
