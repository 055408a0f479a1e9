#pragma once
// Creative Voice files (1.00, 1.10, 1.20) and compressed VOC files: the block
// chain is kept, sound blocks (types 1, 2, 9) become compressed sound blocks
// (0xFF, 0xFE, 0xFD) holding frame records.

#include "containers/container.hpp"

namespace tarnel {

inline constexpr char kVocId[] = "Creative Voice File\x1A";          // 20 bytes
inline constexpr char kCompressedVocId[] = "Tarnel-squeezed VOC\x1A";  // 20 bytes
inline constexpr size_t kVocIdSize = 20;

ErrorCode compress_voc_file(FileJob& job);
ErrorCode restore_voc_file(FileJob& job);

}  // namespace tarnel
