// Input at very low rates. A sound server (or ALSA's rate plugin) reaches
// such a rate through a resampler whose filter delays its output by a fixed
// number of output frames: at 1 Hz the first frame comes after about eight
// seconds, at 10 Hz after about one, so a recording of S seconds would last
// S plus that. Below kLowRate the device is opened at a whole multiple of
// the rate, where its delay is milliseconds, and each run of that many
// frames is averaged into one (a box filter: the average also keeps what
// lies above the low rate's band from folding into it at full strength).
//
// The virtual device has no resampler and gives exact frames: it is opened
// as asked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "WaveBackend.h"

namespace vekwin32::wave {
namespace {

// Rates from here on are delivered promptly by the servers' resamplers.
constexpr std::uint32_t kLowRate = 1000;
constexpr std::uint64_t kScratchFrames = 4096;

class Averaged final : public Stream {
 public:
  Averaged(std::unique_ptr<Stream> inner, const WAVEFORMATEX& format,
           std::uint32_t factor)
      : inner_(std::move(inner)),
        factor_(factor),
        block_(format.nBlockAlign),
        bytes_(format.wBitsPerSample / 8u),
        channels_(format.nChannels),
        sums_(format.nChannels, 0),
        scratch_(kScratchFrames * format.nBlockAlign) {
    account = inner_->account + ", captured at " +
              std::to_string(std::uint64_t{format.nSamplesPerSec} * factor) +
              " Hz and averaged " + std::to_string(factor) + " to 1";
  }

  IoStatus start() override { return inner_->start(); }
  IoStatus write(const char*, std::uint64_t, std::uint64_t& accepted) override {
    accepted = 0;
    return IoStatus::Ok;  // input only
  }

  IoStatus read(char* data, std::uint64_t frames, std::uint64_t& got) override {
    got = 0;
    while (got < frames) {
      const std::uint64_t need = (frames - got) * factor_ - have_;
      std::uint64_t n = 0;
      const IoStatus status =
          inner_->read(scratch_.data(), std::min(need, kScratchFrames), n);
      if (status != IoStatus::Ok) return status;
      if (n == 0) break;
      for (std::uint64_t i = 0; i < n; ++i) {
        const char* frame = scratch_.data() + i * block_;
        for (unsigned c = 0; c < channels_; ++c)
          sums_[c] += Decode(frame + c * bytes_);
        if (++have_ < factor_) continue;
        if (data != nullptr) {
          char* out = data + got * block_;
          for (unsigned c = 0; c < channels_; ++c)
            Encode(RoundedAverage(sums_[c]), out + c * bytes_);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        have_ = 0;
        ++got;
      }
    }
    return IoStatus::Ok;
  }

  std::uint64_t position() override { return inner_->position() / factor_; }
  IoStatus wait(bool forIo, int timeoutMs) override {
    return inner_->wait(forIo, timeoutMs);
  }
  bool gathers() const override { return inner_->gathers(); }
  void wake() override { inner_->wake(); }
  void reset() override {
    inner_->reset();
    // Less than one frame: the position starts at 0 again with it.
    std::fill(sums_.begin(), sums_.end(), 0);
    have_ = 0;
  }
  void pause(bool paused) override { inner_->pause(paused); }

 private:
  // A sample as a signed number (8-bit samples are unsigned in WAV).
  std::int64_t Decode(const char* p) const {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (bytes_ == 1) return std::int64_t{u[0]} - 128;
    std::uint64_t v = 0;
    for (unsigned b = 0; b < bytes_; ++b) v |= std::uint64_t{u[b]} << (8 * b);
    const unsigned shift = 64 - 8 * bytes_;
    return static_cast<std::int64_t>(v << shift) >> shift;
  }
  void Encode(std::int64_t v, char* p) const {
    if (bytes_ == 1) {
      p[0] = static_cast<char>(v + 128);
      return;
    }
    for (unsigned b = 0; b < bytes_; ++b)
      p[b] = static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * b));
  }
  std::int64_t RoundedAverage(std::int64_t sum) const {
    const std::int64_t k = factor_;
    return sum >= 0 ? (sum + k / 2) / k : -((-sum + k / 2) / k);
  }

  std::unique_ptr<Stream> inner_;
  const std::uint32_t factor_;
  const unsigned block_, bytes_, channels_;
  std::vector<std::int64_t> sums_;  // the run being averaged, per channel
  std::uint32_t have_ = 0;          // frames in that run
  std::vector<char> scratch_;
};

}  // namespace

MMRESULT OpenStream(Backend& backend, Direction dir, const WAVEFORMATEX& format,
                    std::unique_ptr<Stream>& stream) {
  if (dir == Direction::Output || format.nSamplesPerSec >= kLowRate ||
      &backend == VirtualBackend())
    return backend.open(dir, format, stream);
  const std::uint32_t factor =
      (kLowRate + format.nSamplesPerSec - 1) / format.nSamplesPerSec;
  WAVEFORMATEX faster = format;
  faster.nSamplesPerSec = format.nSamplesPerSec * factor;
  faster.nAvgBytesPerSec = faster.nSamplesPerSec * format.nBlockAlign;
  std::unique_ptr<Stream> inner;
  // A device that cannot take the faster rate is asked for the rate itself.
  if (backend.open(dir, faster, inner) != MMSYSERR_NOERROR)
    return backend.open(dir, format, stream);
  stream = std::make_unique<Averaged>(std::move(inner), format, factor);
  return MMSYSERR_NOERROR;
}

}  // namespace vekwin32::wave
