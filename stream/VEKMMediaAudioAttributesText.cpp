/*
 * Appends the parts of the format line to one string in reading order, each number first formatted
 * by BuildFromNum.
 */
#include "VEKMMediaAudioAttributesText.h"

namespace {

constexpr std::uint16_t kFloatTag = 3;

}  // namespace

VEKUnicodeString BuildAttributesText(std::uint32_t rate, std::uint16_t bits,
                                     std::uint16_t channels,
                                     std::uint16_t formatTag) {
  VEKUnicodeString text;
  // Bits and channels are not looked at here: rate 0 gives the empty text whatever they hold.
  if (rate == 0) return text;
  // "%u" rather than "%d": the rate is unsigned and must never print negative.
  text.BuildFromNum(static_cast<unsigned int>(rate), "%u");
  text += "Hz, ";
  VEKUnicodeString bitsText;
  bitsText.BuildFromNum(static_cast<int>(bits), "%d");
  text += bitsText;
  text += "-bit";
  if (formatTag == kFloatTag) text += " float";
  if (channels == 1) {
    text += ", Mono";
  } else if (channels == 2) {
    text += ", Stereo";
  } else if (channels > 2) {
    // With 48000, 24 and 6 the result is "48000Hz, 24-bit, 6 channels".
    VEKUnicodeString count;
    count.BuildFromNum(static_cast<int>(channels), "%d");
    text += ", ";
    text += count;
    text += " channels";
  }
  return text;
}
