/// @file
/// Waveform audio output and input, and the periodic multimedia timer.
///
/// Contract kept by the Linux stand-in (beyond the documented Windows one):
/// - One WOM_DONE per written buffer, in write order (a zero-length buffer
///   included), with WHDR_DONE set and WHDR_INQUEUE cleared before the
///   callback; WIM_DATA likewise in add order with dwBytesRecorded filled.
/// - waveOutReset / waveInReset are synchronous: when they return, every
///   pending buffer is flagged done and its callback has been delivered, and
///   the position is 0.
/// - Close and unprepare refuse while buffers are queued (WAVERR_STILLPLAYING);
///   after a successful close WOM_CLOSE / WIM_CLOSE was the last callback and
///   the handle fails with MMSYSERR_INVALHANDLE.
/// - Callbacks run on a service thread of the device, never on the caller's,
///   and never while the layer holds a lock that a caller of the layer needs.
///   A callback may only signal or post (semaphores, events, timers).
/// - The position counts bytes played (or captured) since open or the last
///   reset, follows the device clock, and never goes backwards.
/// - WAVE_FORMAT_QUERY opens nothing; the WAVEFORMATEX is copied at open.
///
/// Timer: timeSetEvent callbacks run on a timer thread on absolute deadlines
/// (no drift); ids are non-zero; timeKillEvent answers MMSYSERR_INVALPARAM for
/// unknown ids and, when it returns, no callback of that timer is running or
/// will start - unless it is called from that timer's own callback.
#pragma once

#include "WinTypes.h"

/// @name Result and handle types of waveform audio
///@{

/// Result and handle types of waveform audio.
typedef UINT MMRESULT;
typedef struct HWAVEOUT__* HWAVEOUT;
typedef struct HWAVEIN__* HWAVEIN;
typedef HWAVEOUT* LPHWAVEOUT;  ///< pointer to HWAVEOUT
typedef HWAVEIN* LPHWAVEIN;    ///< pointer to HWAVEIN
///@}

/// @name The default device
///@{

/// The default device (see vekwin32::SetWaveMapperDevice), and the PCM
/// format tag.
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr WORD WAVE_FORMAT_PCM = 1;
/// 32-bit IEEE float samples; taken for output only.
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
///@}

/// @name Open flags
///@{

/// Open flags.
constexpr DWORD WAVE_FORMAT_QUERY = 0x00000001u;
constexpr DWORD WAVE_ALLOWSYNC = 0x00000002u;
constexpr DWORD WAVE_MAPPED = 0x00000004u;
constexpr DWORD WAVE_FORMAT_DIRECT = 0x00000008u;
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000u;
constexpr DWORD CALLBACK_NULL = 0x00000000u;
constexpr DWORD CALLBACK_WINDOW = 0x00010000u;
constexpr DWORD CALLBACK_THREAD = 0x00020000u;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000u;
constexpr DWORD CALLBACK_EVENT = 0x00050000u;
///@}

/// @name Callback messages
///@{

/// Callback messages.
constexpr UINT WOM_OPEN = 0x3BB;
constexpr UINT WOM_CLOSE = 0x3BC;
constexpr UINT WOM_DONE = 0x3BD;
constexpr UINT WIM_OPEN = 0x3BE;
constexpr UINT WIM_CLOSE = 0x3BF;
constexpr UINT WIM_DATA = 0x3C0;
///@}

/// @name Header flags
///@{

/// Header flags.
constexpr DWORD WHDR_DONE = 0x00000001u;
constexpr DWORD WHDR_PREPARED = 0x00000002u;
constexpr DWORD WHDR_BEGINLOOP = 0x00000004u;
constexpr DWORD WHDR_ENDLOOP = 0x00000008u;
constexpr DWORD WHDR_INQUEUE = 0x00000010u;
///@}

/// @name Results
///@{

/// Results.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT WAVERR_SYNC = 35;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
///@}

/// The format of a PCM stream given to a device.
struct WAVEFORMATEX {
  WORD wFormatTag;        ///< WAVE_FORMAT_PCM, or WAVE_FORMAT_IEEE_FLOAT
  WORD nChannels;         ///< channels
  DWORD nSamplesPerSec;   ///< frames per second
  DWORD nAvgBytesPerSec;  ///< nBlockAlign x nSamplesPerSec
  WORD nBlockAlign;       ///< bytes of one frame
  WORD wBitsPerSample;    ///< bits of one sample
  WORD cbSize;            ///< extra bytes after the structure: 0 for PCM
};
typedef WAVEFORMATEX* LPWAVEFORMATEX;         ///< pointer to WAVEFORMATEX
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;  ///< pointer to WAVEFORMATEX

/// One buffer handed to a device: prepared once, then written (output)
/// or added (input) again and again.
struct WAVEHDR {
  LPSTR lpData;           ///< the buffer
  DWORD dwBufferLength;   ///< its length in bytes
  DWORD dwBytesRecorded;  ///< bytes the device filled (input)
  DWORD_PTR dwUser;       ///< free for the caller
  DWORD dwFlags;          ///< WHDR_ flags
  DWORD dwLoops;          ///< loop count (not used)
  WAVEHDR* lpNext;        ///< the layer's own
  DWORD_PTR reserved;     ///< the layer's own
};
typedef WAVEHDR* LPWAVEHDR;  ///< pointer to WAVEHDR

/// @name Units of an MMTIME position
///@{

/// Units of an MMTIME position; the stand-in answers TIME_BYTES.
constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;
constexpr UINT TIME_SMPTE = 0x0008;
constexpr UINT TIME_MIDI = 0x0010;
constexpr UINT TIME_TICKS = 0x0020;
///@}

/// A device position, in the unit asked for in wType (the stand-in
/// answers TIME_BYTES).
struct MMTIME {
  UINT wType;  ///< the unit: one of the TIME_ values
  /// The position in the unit of wType; the stand-in fills cb (bytes).
  union {
    DWORD ms;      ///< TIME_MS: milliseconds
    DWORD sample;  ///< TIME_SAMPLES: frames
    DWORD cb;      ///< TIME_BYTES: bytes
    DWORD ticks;   ///< TIME_TICKS: MIDI ticks
    /// TIME_SMPTE: hours, minutes, seconds, frames, frames per second.
    struct {
      BYTE hour, min, sec, frame, fps, dummy;  ///< the SMPTE time
      BYTE pad[2];                             ///< alignment
    } smpte;
    /// TIME_MIDI: the song pointer position.
    struct {
      DWORD songptrpos;  ///< the song pointer position
    } midi;
  } u;
};
typedef MMTIME* LPMMTIME;  ///< pointer to MMTIME

/// @name The waveOutProc / waveInProc form
///@{

/// The waveOutProc / waveInProc form: (device, message, instance, p1, p2).
typedef void (*LPWAVECALLBACK)(void* device, UINT message, DWORD_PTR instance,
                               DWORD_PTR param1, DWORD_PTR param2);
///@}

/// @name Waveform output
///@{

/// Waveform output: devices, open with a callback, prepare, write, pause,
/// restart, reset, position and close. As on Windows, with the contract in
/// the file comment.
UINT waveOutGetNumDevs();
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT size);
///@}

/// @name Waveform input
///@{

/// Waveform input: devices, open with a callback, prepare, add buffers,
/// start, stop, reset, position and close. As on Windows, with the contract
/// in the file comment.
UINT waveInGetNumDevs();
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveInClose(HWAVEIN device);
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size);
MMRESULT waveInStart(HWAVEIN device);
MMRESULT waveInStop(HWAVEIN device);
MMRESULT waveInReset(HWAVEIN device);
MMRESULT waveInGetPosition(HWAVEIN device, LPMMTIME time, UINT size);
///@}

/// @name Multimedia timer
///@{

/// Multimedia timer.
typedef void (*LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user,
                               DWORD_PTR param1, DWORD_PTR param2);
constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;
///@}

/// @name The multimedia timer
///@{

/// The multimedia timer: start a one-shot or periodic timer, kill it.
MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback,
                      DWORD_PTR user, UINT flags);
MMRESULT timeKillEvent(UINT timerId);
DWORD timeGetTime();

///@}