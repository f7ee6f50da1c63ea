// The process-wide error handler of the stream engine.
//
// The handler and its data are two variables of static storage, replaced
// together by VEKMMediaAudioStream::SetErrorHandler and cleared together by
// ClearErrorHandlerIf; the two changes are serialised by a lock that reports
// never take. A report reads the
// handler, tests it, then reads the data, and calls the handler on the
// reporting thread (the caller's or a worker's).
#pragma once

#include "VEKMMediaAudioResult.h"

// Calls the registered handler with `code` if one is set, on the calling
// thread. A report that races a registration on another thread can pass the
// new data to the old handler (the pair is two variables, no lock); a handler
// must therefore cope with the data of whoever registered last, null included.
void VEKMMediaAudioReportError(VEKAudioResult code);

// The catalog key of a result code ("FileOpenFailure" for 2), or null for
// the codes without a message (0, 1, 8, 11, 12, 13 and values outside 0..23).
const char* VEKMMediaAudioResultKey(VEKAudioResult code);
