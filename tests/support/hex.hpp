#pragma once
// Bytes as lower-case hexadecimal digits, for failure messages that must
// show an input exactly.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::test {

inline std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace tarnel::test
