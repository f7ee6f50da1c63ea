/// @file
/// The framework's Unicode string.
#pragma once

#include <string>

class VEKString;

/// The framework's Unicode string. Held as UTF-8; CastToCharPtr() gives the
/// narrow text (the framework's narrow conversion is the identity on UTF-8).
/// Value type; not thread-safe for concurrent mutation.
class VEKUnicodeString {
 public:
  VEKUnicodeString();
  VEKUnicodeString(const char* text);  ///< null gives the empty string
  /// @name Making and copying
  ///@{

  /// From UTF-8 text, a narrow string or another Unicode string; values, so
  /// copies are independent; a null text gives the empty string.
  VEKUnicodeString(const std::string& text);
  VEKUnicodeString(const VEKString& text);
  VEKUnicodeString(const VEKUnicodeString& other);
  VEKUnicodeString& operator=(const VEKUnicodeString& other);
  VEKUnicodeString& operator=(const char* text);
  ///@}
  ~VEKUnicodeString();

  /// @name Formatting numbers
  ///@{

  /// Replace the contents with a number formatted by a printf-style format
  /// ("%d", "%.3f"); returns *this. A format that does not fit the argument
  /// type gives the empty string, never undefined behaviour. Accepted: literal
  /// text and "%%" around exactly one conversion with flags, decimal width and
  /// precision (each at most 512; no asterisk or dollar sign); for integers
  /// d i o u x X without length modifier (the value is shown in the
  /// conversion's own signedness), for doubles f F e E g G a A, optionally with
  /// 'l'. Formats longer than 1024 bytes are refused.
  VEKUnicodeString& BuildFromNum(int value, const char* format);
  VEKUnicodeString& BuildFromNum(unsigned int value, const char* format);
  VEKUnicodeString& BuildFromNum(double value, const char* format);
  ///@}

  /// @name Joining
  ///@{

  /// Appends the text to a copy or to this string.
  VEKUnicodeString operator+(const VEKUnicodeString& other) const;
  VEKUnicodeString operator+(const char* text) const;
  VEKUnicodeString& operator+=(const VEKUnicodeString& other);
  VEKUnicodeString& operator+=(const char* text);
  ///@}

  /// @name Comparing
  ///@{

  /// Byte for byte on the UTF-8 text; a null text compares as empty.
  bool operator==(const VEKUnicodeString& other) const;
  bool operator!=(const VEKUnicodeString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const;
  ///@}

  /// Narrow (UTF-8) text, NUL-terminated, valid while the string lives and
  /// is not modified.
  const char* CastToCharPtr() const;
  /// Bytes of the narrow text.
  int GetLength() const;
  /// Non-zero when the text is empty.
  int IsEmpty() const;

  /// The UTF-8 text as a standard string.
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};
