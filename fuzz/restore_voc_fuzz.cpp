// Restores a compressed VOC file from arbitrary bytes. Nothing may crash,
// hang, read or write out of bounds, or allocate without bound; the output is
// capped as a full disk would cap it.

#include <cstddef>
#include <cstdint>

#include "containers/file_kinds.hpp"
#include "fuzz/restore_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarnel::fuzz::restore_from_bytes(tarnel::InputKind::kVoc, data, size);
}
