#pragma once
// The eight fixed prefix codes for 8-bit residual bytes (offset form: 128 is
// a zero residual), and the stored method 8. Method values 0-7 name a code.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/codes/code_types.hpp"
#include "codec/status.hpp"

namespace tarnel {

inline constexpr unsigned kFixedCodeCount = 8;
inline constexpr uint8_t kStoredMethod = 8;

// The code tables (complemented canonical code words, see fixed8_tables.cpp).
// The decoder's tables are built from these words.
const std::array<ByteCodeTable, kFixedCodeCount>& fixed_code_tables();

// The code lengths alone, indexed [code][residual byte], for measuring.
using FixedCodeLengths = std::array<std::array<uint8_t, 256>, kFixedCodeCount>;
const FixedCodeLengths& fixed_code_lengths();

// Payload size in bits of `n` residual bytes under code `code`.
uint32_t measure_code(unsigned code, const uint8_t* residuals, size_t n);

// Writes the payload of code `code` to `out` and returns its length in bytes.
size_t encode_code(unsigned code, const uint8_t* residuals, size_t n, uint8_t* out);

// Chooses the cheapest code (ties to the lower code), or stored method 8 when
// the sample count is smaller than the coded bytes, and writes the payload.
CodeChoice choose_and_encode(const uint8_t* residuals, size_t n, uint8_t* out);

// Like choose_and_encode but only measures: the method and payload length it
// would give, without writing anything.
CodeChoice measure_and_choose(const uint8_t* residuals, size_t n);

// Decodes `n` residual bytes of code `code` from a payload of `size` bytes.
// kOk; kCorruptFrame when the codes need bits beyond the payload (they are
// decoded as zeros); kBadChecksum, writing nothing, for a code above 7.
ErrorCode decode_code(unsigned code, const uint8_t* payload, size_t size, size_t n, uint8_t* out);

}  // namespace tarnel
