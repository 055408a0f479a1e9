#pragma once
// RIFF WAVE files with PCM samples (format tag 1, or 0xFFFE with the PCM
// sub-format), wave lists included, and compressed WAVE files (format tag 33,
// a "fact" chunk, data chunks of frame records); the decompressor also reads
// the earlier "CWAV" layout.

#include <cstdint>
#include <optional>

#include "codec/byte_io.hpp"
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

// Identifications: "RIFF" at offset 0 and the form type at offset 8 ("WAVE",
// or "CWAV" for the earlier layout, always compressed); the format tag of a
// compressed WAVE file's "fmt " chunk.
inline constexpr char kRiffId[] = "RIFF";
inline constexpr char kWaveFormId[] = "WAVE";
inline constexpr char kEarlierWaveFormId[] = "CWAV";
inline constexpr char kFormatChunkId[] = "fmt ";
inline constexpr uint16_t kCompressedWaveFormatTag = 33;

// The format tag of the first "fmt " chunk of a RIFF file, found by walking
// its chunks from offset 12 by their sizes, as far as the file goes (a chunk
// of size 0 is 8 bytes long; every read is of a few KiB at most); nothing
// when the file or a chunk ends before the tag, or a read fails. The read
// position of a file that is also a ByteSource is left alone.
std::optional<uint16_t> wave_format_tag(PositionedSource& file);

// On kWaveAlreadyCompressed job.detail holds the algorithm name of the
// format tag, or of the extensible format's sub-format.
ErrorCode compress_wave_file(FileJob& job);
// On kRestoreWaveForeignAlgorithm job.detail holds the algorithm name, on
// kRestoreWaveUnknownChunk the unexpected chunk or list type.
ErrorCode restore_wave_file(FileJob& job);

}  // namespace tarnel
