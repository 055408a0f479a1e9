// Compresses arbitrary bytes as the compressor would take them (a VOC file, a
// WAVE file, or raw samples of any layout) and restores what it wrote. Nothing
// may crash, hang or read or write out of bounds on either side; a raw file
// must restore exactly. The encoder settings and the raw layout follow from
// the input's size, so every input keeps its bytes as they are.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/memory_io.hpp"
#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"

namespace {

using namespace tarnel;

constexpr size_t kLargestInput = size_t(1) << 20;
constexpr size_t kOutputCap = size_t(16) << 20;

enum class Kind { kVoc, kWave, kRaw };

Kind kind_of(const uint8_t* data, size_t size) {
  if (size >= kVocIdSize && std::memcmp(data, kVocId, kVocIdSize) == 0) return Kind::kVoc;
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0) {
    return Kind::kWave;
  }
  return Kind::kRaw;
}

EncoderSettings settings_for(size_t size) {
  EncoderSettings settings;
  settings.frame_size = uint16_t(256u << (size % 5));
  settings.order = uint8_t((size / 5) % 31);
  settings.extra_compression = (size / 155) % 2 == 1;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestInput) return 0;
  const Kind kind = kind_of(data, size);

  MemorySource input({data, size});
  VectorSink compressed;
  compressed.fail_after(kOutputCap);
  FileObserver observer;
  FileJob job{input, compressed, observer, settings_for(size)};
  ErrorCode e = kOk;
  switch (kind) {
    case Kind::kVoc:
      e = compress_voc_file(job);
      break;
    case Kind::kWave:
      e = compress_wave_file(job);
      break;
    case Kind::kRaw: {
      const RawLayout layout{uint16_t(1 + (size / 310) % 4), (size / 1240) % 2 == 1};
      e = compress_raw_file(job, layout, "raw");
      break;
    }
  }
  if (e != kOk) return 0;

  MemorySource packed(compressed.bytes);
  VectorSink restored;
  restored.fail_after(kOutputCap);
  FileJob back{packed, restored, observer};
  switch (kind) {
    case Kind::kVoc:
      restore_voc_file(back);
      break;
    case Kind::kWave:
      restore_wave_file(back);
      break;
    case Kind::kRaw:
      // Raw data carries nothing but samples: it must come back exactly.
      if (restore_raw_file(back) != kOk || restored.bytes.size() != size ||
          (size && std::memcmp(restored.bytes.data(), data, size) != 0)) {
        __builtin_trap();
      }
      break;
  }
  return 0;
}
