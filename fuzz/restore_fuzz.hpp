#pragma once
// The harness of the restoring fuzz targets: the bytes become the compressed
// input of one file job, the restored output goes to memory, and the result is
// ignored (bad input is expected; only crashes, hangs and bad accesses count).

#include <cstddef>
#include <cstdint>

#include "codec/memory_io.hpp"
#include "containers/container.hpp"

namespace tarnel::fuzz {

// The output is capped as a full disk would cap it, so that a length claim in
// a header cannot make the memory sink grow without bound.
inline constexpr size_t kRestoredOutputCap = size_t(8) << 20;

// One container's restoring routine.
using RestoreFile = ErrorCode (*)(FileJob& job);

// Runs `restore` over `size` bytes; always 0, as libFuzzer expects.
inline int restore_from_bytes(RestoreFile restore, const uint8_t* data, size_t size) {
  MemorySource source({data, size});
  VectorSink sink;
  sink.fail_after(kRestoredOutputCap);
  FileObserver observer;
  FileJob job{source, sink, observer};
  restore(job);
  return 0;
}

}  // namespace tarnel::fuzz
