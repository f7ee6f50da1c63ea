/// @file
/// The framework's narrow string.
#pragma once

#include <string>

/// The framework's narrow string: a byte string, UTF-8 by convention, always
/// NUL-terminated. Value type; not thread-safe for concurrent mutation.
class VEKString {
 public:
  VEKString();
  VEKString(const char* text);  ///< null gives the empty string
  /// At most the first `length` bytes of `text`, up to its NUL (null, or
  /// a length of 0 or less: empty).
  VEKString(const char* text, int length);
  /// A copy of `text`.
  VEKString(const std::string& text);
  /// @name Copying and assigning
  ///@{

  /// Strings are values: a copy is independent; a null text assigns the
  /// empty string.
  VEKString(const VEKString& other);
  VEKString& operator=(const VEKString& other);
  VEKString& operator=(const char* text);
  ///@}
  ~VEKString();

  /// Bytes before the terminating NUL.
  int Length() const;
  /// Byte at index; index Length() gives the terminating NUL. Out-of-range
  /// indices give NUL as well (never a read past the buffer).
  char operator[](int index) const;
  /// The bytes, NUL-terminated; valid while the string lives unchanged.
  const char* CastToCharPtr() const;
  /// Non-zero when Length() is 0.
  int IsEmpty() const;

  /// @name Joining
  ///@{

  /// Appends `other` to a copy or to this string.
  VEKString& operator+=(const VEKString& other);
  VEKString operator+(const VEKString& other) const;
  ///@}
  /// @name Comparing
  ///@{

  /// Byte for byte; a null text compares as the empty string.
  bool operator==(const VEKString& other) const;
  bool operator!=(const VEKString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const;
  ///@}

  /// The bytes as a standard string.
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};
