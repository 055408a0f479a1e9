#include "front/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "front/signals.hpp"

namespace tarnel {
namespace {

// Both directions move small pieces (headers, frame records) through buffers
// of this size; requests of this size or more bypass the buffer and go to
// the system in one call, straight from or into the caller's memory. The
// frame pipelines ask for larger pieces than this, so their sample data is
// copied once, by the system, and the buffers stay small and within the
// processor's cache.
constexpr size_t kBufferBytes = size_t{64} << 10;

// What an output takes of its input's mode: read, write and execute for
// owner, group and others; never set-user-ID, set-group-ID or sticky.
constexpr mode_t kPermissionBits = S_IRWXU | S_IRWXG | S_IRWXO;

ErrorCode last_error() {
  return error_from_errno(errno);
}

// Writes all of `size` bytes at `offset`, or at the current file offset
// without one. Interrupted calls are repeated; a call that stores nothing is
// a full disk.
ErrorCode write_all(int fd, const uint8_t* src, size_t size,
                    std::optional<uint64_t> offset = std::nullopt) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        offset ? ::pwrite(fd, src + done, size - done, static_cast<off_t>(*offset + done))
               : ::write(fd, src + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return kDiskFull;
    done += static_cast<size_t>(n);
  }
  return kOk;
}

// Reads until `size` bytes or the end of the file, at `offset` or at the
// current file offset without one; `got` counts what arrived.
ErrorCode read_fully(int fd, uint8_t* dst, size_t size, size_t& got,
                     std::optional<uint64_t> offset = std::nullopt) {
  got = 0;
  while (got < size) {
    const ssize_t n = offset ? ::pread(fd, dst + got, size - got, static_cast<off_t>(*offset + got))
                             : ::read(fd, dst + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return kOk;
}

}  // namespace

ErrorCode error_from_errno(int error_number) {
  switch (error_number) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    case EIO:
      return kHardwareFailure;
    default:
      return static_cast<ErrorCode>(1000 + error_number);
  }
}

// ---------------------------------------------------------------------------
// InputFile

InputFile::~InputFile() {
  close();
}

ErrorCode InputFile::open(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ErrorCode e = last_error();
    ::close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  fd_ = fd;
  size_ = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  position_ = 0;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  metadata_ = {st.st_mode & kPermissionBits, st.st_atim, st.st_mtim};
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  buffer_fill_ = 0;
  buffer_pos_ = 0;
  return kOk;
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  position_ = 0;
  buffer_fill_ = 0;
  buffer_pos_ = 0;
}

ErrorCode InputFile::read(uint8_t* dst, size_t size, size_t& got) {
  got = 0;
  if (fd_ < 0) return kFileNotFound;
  while (got < size) {
    if (buffer_pos_ < buffer_fill_) {
      size_t n = std::min(size - got, buffer_fill_ - buffer_pos_);
      std::memcpy(dst + got, buffer_.get() + buffer_pos_, n);
      buffer_pos_ += n;
      got += n;
      position_ += n;
      continue;
    }
    size_t wanted = size - got;
    if (wanted >= kBufferBytes) {
      // Large request: straight into the caller's memory.
      size_t n = 0;
      ErrorCode e = read_fully(fd_, dst + got, wanted, n);
      got += n;
      position_ += n;
      return e;
    }
    buffer_pos_ = 0;
    buffer_fill_ = 0;
    if (ErrorCode e = read_fully(fd_, buffer_.get(), kBufferBytes, buffer_fill_)) return e;
    if (buffer_fill_ == 0) break;  // end of file
  }
  return kOk;
}

ErrorCode InputFile::read_at(uint64_t offset, uint8_t* dst, size_t size, size_t& got) {
  got = 0;
  if (fd_ < 0) return kFileNotFound;
  return read_fully(fd_, dst, size, got, offset);
}

uint64_t InputFile::remaining() const {
  return position_ < size_ ? size_ - position_ : 0;
}

ErrorCode InputFile::rewind() {
  if (fd_ < 0) return kFileNotFound;
  // The buffer still holds the start of the file when it was filled once from
  // offset 0: the head that recognition read is not read twice.
  if (position_ == buffer_pos_) {
    buffer_pos_ = 0;
    position_ = 0;
    return kOk;
  }
  if (lseek(fd_, 0, SEEK_SET) < 0) return last_error();
  position_ = 0;
  buffer_fill_ = 0;
  buffer_pos_ = 0;
  return kOk;
}

// ---------------------------------------------------------------------------
// OutputFile

OutputFile::~OutputFile() {
  close();
}

ErrorCode OutputFile::create(const std::string& path) {
  start_over(path, false);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);

  // Signals wait while the file is created and published to the handlers:
  // one that came in between would leave an empty file behind.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  const ErrorCode error = open_and_publish();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return error;
}

namespace {

// A fresh temporary file in $TMPDIR (or /tmp), open for reading and writing;
// `path` receives its name.
int create_temporary(std::string& path) {
  const char* directory = std::getenv("TMPDIR");
  path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
         "/tarnel-XXXXXX";
  return mkostemp(path.data(), O_CLOEXEC);
}

// Copies everything from `from` to `to`, through one buffer.
ErrorCode copy_to_end(int from, int to) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  for (;;) {
    size_t got = 0;
    if (ErrorCode e = read_fully(from, buffer.get(), kBufferBytes, got)) return e;
    if (got == 0) return kOk;
    if (ErrorCode e = write_all(to, buffer.get(), got)) return e;
  }
}

}  // namespace

ErrorCode OutputFile::create_spool(std::string& path) {
  const int fd = create_temporary(path);
  if (fd < 0) return last_error();
  ::close(fd);
  return create(path);
}

ErrorCode open_standard_input(InputFile& input) {
  std::string path;
  const int fd = create_temporary(path);
  if (fd < 0) return last_error();
  ErrorCode error = copy_to_end(STDIN_FILENO, fd);
  ::close(fd);
  if (error == kOk) error = input.open(path);
  unlink(path.c_str());
  return error;
}

ErrorCode send_to_standard_output(const std::string& path) {
  publish_partial_output(path.c_str());
  ErrorCode error = kOk;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
  } else {
    error = copy_to_end(fd, STDOUT_FILENO);
    ::close(fd);
  }
  withdraw_partial_output(path.c_str());
  unlink(path.c_str());
  return error;
}

void OutputFile::open_nowhere() {
  start_over("", true);
}

void OutputFile::start_over(const std::string& path, bool nowhere) {
  close();
  path_ = path;
  created_regular_ = false;
  regular_ = false;
  nowhere_ = nowhere;
  position_ = 0;
  flushed_ = 0;
  buffer_fill_ = 0;
  error_ = kOk;
}

ErrorCode OutputFile::open_and_publish() {
  // An existing file is truncated (the overwrite prompt asked first); a
  // device such as /dev/null opens as it is and is never removed.
  // Without a wait: a FIFO that no one reads fails at once instead of
  // holding the program forever; it is refused below like any other file
  // that is neither regular nor a character device.
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno == ENXIO ? ErrorCode{kAccessDenied} : last_error();
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;

  // Only a regular file reached by the path itself (not through a symbolic
  // link, which removal would leave dangling while the target stays) may be
  // removed later.
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0) return last_error();
  if (!S_ISREG(opened.st_mode) && !S_ISCHR(opened.st_mode)) return kAccessDenied;
  regular_ = S_ISREG(opened.st_mode);
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  if (regular_ && lstat(path_.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    created_regular_ = true;
    publish_partial_output(path_.c_str());
  }
  return kOk;
}

ErrorCode OutputFile::flush() {
  if (buffer_fill_ == 0) return kOk;
  ErrorCode e = write_all(fd_, buffer_.get(), buffer_fill_);
  if (e == kOk) flushed_ += buffer_fill_;
  buffer_fill_ = 0;
  if (e != kOk && error_ == kOk) error_ = e;
  return e;
}

ErrorCode OutputFile::close() {
  nowhere_ = false;
  if (fd_ < 0) return error_;
  unpublish();
  flush();
  if (::close(fd_) != 0 && error_ == kOk && errno != EINTR) error_ = last_error();
  fd_ = -1;
  return error_;
}

void OutputFile::discard() {
  nowhere_ = false;
  unpublish();
  if (fd_ >= 0) {
    buffer_fill_ = 0;  // nothing more reaches the disk
    ::close(fd_);
    fd_ = -1;
  }
  if (created_regular_) unlink(path_.c_str());
  created_regular_ = false;
}

void OutputFile::unpublish() {
  withdraw_partial_output(path_.c_str());
}

ErrorCode OutputFile::write(const uint8_t* src, size_t size) {
  if (nowhere_) {
    position_ += size;
    return kOk;
  }
  if (fd_ < 0) return kAccessDenied;
  if (error_ != kOk) return error_;
  if (buffer_fill_ + size <= kBufferBytes) {
    std::memcpy(buffer_.get() + buffer_fill_, src, size);
    buffer_fill_ += size;
    position_ += size;
    return kOk;
  }
  if (ErrorCode e = flush()) return e;
  if (size >= kBufferBytes) {
    ErrorCode e = write_all(fd_, src, size);
    if (e != kOk) return error_ = e;
    flushed_ += size;
  } else {
    std::memcpy(buffer_.get(), src, size);
    buffer_fill_ = size;
  }
  position_ += size;
  return kOk;
}

ErrorCode OutputFile::patch(uint64_t offset, const uint8_t* src, size_t size) {
  if (fd_ < 0 && !nowhere_) return kAccessDenied;
  if (error_ != kOk) return error_;
  if (offset > position_ || size > position_ - offset) return kAccessDenied;
  if (nowhere_) return kOk;
  // Bytes still in the buffer are changed there; bytes already on disk by a
  // positioned write, which leaves the file offset at the end.
  if (offset < flushed_) {
    size_t on_disk = static_cast<size_t>(std::min<uint64_t>(size, flushed_ - offset));
    ErrorCode e = write_all(fd_, src, on_disk, offset);
    if (e != kOk) return error_ = e;
    src += on_disk;
    size -= on_disk;
    offset += on_disk;
  }
  if (size > 0) std::memcpy(buffer_.get() + (offset - flushed_), src, size);
  return kOk;
}

// ---------------------------------------------------------------------------
// Metadata

void copy_metadata(const FileMetadata& metadata, const std::string& path, dev_t device,
                   ino_t inode) {
  // Through a descriptor of the file itself, so that a name replaced in the
  // meantime (or turned into a symbolic link) changes nothing. O_NONBLOCK:
  // a FIFO put in its place does not hold the program.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDONLY | kFlags);
  // A umask that took the read permission away: a write-only descriptor.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode) {
    // Each may fail on its own (a file owned by another user, a file system
    // without modes); what is permitted is done.
    (void)fchmod(fd, metadata.permissions);
    const struct timespec times[2] = {metadata.accessed, metadata.modified};
    (void)futimens(fd, times);
  }
  ::close(fd);
}

}  // namespace tarnel
