// The wide form of a narrow test path on Windows: the tests name files in
// UTF-8, the system's wide calls take UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vekwin32 {

inline std::wstring NativeToWide(std::string_view native) {
  if (native.empty()) return {};
  const int size = static_cast<int>(native.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, native.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, native.data(), size, wide.data(), length);
  return wide;
}

}  // namespace vekwin32
