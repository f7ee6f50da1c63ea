// The export attribute of the library's public classes and functions.
//
// On Windows the library is a DLL: building it exports what carries the
// attribute, and a consumer imports it. A static build defines
// VEKMMEDIAAUDIO_STATIC for itself and its consumers. Elsewhere every symbol
// keeps default visibility.
#pragma once

#if defined(_WIN32) && !defined(VEKMMEDIAAUDIO_STATIC)
#if defined(VEKMMediaAudio_EXPORTS)
#define VEKMMEDIAAUDIO_API __declspec(dllexport)
#else
#define VEKMMEDIAAUDIO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && !defined(_WIN32)
#define VEKMMEDIAAUDIO_API __attribute__((visibility("default")))
#else
#define VEKMMEDIAAUDIO_API
#endif
