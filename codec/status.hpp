#pragma once
// Error codes that the codec and the containers report, by early return. Zero
// is success; a positive value is an I/O error number (the reads and writes
// of the byte sources and sinks give the two below; the file layer of the
// front end owns the others); a negative value names a condition of the data.
//
// Conditions are named once, in the layer that finds them, and each value
// names one condition in either program: the codec's lie from -100, the
// containers' from -200 (containers/container.hpp), the front end's from -300
// (front/open_files.hpp). What a user sees of a condition, the number and the
// message of each program's table, is the front end's business
// (front/messages.cpp).

#include <cstdint>
#include <new>
#include <stdexcept>

namespace tarnel {

// An error code: kOk, an I/O error number or a condition. Dropping one that
// a function returns is a compile-time warning (an error in CI builds): every
// failure must travel up or be handled where it arises.
enum [[nodiscard]] ErrorCode : int16_t{};

inline constexpr ErrorCode kOk{0};

inline constexpr ErrorCode kReadPastEnd{100};  // a read delivered fewer bytes than asked for
inline constexpr ErrorCode kDiskFull{101};     // a write stored fewer bytes than given

// Conditions of the frame codec.
inline constexpr ErrorCode kBadChecksum{-100};       // checksum or method does not check
inline constexpr ErrorCode kSampleMismatch{-101};    // records hold more samples than the stretch
inline constexpr ErrorCode kCorruptFrame{-102};      // a frame header out of range, or a
                                                     // payload shorter than its codes
inline constexpr ErrorCode kOutOfMemory{-103};       // an allocation failed (caught at the
                                                     // pipelines' entry points)
inline constexpr ErrorCode kUnwritableFormat{-104};  // the encoder was asked for a layout
                                                     // or format version it does not write
// Listed in the compressor's error table; no check raises them.
inline constexpr ErrorCode kOutputBufferTooSmall{-105};
inline constexpr ErrorCode kStackTooSmall{-106};

// Runs `work` (returning an ErrorCode) and turns a failed allocation in it
// (std::bad_alloc, or std::length_error for a size beyond what a container
// can hold) into kOutOfMemory.
template <class Work>
ErrorCode out_of_memory_as_error(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
}

}  // namespace tarnel
