#include "codec/frame_record.hpp"

namespace tarnel {

namespace {

bool sample_count_in_range(uint16_t count) {
  return count >= 1 && count <= kMaxRecordSamples;
}

// Four words at a time: the four 16-bit lanes of the XOR of little-endian
// 64-bit loads, folded together, are the XOR of the words they hold.
uint16_t xor_words(const uint8_t* record, size_t words) {
  uint64_t lanes = 0;
  size_t i = 0;
  for (; i + 4 <= words; i += 4) lanes ^= load_le64(record + 2 * i);
  uint16_t sum = uint16_t(lanes ^ (lanes >> 16) ^ (lanes >> 32) ^ (lanes >> 48));
  for (; i < words; ++i) sum ^= load_le16(record + 2 * i);
  return sum;
}

ErrorCode read_short_record(ByteSource& in, uint8_t* buffer, size_t capacity, size_t& held) {
  if (capacity < kShortHeaderSize) return kCorruptFrame;
  if (ErrorCode e = read_exact(in, buffer, kShortHeaderSize)) return e;
  const uint8_t order = buffer[kShortOrderAt];
  const uint8_t method = buffer[kShortMethodAt];
  if (method > kShortMaxMethod || order < 1 || order > kMaxOrder) return kCorruptFrame;
  if (!sample_count_in_range(load_le16(buffer + kShortSampleCountAt))) return kCorruptFrame;
  const size_t total =
      kShortHeaderSize + 2 * size_t(order) + load_le16(buffer + kShortPayloadLengthAt);
  if (total > capacity) return kCorruptFrame;
  if (ErrorCode e = read_exact(in, buffer + kShortHeaderSize, total - kShortHeaderSize)) return e;
  held = total;
  return kOk;
}

// The total length is not bounded by the format itself; it is checked here
// against the coefficient block and the buffer before anything is read.
ErrorCode read_long_record(ByteSource& in, uint8_t* buffer, size_t capacity, size_t& held) {
  if (capacity < kLongHeaderSize) return kCorruptFrame;
  if (ErrorCode e = read_exact(in, buffer, kLongHeaderSize)) return e;
  const uint8_t order = buffer[kOrderAt];
  if ((buffer[kMethodAt] & kMethodMask) > kMaxMethod || order > kMaxOrder) return kCorruptFrame;
  if (!sample_count_in_range(load_le16(buffer + kSampleCountAt))) return kCorruptFrame;
  const size_t total = load_le16(buffer + kTotalLengthAt);
  if (total < payload_offset(order) || total > capacity) return kCorruptFrame;
  // The compressor always writes a record whole: one cut short by the end of
  // the data is refused, whatever the checksum would have said.
  if (ErrorCode e = read_exact(in, buffer + kLongHeaderSize, total - kLongHeaderSize)) return e;
  held = total;
  return kOk;
}

}  // namespace

ErrorCode check_format_version(uint16_t format_version, unsigned width) {
  if (format_version == 0 || format_version == 4) return kCorruptFrame;
  if (width == 2 && !is_long_layout(format_version)) return kCorruptFrame;
  return kOk;
}

uint16_t finish_record(uint8_t* record, const int16_t* coefficients, unsigned order,
                       uint16_t sample_count, uint8_t method, size_t payload_length) {
  const size_t payload_at = payload_offset(order);
  if (payload_length % 2 != 0) record[payload_at + payload_length++] = 0;
  const uint16_t total = uint16_t(payload_at + payload_length);
  store_le16(record + kTotalLengthAt, total);
  store_le16(record + kSampleCountAt, sample_count);
  store_le16(record + kChecksumAt, kChecksumSeed);
  record[kMethodAt] = uint8_t(method & kMethodMask);
  record[kOrderAt] = uint8_t(order);
  for (unsigned k = 1; k <= order; ++k) {
    store_le16(record + kLongHeaderSize + 2 * (k - 1), uint16_t(coefficients[k]));
  }
  // The seed stays in the checksum's place while the words are summed, so a
  // reader's XOR over the whole record, checksum included, gives the seed.
  store_le16(record + kChecksumAt, xor_words(record, total / 2));
  return total;
}

bool verify_checksum(const uint8_t* record) {
  return xor_words(record, record_length(record) / 2) == kChecksumSeed;
}

ErrorCode read_record(ByteSource& in, uint16_t format_version, uint8_t* buffer, size_t capacity,
                      size_t& held) {
  held = 0;
  return is_long_layout(format_version) ? read_long_record(in, buffer, capacity, held)
                                        : read_short_record(in, buffer, capacity, held);
}

RecordFields record_fields(const uint8_t* record, size_t held, uint16_t format_version) {
  RecordFields f{};
  if (is_long_layout(format_version)) {
    f.sample_count = load_le16(record + kSampleCountAt);
    f.method = record[kMethodAt] & kMethodMask;
    f.packed = (record[kMethodAt] & kRunLengthFlag) != 0;
    f.order = record[kOrderAt];
    f.coefficients = record + kLongHeaderSize;
    f.payload_offset = payload_offset(f.order);
  } else {
    f.sample_count = load_le16(record + kShortSampleCountAt);
    f.method = record[kShortMethodAt];
    f.packed = false;
    f.order = record[kShortOrderAt];
    f.coefficients = record + kShortHeaderSize;
    f.payload_offset = kShortHeaderSize + 2 * size_t(f.order);
  }
  f.payload_size = held > f.payload_offset ? held - f.payload_offset : 0;
  return f;
}

void load_coefficients(const RecordFields& fields, int16_t* c) {
  for (unsigned k = 1; k <= fields.order; ++k) {
    c[k] = int16_t(load_le16(fields.coefficients + 2 * (k - 1)));
  }
}

}  // namespace tarnel
