// The process-wide error handler of the stream engine.
//
// The handler and its data are two variables of static storage, replaced
// together by VEKMMediaAudioStream::SetErrorHandler. A report reads the
// handler, tests it, then reads the data, and calls the handler on the
// reporting thread (the caller's or a worker's).
#pragma once

#include "VEKMMediaAudioResult.h"

// Calls the registered handler with `code` if one is set.
void VEKMMediaAudioReportError(VEKAudioResult code);
