#pragma once
// Error codes that the codec and the containers report. Zero is success, a
// positive value is an I/O error number, a negative value is a condition of
// the file itself. The front end owns the messages; the codec only returns
// the numbers, by early return, and never prints.

#include <cstdint>

namespace tarnel {

using ErrorCode = int16_t;

inline constexpr ErrorCode kOk = 0;

// I/O error numbers shared by both programs.
inline constexpr ErrorCode kFileNotFound = 2;
inline constexpr ErrorCode kPathNotFound = 3;
inline constexpr ErrorCode kTooManyOpenFiles = 4;
inline constexpr ErrorCode kAccessDenied = 5;
inline constexpr ErrorCode kReadPastEnd = 100;  // a read delivered fewer bytes than asked for
inline constexpr ErrorCode kDiskFull = 101;     // a write stored fewer bytes than given
inline constexpr ErrorCode kWriteProtected = 150;
inline constexpr ErrorCode kHardwareFailure = 162;

// Frame-level conditions met while restoring (the decompressor's table).
inline constexpr ErrorCode kBadChecksum = -1;     // checksum or method does not check
inline constexpr ErrorCode kSampleMismatch = -7;  // records hold more samples than the stretch
inline constexpr ErrorCode kCorruptFrame = -10;   // a frame header out of range, or a
                                                  // payload shorter than its codes

// Either program: an allocation failed (the codec's entry points catch it).
inline constexpr ErrorCode kOutOfMemory = -19;

}  // namespace tarnel
