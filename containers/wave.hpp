#pragma once
// RIFF WAVE files with PCM samples (format tag 1, or 0xFFFE with the PCM
// sub-format), wave lists included, and compressed WAVE files (format tag 33,
// a "fact" chunk, data chunks of frame records); the decompressor also reads
// the earlier "CWAV" layout.

#include "containers/container.hpp"

namespace tarnel {

// A RIFF file: "RIFF", a 32-bit size, the form type; then chunks of a
// four-character id, a 32-bit size and the body.
inline constexpr size_t kRiffSizeOffset = 4;
inline constexpr size_t kFormTypeOffset = 8;
inline constexpr size_t kRiffHeaderSize = 12;
inline constexpr size_t kChunkIdSize = 4;
inline constexpr size_t kChunkHeaderSize = 8;

// On kWaveAlreadyCompressed job.detail holds the algorithm name of the
// format tag.
ErrorCode compress_wave_file(FileJob& job);
// On kRestoreWaveForeignAlgorithm job.detail holds the algorithm name, on
// kRestoreWaveUnknownChunk the unexpected chunk or list type.
ErrorCode restore_wave_file(FileJob& job);

}  // namespace tarnel
