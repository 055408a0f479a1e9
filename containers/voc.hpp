#pragma once
// Creative Voice files (1.00, 1.10, 1.20) and compressed VOC files: the block
// chain is kept, sound blocks (types 1, 2, 9) become compressed sound blocks
// (0xFF, 0xFE, 0xFD) holding frame records.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "containers/container.hpp"

namespace tarnel {

inline constexpr char kVocId[] = "Creative Voice File\x1A";            // 20 bytes
inline constexpr char kCompressedVocId[] = "Tarnel-squeezed VOC\x1A";  // 20 bytes
inline constexpr size_t kVocIdSize = 20;

// Both routines read job.input from offset 0 to its end and report the first
// failure: a container condition, a pipeline code, or an I/O error (a block or
// header running past the end of the input is kReadPastEnd). The observer's
// describe() is called once, at the first sound block, and finish() after
// the terminator. A file without sound blocks compresses to a file of its own
// size, as short as 27 bytes (a header and a terminator), and restores from it.
ErrorCode compress_voc_file(FileJob& job);

// Block types 3, 4, 6, 7 and 8 have bodies of a fixed size, whatever their
// 24-bit length says: that size; nothing for any other type.
std::optional<size_t> fixed_voc_body_size(uint8_t type);
ErrorCode restore_voc_file(FileJob& job);

}  // namespace tarnel
