/// @file
/// The framework's narrow string: a byte string, UTF-8 by convention, always
/// NUL-terminated. Value type; not thread-safe for concurrent mutation.
#pragma once

#include <string>

class VEKString {
 public:
  VEKString();
  VEKString(const char* text);  ///< null gives the empty string
  VEKString(const char* text, int length);
  VEKString(const std::string& text);
  VEKString(const VEKString& other);
  VEKString& operator=(const VEKString& other);
  VEKString& operator=(const char* text);
  ~VEKString();

  /// Bytes before the terminating NUL.
  int Length() const;
  /// Byte at index; index Length() gives the terminating NUL. Out-of-range
  /// indices give NUL as well (never a read past the buffer).
  char operator[](int index) const;
  const char* CastToCharPtr() const;
  int IsEmpty() const;

  VEKString& operator+=(const VEKString& other);
  VEKString operator+(const VEKString& other) const;
  bool operator==(const VEKString& other) const;
  bool operator!=(const VEKString& other) const;
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const;

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};
