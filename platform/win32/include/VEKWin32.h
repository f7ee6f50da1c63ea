/// @file
/// The Windows services the audio library calls: kernel objects and files,
/// multimedia file I/O, waveform audio and the multimedia timer.
///
/// Library code includes this header for the services, and beside it only
/// the rules it shares with the stand-in, which are plain C++ and serve both
/// builds: vekwin32/Unicode.h, vekwin32/ByteOrder.h, vekwin32/PcmFrame.h. A
/// Windows build takes the declarations from the system; every other build
/// takes the declaration set of our stand-in (library VEKWin32), which keeps
/// the observable behaviour stated in each header.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>

#include <mmsystem.h>
// Newer than some toolchains' headers.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
/// The longest path the file services take, in wide characters with its
/// terminator: the long form's limit.
inline constexpr std::size_t VEK_MAX_WIDE_PATH = UNICODE_STRING_MAX_CHARS + 1;
#else
#include <climits>

#include "vekwin32/WinKernel.h"
#include "vekwin32/WinMmio.h"
#include "vekwin32/WinTypes.h"
#include "vekwin32/WinWave.h"
/// The longest path the file services take, in wide characters with its
/// terminator: Linux takes PATH_MAX bytes, and no byte string has more wide
/// characters than bytes.
inline constexpr std::size_t VEK_MAX_WIDE_PATH = PATH_MAX;
#endif
