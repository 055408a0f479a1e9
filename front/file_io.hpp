#pragma once
// Files as the programs use them: buffered, closed by their destructors, and
// reporting failures as the I/O error numbers of the message tables.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codec/byte_io.hpp"

namespace tarnel {

// I/O error numbers of the file layer, the same in both programs (the byte
// sources and sinks give kReadPastEnd and kDiskFull, codec/status.hpp).
inline constexpr ErrorCode kFileNotFound{2};
inline constexpr ErrorCode kPathNotFound{3};
inline constexpr ErrorCode kTooManyOpenFiles{4};
inline constexpr ErrorCode kAccessDenied{5};
inline constexpr ErrorCode kWriteProtected{150};
inline constexpr ErrorCode kHardwareFailure{162};

// Conditions of the file layer (front end conditions lie from -300, see
// front/open_files.hpp).
// The output name was taken by another file while the output was written,
// and the user had not agreed to replace a file.
inline constexpr ErrorCode kOutputAppeared{-320};
// A spool of standard input or output did not fit in the temporary folder.
inline constexpr ErrorCode kTemporaryFolderFull{-321};

// errno to I/O error number: ENOENT 2; ENOTDIR, ENAMETOOLONG, ELOOP 3;
// EMFILE, ENFILE 4; EACCES, EPERM, EISDIR, ETXTBSY 5; ENOSPC, EDQUOT, EFBIG
// 101; EROFS 150; EIO 162; any other e: 1000 + e. (A short read is 100 and a
// short write 101; they carry no errno.)
ErrorCode error_from_errno(int error_number);

// What an output takes over from its input once it is written: the
// permission bits and the access and modification times.
struct FileMetadata {
  mode_t permissions = 0;
  struct timespec accessed {};
  struct timespec modified {};
};

// What tells that a file changed: which file it is, its size and its
// modification and change times.
struct FileSnapshot {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
  friend bool operator==(const FileSnapshot& a, const FileSnapshot& b);
};
FileSnapshot snapshot_of(const struct stat& info);

// A regular file opened for reading, read through a large buffer, or by
// offsets past it.
class InputFile final : public ByteSource, public PositionedSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  ErrorCode open(const std::string& path);
  // Takes over `fd`, open for reading at any offset, and reads it from 0.
  ErrorCode adopt(int fd);
  void close();
  bool is_open() const { return fd_ >= 0; }

  ErrorCode read(uint8_t* dst, size_t size, size_t& got) override;
  uint64_t remaining() const override;
  uint64_t size() const override { return size_; }
  ErrorCode rewind();  // back to offset 0
  // Reads up to `size` bytes at `offset` without moving the read position.
  ErrorCode read_at(uint64_t offset, uint8_t* dst, size_t size, size_t& got) override;
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // As the file was when it was opened; kept after close().
  const FileMetadata& metadata() const { return metadata_; }
  const FileSnapshot& snapshot() const { return snapshot_; }
  // The file as it is now, through the open descriptor.
  std::optional<FileSnapshot> snapshot_now() const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  FileMetadata metadata_{};
  FileSnapshot snapshot_{};
  uint64_t position_ = 0;  // of the next byte handed out
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_fill_ = 0;
  size_t buffer_pos_ = 0;
};

// Whether an output may take the place of a file that already has its name:
// only when the user agreed (the prompt, or quiet mode without option D).
enum class Replace : uint8_t { kNever, kAllowed };

// An output written through a large buffer. A regular file is written as a
// temporary file in the output's own directory, named
// ".<name>.tarnel-XXXXXX", and takes its final name only when close() has
// flushed it to the disk: an existing file of that name stays as it was until
// then, and a failed or interrupted output leaves at most the temporary (none
// when the signal handlers could run). A character device is written
// directly; standard output goes through a spool without a name.
class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Opens `path` for writing: a character device as it is, anything else as
  // a new temporary file that close() renames to `path` (to the file a
  // symbolic link at `path` leads to). With Replace::kNever an existing file
  // of that name makes close() fail with kOutputAppeared and stay. The
  // temporary is removed by the signal handlers and by discard().
  ErrorCode create(const std::string& path, Replace replace);
  // Opens a sink that keeps nothing: writes and patches only move the
  // position, as a file would take them; no file is created.
  void open_nowhere();
  // Opens a file without a name to hold what goes to standard output: the
  // containers patch lengths after the data, which a pipe cannot take.
  ErrorCode create_spool();
  // Copies the spool to standard output.
  ErrorCode send_to_standard_output();
  // Flushes and closes; a regular file is synced to the disk and renamed to
  // its final name. Returns the error of the first failed write, or of the
  // sync or the rename (the temporary is then removed, and an existing file
  // of the final name stays as it was).
  ErrorCode close();
  // Closes and removes what this run created and did not yet rename into
  // place; a committed file stays.
  void discard();
  bool is_open() const { return fd_ >= 0; }
  // What create() opened: a regular file (else a device or a spool), and
  // which one (the renamed file keeps the identity).
  bool regular() const { return regular_; }
  // The path the file has once close() succeeded: the output path, or the
  // file a symbolic link there led to.
  const std::string& final_path() const { return path_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  ErrorCode write(const uint8_t* src, size_t size) override;
  uint64_t position() const override { return position_; }
  ErrorCode patch(uint64_t offset, const uint8_t* src, size_t size) override;

 private:
  // Closes whatever was open and clears the state for `path` (or nowhere).
  void start_over(const std::string& path, bool nowhere);
  ErrorCode open_device();
  ErrorCode open_temporary();  // create()'s work for a regular file, signals waiting
  ErrorCode commit();          // sync, close and rename the temporary
  ErrorCode flush();
  void unpublish();  // withdraws temporary_ from the signal handlers

  int fd_ = -1;
  std::string path_;       // final path
  std::string temporary_;  // while not committed: the temporary's path
  Replace replace_ = Replace::kNever;
  bool regular_ = false;
  bool nowhere_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  ErrorCode error_ = kOk;  // first failed write; later writes return it
  uint64_t position_ = 0;
  uint64_t flushed_ = 0;  // bytes already handed to the system
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_fill_ = 0;
};

// Gives the regular file at `path`, still the file `device` and `inode`, the
// permission bits and times of `metadata`. Where that is not permitted (or
// the path now names another file) nothing changes, and nothing is told.
void copy_metadata(const FileMetadata& metadata, const std::string& path, dev_t device,
                   ino_t inode);

// Standard input, spooled into a file without a name that `input` then
// reads (the containers need the size of their input first): no signal
// leaves it behind. Memory stays bounded whatever arrives. A spool that does
// not fit in the temporary folder fails with kTemporaryFolderFull.
ErrorCode open_standard_input(InputFile& input);

// The folder of spools: $TMPDIR, else /tmp.
std::string temporary_folder();

}  // namespace tarnel
