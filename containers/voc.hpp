#pragma once
// Creative Voice files (1.00, 1.10, 1.20) and compressed VOC files: the block
// chain is kept, sound blocks (types 1, 2, 9) become compressed sound blocks
// (0xFF, 0xFE, 0xFD) holding frame records.

#include "containers/container.hpp"

namespace tarnel {

inline constexpr char kVocId[] = "Creative Voice File\x1A";            // 20 bytes
inline constexpr char kCompressedVocId[] = "Tarnel-squeezed VOC\x1A";  // 20 bytes
inline constexpr size_t kVocIdSize = 20;

// Conditions of the compressor.
inline constexpr ErrorCode kNotVocFile = -7;             // header or version/check word pair
inline constexpr ErrorCode kBadVocBlockType = -9;        // block type above 9
inline constexpr ErrorCode kVocAlreadyCompressed = -10;  // type 9 format neither 0 nor 4
inline constexpr ErrorCode kVocSampleWidth = -3;         // type 9 bits neither 8 nor 16
inline constexpr ErrorCode kCorruptVocBlock = -13;       // type 1 length < 2, type 9 length < 12
                                                         // or 0 channels
// Conditions of the decompressor.
inline constexpr ErrorCode kObsoleteVc = -9;        // container major version 0
inline constexpr ErrorCode kNewerVc = -16;          // major version above 2, format version above 7
inline constexpr ErrorCode kCorruptVcHeader = -13;  // header size or version/check word sum
inline constexpr ErrorCode kBadVcBlockType = -14;   // not 0, 3 to 8, 0xFD to 0xFF
inline constexpr ErrorCode kVcSampleWidth = -4;     // 0xFD bits neither 8 nor 16
inline constexpr ErrorCode kCorruptVcBlock = -10;   // 0xFD block with 0 channels

// Both routines read job.input from offset 0 to its end and report the first
// failure: the codes above, a pipeline code, or an I/O error (a block or
// header running past the end of the input is kReadPastEnd). The observer's
// describe() is called once, at the first sound block, and finish() after
// the terminator. A file without sound blocks compresses to a file of its own
// size, as short as 27 bytes (a header and a terminator), and restores from it.
ErrorCode compress_voc_file(FileJob& job);
ErrorCode restore_voc_file(FileJob& job);

}  // namespace tarnel
