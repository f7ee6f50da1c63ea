// Opens a file that does not exist through the installed library: the result
// must be the file-open failure and its message must come from the installed
// catalog, found without any path setting.
#include <cstdio>

#include "VEKMMediaAudioStream.h"

int main() {
  VEKMMediaAudioStream stream;
  VEKAudioResult rc = stream.Open(VEKString("x.wav"));
  if (rc != VEKAudioFileOpenFailure) {
    std::fprintf(stderr, "Open of a missing file gave %d, expected %d\n",
                 static_cast<int>(rc),
                 static_cast<int>(VEKAudioFileOpenFailure));
    return 1;
  }
  VEKUnicodeString message = VEKMMediaAudioStream::GetErrorMessage(rc);
  if (message.IsEmpty()) {
    std::fprintf(stderr, "no message for result %d: catalog not found\n",
                 static_cast<int>(rc));
    return 1;
  }
  std::printf("result %d: %s\n", static_cast<int>(rc), message.CastToCharPtr());
  return 0;
}
