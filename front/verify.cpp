#include "front/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "containers/container.hpp"

namespace tarnel {
namespace {

constexpr size_t kScratchBytes = size_t{64} << 10;
// Places where the bytes given differ from the file that a patch may still
// mend: the length fields of one container are far fewer.
constexpr size_t kMaxDiffering = 16;
// Stops the restoring routine once the outcome is known; never shown.
constexpr ErrorCode kDiffers{1};

// Listens to the restoring routines for a checksum mismatch; draws nothing.
class MismatchWatch final : public FileObserver {
 public:
  void checksum_mismatch() override { seen = true; }
  bool seen = false;
};

// The output by its path: the same file as written, a regular file of the
// size written, with its data on the disk.
bool is_on_disk_as_written(const WrittenOutput& output) {
  if (!output.regular) return false;
  const int fd = ::open(output.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                    FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)} == output.identity &&
                    uint64_t(info.st_size) == output.size && fsync(fd) == 0;
  ::close(fd);
  return same;
}

}  // namespace

ErrorCode ComparingSink::open(const std::string& path) {
  if (ErrorCode e = own_.open(path)) return e;
  return compare_with(own_);
}

ErrorCode ComparingSink::compare_with(InputFile& file) {
  position_ = 0;
  differing_.clear();
  failed_ = false;
  if (!scratch_) scratch_ = std::make_unique<uint8_t[]>(kScratchBytes);
  file_ = &file;
  return file.rewind();
}

ErrorCode ComparingSink::differ() {
  failed_ = true;
  return kDiffers;
}

bool ComparingSink::note_differences(const uint8_t* src, size_t size) {
  const uint8_t* file = scratch_.get();
  size_t i = 0;
  while (i < size) {
    i = size_t(std::mismatch(src + i, src + size, file + i).first - src);
    if (i == size) break;
    size_t j = i;
    while (j < size && src[j] != file[j]) ++j;
    const Range range{position_ + i, position_ + j};
    if (!differing_.empty() && differing_.back().end == range.begin) {
      differing_.back().end = range.end;
    } else if (differing_.size() < kMaxDiffering) {
      differing_.push_back(range);
    } else {
      return false;
    }
    i = j;
  }
  return true;
}

ErrorCode ComparingSink::write(const uint8_t* src, size_t size) {
  if (failed_) return kDiffers;
  while (size > 0) {
    const size_t piece = std::min(size, kScratchBytes);
    size_t got = 0;
    if (file_->read(scratch_.get(), piece, got) != kOk || got != piece) return differ();
    if (std::memcmp(scratch_.get(), src, piece) != 0 && !note_differences(src, piece)) {
      return differ();
    }
    position_ += piece;
    src += piece;
    size -= piece;
  }
  return kOk;
}

ErrorCode ComparingSink::patch(uint64_t offset, const uint8_t* src, size_t size) {
  if (failed_) return kDiffers;
  if (offset > position_ || size > position_ - offset || size > kScratchBytes) return differ();
  size_t got = 0;
  if (file_->read_at(offset, scratch_.get(), size, got) != kOk || got != size ||
      std::memcmp(scratch_.get(), src, size) != 0) {
    return differ();
  }
  // A differing range wholly within the patch is mended; one that reaches
  // beyond it has bytes the patch did not touch.
  const uint64_t end = offset + size;
  std::erase_if(differing_, [&](const Range& r) { return r.begin >= offset && r.end <= end; });
  return kOk;
}

bool ComparingSink::matched_to_end() {
  if (failed_ || !differing_.empty()) return false;
  uint8_t byte = 0;
  size_t got = 0;
  return file_->read(&byte, 1, got) == kOk && got == 0;
}

bool verify_compressed_output(const WrittenOutput& output, InputKind kind, InputFile& original_file,
                              unsigned threads) {
  if (!is_on_disk_as_written(output)) return false;
  InputFile compressed;
  if (compressed.open(output.path) != kOk ||
      FileIdentity{uint64_t(compressed.device()), uint64_t(compressed.inode())} !=
          output.identity) {
    return false;
  }
  ComparingSink original;
  if (original.compare_with(original_file) != kOk) return false;
  MismatchWatch watch;
  FileJob job{compressed, original, watch};
  job.threads = threads;
  if (restore_file_of_kind(kind, job) != kOk) return false;
  // The restoring routines stop at the end of what they restore: bytes of
  // the compressed file after it are not part of any restoration.
  return !watch.seen && compressed.remaining() == 0 && original.matched_to_end();
}

bool verify_restored_output(const WrittenOutput& output, bool may_differ) {
  return !may_differ && is_on_disk_as_written(output);
}

}  // namespace tarnel
