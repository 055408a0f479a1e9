#pragma once
// RIFF WAVE files with PCM samples, wave lists included, and compressed WAVE
// files (format tag 33, a "fact" chunk, data chunks of frame records); the
// decompressor also reads the earlier "CWAV" layout.

#include "containers/container.hpp"

namespace tarnel {

// Codes of the compressor's table.
inline constexpr ErrorCode kWaveSampleWidth = -3;        // bits per sample neither 8 nor 16
inline constexpr ErrorCode kWaveCorruptSilence = -5;     // a "slnt" chunk whose size is not 4
inline constexpr ErrorCode kWaveUnknownListChunk = -6;   // not "data"/"slnt" in a wave list
inline constexpr ErrorCode kWaveAlreadyCompressed = -8;  // format tag not 1; detail: algorithm
inline constexpr ErrorCode kWaveCorruptFmt = -12;        // "fmt " under 16 bytes, or 0 channels
inline constexpr ErrorCode kWaveCorruptList = -23;       // a wave list chunk past the list's end
// A data chunk of 2 GiB or more: its length does not fit the data length
// field beside the at-end flag.
inline constexpr ErrorCode kWaveDataTooLong = kSampleDataTooLong;

// Codes of the decompressor's table.
inline constexpr ErrorCode kRestoreWaveForeignAlgorithm = -2;  // detail: algorithm name
inline constexpr ErrorCode kRestoreWaveNotCompressed = -3;     // format tag 1
inline constexpr ErrorCode kRestoreWaveSampleWidth = -4;
inline constexpr ErrorCode kRestoreWaveCorruptFact = -5;       // "fact" size not 4
inline constexpr ErrorCode kRestoreWaveMissingFact = -6;       // no "fact" after "fmt "
inline constexpr ErrorCode kRestoreWaveUnknownChunk = -8;      // in a wave list; detail: its id
inline constexpr ErrorCode kRestoreWaveVersionMismatch = -16;  // format version above 7
inline constexpr ErrorCode kRestoreWaveCorruptFmt = -18;  // "fmt " under 20 bytes, or 0 channels

// On -8 job.detail holds the algorithm name of the format tag.
ErrorCode compress_wave_file(FileJob& job);
// On -2 job.detail holds the algorithm name, on -8 the unexpected chunk or
// list type.
ErrorCode restore_wave_file(FileJob& job);

}  // namespace tarnel
