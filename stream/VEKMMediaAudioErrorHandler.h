// The process-wide error handler of the stream engine.
//
// The handler and its data are two variables of static storage, replaced
// together by VEKMMediaAudioStream::SetErrorHandler. A report reads the
// handler, tests it, then reads the data, and calls the handler on the
// reporting thread (the caller's or a worker's).
#pragma once

#include "VEKMMediaAudioResult.h"

// Calls the registered handler with `code` if one is set, on the calling
// thread. Registering a new pair while a report runs on another thread may
// hand that report either pair's handler; a handler must therefore accept
// null data.
void VEKMMediaAudioReportError(VEKAudioResult code);

// The catalog key of a result code ("FileOpenFailure" for 2), or null for
// the codes without a message (0, 1, 8, 11, 12, 13 and values outside 0..23).
const char* VEKMMediaAudioResultKey(VEKAudioResult code);
