/// @file
/// Result codes of the audio library: one table for the whole library.
///
/// A result is a signed 32-bit value; 0 is success. Codes 1 to 23 are the
/// library's own; VEKMMediaAudioStream::GetErrorMessage gives the
/// user-visible text of those that have one. #VEKAudioE_NOTIMPL and
/// #VEKAudioE_FAIL stand outside the table.
#pragma once

#include <cstdint>

/// A result code: 0 success, else one of #VEKAudioResultCode, or
/// #VEKAudioE_NOTIMPL or #VEKAudioE_FAIL.
typedef std::int32_t VEKAudioResult;

/// The codes of the table. Codes 17, 18, 19, 21 and 22 are returned by no
/// operation today; they keep their messages for callers that show them.
enum VEKAudioResultCode : VEKAudioResult {
  /// Success.
  VEKAudioOK = 0,
  /// General failure: a seek while recording, a stream that could not make its
  /// state, a one-shot stream that could not be made. No message.
  VEKAudioGeneralFailure = 1,
  /// The file cannot be opened: missing, no read access, or held for writing by
  /// another stream.
  VEKAudioFileOpenFailure = 2,
  /// The file cannot be created: no such folder, no write access.
  VEKAudioFileCreateFailure = 3,
  /// The file is not a RIFF WAVE file.
  VEKAudioNotAWavFile = 4,
  /// The WAV file has no "fmt " chunk, or no "data" chunk after it.
  VEKAudioInvalidWavFile = 5,
  /// The format record of the WAV file is shorter than 16 bytes.
  VEKAudioWavReadFailure = 6,
  /// The WAV file is not PCM (compressed or floating point).
  VEKAudioNotAPCMWavFile = 7,
  /// A position past the end of the data. No message.
  VEKAudioOffsetBeyondData = 8,
  /// The device answers but refuses the file's format (rate, sample size or
  /// channel count).
  VEKAudioDeviceUnsupportedFormat = 9,
  /// No device can be opened: none present, none reachable (no sound server),
  /// the named one does not exist, or another program holds it.
  VEKAudioFailedToOpenDevice = 10,
  /// The stream has no file open. No message.
  VEKAudioNoFileOpen = 11,
  /// Pause while nothing plays or records. No message.
  VEKAudioNothingRunning = 12,
  /// Resume while nothing is paused. No message.
  VEKAudioNothingPaused = 13,
  /// The sample data could not be read during playback; the playback ended.
  /// Error handler only.
  VEKAudioCannotRead = 14,
  /// A write failed: the header of a new file, or sample data during recording
  /// (disk full, or the largest size a WAV file can describe); a recording
  /// ended with what was written kept.
  VEKAudioCannotWrite = 15,
  /// Record on a file that cannot be written.
  VEKAudioReadOnly = 16,
  /// The device's rate changed. Not returned today.
  VEKAudioRateChanged = 17,
  /// The device cannot play at the file's rate. Not returned today.
  VEKAudioPlayingIncompatibleRate = 18,
  /// The device cannot record at the chosen rate. Not returned today.
  VEKAudioRecordingIncompatibleRate = 19,
  /// The device failed while audio ran (removed, server gone); the playback or
  /// recording ended. Error handler only.
  VEKAudioDeviceError = 20,
  /// A file error. Not returned today.
  VEKAudioFileError = 21,
  /// The sound service is not available. Not returned today.
  VEKAudioNoUMS = 22,
  /// Memory exhausted while opening or creating a file. Not reported to the
  /// error handler.
  VEKAudioNoMoreMemory = 23,
};

/// Not implemented (-2147467263): GetMaximumRecordLength of the stream.
constexpr VEKAudioResult VEKAudioE_NOTIMPL =
    static_cast<VEKAudioResult>(0x80004001u);  // -2147467263
/// Failure without detail (-2147467259): the player/recorder dialog's Open;
/// the stream's own code has gone to the error handler.
constexpr VEKAudioResult VEKAudioE_FAIL =
    static_cast<VEKAudioResult>(0x80004005u);  // -2147467259
