// Result codes of the audio library: one table for the whole library.
//
// A result is a signed 32-bit value; 0 is success. Codes 1..23 are the
// library's own; E_NOTIMPL and E_FAIL (COM values) stand outside the table.
#pragma once

#include <cstdint>

typedef std::int32_t VEKAudioResult;

enum VEKAudioResultCode : VEKAudioResult {
  VEKAudioOK = 0,
  VEKAudioGeneralFailure = 1,
  VEKAudioFileOpenFailure = 2,
  VEKAudioFileCreateFailure = 3,
  VEKAudioNotAWavFile = 4,
  VEKAudioInvalidWavFile = 5,
  VEKAudioWavReadFailure = 6,
  VEKAudioNotAPCMWavFile = 7,
  VEKAudioOffsetBeyondData = 8,
  VEKAudioDeviceUnsupportedFormat = 9,
  VEKAudioFailedToOpenDevice = 10,
  VEKAudioNoFileOpen = 11,
  VEKAudioNothingRunning = 12,
  VEKAudioNothingPaused = 13,
  VEKAudioCannotRead = 14,
  VEKAudioCannotWrite = 15,
  VEKAudioReadOnly = 16,
  VEKAudioRateChanged = 17,
  VEKAudioPlayingIncompatibleRate = 18,
  VEKAudioRecordingIncompatibleRate = 19,
  VEKAudioDeviceError = 20,
  VEKAudioFileError = 21,
  VEKAudioNoUMS = 22,
  VEKAudioNoMoreMemory = 23,
};

constexpr VEKAudioResult VEKAudioE_NOTIMPL =
    static_cast<VEKAudioResult>(0x80004001u);  // -2147467263
constexpr VEKAudioResult VEKAudioE_FAIL =
    static_cast<VEKAudioResult>(0x80004005u);  // -2147467259
