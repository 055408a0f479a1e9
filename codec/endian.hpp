/*
 * Reads and writes 16-, 24-, 32- and 64-bit unsigned integers as little-endian bytes at any byte
 * address, whatever the host's byte order.
 */
#pragma once
// Little-endian loads and stores. Every number in the file formats is
// little-endian, whatever the host.

#include <bit>
#include <cstdint>
#include <cstring>

namespace tarnel {

inline uint16_t load_le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t load_le24(const uint8_t* p) {
  return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16));
}
inline uint32_t load_le32(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, because p[3] << 24 on a promoted int would
  // overflow for bytes of 0x80 and up.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  // memcpy allows an unaligned p, and the byte swap runs only on big-endian hosts.
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Only the low 24 bits of v are stored; bits 24 to 31 are dropped.
inline void store_le24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void store_le64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace tarnel
