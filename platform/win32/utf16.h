// The seam between the program's text, UTF-8 everywhere, and the system's wide calls, UTF-16.
// Every title, path and caption crosses here, so a text in any script survives the round trip.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <cstddef>
#include <string>
#include <string_view>

namespace win32 {

inline std::wstring Utf16FromUtf8(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const auto length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) {
    return {};
  }
  std::wstring converted(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, converted.data(), wide);
  return converted;
}

inline std::string Utf8FromUtf16(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const auto length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return {};
  }
  std::string converted(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, converted.data(), bytes, nullptr, nullptr);
  return converted;
}

// The longest start of the UTF-8 text that holds at most `limit` bytes and ends on a character
// boundary: a character is never cut in half.
inline std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  constexpr unsigned char kContinuationMask = 0xC0;
  constexpr unsigned char kContinuation = 0x80;
  std::size_t length = limit;
  while (length > 0 &&
         (static_cast<unsigned char>(text[length]) & kContinuationMask) == kContinuation) {
    --length;
  }
  return length;
}

// Copies UTF-8 text into a character field of `width` bytes with its terminating NUL, cut at a
// character boundary where it is longer. Returns the number of bytes copied before the NUL.
inline std::size_t CopyUtf8ToField(std::string_view text, char* field, std::size_t width) {
  if (width == 0) {
    return 0;
  }
  const std::size_t length = Utf8PrefixLength(text, width - 1);
  text.copy(field, length);
  field[length] = '\0';
  return length;
}

// The text of any window, a control of this program or a top-level window of another. Reading
// another program's title is a call to the window server; most titles fit a small buffer and
// take that one call, and only a title that fills it is measured and read again whole.
inline std::wstring WindowTextW(HWND window) {
  constexpr int kFirstReading = 256;
  wchar_t first[kFirstReading];
  const int firstCopied = GetWindowTextW(window, first, kFirstReading);
  if (firstCopied < kFirstReading - 1) {
    return std::wstring(first, static_cast<std::size_t>(firstCopied > 0 ? firstCopied : 0));
  }
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) {
    return {};
  }
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

}  // namespace win32
