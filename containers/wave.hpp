#pragma once
// RIFF WAVE files with PCM samples (format tag 1, or 0xFFFE with the PCM
// sub-format), wave lists included, and compressed WAVE files (format tag 33,
// a "fact" chunk, data chunks of frame records); the decompressor also reads
// the earlier "CWAV" layout.

#include "containers/container.hpp"

namespace tarnel {

// On kWaveAlreadyCompressed job.detail holds the algorithm name of the
// format tag.
ErrorCode compress_wave_file(FileJob& job);
// On kRestoreWaveForeignAlgorithm job.detail holds the algorithm name, on
// kRestoreWaveUnknownChunk the unexpected chunk or list type.
ErrorCode restore_wave_file(FileJob& job);

}  // namespace tarnel
