#pragma once
// Finding frame records in damaged data, for restoring through damage
// (decode_stream with DecodeSettings::rescue).
//
// A plausible header (long layout, format versions 3 and up):
//   - method bits 0-6 at most 29, order at most 30;
//   - sample count 1 to `largest_count` (the largest count of the stream's
//     records so far plus one, or the largest frame size plus one before the
//     first record: the compressor never writes a longer frame);
//   - total length at least 8 + 2 x order and at most the record buffer, and
//     even unless the run-length flag is set (an unpacked record is padded to
//     whole words);
// and a record found by searching must also hold its checksum once unpacked.
// The short layout (versions 1 and 2) has no checksum: its method (0 to 7),
// order (1 to 30), sample count and length are all there is to judge by, so
// a record found in it is taken on plausibility alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/byte_io.hpp"
#include "codec/status.hpp"

namespace tarnel {

// The sample count a plausible header may carry before any record is seen.
unsigned first_largest_count();

// What a header must keep to. Reading records in their order takes what
// read_record takes (counts up to 6144, any length); searching takes the
// rule above.
struct HeaderRule {
  uint16_t format_version = 0;
  size_t capacity = 0;  // of the record buffer
  unsigned largest_count = 0;
  bool whole_words = false;  // an unpacked long-layout record has an even length
};

// Whether the `header` (at least the header size of the layout) keeps to
// `rule`; `total` receives the record's length as stored.
bool plausible_header(const uint8_t* header, const HeaderRule& rule, size_t& total);

// The header bytes of the layout of a format version.
size_t header_size(uint16_t format_version);

// Checks a whole record of `total` bytes as it is stored: for the long
// layout its checksum over the unpacked copy (made in `check`, of `capacity`
// bytes, with `scratch` of as many); for the short layout true.
bool record_checks(const uint8_t* record, size_t total, uint16_t format_version, size_t capacity,
                   uint8_t* check, uint8_t* scratch);

// A window over a byte source for reading records that may be damaged: bytes
// are read from the source only as far as asked for, so that a stream whose
// records are whole leaves the source exactly where reading record by
// record would; bytes looked at beyond the records consumed stay in the
// window. Memory: at most twice the largest amount asked for at once.
class RecordWindow {
 public:
  explicit RecordWindow(ByteSource& in) : in_(in) {}
  // Makes `size` bytes from the window's start available, fewer only at the
  // end of the data; returns how many are. An I/O error ends the data.
  size_t fill(size_t size);
  const uint8_t* data() const { return bytes_.data() + begin_; }
  // Drops `size` available bytes from the start.
  void consume(size_t size);
  // Offset of the window's start from where the window began.
  uint64_t offset() const { return offset_; }
  // The I/O error that ended the data, if any (a short read is none).
  ErrorCode error() const { return error_; }

 private:
  ByteSource& in_;
  std::vector<uint8_t> bytes_;
  size_t begin_ = 0;  // of the unread bytes in bytes_
  size_t end_ = 0;
  uint64_t offset_ = 0;
  bool ended_ = false;
  ErrorCode error_ = kOk;
};

}  // namespace tarnel
