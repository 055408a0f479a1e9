#pragma once
// Reading the codes of a 16-bit residual variant one at a time, for the loops
// that decode a frame's residuals (alone, or side by side with the synthesis
// filter).
//
// The reader looks up the next 8 stream bits in a table of its variant. Each
// step gives the whole length of the code starting there, so that the chain
// from one code to the next is one mask, one load and one shift; the residual
// itself comes off that chain by shifting the raw bits to the top of the
// window and back (sign extension), then flipping the bits above the K raw
// bits for a class value (whose top raw bit set means positive). A prefix of
// more 1 bits than the index holds (rare: residuals eight classes above the
// base width) takes the slow step, found by the count of head 1 bits.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/endian.hpp"

namespace tarnel {

// A decode step packs, from bit 0 up: the whole code length (0 when the
// index does not settle the prefix), 64 - length (moves the code's last raw
// bit to bit 63), 64 - K (brings the K raw bits back down, sign-extended),
// and in bits 32 to 47 the bits to flip after that: bits K to 15 for a class
// value, none for a two's-complement value. The 64-bit shifts by a field
// look at its low 6 bits only.
using WideDecodeStep = uint64_t;

inline constexpr unsigned kWideIndexBits = 8;
inline constexpr uint64_t kWideIndexMask = (uint64_t{1} << kWideIndexBits) - 1;

// The steps of a method (0 to 29): 256 by the next 8 stream bits, and 65 by
// the count of 1 bits at the head of a 64-bit window.
const WideDecodeStep* wide_index_steps(uint8_t method);
const WideDecodeStep* wide_count_steps(uint8_t method);

constexpr unsigned wide_step_length(WideDecodeStep step) {
  return unsigned(step & 0xFF);
}

// The residual whose code the step describes, from the window holding it.
[[gnu::always_inline]] inline int16_t wide_step_value(uint64_t window, WideDecodeStep step) {
  const uint64_t top = window << ((step >> 8) & 63);
  const int64_t extended = static_cast<int64_t>(top) >> ((step >> 16) & 63);
  return static_cast<int16_t>(static_cast<uint16_t>(extended) ^ static_cast<uint16_t>(step >> 32));
}

// The window holds `held` valid bits (24 or more between codes), the bits
// above them being zeros or the stream's next bits. Reads never touch memory
// past the payload; bits beyond it are zeros. The bits taken so far are
// always 8 x pos - held, so whether the codes ran past the payload is one
// compare after the last code (wide_codes_overran), none in the loop.
struct WideCodeReader {
  const WideDecodeStep* index_steps;
  const WideDecodeStep* count_steps;
  const uint8_t* payload;
  size_t size;
  ptrdiff_t last_whole;  // size - 8: the last position with 8 bytes left
  size_t pos;            // of the first payload byte not wholly in the window
  uint64_t window;
  unsigned held;
};

// Up to 8 bytes of the payload from `pos`, zeros past its end.
inline uint64_t load_payload_tail(const uint8_t* payload, size_t size, size_t pos) {
  uint8_t bytes[8] = {};
  if (pos < size) std::memcpy(bytes, payload + pos, size - pos < 8 ? size - pos : 8);
  return load_le64(bytes);
}

[[gnu::always_inline]] inline uint64_t load_payload_word(const WideCodeReader& r) {
  return ptrdiff_t(r.pos) <= r.last_whole ? load_le64(r.payload + r.pos)
                                          : load_payload_tail(r.payload, r.size, r.pos);
}

inline WideCodeReader start_wide_codes(uint8_t method, const uint8_t* payload, size_t size) {
  WideCodeReader r{wide_index_steps(method),
                   wide_count_steps(method),
                   payload,
                   size,
                   ptrdiff_t(size) - 8,
                   0,
                   0,
                   56};
  r.window = load_payload_word(r);
  r.pos = 7;
  return r;
}

// True when the codes read so far took bits beyond the payload.
inline bool wide_codes_overran(const WideCodeReader& r) {
  return 8 * r.pos - r.held > 8 * r.size;
}

// Decodes the next residual. Each call first tops the window up to 56 or
// more bits without waiting for the current code: the table index needs only
// the 8 bits already held, so the top-up stays off the chain from code to code.
[[gnu::always_inline]] inline int16_t read_wide_code(WideCodeReader& r) {
  const uint64_t full = r.window | (load_payload_word(r) << r.held);
  r.pos += (63 - r.held) >> 3;
  r.held |= 56;
  WideDecodeStep step = r.index_steps[r.window & kWideIndexMask];
  if (wide_step_length(step) == 0) [[unlikely]] {
    step = r.count_steps[std::countr_one(full)];
  }
  r.window = full >> (step & 63);
  r.held -= wide_step_length(step);
  return wide_step_value(full, step);
}

}  // namespace tarnel
