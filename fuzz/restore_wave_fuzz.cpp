// Restores a compressed WAVE file from arbitrary bytes. Nothing may crash,
// hang, read or write out of bounds, or allocate without bound: chunk and list
// sizes may claim up to 4 GiB, and the data length field up to 2 GiB of
// samples; the output is capped as a full disk would cap it.

#include <cstddef>
#include <cstdint>

#include "containers/file_kinds.hpp"
#include "fuzz/restore_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarnel::fuzz::restore_from_bytes(tarnel::InputKind::kWave, data, size);
}
