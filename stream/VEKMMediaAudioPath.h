// Narrow path -> wide path for the platform calls.
//
// The narrow text is decoded as UTF-8 into UTF-16. A byte that does not
// start or continue a well-formed sequence (stray continuation bytes,
// overlong forms, encoded surrogates, values above U+10FFFF, truncated
// sequences) becomes the lone surrogate U+DC00 + byte, which the platform
// maps back to that raw byte; so every byte string names the same file it
// would name to the operating system.
#pragma once

#include <VEKWin32.h>

#include <cstddef>

#include "VEKString.h"

// Capacity of the path fields, terminator included: the longest path the
// system takes, which decides.
constexpr std::size_t VEKAudioPathCapacity = VEK_MAX_WIDE_PATH;

// Writes the wide form of `path`, NUL-terminated, into `wide`. Returns false,
// leaving `wide` an empty string, when the wide form needs more than
// VEKAudioPathCapacity - 1 characters (the last error is then
// ERROR_FILENAME_EXCED_RANGE) or the text holds a NUL byte before its end
// (it would name another file; ERROR_INVALID_NAME). Never writes past
// `wide`.
bool VEKAudioWidenPath(const VEKString& path,
                       WCHAR (&wide)[VEKAudioPathCapacity]);
