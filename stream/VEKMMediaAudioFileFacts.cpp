/*
 * Gathers what can be told of one path from three looks: a probe of its header, the file system's
 * information, and its first bytes. VEKMMediaAudioGetFileFacts runs them in that order on one
 * facts object, of which each look fills its own part; one that fails returns early, leaves its
 * other fields at their defaults, and does not keep the next from running. The order matters,
 * because the content look uses the found flag and size that the information look stored.
 */
#include "VEKMMediaAudioFileFacts.h"

#include <VEKWin32.h>

#include <cstring>
#include <memory>

#include "VEKFileInfo.h"
#include "VEKMMediaAudioAttributesText.h"
#include "VEKMMediaAudioPath.h"
#include "VEKTime.h"

namespace {

constexpr const char* kDateFormat = "%Y - %m/%d - %H:%M";
constexpr int kWriteAccess = 2;

// Marks the header as read before probing, so a failed probe still has headerRead true; only
// header.result tells it from a success.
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
  if (VEKGetFullPath(facts.folder.IsEmpty() ? "." : facts.folder.str().c_str(),
                     facts.fullFolder) != 0)
    facts.fullFolder = facts.folder;
  // Only a refusal changes the text; otherwise the default "read write" of the struct stands.
  if (VEKFileAccess(path, kWriteAccess) == -1) facts.access = "read only";
  facts.size = info.size;
  facts.modificationTime = info.modificationTime;
  facts.date = VEKTime(info.modificationTime).ConvertToString(kDateFormat, 0);
}

// What the first bytes of a regular file make it.
VEKMMediaAudioContent Judge(const unsigned char* head, std::size_t n) {
  // Twelve bytes are the least that hold both the tag at 0 to 3 and the form type at 8 to 11. A
  // shorter file that starts with "RIFF" goes on to the byte scan instead.
  if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0)
    return std::memcmp(head + 8, "WAVE", 4) == 0
               ? VEKMMediaAudioContent::Wav
               : VEKMMediaAudioContent::RiffNotWav;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so a UTF-8 byte such as 0xC3 compares as 195; as a negative char it would fall
    // below 0x20 and make the file Data.
    const unsigned char c = head[i];
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') ||
        c == 0x7F)
      return VEKMMediaAudioContent::Data;
  }
  // Also the answer for n of 0, when no byte could contradict it.
  return VEKMMediaAudioContent::Text;
}

// Up to `size` bytes from the start of the file; -1 when it cannot be
// opened or read.
long ReadStart(const char* path, unsigned char* head, DWORD size) {
  struct WidePath {
    WCHAR text[VEKAudioPathCapacity];
  };
  const auto wide = std::make_unique<WidePath>();
  if (!VEKAudioWidenPath(VEKString(path), wide->text)) return -1;
  // Shares everything: a look must not stand in the way of any other user.
  HANDLE file =
      CreateFileW(wide->text, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD total = 0;
  bool ok = true;
  // One ReadFile may deliver less than asked, so the loop goes on until the buffer is full or a
  // read brings 0 bytes. A file of 300 bytes gives 300, then 0, and returns 300; a failing read
  // discards what came before and returns -1.
  while (ok && total < size) {
    DWORD got = 0;
    ok = ReadFile(file, head + total, size - total, &got, nullptr) != FALSE;
    if (ok && got == 0) break;  // the end of the file
    total += got;
  }
  CloseHandle(file);
  return ok ? static_cast<long>(total) : -1;
}

// Settles the kind of the path first, so that only a regular file is ever opened here.
void ReadContent(const char* path, VEKMMediaAudioFileFacts& facts) {
  int error = 0;
  switch (VEKGetFileKind(path, &error)) {
    case VEKFileKind::Missing:
      facts.content = VEKMMediaAudioContent::Missing;
      return;
    case VEKFileKind::Unknown:
      facts.content = VEKMMediaAudioContent::Unknown;
      facts.contentError = error;
      return;
    case VEKFileKind::Directory:
      facts.content = VEKMMediaAudioContent::Directory;
      return;
    case VEKFileKind::Other:
      // Opening a FIFO or device could wait or take what another reader
      // was meant to get.
      facts.content = VEKMMediaAudioContent::Special;
      return;
    case VEKFileKind::Regular:
      break;
  }
  // The size counts only with found: without it, size is merely the default 0 and says nothing
  // about the file.
  if (facts.found && facts.size == 0) {
    facts.content = VEKMMediaAudioContent::Empty;
    return;
  }
  // The look must not change what the caller reads of the probe.
  const DWORD lastError = GetLastError();
  unsigned char head[512];
  const long n = ReadStart(path, head, sizeof head);
  SetLastError(lastError);
  facts.content = n < 0 ? VEKMMediaAudioContent::Unreadable
                        : Judge(head, static_cast<std::size_t>(n));
}

}  // namespace

const char* VEKMMediaAudioContentText(VEKMMediaAudioContent content) {
  switch (content) {
    case VEKMMediaAudioContent::None:
    case VEKMMediaAudioContent::Unknown:
      return "";
    case VEKMMediaAudioContent::Missing:
      return "no such file";
    case VEKMMediaAudioContent::Directory:
      return "directory";
    case VEKMMediaAudioContent::Special:
      return "special file";
    case VEKMMediaAudioContent::Empty:
      return "empty file";
    case VEKMMediaAudioContent::Unreadable:
      return "unreadable file";
    case VEKMMediaAudioContent::Wav:
      return "WAV";
    case VEKMMediaAudioContent::RiffNotWav:
      return "RIFF, not WAV";
    case VEKMMediaAudioContent::Data:
      return "data, not WAV";
    case VEKMMediaAudioContent::Text:
      return "text";
  }
  return "";
}

bool VEKMMediaAudioIsWavName(const char* path) {
  if (path == nullptr) return false;
  const std::size_t length = std::strlen(path);
  // The length test comes first and keeps path + length - 4 inside the string.
  return length > 4 && std::memcmp(path + length - 4, ".wav", 4) == 0;
}

VEKMMediaAudioFileFacts VEKMMediaAudioGetFileFacts(
    const char* path, VEKMMediaAudioHeaderRead read) {
  VEKMMediaAudioFileFacts facts;
  // For null all three looks are skipped, and the size text still becomes "0 Bytes".
  if (path != nullptr) {
    facts.wavName = VEKMMediaAudioIsWavName(path);
    if (facts.wavName || read == VEKMMediaAudioHeaderRead::Always)
      ReadHeader(path, facts);
    ReadInformation(path, facts);
    ReadContent(path, facts);
  }
  // "%u": a size of 2 GiB or more must not print negative.
  facts.sizeText.BuildFromNum(static_cast<unsigned int>(facts.size), "%u");
  facts.sizeText += " Bytes";
  return facts;
}
