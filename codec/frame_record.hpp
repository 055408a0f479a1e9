#pragma once
// The frame record: one frame of one track, as stored in every compressed file.
//
// Long layout (format versions 3 and up; the only one written):
//   offset 0  u16  total length of the record as stored, header included
//   offset 2  u16  sample count
//   offset 4  u16  checksum: XOR of all words of the unpacked record is 0xACED
//   offset 6  u8   method: bits 0-6 the code, bit 7 set when run-length packed
//   offset 7  u8   predictor order M, 0 to 30
//   offset 8  M x s16  coefficients c[1..M], 12 fractional bits
//   offset 8+2M      payload
// Short layout (format versions 1 and 2; read only):
//   offset 0  u16  sample count
//   offset 2  u16  payload length
//   offset 4  u8   order, 1 to 30
//   offset 5  u8   method, 0 to 7
//   offset 6  M x s16  coefficients, then the payload

#include <cstddef>
#include <cstdint>

#include "codec/byte_io.hpp"
#include "codec/endian.hpp"
#include "codec/format.hpp"
#include "codec/status.hpp"

namespace tarnel {

inline constexpr size_t kLongHeaderSize = 8;
inline constexpr size_t kShortHeaderSize = 6;
// Offsets of the long layout's fields.
inline constexpr size_t kTotalLengthAt = 0;
inline constexpr size_t kSampleCountAt = 2;
inline constexpr size_t kChecksumAt = 4;
inline constexpr size_t kMethodAt = 6;
inline constexpr size_t kOrderAt = 7;
inline constexpr uint16_t kChecksumSeed = 0xACED;
inline constexpr uint8_t kRunLengthFlag = 0x80;
inline constexpr uint8_t kMethodMask = 0x7F;
inline constexpr uint8_t kMaxMethod = 29;
// Offsets of the short layout's fields, and its largest method.
inline constexpr size_t kShortSampleCountAt = 0;
inline constexpr size_t kShortPayloadLengthAt = 2;
inline constexpr size_t kShortOrderAt = 4;
inline constexpr size_t kShortMethodAt = 5;
inline constexpr uint8_t kShortMaxMethod = 7;

// Where the payload of a long-layout record of this order starts: after the
// header and the order's coefficients.
constexpr size_t payload_offset(unsigned order) {
  return kLongHeaderSize + 2 * size_t(order);
}

// The total length of an unpacked long-layout record: its payload padded to
// an even length.
constexpr size_t unpacked_record_length(unsigned order, size_t payload_bytes) {
  return payload_offset(order) + ((payload_bytes + 1) & ~size_t(1));
}

// The reader's record buffer: the largest record a stream of this sample
// width may hold (header, 30 coefficients, 6144 samples of payload).
constexpr size_t record_capacity(unsigned width) {
  return kMaxRecordSamples * width + 68;
}

// The writer's record buffer for frames of up to `max_samples` samples:
// header, coefficients and the largest payload any coder writes (the stored
// or 16-bit payload plus a pad byte), plus 8 bytes of slack for whole-word
// stores of the bit writer.
constexpr size_t encoder_record_capacity(unsigned width, unsigned max_samples) {
  return payload_offset(kMaxOrder) + size_t(max_samples) * width + 2 + 8;
}

// Refuses format versions whose records have no consistent layout: 0 and 4,
// and 16-bit frames under the short layout (versions below 3). Returns kOk or
// kCorruptFrame. Versions above 7 are the containers' business (-16).
ErrorCode check_format_version(uint16_t format_version, unsigned width);

// Writer: the payload is already in place at offset 8 + 2 x order. Pads an
// odd payload with one zero byte, fills in the header and the coefficients
// c[1..order] (coefficients[0] is not stored) and forms the checksum. Returns
// the total length.
uint16_t finish_record(uint8_t* record, const int16_t* coefficients, unsigned order,
                       uint16_t sample_count, uint8_t method, size_t payload_length);

inline uint16_t record_length(const uint8_t* record) {
  return load_le16(record);
}

// True when the XOR of all total-length / 2 words of an unpacked long-layout
// record is 0xACED.
bool verify_checksum(const uint8_t* record);

// Reader: reads one record of the given format version into `buffer`
// (capacity bytes) and sets `held` to its size. Refuses, with kCorruptFrame,
// a method above 29 (long) or 7 (short), an order above 30 (or 0 in the
// short layout), a sample count of 0 or above 6144, and a total length below
// 8 + 2 x order or above `capacity`. A header or a record of either layout
// cut short by the end of the data is kReadPastEnd: nothing is made up for
// the missing bytes.
ErrorCode read_record(ByteSource& in, uint16_t format_version, uint8_t* buffer, size_t capacity,
                      size_t& held);

// The fields of a record held in a buffer, in the layout of its format version.
struct RecordFields {
  uint16_t sample_count;
  uint8_t method;  // long layout: bits 0-6 of the method byte
  bool packed;     // long layout: run-length flag
  uint8_t order;
  const uint8_t* coefficients;  // order little-endian s16 values
  size_t payload_offset;
  size_t payload_size;  // bytes from the payload offset to the end of the record
};

// Requires a record accepted by read_record; `held` is its size.
RecordFields record_fields(const uint8_t* record, size_t held, uint16_t format_version);

// Reads the order coefficients of a record into c[1..order] (c[0] untouched).
void load_coefficients(const RecordFields& fields, int16_t* c);

}  // namespace tarnel
