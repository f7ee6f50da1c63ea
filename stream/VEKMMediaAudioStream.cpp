// The public shell: every operation forwards to the implementation object.
// Without one (its allocation failed at construction) each answers at once
// with 1, or 1.0 for the doubles.
#include "VEKMMediaAudioStream.h"

#include <new>

#include "VEKMMediaAudioStreamImpl.h"

// The nothrow form of new gives null when memory runs out, so construction still completes and
// impl stays null for the object's life. That null is the sole sign of the failure, which is why
// the members that use impl test it before the call.
VEKMMediaAudioStream::VEKMMediaAudioStream()
    : impl(new (std::nothrow) VEKMMediaAudioStreamImpl) {}

// Exactly one side deletes the implementation: a true answer from DeleteWhenOperationEnds leaves
// it to the operation still running, a false one lets the delete run here. In the first case the
// implementation outlives this object.
VEKMMediaAudioStream::~VEKMMediaAudioStream() {
  // Deleted from a position report inside one of its own operations: that
  // operation deletes the implementation when it returns.
  if (impl && !impl->DeleteWhenOperationEnds()) delete impl;
  impl = nullptr;
}

// The fallback 1 equals VEKAudioGeneralFailure and is returned without a call to the error
// handler, so the return value is the caller's only notice of it.
VEKAudioResult VEKMMediaAudioStream::Open(const VEKString& path) {
  return impl ? impl->Open(path) : 1;
}
VEKAudioResult VEKMMediaAudioStream::Create(const VEKString& path,
                                            std::uint32_t sampleRate,
                                            std::uint16_t bitsPerSample,
                                            std::uint16_t numberOfChannels) {
  return impl ? impl->Create(path, sampleRate, bitsPerSample, numberOfChannels)
              : 1;
}
VEKAudioResult VEKMMediaAudioStream::Close() {
  return impl ? impl->Close() : 1;
}
// Without an implementation the 1 reads as "read-only", so a caller that asks before recording
// does not start.
int VEKMMediaAudioStream::IsReadOnly() const {
  return impl ? impl->IsReadOnly() : 1;
}
// A rate of 0 means no file, while 1 comes from a stream without an implementation.
std::uint32_t VEKMMediaAudioStream::GetSampleRate() const {
  return impl ? impl->GetSampleRate() : 1;
}
std::uint16_t VEKMMediaAudioStream::GetBitsPerSample() const {
  return impl ? impl->GetBitsPerSample() : 1;
}
std::uint16_t VEKMMediaAudioStream::GetNumberOfChannels() const {
  return impl ? impl->GetNumberOfChannels() : 1;
}
VEKUnicodeString VEKMMediaAudioStream::DescribeFileFormat(
    const VEKString& path) {
  // The string that DescribeFormat returns lives until the end of this full expression, so the
  // c_str() pointer stays valid while the result is constructed from it. Being static, the call
  // needs no stream and no null test.
  return VEKUnicodeString(VEKMMediaWavFile::DescribeFormat(path).c_str());
}
VEKMMediaAudioStream::FileProbe VEKMMediaAudioStream::ProbeFile(
    const VEKString& path) {
  return VEKMMediaAudioStreamImpl::ProbeFile(path);
}
VEKAudioResult VEKMMediaAudioStream::OpenStandardInput() {
  return impl ? impl->OpenStandardInput() : 1;
}
VEKAudioResult VEKMMediaAudioStream::CreateStandardOutput(
    std::uint32_t sampleRate, std::uint16_t bitsPerSample,
    std::uint16_t numberOfChannels) {
  return impl ? impl->CreateStandardOutput(sampleRate, bitsPerSample,
                                           numberOfChannels)
              : 1;
}
// True is the bool form of the fallback 1; it says nothing about a file.
bool VEKMMediaAudioStream::IsLengthKnown() const {
  return impl ? impl->IsLengthKnown() : true;
}
// A 1 has two sources here: a missing implementation, or the implementation refusing the count or
// the format.
VEKAudioResult VEKMMediaAudioStream::RecordFrames(std::uint32_t frames) {
  return impl ? impl->RecordFrames(frames) : 1;
}
// When there is no implementation, neither levels nor frames is written, so check the result
// before reading them.
VEKAudioResult VEKMMediaAudioStream::GetPeakLevels(float* levels,
                                                   std::uint16_t count,
                                                   std::uint32_t* frames) {
  return impl ? impl->GetPeakLevels(levels, count, frames) : 1;
}
std::uint16_t VEKMMediaAudioStream::GetFormatTag() const {
  return impl ? impl->GetFormatTag() : 1;
}
std::uint16_t VEKMMediaAudioStream::GetBytesPerFrame() const {
  return impl ? impl->GetBytesPerFrame() : 1;
}
double VEKMMediaAudioStream::GetTimeLength() const {
  return impl ? impl->GetTimeLength() : 1.0;
}
std::uint32_t VEKMMediaAudioStream::GetFrameLength() const {
  return impl ? impl->GetFrameLength() : 1;
}
// The fallback leaves both outputs as the caller set them; GetOffset behaves the same way.
VEKAudioResult VEKMMediaAudioStream::GetLength(double* seconds,
                                               std::uint32_t* frames) const {
  return impl ? impl->GetLength(seconds, frames) : 1;
}
double VEKMMediaAudioStream::GetMaximumRecordTimeLength() const {
  return impl ? impl->GetMaximumRecordTimeLength() : 1.0;
}
std::uint32_t VEKMMediaAudioStream::GetMaximumRecordFrameLength() const {
  return impl ? impl->GetMaximumRecordFrameLength() : 1;
}
VEKAudioResult VEKMMediaAudioStream::GetMaximumRecordLength(
    double* seconds, std::uint32_t* frames) const {
  return impl ? impl->GetMaximumRecordLength(seconds, frames) : 1;
}
VEKAudioResult VEKMMediaAudioStream::Play() { return impl ? impl->Play() : 1; }
VEKAudioResult VEKMMediaAudioStream::PlayLooped() {
  return impl ? impl->PlayLooped() : 1;
}
VEKAudioResult VEKMMediaAudioStream::Record() {
  return impl ? impl->Record() : 1;
}
VEKAudioResult VEKMMediaAudioStream::Pause() {
  return impl ? impl->Pause() : 1;
}
VEKAudioResult VEKMMediaAudioStream::Resume() {
  return impl ? impl->Resume() : 1;
}
VEKAudioResult VEKMMediaAudioStream::Stop() { return impl ? impl->Stop() : 1; }
// This state query and the two for recording and pause answer 1 without an implementation, so a
// loop waiting for 0 would not end. Check the result of Open or Create first.
int VEKMMediaAudioStream::IsPlaying() const {
  return impl ? impl->IsPlaying() : 1;
}
int VEKMMediaAudioStream::IsRecording() const {
  return impl ? impl->IsRecording() : 1;
}
int VEKMMediaAudioStream::IsPaused() const {
  return impl ? impl->IsPaused() : 1;
}
VEKAudioResult VEKMMediaAudioStream::SetTimeOffset(double seconds) {
  return impl ? impl->SetTimeOffset(seconds) : 1;
}
VEKAudioResult VEKMMediaAudioStream::SetFrameOffset(std::uint32_t frame) {
  return impl ? impl->SetFrameOffset(frame) : 1;
}
double VEKMMediaAudioStream::GetTimeOffset() const {
  return impl ? impl->GetTimeOffset() : 1.0;
}
std::uint32_t VEKMMediaAudioStream::GetFrameOffset() const {
  return impl ? impl->GetFrameOffset() : 1;
}
VEKAudioResult VEKMMediaAudioStream::GetOffset(double* seconds,
                                               std::uint32_t* frames) const {
  return impl ? impl->GetOffset(seconds, frames) : 1;
}
// A result of 1 means the callback was not stored and will not run, so a caller must not wait for
// it.
VEKAudioResult VEKMMediaAudioStream::NotifyEndOfPlayback(
    VEKEndOfPlaybackCallback callback, void* data) {
  return impl ? impl->NotifyEndOfPlayback(callback, data) : 1;
}
VEKAudioResult VEKMMediaAudioStream::NotifyCursorPosition(
    unsigned int periodMs, VEKCursorPositionCallback callback, void* data) {
  return impl ? impl->NotifyCursorPosition(periodMs, callback, data) : 1;
}
VEKAudioResult VEKMMediaAudioStream::RemoveEndOfPlaybackNotification() {
  return impl ? impl->RemoveEndOfPlaybackNotification() : 1;
}
VEKAudioResult VEKMMediaAudioStream::RemoveCursorPositionNotification() {
  return impl ? impl->RemoveCursorPositionNotification() : 1;
}
