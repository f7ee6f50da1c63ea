/*
 * Wraps a std::string so that null pointers become empty text and the contents end at the first
 * NUL. Construction and assignment establish this, so Length matches what a C reader of
 * CastToCharPtr sees, and the operators work on text_ directly.
 */
#include "VEKString.h"

#include <cstring>

VEKString::VEKString() = default;

VEKString::VEKString(const char* text) : text_(text != nullptr ? text : "") {}

// Stops at an embedded NUL so the result never holds bytes past the text's
// end, and a negative length is empty rather than a huge copy.
VEKString::VEKString(const char* text, int length) {
  if (text == nullptr || length <= 0) return;
  text_.assign(text, strnlen(text, static_cast<std::size_t>(length)));
}

// Going through c_str() drops what follows an embedded NUL: the five bytes "ab\0cd" become "ab".
VEKString::VEKString(const std::string& text) : text_(text.c_str()) {}

VEKString::VEKString(const VEKString& other) = default;
VEKString& VEKString::operator=(const VEKString& other) = default;

VEKString& VEKString::operator=(const char* text) {
  text_ = text != nullptr ? text : "";
  return *this;
}

VEKString::~VEKString() = default;

int VEKString::Length() const { return static_cast<int>(text_.size()); }

char VEKString::operator[](int index) const {
  // A negative index, or one at or past Length(), yields NUL.
  if (index < 0 || static_cast<std::size_t>(index) >= text_.size()) return '\0';
  return text_[static_cast<std::size_t>(index)];
}

// The pointer refers to text_'s own storage, so modifying or destroying this string can invalidate
// it.
const char* VEKString::CastToCharPtr() const { return text_.c_str(); }

int VEKString::IsEmpty() const { return text_.empty() ? 1 : 0; }

VEKString& VEKString::operator+=(const VEKString& other) {
  text_ += other.text_;
  return *this;
}

VEKString VEKString::operator+(const VEKString& other) const {
  VEKString sum(*this);
  sum += other;
  return sum;
}

bool VEKString::operator==(const VEKString& other) const {
  return text_ == other.text_;
}
bool VEKString::operator!=(const VEKString& other) const {
  return !(*this == other);
}
// Null compares equal to an empty string, as in construction.
bool VEKString::operator==(const char* text) const {
  return text_ == (text != nullptr ? text : "");
}
bool VEKString::operator!=(const char* text) const { return !(*this == text); }
