// VEKMMediaWavFile: the one object that touches an audio file's bytes.
// Opens an existing PCM WAV file (RIFF "WAVE") and hands out its format and
// sample data, or creates a new file with a fixed 44-byte header and appends
// sample data; Close brings the header's sizes up to date and cuts a file
// whose data became shorter.
//
// Threads: no lock; used by one thread at a time (the controlling thread for
// Open, Create, Close and the Seek before a start; the running worker for
// Read, Seek and Write).
//
// Sharing: the file is opened deny-write, so while it is open other openers
// (in this or another process) may read it but not write it: a second Open
// gets it read-only, a Create over it fails. A file that may be read but
// not written (another user's, on a read-only file system) opens read-only
// as well.
//
// A failed Open or Create leaves the system's reason (or ERROR_SUCCESS for
// a file that is no WAV file) as the thread's last error.
//
// Formats: PCM (tag 1, or the extensible tag with the PCM sub-format, whose
// container size is the one played) and 32-bit IEEE float (tag 3, or the
// extensible float sub-format); formatTag says which. Everything else gives
// 7 and leaves what the file holds in refusedTag / refusedBits, kept after
// the failure like the path. RF64 files (sizes in a "ds64" chunk) are read,
// never recorded into: they open read-only.
//
// Damaged files: at Open the data size is the smallest of what the data
// header says, what the file holds after the data offset (streaming writers
// leave 0xFFFFFFFF or 0x7FFFFFFF there) and the reach of a 32-bit file
// position (kMaxDataEnd), for dataSize and dataSizeAtOpen alike, so a file
// that is only read is never rewritten. A header that ends the form at the
// data chunk's header and says data 0 while bytes follow it - a recording
// that was never closed - gives the whole frames the file holds. A file cut
// shorter by another program while open gives short reads, then 0.
//
// While recording, Write brings the header's sizes up to date at least once
// per second of audio, so a writer killed mid-recording leaves a file whose
// header covers what reached the disk. Data never grows past kMaxDataEnd:
// the write that would cross it keeps the whole frames below and fails.
//
// Create over an existing file keeps it as it is until a recording has
// data for it: the new file is made beside it ("<folder>.<name>.<n>~") and
// replaces it with the first Write that writes bytes; a Close before that
// removes the new file and the old one stays. Meanwhile the old file is
// held as the creation holds a file (no other writer, no player), readable
// by others. Where nothing can be made beside it, it is replaced at once.
//
// Standard streams: OpenStandardInput reads a WAV file from the process's
// standard input and CreateStandardOutput writes one to its standard
// output, forward only, as a pipe carries it. The header written has the
// placeholder sizes 0xFFFFFFFF (RIFF and data) of a writer that cannot go
// back, and the reader takes such sizes (and a data size of 0) as "to the
// end of the input" (IsLengthKnown false). Seek moves forward by reading and
// dropping; a seek back gives 1, and nothing loops (CanRewind false).
//
// Close shortens only the file this object holds, through a handle kept on
// it since Open or Create: a file renamed or unlinked meanwhile is still the
// one cut, never whatever the path names by then.
#pragma once

#include <VEKWin32.h>

#include <cstdint>
#include <string>

#include "VEKMMediaAudioPath.h"
#include "VEKMMediaAudioResult.h"
#include "VEKString.h"

class VEKMMediaWavFile {
 public:
  VEKMMediaWavFile();
  ~VEKMMediaWavFile();
  VEKMMediaWavFile(const VEKMMediaWavFile&) = delete;
  VEKMMediaWavFile& operator=(const VEKMMediaWavFile&) = delete;

  // 0, 3 (cannot create or replace; also a path longer than the system
  // takes) or 15 (the header could not be written or did not reach the
  // disk: no new file is left behind, an old one stays, nothing stays
  // open).
  VEKAudioResult Create(const VEKString& path, std::uint32_t rate,
                        std::uint16_t bits, std::uint16_t channels);
  // 0, 2 (cannot open: missing, unreadable, directory, too long), 4 (no
  // RIFF or RF64 "WAVE"), 5 (no "fmt ", or no "data" after it, or more valid
  // bits than the container holds), 6 (format record under 16 bytes, or an
  // extensible one under 40), 7 (neither PCM nor 32-bit float). Leaves the
  // file at the first sample byte; a file that cannot be positioned there
  // gives 6.
  VEKAudioResult Open(const VEKString& path);
  // Open's reading of a WAV image held in memory, bytes[0, size), with
  // Open's codes (2 when the memory file cannot be had). Read-only; the
  // writable form also takes writes within the block and the header
  // rewrite of Close, but never grows the block or cuts it.
  VEKAudioResult OpenMemory(const char* bytes, std::uint32_t size);
  VEKAudioResult OpenWritableMemory(char* bytes, std::uint32_t size);
  // 0, or 11 with no file open. Rewrites the header when the data size
  // changed and cuts the file after the data when it shrank.
  VEKAudioResult Close();
  // Bytes read (0 at the end of the data or with no file), -1 on error.
  std::int32_t Read(char* buffer, std::uint32_t count);
  // Bytes written (0 with no file), -1 when read-only or the write fails.
  std::int32_t Write(const char* buffer, std::int32_t count);
  // Offset from the first byte of sample data.
  VEKAudioResult Seek(std::uint32_t byteOffset);
  // Steps of Close. UpdateDataSize: 0, 11, 16 (read-only) or 15 when the
  // header no longer shows the data chunk this object opened (nothing is
  // written then). Truncate: 0, 16, 15 (the held file cannot be opened for
  // writing); it only ever shortens the file, and only the one held.
  VEKAudioResult UpdateDataSize();
  VEKAudioResult Truncate();
  // For a writer: 15 when the file it writes is lost - every name of it
  // removed, or cut to less than `dataEnd` bytes of data, or what is
  // buffered for it cannot be written out; else 0 (also when no file is
  // held, as for a read-only one). A cut file's data size becomes what the
  // file still holds.
  VEKAudioResult CheckHeldFile(std::uint32_t dataEnd);
  // Before a recording into a file that Open opened for writing: 0, or 15
  // (the last error ERROR_SHARING_VIOLATION) while another holder has it
  // open, as a reader that came after this object does; nothing records
  // into a file that another plays. Also 15 when the file is lost to this
  // object meanwhile (it is then closed).
  VEKAudioResult ClaimForWriting();
  // Open on the standard input: the codes of Open (2: no standard input).
  // The object is read-only.
  VEKAudioResult OpenStandardInput();
  // Create on the standard output: 0, 3 (no standard output) or 15 (the
  // header could not be written).
  VEKAudioResult CreateStandardOutput(std::uint32_t rate, std::uint16_t bits,
                                      std::uint16_t channels);
  // False for a standard stream: its data cannot be read again.
  bool CanRewind() const { return !standardStream_; }
  // False when the open file's header gives no data size (a streaming
  // writer's placeholder): dataSize is then the most the data can be.
  bool IsLengthKnown() const { return lengthKnown_; }
  // What Open finds in the file at `path` (see
  // VEKMMediaAudioStream::DescribeFileFormat).
  static std::string DescribeFormat(const VEKString& path);

  // Fields, in declaration order (read directly by the stream).
  // Holds any path the system takes (VEKMMediaAudioPath.h).
  WCHAR path[VEKAudioPathCapacity];
  std::int32_t readOnly;
  HMMIO mmioHandle;
  std::uint32_t dataOffset;
  std::uint32_t dataSize;
  std::uint32_t dataSizeAtOpen;
  std::uint32_t bytesLeft;
  std::uint32_t sampleRate;
  std::uint16_t bitsPerSample;
  std::uint16_t numberOfChannels;
  // WAVE_FORMAT_PCM or 3 (IEEE float) for an open file.
  std::uint16_t formatTag;
  // After Open gave 7: the file's format tag (an extensible file's
  // sub-format tag, or 0xFFFE when its sub-format is not one of the
  // registered kind) and its bits per sample; 0 otherwise.
  std::uint16_t refusedTag;
  std::uint16_t refusedBits;

  // The data and its pad byte end at or below this file position: the last
  // one a 32-bit position names apart from its error value. The system's
  // own multimedia file service takes signed 32-bit offsets.
#if defined(_WIN32)
  static constexpr std::uint32_t kMaxDataEnd = 0x7FFFFFFFu;
#else
  static constexpr std::uint32_t kMaxDataEnd = 0xFFFFFFFEu;
#endif

 private:
  void ResetFields();
  VEKAudioResult OpenMemoryFile(char* bytes, std::uint32_t size, bool writable);
  // Closes what Open made and leaves `reason` (a system error code, or
  // ERROR_SUCCESS) as the thread's last error.
  VEKAudioResult FailOpen(VEKAudioResult code, DWORD reason = ERROR_SUCCESS);
  // The handle for Open: read-write, else read-only (readOnly becomes 1);
  // null with the system's reason as the last error.
  HMMIO OpenExisting();
  // Takes heldFile_ on the file just opened (`opened`), when it is
  // writable.
  void HoldFile(const WCHAR* opened);
  // Create's side of replacing an existing file (VEKMMediaWavFileReplace):
  // takes replaced_ and makes sibling_ when `path` names a file, 3 when it
  // may not be replaced; moves sibling_ over it (false when that fails or
  // the file is lost meanwhile); removes an unmoved sibling_ and lets go.
  VEKAudioResult TakeReplacement();
  bool PutInPlace();
  void DiscardReplacement();
  void ReleaseHeldFile();
  // A file just created, its header written: the format given, and no data
  // yet from `offset` on.
  void StartNewData(std::uint32_t offset, std::uint32_t rate,
                    std::uint16_t bits, std::uint16_t channels);
  // Close's work without the field reset (the destructor's part).
  void FinishFile();
  // Open's reading of the header, once the file is open.
  VEKAudioResult ReadHeader();
  // `consumed` (when given) gets the bytes of the chunk it read.
  VEKAudioResult ReadFormat(const MMCKINFO& fmt,
                            std::uint32_t* consumed = nullptr);
  // Reads an RF64 file's header; the position is past its form type.
  VEKAudioResult ReadRf64Header(std::uint64_t& dataSize64);
  // OpenStandardInput's reading of the header, forward only.
  VEKAudioResult ReadStreamHeader();
  // Moves a standard input from `at` forward to `position` by reading:
  // false when that lies behind or the input ends first. Positions are
  // counted here: the system's service cannot tell them on a pipe.
  bool SkipStream(std::uint32_t at, std::uint32_t position);

  // A handle without access on the file mmioHandle has open, kept for
  // Truncate; null when read-only or when it could not be had.
  HANDLE heldFile_;
  // Bytes of data written since the header last showed the data size.
  std::uint32_t unsavedBytes_;
  // While a created file waits to replace an existing one: the new file's
  // path, and a handle that holds the old file; null otherwise.
  WCHAR* sibling_;
  HANDLE replaced_;
  // Set while a standard stream is open, and when its size is a placeholder.
  bool standardStream_;
  bool lengthKnown_;
};
