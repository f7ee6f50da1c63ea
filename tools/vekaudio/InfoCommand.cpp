// vekaudio info FILE...: what the properties dialog shows of each file, and
// whether the stream opens it, as text or as one JSON object per line.
#include <VEKWin32.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Args.h"
#include "Commands.h"
#include "Common.h"
#include "VEKMMediaAudioFileFacts.h"
#include "VEKMMediaAudioStream.h"

namespace vekaudio {
namespace {

// Collects what can be learned about each named file into one record and prints it as labelled
// text or JSON. RunInfo takes the files one at a time: Gather fills a FileFacts, one of the two
// printers writes it, and a failed open is then reported and sets the exit status. Gather gets a
// path's details from a single library lookup, while standard input is opened as a stream here and
// read through Describe. The printers see only the record, whose result and lengthKnown tell which
// sound figures carry meaning.
const CommandSyntax kInfo = {
    "info",
    "FILE... [options]",
    "Prints, for each file, its name, folder, access, date, type, size in\n"
    "bytes, length in seconds and format, and whether it is playable: the\n"
    "result code of opening it and its message. Exits 1 when a file is not\n"
    "playable, after one line on standard error for each such file.\n"
    "FILE - reads a WAV file from standard input; a header without sizes\n"
    "(as a pipe's writer leaves) gives the length as unknown.\n",
    {
        {"json", 0, nullptr, "one JSON object per file and line, for scripts"},
    },
    1,
    SIZE_MAX};

// The defaults are what gets printed for anything not learned: after a failed open the sound's
// figures stay 0 and its format empty.
struct FileFacts {
  std::string path, name, folder, access, date, type, format, message, reason;
  unsigned long systemError = 0;  // beside a failed open
  bool found = false;             // the file information could be read
  bool lengthKnown = true;
  std::uint32_t size = 0;
  std::int64_t modified = 0;
  VEKAudioResult result = 0;
  double seconds = 0;
  std::uint32_t frames = 0, rate = 0;
  std::uint16_t bits = 0, channels = 0;
};

// The open stream's length and format, then closes it.
void Describe(VEKMMediaAudioStream& stream, FileFacts& f) {
  if (f.lengthKnown) {
    f.seconds = stream.GetTimeLength();
    f.frames = stream.GetFrameLength();
  }
  f.rate = stream.GetSampleRate();
  f.bits = stream.GetBitsPerSample();
  f.channels = stream.GetNumberOfChannels();
  f.format = FormatLine(stream);
  stream.Close();
}

// What the file is, from what it holds rather than its name; a path that
// cannot be looked at says why.
std::string Kind(const VEKMMediaAudioFileFacts& facts) {
  if (facts.content == VEKMMediaAudioContent::Unknown)
    return ErrnoReason(facts.contentError);
  return VEKMMediaAudioContentText(facts.content);
}

// Standard input: only what the stream reads of it.
FileFacts GatherStandardInput(const std::string& path) {
  FileFacts f;
  f.path = path;
  f.name = FileLabel(path);
  f.access = "read only";
  f.type = "stream";
  VEKMMediaAudioStream stream;
  f.result = stream.OpenStandardInput();
  if (f.result != VEKAudioOK) {
    // Read straight after the failed open, because later calls may overwrite the thread's last
    // error.
    f.systemError = GetLastError();
    f.reason = SystemReason(f.systemError);
  }
  if (f.result == VEKAudioOK) {
    f.type = "WAV";
    // Has to come before Describe, which looks at lengthKnown to decide whether to ask the stream
    // for its length.
    f.lengthKnown = stream.IsLengthKnown();
    Describe(stream, f);
  }
  f.message = VEKMMediaAudioStream::GetErrorMessage(f.result).str();
  return f;
}

FileFacts Gather(const std::string& path) {
  if (IsStandardStream(path)) return GatherStandardInput(path);
  FileFacts f;
  f.path = path;
  const VEKMMediaAudioFileFacts facts = VEKMMediaAudioGetFileFacts(
      path.c_str(), VEKMMediaAudioHeaderRead::Always);
  f.found = facts.found;
  if (f.found) {
    f.name = facts.name.str();
    // The folder the file is in, whatever the name was relative to: a bare
    // name has no folder of its own, and "." or ".." tell a reader nothing.
    f.folder = facts.fullFolder.str();
    f.access = facts.access.str();
    f.size = facts.size;
    f.modified = facts.modificationTime;
    f.date = facts.date.str();
  }
  // Set even when the file was not found: Kind then returns the error text, so the type tells why
  // the path could not be looked at.
  f.type = Kind(facts);
  f.result = facts.header.result;
  if (f.result != VEKAudioOK) {
    f.systemError = facts.systemError;
    f.reason = SystemReason(f.systemError);
  }
  if (f.result == VEKAudioOK) {
    f.seconds = facts.header.timeLength;
    f.frames = facts.header.frameLength;
    f.rate = facts.header.sampleRate;
    f.bits = facts.header.bitsPerSample;
    f.channels = facts.header.numberOfChannels;
    f.format = facts.format.str();
  }
  f.message = VEKMMediaAudioStream::GetErrorMessage(f.result).str();
  if (f.result == VEKAudioNotAPCMWavFile)
    f.message += " (" +
                 VEKMMediaAudioStream::DescribeFileFormat(path.c_str()).str() +
                 ")";
  return f;
}

// Returns s as a quoted JSON string. Control characters below 0x20 are escaped, so a line break in
// a file name cannot split the one-line object; bytes from 0x80 up are copied unchanged, which
// keeps UTF-8 text intact.
std::string JsonText(const std::string& s) {
  std::string out = "\"";
  // Unsigned matters: where plain char is signed, the byte 0xC3 would be -61, pass the c < 0x20
  // test and be escaped as a control character.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Writes the same keys for every file, whatever failed, so a script can rely on them. After a
// failed open the length and frames are 0, not null, so playable has to be checked before they are
// used.
void PrintJson(const FileFacts& f) {
  char length[32];
  std::snprintf(length, sizeof length, "%.6f", f.seconds);
  std::string o = "{\"file\":" + JsonText(f.path);
  o += ",\"name\":" + JsonText(f.name);
  o += ",\"folder\":" + JsonText(f.folder);
  o += ",\"access\":" + JsonText(f.found ? f.access : "");
  o += ",\"date\":" + JsonText(f.date);
  o += ",\"modified\":" + std::to_string(f.modified);
  o += ",\"type\":" + JsonText(f.type);
  o += ",\"size\":" + std::to_string(f.size);
  // Unknown for a stream whose header gives no sizes.
  o += ",\"length\":" + std::string(f.lengthKnown ? length : "null");
  o += ",\"frames\":" + (f.lengthKnown ? std::to_string(f.frames) : "null");
  o += ",\"sampleRate\":" + std::to_string(f.rate);
  o += ",\"bitsPerSample\":" + std::to_string(f.bits);
  o += ",\"channels\":" + std::to_string(f.channels);
  o += ",\"format\":" + JsonText(f.format);
  o +=
      ",\"playable\":" + std::string(f.result == VEKAudioOK ? "true" : "false");
  o += ",\"result\":" + std::to_string(f.result);
  o += ",\"message\":" + JsonText(f.message);
  o += ",\"reason\":" + JsonText(f.reason) + "}\n";
  std::fputs(o.c_str(), stdout);
}

// A failed open prints the same labels as a good one, with Length and Attributes left empty.
void PrintText(const FileFacts& f) {
  std::printf("%s\n", f.path.c_str());
  std::printf("  Name:       %s\n", f.name.c_str());
  std::printf("  Path:       %s\n", f.folder.c_str());
  std::printf("  Access:     %s\n", f.found ? f.access.c_str() : "");
  std::printf("  Date:       %s\n", f.date.c_str());
  std::printf("  Type:       %s\n", f.type.c_str());
  std::printf("  Size:       %u Bytes\n", static_cast<unsigned>(f.size));
  if (f.result == VEKAudioOK && !f.lengthKnown) {
    std::printf("  Length:     unknown (the header gives no size)\n");
  } else if (f.result == VEKAudioOK) {
    std::printf("  Length:     %.3f s (%u frames)\n", f.seconds,
                static_cast<unsigned>(f.frames));
  }
  if (f.result == VEKAudioOK) {
    std::printf("  Attributes: %s\n", f.format.c_str());
    std::printf("  Playable:   yes\n");
  } else {
    std::printf("  Length:     \n");
    std::printf("  Attributes: \n");
    // The four strings are the message, an opening bracket, the reason and a closing bracket;
    // without a reason both brackets vanish.
    std::printf("  Playable:   no, error %d: %s%s%s%s\n",
                static_cast<int>(f.result), f.message.c_str(),
                f.reason.empty() ? "" : " (", f.reason.c_str(),
                f.reason.empty() ? "" : ")");
  }
}

}  // namespace

int RunInfo(const Arguments& args) {
  const ParsedArgs parsed = Parse(kInfo, args);
  if (parsed.helpShown) return kExitOk;
  const bool json = parsed.Has("json");
  int status = kExitOk;
  for (std::size_t i = 0; i < parsed.files.size(); ++i) {
    const FileFacts facts = Gather(parsed.files[i]);
    if (json) {
      PrintJson(facts);
    } else {
      if (i > 0) std::printf("\n");
      PrintText(facts);
    }
    // Pushes the record out before its failure line goes to standard error; a redirected stdout is
    // usually block-buffered, and the error could otherwise appear ahead of the facts it belongs
    // to.
    std::fflush(stdout);
    // A later playable file leaves status alone, so one failure among many still decides the exit
    // status.
    if (facts.result != VEKAudioOK)
      status = ReportFailure(facts.path, facts.result, facts.systemError);
  }
  return status;
}

}  // namespace vekaudio
