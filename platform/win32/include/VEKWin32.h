/// @file
/// The Windows services the audio library calls: kernel objects and files,
/// multimedia file I/O, waveform audio and the multimedia timer.
///
/// Library code includes this header and nothing below it. A Windows build
/// takes the declarations from the system; every other build takes the
/// declaration set of our stand-in (library VEKWin32), which keeps the
/// observable behaviour stated in each header.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <mmsystem.h>
// Newer than some toolchains' headers.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#else
#include "vekwin32/WinKernel.h"
#include "vekwin32/WinMmio.h"
#include "vekwin32/WinTypes.h"
#include "vekwin32/WinWave.h"
#endif
