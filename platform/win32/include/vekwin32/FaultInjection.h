/// @file
/// Test interface of the Windows-service stand-in: make file and kernel calls
/// fail on demand, and count what is still open.
///
/// Not part of the Windows API; only tests include this header. All functions
/// are thread-safe. Injected failures look exactly like real ones:
///   MmioOpen        mmioOpenW returns null (wErrorRet MMIOERR_CANNOTOPEN)
///   MmioRead        mmioRead returns -1
///   MmioWrite       mmioWrite returns -1
///   MmioSeek        mmioSeek returns -1
///   MmioFlush       mmioFlush, and the flush inside mmioClose, give
///                   MMIOERR_CANNOTWRITE (mmioClose still releases the handle)
///   CreateFile      CreateFileW returns INVALID_HANDLE_VALUE
///   DiskFull        a write that reaches the disk fails as on a full disk:
///                   mmio's flushes (inside mmioSeek, mmioFlush, mmioClose)
///                   and its direct writes, and WriteFile (ERROR_DISK_FULL);
///                   counted per write to the disk, not per call
///   ThreadCreate, SemaphoreCreate, EventCreate
///                   CreateThread / CreateSemaphoreW / CreateEventW return null
/// Apart from DiskFull, only calls of the named public functions count; the
/// reads, writes and seeks that mmioDescend, mmioAscend and mmioCreateChunk
/// perform internally do not, so a test can aim at "the 2nd mmioRead of the WAV
/// reader" exactly.
#pragma once

namespace vekwin32::testing {

/// The calls a fault can be injected into (see the file comment).
enum class FileFault {
  MmioOpen,
  MmioRead,
  MmioWrite,
  MmioSeek,
  MmioFlush,
  CreateFile,
  ThreadCreate,
  SemaphoreCreate,
  EventCreate,
  DiskFull
};

/// The nth (1-based) call of that kind from now on fails, and so do the
/// (count - 1) calls after it; count 0 = every call from the nth on.
/// nth 0 counts as 1. Re-arming a kind restarts its call count.
void InjectFault(FileFault kind, unsigned nth, unsigned count = 1);
/// Clears the injected faults of all kinds.
void ClearFaults();

/// Open handles: threads, events, semaphores, files (CreateFileW and
/// mmioOpenW) and wave devices - for leak checks in fixtures.
unsigned LiveHandleCount();
/// Threads created by CreateThread whose thread function has not yet returned.
unsigned LiveThreadCount();

}  // namespace vekwin32::testing
