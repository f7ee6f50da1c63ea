// Create over an existing file: the new file is made beside it and takes
// its name only when the first recorded bytes are written, so a recording
// that fails to start, or is closed with nothing recorded, leaves the old
// file as it was.
#include <new>

#include "VEKMMediaWavFile.h"

namespace {

// Name units of the old file's name kept in the sibling's name: enough to
// tell whose it is, short enough for any file system's name limit.
constexpr std::size_t kKeptNameUnits = 64;
constexpr int kSiblingAttempts = 100;

std::size_t WideLength(const WCHAR* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

VEKAudioResult VEKMMediaWavFile::TakeReplacement() {
  const DWORD attributes = GetFileAttributesW(path);
  // Nothing there to keep: the file is made at its path.
  if (attributes == INVALID_FILE_ATTRIBUTES) return VEKAudioOK;
  // The old file is held as the creation would have held it: refused when
  // it may not be written, or another opener has it for writing or keeps
  // writers out (a player). Readers may still read it meanwhile.
  replaced_ =
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (replaced_ == INVALID_HANDLE_VALUE) {
    replaced_ = nullptr;
    return VEKAudioFileCreateFailure;
  }

  const std::size_t length = WideLength(path);
  std::size_t name = length;
  while (name > 0 && path[name - 1] != '/' && path[name - 1] != '\\') --name;
  // "<folder>.<name>.<n>~", hidden where a leading dot hides, and no
  // longer than the old file's path where its name has room: a path the
  // system takes stays one it takes.
  const std::size_t capacity = length + 1 + 3 + 1 + 1 + 1;
  sibling_ = new (std::nothrow) WCHAR[capacity];
  if (sibling_ != nullptr) {
    for (int n = 1; n <= kSiblingAttempts; ++n) {
      const std::size_t marks = 3 + (n >= 100 ? 3 : n >= 10 ? 2 : 1);
      std::size_t kept = length - name;
      if (kept > kKeptNameUnits) kept = kKeptNameUnits;
      kept = kept > marks ? kept - marks : 0;
      // Never half a surrogate pair.
      if (kept > 0 && path[name + kept - 1] >= 0xD800 &&
          path[name + kept - 1] <= 0xDBFF)
        --kept;
      std::size_t at = 0;
      for (std::size_t i = 0; i < name; ++i) sibling_[at++] = path[i];
      sibling_[at++] = '.';
      for (std::size_t i = 0; i < kept; ++i) sibling_[at++] = path[name + i];
      sibling_[at++] = '.';
      if (n >= 100) sibling_[at++] = static_cast<WCHAR>('0' + n / 100);
      if (n >= 10) sibling_[at++] = static_cast<WCHAR>('0' + n / 10 % 10);
      sibling_[at++] = static_cast<WCHAR>('0' + n % 10);
      sibling_[at++] = '~';
      sibling_[at] = 0;
      // Made anew, never one that is there already. One there that no one
      // holds is what a recording that never ended (a killed program) left
      // behind: it goes. A live one is held without shared deletion.
      for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE made = CreateFileW(sibling_, GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
          CloseHandle(made);
          return VEKAudioOK;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
          n = kSiblingAttempts;
          break;
        }
        if (attempt == 0 && !DeleteFileW(sibling_)) break;
      }
    }
    delete[] sibling_;
    sibling_ = nullptr;
  }
  // No room for a new file beside it (a folder the user may not write, a
  // full name): the file is replaced at once, as it always was.
  CloseHandle(replaced_);
  replaced_ = nullptr;
  return VEKAudioOK;
}

bool VEKMMediaWavFile::PutInPlace() {
  const LONG position = mmioSeek(mmioHandle, 0, SEEK_CUR);
  // No mmio handle shares deletion, and Windows renames no file open
  // without it: the handle is closed around the move and opened again.
  const bool flushed = mmioClose(mmioHandle, 0) == MMSYSERR_NOERROR;
  mmioHandle = nullptr;
  if (replaced_ != nullptr) CloseHandle(replaced_);
  replaced_ = nullptr;
  // In the old file's place with its identity (its access, on Windows its
  // security), as a user expects of a file replaced; a plain move where the
  // old one has gone meanwhile.
  bool moved = false;
  // Positions reach 4 GiB: only -1 is no position.
  if (flushed && position != -1) {
    moved = ReplaceFileW(path, sibling_, nullptr, 0, nullptr, nullptr);
    if (!moved && GetLastError() == ERROR_FILE_NOT_FOUND)
      moved = MoveFileExW(sibling_, path, MOVEFILE_REPLACE_EXISTING);
  }
  const WCHAR* now = moved ? path : sibling_;
  mmioHandle = mmioOpenW(const_cast<WCHAR*>(now), nullptr,
                         MMIO_ALLOCBUF | MMIO_DENYWRITE | MMIO_READWRITE);
  if (moved) {
    delete[] sibling_;
    sibling_ = nullptr;
  }
  if (mmioHandle == nullptr) {
    // Lost between the close and the open: nothing more can be written,
    // and an unmoved sibling is of no use to anyone.
    DiscardReplacement();
    ReleaseHeldFile();
    ResetFields();
    return false;
  }
  return moved && mmioSeek(mmioHandle, position, SEEK_SET) == position;
}

void VEKMMediaWavFile::DiscardReplacement() {
  if (sibling_ != nullptr) {
    DeleteFileW(sibling_);
    delete[] sibling_;
    sibling_ = nullptr;
  }
  if (replaced_ != nullptr) CloseHandle(replaced_);
  replaced_ = nullptr;
}

VEKAudioResult VEKMMediaWavFile::ClaimForWriting() {
  // A file made by Create is known to no one else; a read-only one is
  // never written.
  if (!mmioHandle || readOnly || sibling_ != nullptr || !heldFile_)
    return VEKAudioOK;
  const LONG position = mmioSeek(mmioHandle, 0, SEEK_CUR);
  // Positions reach 4 GiB: only -1 is no position.
  if (position == -1) return VEKAudioCannotWrite;
  // Sharing cannot tell another holder from this object's own handle: that
  // one is closed for the test, which no other open may pass.
  mmioClose(mmioHandle, 0);
  mmioHandle = nullptr;
  HANDLE probe = ReOpenFile(heldFile_, GENERIC_READ, 0, 0);
  const DWORD reason =
      probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
  mmioHandle =
      mmioOpenW(path, nullptr, MMIO_ALLOCBUF | MMIO_DENYWRITE | MMIO_READWRITE);
  // Only the very file held, at its place: one renamed or replaced since is
  // not to be written by name.
  BY_HANDLE_FILE_INFORMATION held{}, named{};
  HANDLE check =
      mmioHandle == nullptr
          ? INVALID_HANDLE_VALUE
          : CreateFileW(path, 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool same = check != INVALID_HANDLE_VALUE &&
                    GetFileInformationByHandle(heldFile_, &held) &&
                    GetFileInformationByHandle(check, &named) &&
                    held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == named.nFileIndexHigh &&
                    held.nFileIndexLow == named.nFileIndexLow;
  if (check != INVALID_HANDLE_VALUE) CloseHandle(check);
  if (!same || mmioSeek(mmioHandle, position, SEEK_SET) != position) {
    // The file is lost to this object: nothing more is read or written.
    if (mmioHandle) mmioClose(mmioHandle, 0);
    ReleaseHeldFile();
    ResetFields();
    return VEKAudioCannotWrite;
  }
  if (reason != ERROR_SUCCESS) {
    SetLastError(reason);
    return VEKAudioCannotWrite;
  }
  return VEKAudioOK;
}
