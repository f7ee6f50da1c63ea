// Sound-server device: the server's native protocol, through its client
// library, to the default sink and source (PulseStream.h).
#include <memory>

#include "PulseConnection.h"
#include "PulseFormat.h"
#include "PulseStream.h"
#include "WaveBackend.h"

namespace vekwin32::wave {
namespace {

using pulse::Connection;
using pulse::PulseStream;

// Refuses a format the server stream cannot carry before it looks for a connection, so a bad
// format is reported as such even with no server. An open then builds its stream on that
// connection and hands it over once it has started.
class PulseDevice final : public Backend {
 public:
  const char* name() const override { return "pulse"; }

  MMRESULT queryFormat(Direction, const WAVEFORMATEX& format) override {
    if (!pulse::Carried(format)) return WAVERR_BADFORMAT;
    MMRESULT r = MMSYSERR_NOERROR;
    return Connection::Get(r) ? MMSYSERR_NOERROR : r;
  }

  MMRESULT open(Direction dir, const WAVEFORMATEX& format,
                std::unique_ptr<Stream>& stream) override {
    if (!pulse::Carried(format)) return WAVERR_BADFORMAT;
    MMRESULT r = MMSYSERR_NOERROR;
    auto conn = Connection::Get(r);
    if (!conn) return r;
    auto s = std::make_unique<PulseStream>(dir, format, std::move(conn));
    // A nonzero result destroys the new stream on return, and the caller's pointer stays as it
    // was.
    if (const MMRESULT opened = s->Open()) return opened;
    s->account = s->Describe();
    stream = std::move(s);
    return MMSYSERR_NOERROR;
  }
};

}  // namespace

Backend* PulseBackend() {
  static PulseDevice device;
  return &device;
}

}  // namespace vekwin32::wave
