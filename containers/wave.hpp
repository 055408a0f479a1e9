#pragma once
// RIFF WAVE files with PCM samples (format tag 1, or 0xFFFE with the PCM
// sub-format), wave lists included, and compressed WAVE files (format tag 33,
// a "fact" chunk, data chunks of frame records); the decompressor also reads
// the earlier "CWAV" layout.

#include "containers/container.hpp"

namespace tarnel {

// A RIFF file: "RIFF", a 32-bit size, the form type; then chunks of a
// four-character id, a 32-bit size and the body.
enum RiffLayout : size_t {
  kRiffSizeOffset = 4,
  kFormTypeOffset = 8,
  kRiffHeaderSize = 12,
  kChunkIdSize = 4,
  kChunkHeaderSize = 8,
};

// On kWaveAlreadyCompressed job.detail holds the algorithm name of the
// format tag, or of the extensible format's sub-format.
ErrorCode compress_wave_file(FileJob& job);
// On kRestoreWaveForeignAlgorithm job.detail holds the algorithm name, on
// kRestoreWaveUnknownChunk the unexpected chunk or list type.
ErrorCode restore_wave_file(FileJob& job);

}  // namespace tarnel
