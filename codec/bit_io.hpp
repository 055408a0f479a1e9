#pragma once
// The one bit reader and bit writer of every payload code. Bits go least
// significant first: the first bit of a payload is bit 0 of its first byte.
// Codes that read in 16-bit words read the same stream, since little-endian
// words filled from bit 0 hold the bits in the same order.

#include <cstddef>
#include <cstdint>

#include "codec/endian.hpp"

namespace tarnel {

// Appends bit fields to a byte buffer through a 64-bit accumulator, storing
// 32 bits at a time. The caller guarantees room for every byte it will store
// plus 4 (a whole word is stored at once).
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : start_(out), out_(out) {}

  // Appends the low `count` bits of `bits` (count <= 32; bits above count must be zero).
  void put(uint32_t bits, unsigned count) {
    acc_ |= uint64_t(bits) << fill_;
    fill_ += count;
    if (fill_ >= 32) {
      store_le32(out_, uint32_t(acc_));
      out_ += 4;
      acc_ >>= 32;
      fill_ -= 32;
    }
  }

  // Bits appended so far.
  uint64_t bit_count() const { return uint64_t(out_ - start_) * 8 + fill_; }

  // Stores the partly filled last byte (unused high bits zero) and returns
  // the number of bytes written.
  size_t finish() {
    while (fill_ > 0) {
      *out_++ = uint8_t(acc_);
      acc_ >>= 8;
      fill_ = fill_ > 8 ? fill_ - 8 : 0;
    }
    return size_t(out_ - start_);
  }

 private:
  uint8_t* start_;
  uint8_t* out_;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

// Reads bit fields from a byte range through a 64-bit window. Reads past the
// end of the range deliver zero bits and never touch memory beyond it, so a
// damaged payload cannot lead a decoder out of its record. Whether any of
// those zero bits was taken is asked once, after a whole payload is decoded
// (overrun()): the hot loops carry no test of their own.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Makes at least 56 bits available to peek().
  void refill() {
    // Written so that no sum can wrap: the compiler then sees the load stay
    // within the range.
    if (size_ >= 8 && pos_ <= size_ - 8) {
      window_ |= load_le64(data_ + pos_) << bits_;
      pos_ += (63 - bits_) >> 3;
      bits_ |= 56;
    } else {
      refill_tail();
    }
  }

  // The next `count` bits (count <= 56 after refill(); count < 64), lowest first.
  uint64_t peek(unsigned count) const { return window_ & ((uint64_t(1) << count) - 1); }
  uint64_t window() const { return window_; }
  unsigned available() const { return bits_; }

  void skip(unsigned count) {
    window_ >>= count;
    bits_ -= count;
  }

  // Reads `count` bits (count <= 32), refilling when needed.
  uint32_t read(unsigned count) {
    if (bits_ < count) refill();
    uint32_t v = uint32_t(peek(count));
    skip(count);
    return v;
  }

  uint32_t read_bit() { return read(1); }

  // True when bits beyond the end of the range have been taken (skipped or
  // read; peeking at them does not count).
  bool overrun() const { return 8 * pos_ - bits_ > 8 * size_; }

 private:
  // Past the end, the position runs on over zero bytes that are never read,
  // so that 8 x pos_ - bits_ is always the number of bits taken.
  void refill_tail() {
    while (bits_ < 56) {
      const uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
      ++pos_;
      window_ |= byte << bits_;
      bits_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;  // of the first byte not yet in the window
  uint64_t window_ = 0;
  unsigned bits_ = 0;
};

}  // namespace tarnel
