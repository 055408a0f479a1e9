// Restores a compressed raw file from arbitrary bytes. Nothing may crash,
// hang, read or write out of bounds, or allocate without bound. The header's
// input size field may claim up to 4 GiB: the decoder's buffers do not grow
// with that claim, and the output is capped as a full disk would cap it.

#include <cstddef>
#include <cstdint>

#include "codec/memory_io.hpp"
#include "containers/raw.hpp"

namespace {
constexpr size_t kOutputCap = size_t(8) << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnel::MemorySource source({data, size});
  tarnel::VectorSink sink;
  sink.fail_after(kOutputCap);
  tarnel::FileObserver observer;
  tarnel::FileJob job{source, sink, observer};
  tarnel::restore_raw_file(job);
  return 0;
}
