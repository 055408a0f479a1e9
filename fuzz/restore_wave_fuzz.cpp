// Restores a compressed WAVE file from arbitrary bytes. Nothing may crash,
// hang, read or write out of bounds, or allocate without bound: chunk and list
// sizes may claim up to 4 GiB, and the data length field up to 2 GiB of
// samples; the output is capped as a full disk would cap it.

#include <cstddef>
#include <cstdint>

#include "codec/memory_io.hpp"
#include "containers/wave.hpp"

namespace {
constexpr size_t kOutputCap = size_t(8) << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnel::MemorySource source({data, size});
  tarnel::VectorSink sink;
  sink.fail_after(kOutputCap);
  tarnel::FileObserver observer;
  tarnel::FileJob job{source, sink, observer};
  tarnel::restore_wave_file(job);
  return 0;
}
