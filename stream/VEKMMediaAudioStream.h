/// @file
/// The audio stream: play and record one PCM WAV file.
///
/// Supported files are RIFF "WAVE" files with a PCM format record: 8-bit
/// unsigned, 16-, 24- and 32-bit signed samples, any sample rate and channel
/// count that the sound device takes (a format the device refuses gives
/// #VEKAudioDeviceUnsupportedFormat when playback or recording starts).
///
/// Threads: drive a stream from one thread at a time (the main thread when a
/// dialog drives it). Playback and recording run on a worker thread of the
/// stream; each callback type below says on which thread it runs. A callback
/// must not block; the library's own dialogs only post a message to the
/// main thread from theirs. It may call the operations of the stream that
/// calls it (stop at a position, say), Close and deletion included: each
/// returns with the result and leaves the state it gives on the caller's
/// thread, within the limits each callback type states.
#pragma once

#include <cstdint>

#include "VEKMMediaAudioExport.h"
#include "VEKMMediaAudioResult.h"
#include "VEKString.h"
#include "VEKUnicodeString.h"

class VEKMMediaAudioStreamImpl;

/// End of playback, registered with VEKMMediaAudioStream::NotifyEndOfPlayback.
///
/// Called with the registered `data` on the worker's thread, only when a
/// playback ran to the end of the data by itself, or a recording started by
/// VEKMMediaAudioStream::RecordFrames has all its frames: never after Stop,
/// Pause, a seek, a failure, or for a looped playback or a recording started
/// by Record. By then the worker has released its device, IsPlaying() and
/// IsRecording() answer 0, the file holds what was recorded and the lengths
/// say so, and the cursor position has been reported once more; the
/// callback may call any operation, and close and delete the stream (the
/// worker touches it no more). The stream is idle there.
typedef void (*VEKEndOfPlaybackCallback)(void* data);
/// Cursor position, registered with VEKMMediaAudioStream::NotifyCursorPosition.
///
/// Receives the position in seconds and in frames, counted from the first
/// frame of the data, and the registered `data`. Called on the timer's
/// thread every period while a playback or recording runs; on the caller's
/// thread from Pause, Stop, Close, the destructor and the offset setters;
/// on the worker's thread once when a playback finishes by itself. Calls do
/// not overlap for one stream, but they come from several threads: keep the
/// callback short and hand the values to your own thread.
///
/// From the timer's thread the callback may stop, pause, seek, restart,
/// close or delete the stream: the operation returns at once after the
/// worker has let go of the stream (its thread ends when the callback
/// returns). A deletion from a report that one of the stream's operations
/// delivers on its way (the pause inside a seek while playing, the stop
/// inside Close, Open or Create) is carried out when that operation
/// returns; the operation then does nothing more (a seek does not restart,
/// Open and Create return 11) and no report follows. Not allowed: deleting
/// the stream from the report that its own destructor delivers.
typedef void (*VEKCursorPositionCallback)(double seconds, std::uint32_t frames,
                                          void* data);
/// Process-wide error handler, registered with
/// VEKMMediaAudioStream::SetErrorHandler.
///
/// Receives the result code of a failure a user should hear of, and the
/// registered `data`. Called on the thread where the failure happens: the
/// caller's thread for failures of Open, Create, Record and the start of a
/// playback or recording (codes 2 to 7, 9, 10, 15, 16), which the failing
/// call also returns; a worker's thread for failures while audio runs, which
/// nothing else reports: 14 (cannot read), 15 (cannot write, or a recording
/// reached the largest file a WAV header can describe, about 2 GiB) and 20
/// (the device failed). After a worker's report its playback or recording
/// has ended and the stream is idle, the written data kept and the lengths
/// those of the file; the handler may call any operation there, Close and
/// deletion included. 15 also comes when another program removed or cut
/// the file being recorded (once; at the latest from Close, which still
/// returns 0).
typedef void (*VEKAudioErrorHandler)(VEKAudioResult result, void* data);

/// One PCM WAV file at a time: open or create it, read its format, length
/// and position, play it once or looped, record into it, pause, resume,
/// stop, seek, and be called back with the position and at the end of
/// playback.
///
/// States: no file (after construction, Close, or a failed Open or Create),
/// idle, playing, recording, paused. Playback and recording start at the
/// current offset (GetFrameOffset); a playback that ends or is stopped leaves
/// the offset where that playback began. The registered callbacks belong to
/// the object, not to the file: Open, Create and Close keep them.
///
/// Every member returning #VEKAudioResult answers 0 on success and a code of
/// #VEKAudioResultCode otherwise; where a stream has no file open, those that
/// need one return #VEKAudioNoFileOpen (11). When the stream could not make
/// its internal state at construction (memory exhausted), every member
/// answers 1, or 1.0 for the doubles.
///
/// Not copyable. Destroying a stream stops a running playback or recording
/// first (blocking as Stop does) and completes a recording's header.
class VEKMMEDIAAUDIO_API VEKMMediaAudioStream {
 public:
  /// A stream with no file. Takes no device and starts no thread.
  VEKMMediaAudioStream();
  /// Stops what runs (as Stop, reporting the position once) and closes the
  /// file, completing the header of a recording. Blocks as Stop does.
  virtual ~VEKMMediaAudioStream();  // slot 0
  VEKMMediaAudioStream(const VEKMMediaAudioStream&) = delete;
  VEKMMediaAudioStream& operator=(const VEKMMediaAudioStream&) = delete;

  /// Opens an existing WAV file for playback, and for recording when it is
  /// writable. A file that may be read but not written (another user's, on
  /// a read-only file system, held open by another stream) opens
  /// read-only. A file already open is closed first, so a failed Open
  /// leaves the stream with no file. The offset starts at frame 0.
  ///
  /// Blocks while the header is read (file I/O only; no device is asked).
  /// Returns 0; 2 when the file cannot be opened (missing, no read access,
  /// a folder, a path too long); 4 not a RIFF WAVE file; 5 no "fmt " or
  /// "data" chunk; 6 a short format record; 7 not PCM; 23 out of memory.
  /// Failures other than 23 also reach the error handler. After a failure
  /// GetLastError() gives the system's reason (0 when there is none).
  virtual VEKAudioResult Open(const VEKString& path);  // 1
  /// Creates (or replaces) `path` as an empty WAV file of this format, for
  /// recording. A file that is there stays as it was until the recording
  /// writes its first data; closed before that, the stream leaves it
  /// untouched. A file already open is closed first. The format is not
  /// checked here: a device that refuses it answers when Record or Play
  /// starts (code 9). A file with fewer than 8 bits per sample has 0 bytes
  /// per frame and can record nothing.
  ///
  /// Blocks while the 44-byte header is written. Returns 0; 3 when the file
  /// cannot be created, or the one there may not be replaced (no write
  /// access, held open by another stream); 15 when its header cannot be
  /// written; 23 out of memory. Failures other than 23 also reach the
  /// error handler; GetLastError() then gives the system's reason.
  virtual VEKAudioResult Create(const VEKString& path, std::uint32_t sampleRate,
                                std::uint16_t bitsPerSample,
                                std::uint16_t numberOfChannels);  // 2
  /// Stops what runs (blocking as Stop does), writes the final sizes into
  /// the header of a file that was recorded into, cuts a file whose data
  /// became shorter, and releases the file. Always 0, also with no file.
  virtual VEKAudioResult Close();  // 3
  /// Non-zero when the open file cannot be recorded into (read-only
  /// attribute, no write access, a read-only file system, or held open by
  /// another stream when it was opened); 0 with no file.
  virtual int IsReadOnly() const;  // 4
  /// Frames per second of the open file; 0 with no file.
  virtual std::uint32_t GetSampleRate() const;  // 5
  /// Bits of one sample (8, 16, 24, 32 for the formats played); 0 with no
  /// file.
  virtual std::uint16_t GetBitsPerSample() const;  // 6
  /// Channels of the open file; 0 with no file.
  virtual std::uint16_t GetNumberOfChannels() const;  // 7
  /// Bytes of one frame: (bits / 8, rounded down) x channels; 0 with no
  /// file.
  virtual std::uint16_t GetBytesPerFrame() const;  // 8
  /// Length of the data in seconds; while recording, the length reached so
  /// far. 0.0 with no file.
  virtual double GetTimeLength() const;  // 9
  /// Length of the data in frames; while recording, the frames reached so
  /// far. 0 with no file.
  virtual std::uint32_t GetFrameLength() const;  // 10
  /// Both lengths at once, through the pointers that are not null. 0, or 11
  /// with no file (nothing written).
  virtual VEKAudioResult GetLength(double* seconds,
                                   std::uint32_t* frames) const;  // 11
  /// Always 0.0: a recording has no length limit of its own (only the
  /// file format's, about 2 GiB of data).
  virtual double GetMaximumRecordTimeLength() const;  // 12
  /// Always 0; see GetMaximumRecordTimeLength.
  virtual std::uint32_t GetMaximumRecordFrameLength() const;  // 13
  /// Not implemented: returns #VEKAudioE_NOTIMPL and writes nothing.
  virtual VEKAudioResult GetMaximumRecordLength(
      double* seconds, std::uint32_t* frames) const;  // 14
  /// Plays the file once from the current offset through the output device
  /// (WAVE_MAPPER; vekwin32::SetWaveMapperDevice chooses which). A running
  /// playback or recording is stopped first, so Play while playing restarts
  /// from the frame where that playback began.
  ///
  /// Blocks while the device is asked and opened (milliseconds; longer when
  /// a sound server is slow to answer), then returns while the audio plays
  /// on the stream's worker thread. At the end, the end-of-playback
  /// callback runs. Returns 0; 11 with no file; 9 when the device refuses
  /// the format; 10 when no device can be opened (none present, none
  /// reachable, or the named one does not exist); 14 when the file cannot
  /// be positioned at the offset (nothing plays). 9, 10 and 14 also reach
  /// the error handler.
  virtual VEKAudioResult Play();  // 15
  /// As Play, but the data wraps from its end to its start without a gap;
  /// the playback runs until Stop, Pause, Close or a failure, and never
  /// calls the end-of-playback callback.
  virtual VEKAudioResult PlayLooped();  // 16
  /// Records from the input device (WAVE_MAPPER) into the file, in the
  /// file's format, from the current offset: at frame 0 it replaces the
  /// data, at GetFrameLength() it appends. A running playback or recording
  /// is stopped first. Runs until Pause, Stop or Close; data reaches the
  /// file in blocks of kBufferBytes (about 170 ms of whole frames above the
  /// byte rate of 48 kHz 16-bit stereo) and the rest at the stop.
  ///
  /// Blocks while the device is opened and started, as Play does. Returns
  /// 0; 11 with no file; 16 for a read-only file; 9 when the device refuses
  /// the format; 10 when no device can be opened or started; 15 when the
  /// file cannot be positioned at the offset or another holder has it open
  /// (nothing records into a file another plays; nothing is recorded). 9,
  /// 10, 15 and 16 also reach the error handler.
  virtual VEKAudioResult Record();  // 17
  /// Ends the running playback or recording and keeps its position as the
  /// offset, so Resume continues there; a recording's data is written and
  /// the lengths updated. Reports the position once. Blocks until the
  /// worker has ended (milliseconds). Returns 0; 11 with no file; 12 when
  /// nothing runs.
  virtual VEKAudioResult Pause();  // 18
  /// Starts again what Pause ended, at the offset of the pause (a playback
  /// keeps its looping). Blocks as Play or Record. Returns their codes; 11
  /// with no file; 13 when nothing is paused.
  virtual VEKAudioResult Resume();  // 19
  /// Ends the running playback or recording (a recording's data is written
  /// and the lengths updated); the offset returns to the frame where it
  /// began. With nothing running it ends a pause and sets the offset to 0.
  /// Reports the position once. Blocks until the worker has ended
  /// (milliseconds). Returns 0, or 11 with no file.
  virtual VEKAudioResult Stop();  // 20
  /// 1 while a playback worker runs, else 0. Does not block.
  virtual int IsPlaying() const;  // 21
  /// 1 while a record worker runs, else 0. Does not block.
  virtual int IsRecording() const;  // 22
  /// 1 after Pause until Resume, Stop or Close, else 0.
  virtual int IsPaused() const;  // 23
  /// SetFrameOffset of rate x `seconds`, truncated toward zero.
  virtual VEKAudioResult SetTimeOffset(double seconds);  // 24
  /// Moves the offset to `frame` (0 .. GetFrameLength()). A stream that is
  /// not playing only stores it (a paused one stays paused); a playing one
  /// continues from there at once (a pause and a resume, blocking as they
  /// do). Reports the new position. Returns 0; 11 with no file; 1 while
  /// recording; 8 for a frame past the end (nothing changes); the codes of
  /// Resume when the playback cannot continue.
  virtual VEKAudioResult SetFrameOffset(std::uint32_t frame);  // 25
  /// The position in seconds: GetFrameOffset() / rate; 0.0 with no file.
  virtual double GetTimeOffset() const;  // 26
  /// The position in frames: while audio runs, the frame the device has
  /// reached (a looped playback counts within the data); else the offset
  /// where the next playback or recording starts. 0 with no file. Does not
  /// block.
  virtual std::uint32_t GetFrameOffset() const;  // 27
  /// Both positions at once, through the pointers that are not null. 0, or
  /// 11 with no file.
  virtual VEKAudioResult GetOffset(double* seconds,
                                   std::uint32_t* frames) const;  // 28
  /// Registers the end-of-playback callback (null: none), replacing the one
  /// before. Applies to the running playback too. Always 0.
  virtual VEKAudioResult NotifyEndOfPlayback(VEKEndOfPlaybackCallback callback,
                                             void* data);  // 29
  /// Registers the cursor-position callback, called every `periodMs`
  /// milliseconds (0 counts as 1) while audio runs and at each change of
  /// position (see #VEKCursorPositionCallback); replaces the one before.
  /// Takes effect at once for a running playback or recording. Always 0.
  virtual VEKAudioResult NotifyCursorPosition(
      unsigned int periodMs, VEKCursorPositionCallback callback,
      void* data);  // 30
  /// No end-of-playback callback from now on. Always 0.
  virtual VEKAudioResult RemoveEndOfPlaybackNotification();  // 31
  /// No cursor-position callback from now on; stops the timer. Always 0.
  virtual VEKAudioResult RemoveCursorPositionNotification();  // 32

  /// One-shot playback: plays `path` once on a stream of its own and returns
  /// while it plays; that stream releases itself on its worker thread when
  /// the playback ends, at the end of the data or on a failure (reported to
  /// the error handler). There is no way to stop it; the process must live
  /// until it ends. Blocks as Open and Play do.
  /// Returns 0 once the playback runs; 1 when no stream can be made; else
  /// the code of Open or Play (which reach the error handler as usual).
  static VEKAudioResult Play(const VEKString& path);

  /// Sets the one error handler of the process (see #VEKAudioErrorHandler),
  /// replacing the one before for every stream; a null `handler` switches
  /// reporting off. A player/recorder dialog installs its own when it is
  /// constructed and clears it with ClearErrorHandlerIf when destroyed. Set
  /// it before audio runs: a report racing with a change may reach the old
  /// handler. Any thread. Returns 0.
  static VEKAudioResult SetErrorHandler(VEKAudioErrorHandler handler,
                                        void* data);
  /// Switches reporting off only if the installed handler is still `handler`
  /// with `data`, as the last SetErrorHandler left it; otherwise changes
  /// nothing. The comparison and the clearing are one step against
  /// SetErrorHandler on any other thread, so a handler installed meanwhile is
  /// never lost. For a component that installed a handler and must give it
  /// up without knowing whether someone replaced it since. Any thread,
  /// including the error handler itself. Returns true when it cleared the
  /// handler, false when a different pair was installed.
  static bool ClearErrorHandlerIf(VEKAudioErrorHandler handler, void* data);
  /// The user-visible message of a result code, from the
  /// "VEKMMediaAudioStream" catalog in the user's language. Empty for codes
  /// without a message (0, 1, 8, 11, 12, 13, and any value outside the
  /// table) and when no catalog is installed. Reads the catalog on every
  /// call; any thread.
  static VEKUnicodeString GetErrorMessage(VEKAudioResult result);

  /// The sample format of the open file: 1 (integer PCM, also with no
  /// file) or 3 (IEEE float, 32 bits). Not virtual, so the table of the 33
  /// operations stays as it is.
  std::uint16_t GetFormatTag() const;
  /// What Open found in `path`, for a message beside code 7's: "64-bit
  /// float", "compressed (MPEG Layer III, tag 0x0055)" and the like for a
  /// format that is refused; "32-bit float" or "16-bit PCM" for one that is
  /// played; empty when the file has no readable format record.
  static VEKUnicodeString DescribeFileFormat(const VEKString& path);

  /// What Open learns from a file's header (see ProbeFile).
  struct FileProbe {
    /// The code Open gives for the file: 0, 2 to 7, or 23 (no memory).
    VEKAudioResult result = 0;
    /// @name The format and length, as the queries give them after Open
    /// (0 unless result is 0)
    ///@{

    /// As GetSampleRate and the like.
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t numberOfChannels = 0;
    std::uint16_t formatTag = 0;
    std::uint32_t frameLength = 0;
    double timeLength = 0;
    ///@}
  };
  /// Reads the header of `path` as Open does and closes the file again,
  /// without the stream's buffers, a device or a worker: for asking whether
  /// a file plays and what it holds. Opens it as Open would (so it fails
  /// the same way on a file another stream writes); a failure reaches the
  /// error handler as Open's does. Any thread.
  static FileProbe ProbeFile(const VEKString& path);

  /// Open on the process's standard input: a WAV file carried by a pipe,
  /// read forward only. Results as Open's. A start behind the read
  /// position gives #VEKAudioCannotRead (14), and so does PlayLooped; a
  /// frame further on is reached by reading. Not virtual, like
  /// GetFormatTag.
  VEKAudioResult OpenStandardInput();
  /// Create on the process's standard output, written forward only:
  /// results as Create's; the header holds the sizes 0xFFFFFFFF, for "up
  /// to the end", since a pipe is never gone back to. Not virtual.
  VEKAudioResult CreateStandardOutput(std::uint32_t sampleRate,
                                      std::uint16_t bitsPerSample,
                                      std::uint16_t numberOfChannels);
  /// False when the open file's header gives no length (a streaming
  /// writer's placeholder sizes): GetLength then tells the most there can
  /// be, and playback ends with the input.
  bool IsLengthKnown() const;

  /// Records exactly `frames` frames from the current offset, as Record
  /// does, and then ends by itself: the worker writes no frame beyond the
  /// count into the file, stops the device and leaves the stream as Stop
  /// would (idle, IsRecording() 0, the lengths those of the file, the offset
  /// where the recording began), reports the position once and calls the
  /// end-of-playback callback, both on the worker's thread (see
  /// #VEKEndOfPlaybackCallback). Pause keeps the frames still to come:
  /// Resume records those, from wherever the offset then is (a Pause that
  /// met the last frame leaves none: Resume then returns 0, records nothing
  /// and ends the pause). Stop, Close or a failure end it early with what
  /// was recorded so far, as for Record, without the end callback.
  /// The file's header gets its final sizes from Close, as after Record.
  ///
  /// The last buffers given to the device are cut to the count, so the
  /// recording ends as soon as the device has captured the last frame.
  /// Blocks as Record does. Returns Record's codes, and 1 (not reported to
  /// the error handler) for a count of 0, or a file whose format has 0
  /// bytes per frame (fewer than 8 bits per sample): nothing starts. A count
  /// that the file cannot hold ends at the size limit with 15, as Record
  /// does there. Not virtual, like GetFormatTag.
  VEKAudioResult RecordFrames(std::uint32_t frames);

  /// The peak level of each channel of what was played or recorded since
  /// the last call (or since Open or Create): the largest magnitude of a
  /// sample, as a share of full scale, 0.0 for silence and 1.0 at full
  /// scale. 8-bit samples count from their midpoint 128 (0 and 255 are
  /// about 1.0), 16-, 24- and 32-bit integer samples by their magnitude
  /// over 2^15, 2^23 and 2^31 (the most negative sample gives exactly 1.0),
  /// 32-bit float samples by their magnitude (above 1.0 for data beyond
  /// full scale; a NaN counts as 0). Files of other sample sizes give 0.
  ///
  /// A recording measures each buffer as it is written to the file; a
  /// playback measures each buffer as the device gives it back played (not
  /// when it is queued, which would run a ring's length ahead of what is
  /// heard), and buffers that a stop drops are not counted. So the levels
  /// move in steps of one buffer: about 170 ms at 48 kHz, 16-bit stereo,
  /// 4 s at 8 kHz, 8-bit mono.
  ///
  /// Each call starts the measurement anew (every channel back to 0).
  /// `levels` receives `count` values, channel by channel; entries past the
  /// file's channel count are 0. `frames`, when not null, receives the
  /// frames measured since the last call (0: nothing new, so a meter keeps
  /// what it shows; at most 0xFFFFFFFF). Does not block and takes no lock: call
  /// it from the thread that drives the stream or from one of the stream's
  /// callbacks, while audio runs or not. Returns 0; 11 with no file; 1 for null
  /// `levels` with a `count` above 0 (nothing is reset). Not virtual, like
  /// GetFormatTag.
  VEKAudioResult GetPeakLevels(float* levels, std::uint16_t count,
                               std::uint32_t* frames = nullptr);

 protected:
  /// The implementation object; null when it could not be made.
  VEKMMediaAudioStreamImpl* impl;
};
