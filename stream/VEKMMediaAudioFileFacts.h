/// @file
/// What the library tells of one audio file: its name, folder, access, date
/// and size from the file system, its length and format from its header.
/// The properties dialog shows them; a program may print them.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKMMediaAudioStream.h"
#include "VEKString.h"
#include "VEKUnicodeString.h"

/// True for a name the library handles as a WAV file: at least five bytes
/// that end in ".wav" (lower case only). Looks at the name only: the file
/// need not exist. False for null. Any thread; does not block.
VEKMMEDIAAUDIO_API bool VEKMMediaAudioIsWavName(const char* path);

/// Which files VEKMMediaAudioGetFileFacts reads the header of.
enum class VEKMMediaAudioHeaderRead {
  WavNamesOnly,  ///< only those with a WAV name (VEKMMediaAudioIsWavName)
  Always,        ///< every file, whatever its name
};

/// What a path names, from what it holds rather than its name.
enum class VEKMMediaAudioContent {
  None,        ///< no path was given
  Missing,     ///< nothing there
  Unknown,     ///< cannot be looked at: `contentError` says why
  Directory,   ///< a folder
  Special,     ///< a device, FIFO, socket or the like: not read
  Empty,       ///< a file of no bytes
  Unreadable,  ///< a file that cannot be opened for reading
  Wav,         ///< a RIFF form of type WAVE, playable or not
  RiffNotWav,  ///< a RIFF form of another type
  Data,        ///< a control character other than white space, or DEL
  Text,        ///< none of those: bytes above 127 (UTF-8...) count as text
};

/// The English words for `content`: "WAV", "RIFF, not WAV", "data, not WAV",
/// "text", "directory", "special file", "empty file", "unreadable file",
/// "no such file"; empty for None and Unknown.
VEKMMEDIAAUDIO_API const char* VEKMMediaAudioContentText(
    VEKMMediaAudioContent content);

/// The facts of one file, as VEKMMediaAudioGetFileFacts finds them.
struct VEKMMediaAudioFileFacts {
  /// @name From the file system
  /// When the file's information cannot be read (`found` false), the
  /// texts are empty, the size is 0 and the access reads "read write".
  ///@{

  /// The file's information could be read.
  bool found = false;
  /// The last component of the path (VEKSplitPath).
  VEKString name;
  /// What precedes it, as the path gives it: empty for a bare name.
  VEKString folder;
  /// The folder the file is in as an absolute path (VEKGetFullPath; the
  /// current folder for a bare name); `folder` when it cannot be resolved.
  VEKString fullFolder;
  /// "read only" when the file cannot be written, else "read write".
  VEKUnicodeString access = "read write";
  /// Size in bytes; 0xFFFFFFFF for 4 GiB or more.
  std::uint32_t size = 0;
  /// The size in decimal and " Bytes": "1046 Bytes".
  VEKUnicodeString sizeText;
  /// Last modification, in seconds since the epoch.
  std::int64_t modificationTime = 0;
  /// The modification time in local time: "2021 - 06/19 - 00:46".
  VEKUnicodeString date;
  ///@}

  /// @name From the header
  ///@{

  /// VEKMMediaAudioIsWavName of the path.
  bool wavName = false;
  /// The header was read (see VEKMMediaAudioHeaderRead); when not, `header`
  /// holds zeros and the texts below are empty.
  bool headerRead = false;
  /// What VEKMMediaAudioStream::ProbeFile answered.
  VEKMMediaAudioStream::FileProbe header;
  /// GetLastError() right after a probe that failed; else 0.
  unsigned long systemError = 0;
  /// The length in seconds with three decimals ("2.000"); empty unless the
  /// header was read and opened.
  VEKUnicodeString lengthText;
  /// BuildAttributesText of the header's format ("44100Hz, 16-bit,
  /// Stereo"); empty unless the header was read and opened.
  VEKUnicodeString format;
  ///@}

  /// @name From the first bytes
  ///@{

  /// What the path names; a regular file is judged by its first 512 bytes.
  VEKMMediaAudioContent content = VEKMMediaAudioContent::None;
  /// For Unknown: the C library's error number (errno) of the failed look
  /// (VEKGetFileKind); else 0.
  int contentError = 0;
  ///@}

  /// The header was read and the file opens as the stream's Open would.
  bool Opened() const { return headerRead && header.result == VEKAudioOK; }
};

/// The facts of the file at `path` (narrow text; null gives those of no
/// file: nothing found, no header read). Reads the header with
/// VEKMMediaAudioStream::ProbeFile as `read` says, so a failing probe
/// reaches the process-wide error handler, then the file's information and
/// its first bytes. Leaves the file unchanged. Any thread; blocks for that
/// file I/O.
VEKMMEDIAAUDIO_API VEKMMediaAudioFileFacts
VEKMMediaAudioGetFileFacts(const char* path, VEKMMediaAudioHeaderRead read);
