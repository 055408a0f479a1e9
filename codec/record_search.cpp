/*
 * Judges candidate frame records and buffers input for a search through damaged data.
 * plausible_header takes the layout from the format version: the short layout's length is computed
 * from order and payload length, while the long layout's is read as stored and bounded.
 * record_checks tests a long-layout checksum on an unpacked copy. RecordWindow reads from the
 * source only the bytes fill asks for, and consume advances its start.
 */
#include "codec/record_search.hpp"

#include <cstring>

#include "codec/frame_record.hpp"
#include "codec/run_length.hpp"

namespace tarnel {

namespace {

// A count of zero is never plausible; the upper bound is the smaller of largest_count and
// kMaxRecordSamples.
bool count_plausible(uint16_t count, unsigned largest_count) {
  return count >= 1 && count <= largest_count && count <= kMaxRecordSamples;
}

}  // namespace

unsigned first_largest_count() {
  return kMaxFrameSize + 1;
}

size_t header_size(uint16_t format_version) {
  return is_long_layout(format_version) ? kLongHeaderSize : kShortHeaderSize;
}

bool plausible_header(const uint8_t* header, const HeaderRule& rule, size_t& total) {
  const size_t capacity = rule.capacity;
  const unsigned largest_count = rule.largest_count;
  if (!is_long_layout(rule.format_version)) {
    const uint8_t order = header[kShortOrderAt];
    if (header[kShortMethodAt] > kShortMaxMethod || order < 1 || order > kMaxOrder) return false;
    if (!count_plausible(load_le16(header + kShortSampleCountAt), largest_count)) return false;
    // Header, then two bytes per coefficient, then the payload: order 4 with a 100-byte payload
    // gives kShortHeaderSize + 108.
    total = kShortHeaderSize + 2 * size_t(order) + load_le16(header + kShortPayloadLengthAt);
    return total <= capacity;
  }
  const uint8_t order = header[kOrderAt];
  const uint8_t method = header[kMethodAt];
  if ((method & kMethodMask) > kMaxMethod || order > kMaxOrder) return false;
  if (!count_plausible(load_le16(header + kSampleCountAt), largest_count)) return false;
  total = load_le16(header + kTotalLengthAt);
  if (total < kLongHeaderSize + 2 * size_t(order) || total > capacity) return false;
  return !rule.whole_words || (method & kRunLengthFlag) != 0 || total % 2 == 0;
}

bool record_checks(const uint8_t* record, size_t total, uint16_t format_version, size_t capacity,
                   uint8_t* check, uint8_t* scratch) {
  if (!is_long_layout(format_version)) return true;
  // Unpacking works on a copy, so the searched bytes stay as stored when the check fails.
  std::memcpy(check, record, total);
  size_t held = total;
  if (unpack_record(check, held, capacity, scratch) != kOk) return false;
  return verify_checksum(check);
}

size_t RecordWindow::fill(size_t size) {
  size_t held = end_ - begin_;
  if (held >= size) return size;
  if (ended_) return held;
  if (begin_ + size > bytes_.size()) {
    // Moving the unread bytes to the front only once at least `size` bytes
    // were consumed since the last move keeps a search that consumes one
    // byte at a time linear.
    if (begin_ > 0) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, held);
      begin_ = 0;
      end_ = held;
    }
    if (bytes_.size() < 2 * size) bytes_.resize(2 * size);
  }
  size_t got = 0;
  // Only the missing size - held bytes are requested, so the source is never read past what was
  // asked for.
  const ErrorCode e = in_.read(bytes_.data() + end_, size - held, got);
  end_ += got;
  held += got;
  if (e != kOk) error_ = e;
  if (held < size) ended_ = true;
  return held;
}

void RecordWindow::consume(size_t size) {
  begin_ += size;
  offset_ += size;
  // An emptied window restarts at the front, so the next fill needs no memmove.
  if (begin_ == end_) begin_ = end_ = 0;
}

}  // namespace tarnel
