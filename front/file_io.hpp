#pragma once
// Files as the programs use them: buffered, closed by their destructors, and
// reporting failures as the I/O error numbers of the message tables.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "codec/byte_io.hpp"

namespace tarnel {

// I/O error numbers of the file layer, the same in both programs (the byte
// sources and sinks give kReadPastEnd and kDiskFull, codec/status.hpp).
enum FileError : ErrorCode {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kWriteProtected = 150,
  kHardwareFailure = 162,
};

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

// A regular file opened for reading, read through a large buffer, or by
// offsets past it.
class InputFile final : public ByteSource, public PositionedSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  ErrorCode open(const std::string& path);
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

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  FileMetadata metadata_{};
  uint64_t position_ = 0;  // of the next byte handed out
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffer_fill_ = 0;
  size_t buffer_pos_ = 0;
};

// A file created (or truncated) for writing, written through a large buffer.
// A file that this run created and did not keep is removed by discard().
class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  // Creates or truncates `path`. While open, a regular file reached by the
  // path itself (not through a symbolic link) is removed by the signal
  // handlers and by discard(); devices and link targets never are.
  ErrorCode create(const std::string& path);
  // Opens a sink that keeps nothing: writes and patches only move the
  // position, as a file would take them; no file is created.
  void open_nowhere();
  // Creates a temporary file to hold what goes to standard output: the
  // containers patch lengths after the data, which a pipe cannot take. Its
  // path is stored in `path`.
  ErrorCode create_spool(std::string& path);
  // Flushes and closes; returns the error of the first failed write, if any.
  // A closed file is no longer removed by the signal handlers.
  ErrorCode close();
  // Closes and removes the file when it is a regular file this run created.
  void discard();
  bool is_open() const { return fd_ >= 0; }
  // What create() opened: a regular file (else a device), and which one.
  bool regular() const { return regular_; }
  // A regular file that the path itself reaches (no symbolic link between),
  // created or truncated by create().
  bool created_regular() const { return created_regular_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  ErrorCode write(const uint8_t* src, size_t size) override;
  uint64_t position() const override { return position_; }
  ErrorCode patch(uint64_t offset, const uint8_t* src, size_t size) override;

 private:
  // Closes whatever was open and clears the state for `path` (or nowhere).
  void start_over(const std::string& path, bool nowhere);
  ErrorCode open_and_publish();  // create()'s work while signals wait
  ErrorCode flush();
  void unpublish();  // withdraws path_ from the signal handlers

  int fd_ = -1;
  std::string path_;
  bool created_regular_ = false;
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

// Standard input, spooled into a temporary file that `input` then reads
// (the containers need the size of their input first). The file has no name
// left once it is open. Memory stays bounded whatever arrives.
ErrorCode open_standard_input(InputFile& input);

// Copies the file at `path` to standard output and removes it; a signal on
// the way removes it too.
ErrorCode send_to_standard_output(const std::string& path);

}  // namespace tarnel
