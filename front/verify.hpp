#pragma once
// Option D deletes an input only after its output has been verified: read
// back by its path from the disk, it must be the very file this run wrote and
// give back the input exactly.
//
//   tarnel   the compressed output, flushed to the disk, is restored by the
//            restoring routines into a sink that compares every byte with
//            the input as it is on the disk now, to its end
//   tarnelx  the restored output, flushed to the disk, is the file written,
//            of the size written, and no frame failed its checksum

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/byte_io.hpp"
#include "containers/file_kinds.hpp"
#include "front/file_io.hpp"
#include "front/run_state.hpp"

namespace tarnel {

// A sink that writes nothing: it compares what it is given with a file.
// Bytes that differ may still be mended by a later patch (a length field
// written first and patched at the end); a few such places are remembered,
// more fail at once. Reading the file goes through one buffer, so memory
// does not follow the file's size.
class ComparingSink final : public ByteSink {
 public:
  // Opens the file to compare with.
  ErrorCode open(const std::string& path);
  // Compares with `file`, an open file read from its offset 0; `file` must
  // outlive the comparison.
  ErrorCode compare_with(InputFile& file);

  ErrorCode write(const uint8_t* src, size_t size) override;
  uint64_t position() const override { return position_; }
  ErrorCode patch(uint64_t offset, const uint8_t* src, size_t size) override;

  // True when every byte given matched (after patches) and the file ends
  // where the bytes given ended.
  bool matched_to_end();

 private:
  struct Range {
    uint64_t begin;
    uint64_t end;
  };
  // Remembers the runs of bytes of `src` that differ from the scratch
  // buffer; false when there are too many to remember.
  bool note_differences(const uint8_t* src, size_t size);
  ErrorCode differ();  // marks the comparison failed; returns the error that stops the writer

  InputFile own_;
  InputFile* file_ = &own_;
  std::unique_ptr<uint8_t[]> scratch_;
  uint64_t position_ = 0;
  std::vector<Range> differing_;  // not yet mended by a patch
  bool failed_ = false;
};

// What the output was when it was written and closed.
struct WrittenOutput {
  std::string path;
  FileIdentity identity;
  uint64_t size = 0;
  bool regular = false;
};

// True when the compressed file `output` (of the input kind `kind`) restores
// `original` (open, read from its offset 0) byte for byte to its end,
// restoring it with up to `threads` threads. Memory stays bounded whatever
// the sizes.
bool verify_compressed_output(const WrittenOutput& output, InputKind kind, InputFile& original,
                              unsigned threads = 1);

// True when the restored file `output` is on the disk as written; a restore
// that `may_differ` from the original (a frame checksum mismatch, bytes not
// restored) fails it too.
bool verify_restored_output(const WrittenOutput& output, bool may_differ);

}  // namespace tarnel
