#pragma once
// The small interfaces through which the codec and the containers see files:
// a source of bytes to read, a sink of bytes to write, and bytes read by their
// offset. The front end implements them over buffered files, the tests over
// memory.

#include <cstddef>
#include <cstdint>

#include "codec/status.hpp"

namespace tarnel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `dst` and sets `got` to the number read,
  // which is below `size` only at the end of the data. Returns kOk or a
  // positive I/O error code; a short read alone is not an error here.
  virtual ErrorCode read(uint8_t* dst, size_t size, size_t& got) = 0;
  // Bytes between the current position and the end of the data.
  virtual uint64_t remaining() const = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `size` bytes. Returns kOk or a positive I/O error code.
  virtual ErrorCode write(const uint8_t* src, size_t size) = 0;
  // Bytes written so far: the offset at which the next write lands.
  virtual uint64_t position() const = 0;
  // Overwrites `size` bytes already written, starting at `offset`
  // (offset + size <= position()); later writes still append at the end.
  virtual ErrorCode patch(uint64_t offset, const uint8_t* src, size_t size) = 0;
};

// Bytes read by their offset, without a position of their own: what looking
// into a file without reading it through takes.
class PositionedSource {
 public:
  virtual ~PositionedSource() = default;
  // Reads up to `size` bytes at `offset` into `dst` and sets `got` to the
  // number read, which is below `size` only at the end of the data. Returns
  // kOk or a positive I/O error code.
  virtual ErrorCode read_at(uint64_t offset, uint8_t* dst, size_t size, size_t& got) = 0;
  // Bytes in all.
  virtual uint64_t size() const = 0;
};

// Reads exactly `size` bytes: a short read gives kReadPastEnd.
inline ErrorCode read_exact(ByteSource& in, uint8_t* dst, size_t size) {
  size_t got = 0;
  if (ErrorCode e = in.read(dst, size, got)) return e;
  return got == size ? kOk : kReadPastEnd;
}

}  // namespace tarnel
