#pragma once
// Byte source and sink over memory, for tests, fuzzing and benchmarks.

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "codec/byte_io.hpp"

namespace tarnel {

// Read through (ByteSource) or by offsets (PositionedSource), which leave the
// position where it is.
class MemorySource final : public ByteSource, public PositionedSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  ErrorCode read(uint8_t* dst, size_t size, size_t& got) override {
    got = std::min(size, data_.size() - pos_);
    if (got) std::memcpy(dst, data_.data() + pos_, got);
    pos_ += got;
    return kOk;
  }
  uint64_t remaining() const override { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  ErrorCode read_at(uint64_t offset, uint8_t* dst, size_t size, size_t& got) override {
    got = offset < data_.size() ? size_t(std::min<uint64_t>(size, data_.size() - offset)) : 0;
    if (got) std::memcpy(dst, data_.data() + offset, got);
    return kOk;
  }
  uint64_t size() const override { return data_.size(); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class VectorSink final : public ByteSink {
 public:
  ErrorCode write(const uint8_t* src, size_t size) override {
    if (limit_ && bytes.size() + size > *limit_) return kDiskFull;
    bytes.insert(bytes.end(), src, src + size);
    return kOk;
  }
  uint64_t position() const override { return bytes.size(); }
  ErrorCode patch(uint64_t offset, const uint8_t* src, size_t size) override {
    if (size) std::memcpy(bytes.data() + offset, src, size);
    return kOk;
  }
  // Makes writes beyond `limit` bytes fail as a full disk would.
  void fail_after(size_t limit) { limit_ = limit; }

  std::vector<uint8_t> bytes;

 private:
  std::optional<size_t> limit_;
};

}  // namespace tarnel
