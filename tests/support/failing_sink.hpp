#pragma once
// Container routines run into a sink that fails after a number of bytes, as
// a full disk does.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/memory_io.hpp"
#include "containers/container.hpp"

namespace tarnel::test {

// Runs `routine` over `input` into a sink that fails after `limit` bytes and
// returns its code.
inline ErrorCode run_into_failing_sink(ErrorCode (*routine)(FileJob&),
                                       const std::vector<uint8_t>& input, size_t limit) {
  MemorySource source(input);
  VectorSink sink;
  sink.fail_after(limit);
  FileObserver observer;
  FileJob job{source, sink, observer};
  return routine(job);
}

}  // namespace tarnel::test
