#pragma once
// The harness of the restoring fuzz targets: the bytes become the compressed
// input of one file job, restored through the restorer's own dispatch
// (restore_file_of_kind), the restored output goes to memory, and the result
// is ignored (bad input is expected; only crashes, hangs and bad accesses
// count). The head is not recognised first: each target gives its routine
// every input, also heads that the restorer would send elsewhere or refuse,
// which is more than the programs ever give it (the round-trip target goes
// through the recognition).

#include <cstddef>
#include <cstdint>

#include "codec/memory_io.hpp"
#include "containers/container.hpp"
#include "containers/file_kinds.hpp"

namespace tarnel::fuzz {

// The output is capped as a full disk would cap it, so that a length claim in
// a header cannot make the memory sink grow without bound.
inline constexpr size_t kRestoredOutputCap = size_t(8) << 20;

// Runs the restoring routine of `kind` over `size` bytes once as it is and
// once restoring through damage (-R), whose search forward must stay
// bounded by the input; always 0, as libFuzzer expects.
inline int restore_from_bytes(InputKind kind, const uint8_t* data, size_t size) {
  for (const bool rescue : {false, true}) {
    MemorySource source({data, size});
    VectorSink sink;
    sink.fail_after(kRestoredOutputCap);
    FileObserver observer;
    FileJob job{source, sink, observer};
    job.threads = 1 + size % 2;  // odd lengths on worker threads too
    job.rescue = rescue;
    restore_file_of_kind(kind, job);
  }
  return 0;
}

}  // namespace tarnel::fuzz
