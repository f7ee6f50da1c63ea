/// @file
/// Multimedia file I/O with RIFF chunk navigation.
///
/// Contract kept by the Linux stand-in:
/// - mmioRead/mmioWrite give -1 on error and 0 at end of file; buffered data
///   reaches the disk at seek, flush or close, and mmioClose reports a failed
///   flush (the handle is released anyway).
/// - mmioDescend fills ckid, cksize, fccType (RIFF/LIST) and dwDataOffset,
///   stays inside the parent, skips chunks by their size rounded up to even,
///   and answers MMIOERR_CHUNKNOTFOUND. mmioAscend rewrites the size of a
///   created or dirty chunk and pads an odd size with a zero byte.
/// - Chunk arithmetic is done in 64 bits: sizes near 2^32 never wrap.
/// - Positions are unsigned 32-bit, 0 to 0xFFFFFFFE: mmioSeek's result is
///   the position's bit pattern in a LONG, -1 (0xFFFFFFFF) only on failure,
///   and an offset from the start (SEEK_SET) is taken as unsigned. A file
///   longer than that can be read up to there; SEEK_END on it fails.
/// - Sharing flags (MMIO_DENYWRITE, MMIO_EXCLUSIVE, ...) are enforced like the
///   share modes of CreateFileW, within and across processes; MMIO_COMPAT
///   shares like MMIO_DENYNONE. No mmio open shares deletion.
/// - Buffered handles (MMIO_ALLOCBUF, or MMIOINFO.cchBuffer > 0) pass
///   requests of at least the buffer size straight to the file; mmioSeek
///   writes the buffer out first.
/// - Memory files (no name, fccIOProc FOURCC_MEM, the block in pchBuffer and
///   cchBuffer, all of which is the file's content unless MMIO_CREATE
///   empties it): a null pchBuffer has the open make a zeroed block, which
///   grows by at least adwInfo[0] bytes when a write needs room (0: never).
///   A caller's block never grows (an adwInfo[0] for it gives
///   MMSYSERR_INVALPARAM); writes take what fits, -1 when nothing does.
///   Sharing flags mean nothing there. Custom I/O procedures and MMIO_PARSE,
///   MMIO_DELETE, MMIO_EXIST, MMIO_GETTEMP are not offered (MMSYSERR_INVALFLAG
///   in wErrorRet).
#pragma once

#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include "WinTypes.h"

/// @name Four-character codes
///@{

/// A four-character code, first character in the low byte.
typedef DWORD FOURCC;
typedef UINT MMRESULT;
typedef struct HMMIO__* HMMIO;
///@}

/// @name The four-character code of four characters
///@{

/// The four-character code of four characters.
constexpr FOURCC mmioFOURCC(char c0, char c1, char c2, char c3) {
  return static_cast<FOURCC>(static_cast<BYTE>(c0)) |
         (static_cast<FOURCC>(static_cast<BYTE>(c1)) << 8) |
         (static_cast<FOURCC>(static_cast<BYTE>(c2)) << 16) |
         (static_cast<FOURCC>(static_cast<BYTE>(c3)) << 24);
}
///@}

/// @name The chunk ids of RIFF and LIST chunks
///@{

/// The chunk ids of RIFF and LIST chunks.
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
///@}

/// The I/O procedure of memory files (MMIOINFO.fccIOProc).
constexpr FOURCC FOURCC_MEM = mmioFOURCC('M', 'E', 'M', ' ');

/// A RIFF chunk as the chunk functions fill it in: its id, data size,
/// form or list type, the file offset of its data, and MMIO_DIRTY.
struct MMCKINFO {
  FOURCC ckid;         ///< id
  DWORD cksize;        ///< size of its data in bytes
  FOURCC fccType;      ///< form or list type (RIFF and LIST chunks)
  DWORD dwDataOffset;  ///< file offset of its data
  DWORD dwFlags;       ///< MMIO_DIRTY when its size must be written back
};
typedef MMCKINFO* LPMMCKINFO;  ///< pointer to MMCKINFO

/// The state of an open multimedia file, as Windows lays it out; a caller
/// reads wErrorRet after a failed open and may set cchBuffer.
struct MMIOINFO {
  /// @name Fields
  ///@{

  /// The fields as Windows defines them; see the struct.
  DWORD dwFlags;
  FOURCC fccIOProc;
  void* pIOProc;
  UINT wErrorRet;  ///< reason of a failed mmioOpenW
  void* htask;
  LONG cchBuffer;  ///< I/O buffer size for MMIO_ALLOCBUF, 0 = default
  HPSTR pchBuffer;
  HPSTR pchNext;
  HPSTR pchEndRead;
  HPSTR pchEndWrite;
  LONG lBufOffset;
  LONG lDiskOffset;
  DWORD adwInfo[3];
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
  ///@}
};
typedef MMIOINFO* LPMMIOINFO;  ///< pointer to MMIOINFO

/// @name mmioOpenW flags
///@{

/// mmioOpenW flags.
constexpr DWORD MMIO_READ = 0x00000000u;
constexpr DWORD MMIO_WRITE = 0x00000001u;
constexpr DWORD MMIO_READWRITE = 0x00000002u;
constexpr DWORD MMIO_COMPAT = 0x00000000u;
constexpr DWORD MMIO_EXCLUSIVE = 0x00000010u;
constexpr DWORD MMIO_DENYWRITE = 0x00000020u;
constexpr DWORD MMIO_DENYREAD = 0x00000030u;
constexpr DWORD MMIO_DENYNONE = 0x00000040u;
constexpr DWORD MMIO_CREATE = 0x00001000u;
constexpr DWORD MMIO_PARSE = 0x00000100u;
constexpr DWORD MMIO_DELETE = 0x00000200u;
constexpr DWORD MMIO_EXIST = 0x00004000u;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000u;
constexpr DWORD MMIO_GETTEMP = 0x00020000u;
constexpr DWORD MMIO_DIRTY = 0x10000000u;
///@}

/// @name Descend / create flags
///@{

/// Descend / create flags.
constexpr UINT MMIO_FINDCHUNK = 0x0010u;
constexpr UINT MMIO_FINDRIFF = 0x0020u;
constexpr UINT MMIO_FINDLIST = 0x0040u;
constexpr UINT MMIO_CREATERIFF = 0x0020u;
constexpr UINT MMIO_CREATELIST = 0x0040u;
///@}

/// @name Results
///@{

/// Results.
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
constexpr MMRESULT MMIOERR_CANNOTWRITE = 262;
constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
constexpr MMRESULT MMIOERR_CANNOTEXPAND = 264;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
constexpr MMRESULT MMIOERR_UNBUFFERED = 266;
constexpr MMRESULT MMIOERR_PATHNOTFOUND = 267;
constexpr MMRESULT MMIOERR_ACCESSDENIED = 268;
constexpr MMRESULT MMIOERR_SHARINGVIOLATION = 269;
constexpr MMRESULT MMIOERR_NETWORKERROR = 270;
constexpr MMRESULT MMIOERR_TOOMANYOPENFILES = 271;
constexpr MMRESULT MMIOERR_INVALIDFILE = 272;
///@}

/// @name Multimedia file I/O
///@{

/// Multimedia file I/O: open, close, buffered read, write and seek, flush,
/// and RIFF chunk navigation (descend, ascend, create). As on Windows; the
/// file comment says what the stand-in adds.
HMMIO mmioOpenW(LPWSTR fileName, LPMMIOINFO info, DWORD openFlags);
MMRESULT mmioClose(HMMIO handle, UINT flags);
LONG mmioRead(HMMIO handle, HPSTR buffer, LONG count);
LONG mmioWrite(HMMIO handle, const char* buffer, LONG count);
LONG mmioSeek(HMMIO handle, LONG offset, int origin);
MMRESULT mmioFlush(HMMIO handle, UINT flags);
MMRESULT mmioDescend(HMMIO handle, LPMMCKINFO chunk, const MMCKINFO* parent,
                     UINT flags);
MMRESULT mmioAscend(HMMIO handle, LPMMCKINFO chunk, UINT flags);
MMRESULT mmioCreateChunk(HMMIO handle, LPMMCKINFO chunk, UINT flags);

///@}