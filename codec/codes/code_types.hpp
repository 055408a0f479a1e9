#pragma once
// What every residual code family shares: a prefix code word, a table of
// words indexed by residual byte, and the outcome of choosing a code for a
// frame (the record's method value and its payload length).

#include <array>
#include <cstdint>

namespace tarnel {

struct CodeWord {
  uint16_t bits;   // sent lowest bit first; bits above length are zero
  uint8_t length;  // 1 to 16
};

// The words of one 8-bit code (a fixed code or a magnitude-class variant),
// indexed by residual byte: r + 128 for a residual r.
using ByteCodeTable = std::array<CodeWord, 256>;

// payload_bytes is the length before the record's even padding for the fixed
// codes and the stored method, and already even for the magnitude classes.
struct CodeChoice {
  uint8_t method;          // the method value of the record
  uint16_t payload_bytes;  // payload length in bytes
};

}  // namespace tarnel
