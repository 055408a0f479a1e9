#pragma once
// Run-length packing of frame payloads. Escape byte 0x81:
//   0x81 0x00        the byte 0x81 once
//   0x81 n (n>=3)    n bytes of 0xFF
//   0x81 0x02 n v    n bytes of v (written for 5 <= n <= 255)
//   0x81 0x01 n v    n bytes of v (read only)
// Only the payload is packed; the header keeps its checksum, the method byte
// gets the run-length flag and the total length becomes the packed length.

#include <cstddef>
#include <cstdint>

#include "codec/status.hpp"

namespace tarnel {

// Packs the payload of a finished, unpacked long-layout record in place when
// that is strictly shorter; otherwise leaves the record untouched. `scratch`
// holds at least the payload length plus 4 bytes.
void pack_record(uint8_t* record, uint8_t* scratch);

// Expands the payload of a long-layout record in place when its run-length
// flag is set, clears the flag and rewrites the total length; `held` becomes
// the new size. Does nothing when the flag is clear. `capacity` is the size
// of the record buffer; an expansion beyond it, or beyond the 16-bit total
// length, is kCorruptFrame. `scratch` holds at least `capacity` bytes.
ErrorCode unpack_record(uint8_t* record, size_t& held, size_t capacity, uint8_t* scratch);

}  // namespace tarnel
