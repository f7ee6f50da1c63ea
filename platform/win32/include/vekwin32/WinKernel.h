/// @file
/// Kernel services: handles, threads, events, semaphores, waits, files.
///
/// Contract kept by the Linux stand-in (beyond the documented Windows one):
/// - Handles carry a generation: a closed or unknown handle makes every call
///   fail (FALSE / WAIT_FAILED, last error ERROR_INVALID_HANDLE) and never
///   touches freed memory; a value is not reused while a stale copy could
///   still name it.
/// - An auto-reset event releases exactly one waiter; SetEvent does not count.
/// - WaitForMultipleObjects(waitAll = FALSE) returns the lowest signalled
///   index and consumes only that object.
/// - Files: the read-only attribute is "no write permission bit at all", and
///   it holds for root too. Share modes are enforced between handles within
///   and across processes.
/// - Wide paths are UTF-16; a lone surrogate U+DC80..U+DCFF stands for the raw
///   byte 0x80..0xFF, so any byte string a Linux file name can hold has a wide
///   form. Valid UTF-16 is converted to UTF-8.
/// - Last error is per thread.
/// - Object names are accepted and ignored: events and semaphores are always
///   private to the process.
/// - CreateFileW and mmioOpenW open regular files only; a directory, FIFO,
///   socket or device fails at once (ERROR_ACCESS_DENIED), never blocking.
///   Sharing between processes rests on advisory open-file-description locks,
///   so it binds processes that use this layer, not arbitrary programs.
/// - DeleteFileW checks the open handles and removes the file in one step: an
///   open racing it either comes first (the delete fails with
///   ERROR_SHARING_VIOLATION when it denies deletion) or finds no file.
/// - No call lets an exception out. A creating call that runs out of memory
///   fails with ERROR_NOT_ENOUGH_MEMORY (mmioOpenW: MMIOERR_OUTOFMEMORY;
///   timeSetEvent: 0) and leaves nothing made: no handle, no file made or
///   emptied, no thread started.
#pragma once

#include "WinTypes.h"

/// The function a thread runs: its result becomes the thread's exit code.
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);

/// @name Threads
///@{

/// Threads: create, resume, read the exit code (STILL_ACTIVE while it
/// runs), ids, and closing any handle. As on Windows; null or FALSE on
/// failure, with the reason in GetLastError.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, std::size_t stackSize,
                    LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
BOOL CloseHandle(HANDLE object);
///@}

/// @name Semaphores, events, waits and Sleep
///@{

/// Semaphores, events, waits and Sleep, as on Windows (see the file
/// comment for what the stand-in guarantees about waits).
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                        LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                    BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);
void Sleep(DWORD milliseconds);
///@}

/// @name The calling thread's last error
///@{

/// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);
///@}

/// @name Files
///@{

/// Files: attributes, deletion, opening with access and share mode,
/// reading, writing, moving the file pointer, truncating and the size. As on
/// Windows; failures set GetLastError.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
/// Renames a file; with MOVEFILE_REPLACE_EXISTING an existing file of the
/// new name is replaced in one step (otherwise ERROR_ALREADY_EXISTS). As on
/// Windows, neither file may be open without shared deletion
/// (ERROR_SHARING_VIOLATION), and a read-only file or a directory is not
/// replaced (ERROR_ACCESS_DENIED). Other flags: ERROR_INVALID_PARAMETER.
BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags);
/// Puts the replacement file in the place of the replaced one, which must
/// exist; the replacement takes its identity (here: its permissions and,
/// where the process may give it, its owner). ERROR_FILE_NOT_FOUND without
/// a replaced file; ERROR_UNABLE_TO_REMOVE_REPLACED when the replaced file
/// may not go (read-only, or open without shared deletion),
/// ERROR_UNABLE_TO_MOVE_REPLACEMENT when the replacement is held so; both
/// keep their names then. No backup file: ERROR_INVALID_PARAMETER.
BOOL ReplaceFileW(LPCWSTR replacedPath, LPCWSTR replacementPath,
                  LPCWSTR backupPath, DWORD flags, LPVOID exclude,
                  LPVOID reserved);
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
/// A new handle to the very file that original has open (renamed or
/// unlinked since, too), with its own access and share mode; the sharing
/// rules apply as for CreateFileW.
HANDLE ReOpenFile(HANDLE original, DWORD desiredAccess, DWORD shareMode,
                  DWORD flagsAndAttributes);
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh,
                     DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead,
              void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite,
               DWORD* bytesWritten, void* overlapped);
DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh);
///@}

/// @name Standard streams
///@{

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
/// The process's standard input, output or error, as a handle that is never
/// closed and whose value fits in 32 bits, as on Windows; what mmioOpenW
/// takes in adwInfo[0] (a null name) to read or write the stream forward.
/// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for another number.
HANDLE GetStdHandle(DWORD which);
///@}

/// Size, link count, attributes, times and identity (device as the volume
/// serial number, inode as the file index) of the file a handle has open,
/// renamed or unlinked since included. FALSE with the last error set when
/// the handle is not a file's or the query fails.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
