// VEKMMediaAudioStream: one PCM WAV file at a time - open or create it, read
// its format, length and position, play it once or looped, record into it,
// pause, resume, stop, seek, and be called back with the position and at the
// end of playback.
//
// Threads: every member is called from one controlling thread at a time (the
// main thread when a dialog drives the stream). Playback and recording run
// on a worker thread of the stream; the callbacks run on the thread where
// their event happens (see each callback type). A callback must be safe for
// that: the dialogs only post a message from it.
//
// The object is a thin shell: it owns one VEKMMediaAudioStreamImpl and
// forwards every operation to it. Without an implementation object (its
// allocation failed) every operation answers 1, or 1.0 for doubles.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKMMediaAudioResult.h"
#include "VEKString.h"
#include "VEKUnicodeString.h"

class VEKMMediaAudioStreamImpl;

// End of playback: called on the playback worker's thread, after the worker
// has released its device and thread handle, only when a playback finished
// by itself. It may close and delete the stream.
typedef void (*VEKEndOfPlaybackCallback)(void* data);
// Cursor position (seconds, frames, data): called on the multimedia timer's
// thread every period while audio runs, and on the caller's thread by Pause,
// Stop and seeks, and on the worker's thread when a playback finishes.
typedef void (*VEKCursorPositionCallback)(double seconds, std::uint32_t frames,
                                          void* data);
// Process-wide error handler (result, data): called on the thread where the
// failure happens, the caller's or a worker's. A worker reports 14 (cannot
// read), 15 (cannot write, or a recording reached the largest file a WAV
// header can describe) and 20 (the device failed and handed its buffers
// back); its playback or recording has then ended.
typedef void (*VEKAudioErrorHandler)(VEKAudioResult result, void* data);

class VEKMMEDIAAUDIO_API VEKMMediaAudioStream {
 public:
  VEKMMediaAudioStream();
  virtual ~VEKMMediaAudioStream();                                    // slot 0
  VEKMMediaAudioStream(const VEKMMediaAudioStream&) = delete;
  VEKMMediaAudioStream& operator=(const VEKMMediaAudioStream&) = delete;

  virtual VEKAudioResult Open(const VEKString& path);                // 1
  virtual VEKAudioResult Create(const VEKString& path, std::uint32_t sampleRate,
                                std::uint16_t bitsPerSample,
                                std::uint16_t numberOfChannels);     // 2
  virtual VEKAudioResult Close();                                    // 3
  virtual int IsReadOnly() const;                                    // 4
  virtual std::uint32_t GetSampleRate() const;                       // 5
  virtual std::uint16_t GetBitsPerSample() const;                    // 6
  virtual std::uint16_t GetNumberOfChannels() const;                 // 7
  virtual std::uint16_t GetBytesPerFrame() const;                    // 8
  virtual double GetTimeLength() const;                              // 9
  virtual std::uint32_t GetFrameLength() const;                      // 10
  virtual VEKAudioResult GetLength(double* seconds,
                                   std::uint32_t* frames) const;     // 11
  virtual double GetMaximumRecordTimeLength() const;                 // 12
  virtual std::uint32_t GetMaximumRecordFrameLength() const;         // 13
  virtual VEKAudioResult GetMaximumRecordLength(
      double* seconds, std::uint32_t* frames) const;                 // 14
  virtual VEKAudioResult Play();                                     // 15
  virtual VEKAudioResult PlayLooped();                               // 16
  virtual VEKAudioResult Record();                                   // 17
  virtual VEKAudioResult Pause();                                    // 18
  virtual VEKAudioResult Resume();                                   // 19
  virtual VEKAudioResult Stop();                                     // 20
  virtual int IsPlaying() const;                                     // 21
  virtual int IsRecording() const;                                   // 22
  virtual int IsPaused() const;                                      // 23
  virtual VEKAudioResult SetTimeOffset(double seconds);              // 24
  virtual VEKAudioResult SetFrameOffset(std::uint32_t frame);        // 25
  virtual double GetTimeOffset() const;                              // 26
  virtual std::uint32_t GetFrameOffset() const;                      // 27
  virtual VEKAudioResult GetOffset(double* seconds,
                                   std::uint32_t* frames) const;     // 28
  virtual VEKAudioResult NotifyEndOfPlayback(VEKEndOfPlaybackCallback callback,
                                             void* data);            // 29
  virtual VEKAudioResult NotifyCursorPosition(
      unsigned int periodMs, VEKCursorPositionCallback callback,
      void* data);                                                   // 30
  virtual VEKAudioResult RemoveEndOfPlaybackNotification();          // 31
  virtual VEKAudioResult RemoveCursorPositionNotification();         // 32

  // One-shot playback: plays `path` once on a stream of its own, which
  // releases itself when the playback ends. Returns at once.
  static VEKAudioResult Play(const VEKString& path);

  // Process-wide error handler; null switches reporting off. Returns 0.
  static VEKAudioResult SetErrorHandler(VEKAudioErrorHandler handler, void* data);
  // The catalog text of a result code ("VEKMMediaAudioStream" catalog);
  // empty for codes without a key or without the catalog.
  static VEKUnicodeString GetErrorMessage(VEKAudioResult result);

 protected:
  VEKMMediaAudioStreamImpl* impl;
};
