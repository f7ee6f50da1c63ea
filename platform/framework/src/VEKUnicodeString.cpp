#include "VEKUnicodeString.h"

#include <locale.h>

#include <cstdio>
#include <cstring>

#include "VEKString.h"

namespace {

enum class ArgumentKind { Int, Unsigned, Double };

// Bounds that keep a hostile format from asking for an absurd amount of
// output; far above anything a label needs.
constexpr std::size_t kMaxFormatLength = 1024;
constexpr int kMaxWidthOrPrecision = 512;

// A format that printf can safely be given one argument of `kind`: literal
// text, "%%", and exactly one conversion with flags, a decimal width and
// precision (no '*', no positional '$') and a conversion that matches the
// argument. `conversion` receives the offset of the conversion character so
// the caller can adjust it.
bool IsSafeFormat(const char* format, ArgumentKind kind,
                  std::size_t& conversion) {
  if (format == nullptr) return false;
  const std::size_t length = strnlen(format, kMaxFormatLength + 1);
  if (length > kMaxFormatLength) return false;
  int conversions = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < length && format[i] == '%') continue;
    bool alternate = false;
    bool grouping = false;
    for (; i < length && std::strchr("-+ #0'", format[i]) != nullptr; ++i) {
      alternate = alternate || format[i] == '#';
      grouping = grouping || format[i] == '\'';
    }
    for (int pass = 0; pass < 2; ++pass) {  // width, then precision
      if (pass == 1) {
        if (i >= length || format[i] != '.') break;
        ++i;
      }
      int value = 0;
      while (i < length && format[i] >= '0' && format[i] <= '9') {
        value = value * 10 + (format[i] - '0');
        if (value > kMaxWidthOrPrecision) return false;
        ++i;
      }
    }
    if (i >= length) return false;
    const char* accepted = nullptr;
    switch (kind) {
      case ArgumentKind::Int:
      case ArgumentKind::Unsigned:
        accepted = "diouxX";
        break;
      case ArgumentKind::Double:
        // "l" is a no-op for the floating conversions.
        if (format[i] == 'l') ++i;
        if (i >= length) return false;
        accepted = "fFeEgGaA";
        break;
    }
    if (std::strchr(accepted, format[i]) == nullptr) return false;
    // '#' and '\'' are undefined on the conversions outside these lists.
    if (alternate && std::strchr("oxXfFeEgGaA", format[i]) == nullptr)
      return false;
    if (grouping && std::strchr("diufFgG", format[i]) == nullptr) return false;
    conversion = i;
    ++conversions;
  }
  return conversions == 1;
}

// Numbers are written in the C locale whatever locale the program chose
// (a Qt program takes the user's at start): a window's lengths then read
// as the slider beside them and the terminal commands write them, with a
// point. Switched for the calling thread only, for one call.
class CNumbers {
 public:
#if defined(__unix__) || defined(__APPLE__)
  CNumbers()
      : c_(CLocale()), previous_(c_ != nullptr ? uselocale(c_) : nullptr) {}
  ~CNumbers() {
    if (previous_ != nullptr) uselocale(previous_);
  }

 private:
  static locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
  }
  locale_t c_;
  locale_t previous_;
#else
  CNumbers() {}  // the process's locale; Windows programs keep the C one
#endif
};

template <typename Value>
std::string FormatOne(const std::string& format, Value value) {
  const CNumbers numbers;
  const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
  if (needed < 0) return {};
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

// The integer conversions take either signedness; the value is passed in the
// type the conversion expects, so a negative int under "%u" or "%x" shows
// its unsigned form and an unsigned value above INT_MAX under "%d" stays
// positive.
std::string FormatInteger(const char* format, long long value,
                          ArgumentKind kind) {
  std::size_t conversion = 0;
  if (!IsSafeFormat(format, kind, conversion)) return {};
  std::string checked(format);
  const char c = checked[conversion];
  const bool signedConversion = c == 'd' || c == 'i';
  if (signedConversion && kind == ArgumentKind::Unsigned) {
    checked[conversion] = 'u';
    return FormatOne(checked, static_cast<unsigned int>(value));
  }
  if (signedConversion) return FormatOne(checked, static_cast<int>(value));
  return FormatOne(checked, static_cast<unsigned int>(value));
}

}  // namespace

VEKUnicodeString::VEKUnicodeString() = default;
VEKUnicodeString::VEKUnicodeString(const char* text)
    : text_(text != nullptr ? text : "") {}
VEKUnicodeString::VEKUnicodeString(const std::string& text)
    : text_(text.c_str()) {}
VEKUnicodeString::VEKUnicodeString(const VEKString& text) : text_(text.str()) {}
VEKUnicodeString::VEKUnicodeString(const VEKUnicodeString& other) = default;
VEKUnicodeString& VEKUnicodeString::operator=(const VEKUnicodeString& other) =
    default;

VEKUnicodeString& VEKUnicodeString::operator=(const char* text) {
  text_ = text != nullptr ? text : "";
  return *this;
}

VEKUnicodeString::~VEKUnicodeString() = default;

VEKUnicodeString& VEKUnicodeString::BuildFromNum(int value,
                                                 const char* format) {
  text_ = FormatInteger(format, value, ArgumentKind::Int);
  return *this;
}

VEKUnicodeString& VEKUnicodeString::BuildFromNum(unsigned int value,
                                                 const char* format) {
  text_ = FormatInteger(format, value, ArgumentKind::Unsigned);
  return *this;
}

VEKUnicodeString& VEKUnicodeString::BuildFromNum(double value,
                                                 const char* format) {
  std::size_t conversion = 0;
  text_ = IsSafeFormat(format, ArgumentKind::Double, conversion)
              ? FormatOne(std::string(format), value)
              : std::string();
  return *this;
}

VEKUnicodeString VEKUnicodeString::operator+(
    const VEKUnicodeString& other) const {
  VEKUnicodeString sum(*this);
  sum += other;
  return sum;
}

VEKUnicodeString VEKUnicodeString::operator+(const char* text) const {
  VEKUnicodeString sum(*this);
  sum += text;
  return sum;
}

VEKUnicodeString& VEKUnicodeString::operator+=(const VEKUnicodeString& other) {
  text_ += other.text_;
  return *this;
}

VEKUnicodeString& VEKUnicodeString::operator+=(const char* text) {
  if (text != nullptr) text_ += text;
  return *this;
}

bool VEKUnicodeString::operator==(const VEKUnicodeString& other) const {
  return text_ == other.text_;
}
bool VEKUnicodeString::operator!=(const VEKUnicodeString& other) const {
  return !(*this == other);
}
bool VEKUnicodeString::operator==(const char* text) const {
  return text_ == (text != nullptr ? text : "");
}
bool VEKUnicodeString::operator!=(const char* text) const {
  return !(*this == text);
}

const char* VEKUnicodeString::CastToCharPtr() const { return text_.c_str(); }
int VEKUnicodeString::GetLength() const {
  return static_cast<int>(text_.size());
}
int VEKUnicodeString::IsEmpty() const { return text_.empty() ? 1 : 0; }
