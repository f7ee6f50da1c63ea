/// @file
/// Basic types and constants of the Windows services that the audio library
/// calls. On Windows the system headers provide these; this declaration set
/// is used only by the Linux stand-in (see VEKWin32.h).
///
/// Widths follow the Windows x64 ABI (LLP64), not the Linux one: DWORD and
/// LONG are 32 bits here even though `long` is 64 bits on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

/// @name Integer, character and handle types
///@{

/// Integer, character and handle types, with the widths of the Windows x64
/// ABI.
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t UINT;
typedef std::uint32_t ULONG;
typedef int BOOL;
typedef std::uintptr_t DWORD_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::int32_t HRESULT;
typedef char16_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef char* HPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;
///@}

#ifndef TRUE
#define TRUE 1  ///< BOOL true
#endif
#ifndef FALSE
#define FALSE 0  ///< BOOL false
#endif

/// Handle values. INVALID_HANDLE_VALUE is what CreateFileW returns on failure;
/// the other creators return null.
#define INVALID_HANDLE_VALUE \
  (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

/// @name Waits and thread states
///@{

/// Waits and thread states.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;  ///< 258
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259u;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64u;
constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
///@}

/// @name Last-error values used by the stand-in
///@{

/// Last-error values used by the stand-in.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_DIRECTORY_NOT_SUPPORTED = 336;
constexpr DWORD ERROR_UNABLE_TO_REMOVE_REPLACED = 1175;
constexpr DWORD ERROR_UNABLE_TO_MOVE_REPLACEMENT = 1176;
///@}

/// @name File attributes, access, sharing, dispositions, moves
///@{

/// File attributes, access, sharing, dispositions, pointer moves.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001u;
constexpr DWORD REPLACEFILE_WRITE_THROUGH = 0x00000001u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
///@}

/// @name Security attributes
///@{

/// Security attributes: the stand-in takes only null.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;  ///< always null here
///@}

/// 100-nanosecond intervals since 1601-01-01 (UTC), in two halves.
struct FILETIME {
  DWORD dwLowDateTime;   ///< low 32 bits
  DWORD dwHighDateTime;  ///< high 32 bits
};

/// What GetFileInformationByHandle reports about an open file.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;      ///< FILE_ATTRIBUTE_ flags
  FILETIME ftCreationTime;     ///< creation (the stand-in: last status change)
  FILETIME ftLastAccessTime;   ///< last access
  FILETIME ftLastWriteTime;    ///< last write
  DWORD dwVolumeSerialNumber;  ///< the device the file lives on
  DWORD nFileSizeHigh;         ///< size, high 32 bits
  DWORD nFileSizeLow;          ///< size, low 32 bits
  DWORD nNumberOfLinks;  ///< 0 once every name of the file has been removed
  DWORD nFileIndexHigh;  ///< the inode, high 32 bits
  DWORD nFileIndexLow;   ///< the inode, low 32 bits
};
/// Pointer to BY_HANDLE_FILE_INFORMATION.
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

/// @name COM-style results
///@{

/// COM-style results that the library returns outside its own code table.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
///@}