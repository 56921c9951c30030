#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// A fixed-width character field of an operating-system record, read as text up to its first
// NUL. A field without a NUL is read over its whole width.
template <std::size_t Width>
std::string RecordText(const char (&field)[Width]) {
  const void* nul = std::memchr(field, '\0', Width);
  const std::size_t length =
      nul == nullptr ? Width : static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  return std::string(field, length);
}
