#include "VEKMMediaAudioFileFacts.h"

#include <VEKWin32.h>

#include <cstring>

#include "VEKFileInfo.h"
#include "VEKMMediaAudioAttributesText.h"
#include "VEKTime.h"

namespace {

constexpr const char* kDateFormat = "%Y - %m/%d - %H:%M";
constexpr int kWriteAccess = 2;

void ReadHeader(const char* path, VEKMMediaAudioFileFacts& facts) {
  facts.headerRead = true;
  facts.header = VEKMMediaAudioStream::ProbeFile(VEKString(path));
  if (facts.header.result != VEKAudioOK) {
    // Before any other call can set it again.
    facts.systemError = GetLastError();
    return;
  }
  facts.lengthText.BuildFromNum(facts.header.timeLength, "%.3f");
  facts.format = BuildAttributesText(
      facts.header.sampleRate, facts.header.bitsPerSample,
      facts.header.numberOfChannels, facts.header.formatTag);
}

void ReadInformation(const char* path, VEKMMediaAudioFileFacts& facts) {
  VEKFileInformation info{};
  facts.found = VEKGetFileInfo(path, info) != -1;
  if (!facts.found) return;
  VEKSplitPath(path, facts.folder, facts.name);
  if (VEKFileAccess(path, kWriteAccess) == -1) facts.access = "read only";
  facts.size = info.size;
  facts.modificationTime = info.modificationTime;
  facts.date = VEKTime(info.modificationTime).ConvertToString(kDateFormat, 0);
}

}  // namespace

bool VEKMMediaAudioIsWavName(const char* path) {
  if (path == nullptr) return false;
  const std::size_t length = std::strlen(path);
  return length > 4 && std::memcmp(path + length - 4, ".wav", 4) == 0;
}

VEKMMediaAudioFileFacts VEKMMediaAudioGetFileFacts(
    const char* path, VEKMMediaAudioHeaderRead read) {
  VEKMMediaAudioFileFacts facts;
  if (path != nullptr) {
    facts.wavName = VEKMMediaAudioIsWavName(path);
    if (facts.wavName || read == VEKMMediaAudioHeaderRead::Always)
      ReadHeader(path, facts);
    ReadInformation(path, facts);
  }
  // "%u": a size of 2 GiB or more must not print negative.
  facts.sizeText.BuildFromNum(static_cast<unsigned int>(facts.size), "%u");
  facts.sizeText += " Bytes";
  return facts;
}
