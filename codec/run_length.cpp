#include "codec/run_length.hpp"

#include <algorithm>
#include <cstring>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"

namespace tarnel {

namespace {

inline constexpr uint8_t kEscape = 0x81;
inline constexpr uint8_t kEscapedSelf = 0x00;  // 0x81 0x00: one 0x81
inline constexpr uint8_t kRunOfValue = 0x02;   // 0x81 0x02 n v (written)
inline constexpr uint8_t kRunOfValueOld = 0x01;
inline constexpr uint8_t kRunByte = 0xFF;  // the byte with the short run form
inline constexpr size_t kMaxRunLength = 255;
inline constexpr size_t kMaxRecordLength = 0xFFFF;

size_t payload_at(const uint8_t* record) {
  return payload_offset(record[kOrderAt]);
}

// Writes a run of `count` bytes of `value` (1 to 255; 0x81 never forms
// runs): three or more 0xFF and five or more of another value in their
// short forms, shorter runs as single bytes. Writes at most 4 bytes.
size_t write_run(uint8_t* scratch, size_t out, uint8_t value, size_t count) {
  if (value == kRunByte && count >= 3) {
    scratch[out] = kEscape;
    scratch[out + 1] = uint8_t(count);
    return out + 2;
  }
  if (value != kRunByte && count >= 5) {
    scratch[out] = kEscape;
    scratch[out + 1] = kRunOfValue;
    scratch[out + 2] = uint8_t(count);
    scratch[out + 3] = value;
    return out + 4;
  }
  for (size_t k = 0; k < count; ++k) scratch[out++] = value;
  return out;
}

inline constexpr uint64_t kEveryByte = 0x0101010101010101;

// Whether one of the eight bytes of v is zero.
constexpr bool has_zero_byte(uint64_t v) {
  return ((v - kEveryByte) & ~v & (kEveryByte << 7)) != 0;
}

// Packs `payload` into `scratch`; returns the packed length, or 0 when it is
// not strictly shorter than the payload. Runs are cut at 255 bytes, and each
// 0x81 is escaped alone. Eight bytes of which none is 0x81 or equal to the
// byte after it are runs of one byte each and go over as they are. A packed
// prefix of the payload never packs longer than the whole, so the attempt
// ends as soon as the output reaches the payload's length; one step writes
// at most 4 bytes past that (8 bytes at once only well before it).
size_t pack_payload(const uint8_t* payload, size_t length, uint8_t* scratch) {
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    if (i + 9 <= length && out + 8 <= length) {
      const uint64_t bytes = load_le64(payload + i);
      const uint64_t next = load_le64(payload + i + 1);
      if (!has_zero_byte(bytes ^ next) && !has_zero_byte(bytes ^ (kEveryByte * kEscape))) {
        store_le64(scratch + out, bytes);
        i += 8;
        out += 8;
        if (out >= length) return 0;
        continue;
      }
    }
    const uint8_t x = payload[i];
    if (x == kEscape) {
      scratch[out] = kEscape;
      scratch[out + 1] = kEscapedSelf;
      out += 2;
      ++i;
    } else {
      const size_t most = std::min<size_t>(length - i, kMaxRunLength);
      size_t count = 1;
      while (count < most && payload[i + count] == x) ++count;
      out = write_run(scratch, out, x, count);
      i += count;
    }
    if (out >= length) return 0;
  }
  return out;
}

// Packing shortens a payload only through a run that its short forms write
// in fewer bytes: three or more 0xFF bytes, or five or more equal bytes of
// another value (0x81 bytes never start a run, and escaped ones only
// lengthen the payload). A payload without such a run is passed over after
// this scan, which the compiler vectorises.
bool has_shortening_run(const uint8_t* payload, size_t length) {
  uint8_t found = 0;  // byte-wide, so the vectorised loop keeps byte lanes
  size_t i = 0;
  for (; i + 4 < length; ++i) {
    const uint8_t x = payload[i];
    const uint8_t three = uint8_t(x == payload[i + 1]) & uint8_t(x == payload[i + 2]);
    const uint8_t five = three & uint8_t(x == payload[i + 3]) & uint8_t(x == payload[i + 4]);
    found |= (three & uint8_t(x == kRunByte)) | (five & uint8_t(x != kEscape));
  }
  for (; i + 2 < length; ++i) {
    found |= uint8_t(payload[i] == kRunByte) & uint8_t(payload[i + 1] == kRunByte) &
             uint8_t(payload[i + 2] == kRunByte);
  }
  return found != 0;
}

// Whether three equal bytes follow each other somewhere, which every run
// above needs: a cheaper scan (it too vectorises) that passes over at once
// the payloads of noisy sound, in which such runs are rare.
bool has_three_equal_bytes(const uint8_t* payload, size_t length) {
  uint8_t found = 0;
  for (size_t i = 0; i + 2 < length; ++i) {
    found |= uint8_t(payload[i] == payload[i + 1]) & uint8_t(payload[i] == payload[i + 2]);
  }
  return found != 0;
}

}  // namespace

void pack_record(uint8_t* record, uint8_t* scratch) {
  const size_t total = record_length(record);
  const size_t at = payload_at(record);
  if (total <= at || !has_three_equal_bytes(record + at, total - at) ||
      !has_shortening_run(record + at, total - at)) {
    return;
  }
  const size_t packed = pack_payload(record + at, total - at, scratch);
  if (packed == 0) return;
  std::memcpy(record + at, scratch, packed);
  record[kMethodAt] |= kRunLengthFlag;
  store_le16(record + kTotalLengthAt, uint16_t(at + packed));
}

// Every expansion is checked against the room left before it is written, so
// a hostile payload ends in kCorruptFrame, never beyond the buffer.
ErrorCode unpack_record(uint8_t* record, size_t& held, size_t capacity, uint8_t* scratch) {
  if ((record[kMethodAt] & kRunLengthFlag) == 0) return kOk;
  const size_t at = payload_at(record);
  const size_t limit = std::min(capacity, kMaxRecordLength);
  if (held < at || at > limit) return kCorruptFrame;
  const size_t packed = held - at;
  std::memcpy(scratch, record + at, packed);

  uint8_t* out = record + at;
  const uint8_t* const out_end = record + limit;
  size_t i = 0;
  while (i < packed) {
    const uint8_t b = scratch[i++];
    if (b != kEscape) {
      if (out == out_end) return kCorruptFrame;
      *out++ = b;
      continue;
    }
    if (i >= packed) return kCorruptFrame;
    const uint8_t n = scratch[i++];
    size_t count = 1;
    uint8_t value = kEscape;
    if (n == kRunOfValue || n == kRunOfValueOld) {
      if (packed - i < 2) return kCorruptFrame;
      count = scratch[i];
      value = scratch[i + 1];
      i += 2;
    } else if (n != kEscapedSelf) {
      count = n;
      value = kRunByte;
    }
    if (size_t(out_end - out) < count) return kCorruptFrame;
    std::memset(out, value, count);
    out += count;
  }
  held = size_t(out - record);
  record[kMethodAt] &= uint8_t(~kRunLengthFlag);
  store_le16(record + kTotalLengthAt, uint16_t(held));
  return kOk;
}

}  // namespace tarnel
