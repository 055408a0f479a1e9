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

bool operator==(const FileSnapshot& a, const FileSnapshot& b) {
  const auto same_time = [](const timespec& x, const timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

FileSnapshot snapshot_of(const struct stat& info) {
  return {uint64_t(info.st_dev), uint64_t(info.st_ino), uint64_t(info.st_size), info.st_mtim,
          info.st_ctim};
}

// ---------------------------------------------------------------------------
// InputFile

InputFile::~InputFile() {
  close();
}

ErrorCode InputFile::open(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return adopt(fd);
}

ErrorCode InputFile::adopt(int fd) {
  close();
  struct stat st {};
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_SET) < 0)) {
    const ErrorCode e = last_error();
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
  snapshot_ = snapshot_of(st);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  buffer_fill_ = 0;
  buffer_pos_ = 0;
  return kOk;
}

std::optional<FileSnapshot> InputFile::snapshot_now() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return snapshot_of(st);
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
// Spools and temporary outputs

namespace {

// The suffix of a temporary output, after ".<name>": it says what the file
// is, and the leading dot keeps it out of the programs' own wildcards.
constexpr std::string_view kTemporarySuffix = ".tarnel-XXXXXX";
// Room kept for the suffix in a file name of at most NAME_MAX bytes.
constexpr size_t kTemporaryNameRoom = 200;

// Everything but the signals that stop or kill: while they wait, a file is
// created and published to the handlers (or given up) as one step.
class SignalsWaiting {
 public:
  SignalsWaiting() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsWaiting() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsWaiting(const SignalsWaiting&) = delete;
  SignalsWaiting& operator=(const SignalsWaiting&) = delete;

 private:
  sigset_t saved_;
};

// A file without a name in `folder`, open for reading and writing: O_TMPFILE
// where the file system has it, else a file created and unlinked at once
// (signals waiting in between, so that none leaves it behind).
int create_unnamed(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string path = folder + "/tarnel-XXXXXX";
  SignalsWaiting waiting;
  const int named = mkostemp(path.data(), O_CLOEXEC);
  if (named >= 0) unlink(path.c_str());
  return named;
}

// Copies everything from `from` (from its offset 0) to `to`, through one
// buffer.
ErrorCode copy_to_end(int from, int to, bool positioned) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    const ErrorCode e = positioned ? read_fully(from, buffer.get(), kBufferBytes, got, offset)
                                   : read_fully(from, buffer.get(), kBufferBytes, got);
    if (e != kOk) return e;
    if (got == 0) return kOk;
    if (ErrorCode w = write_all(to, buffer.get(), got)) return w;
    offset += got;
  }
}

// The mode a newly created file gets: read and write for all, less the
// process's umask (read once; the programs never change it).
mode_t creation_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mode_t(0666 & ~mask);
  }();
  return mode;
}

// The directory part of `path` ("." for a bare name) and its last part.
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path that a new output of `path` replaces: the file a symbolic link
// there leads to, when it leads to one; else `path` itself.
std::string replaced_path(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a dangling link is itself replaced
  std::string target(resolved);
  std::free(resolved);
  return target;
}

// Renames `from` to `to` without replacing a file that has the name `to`:
// renameat2 where the file system takes it, else a hard link and unlink;
// where neither is possible, a check just before a plain rename.
int rename_without_replacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (link(from, to) == 0) return unlink(from);
  if (errno == EEXIST) return -1;
  struct stat existing {};
  if (lstat(to, &existing) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

// Makes a rename in `directory` last through a power loss.
void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  ::close(fd);
}

}  // namespace

std::string temporary_folder() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

ErrorCode open_standard_input(InputFile& input) {
  const int fd = create_unnamed(temporary_folder());
  if (fd < 0) return last_error();
  const ErrorCode error = copy_to_end(STDIN_FILENO, fd, false);
  if (error != kOk) {
    ::close(fd);
    return error == kDiskFull ? kTemporaryFolderFull : error;
  }
  return input.adopt(fd);
}

// ---------------------------------------------------------------------------
// OutputFile

OutputFile::~OutputFile() {
  discard();
}

ErrorCode OutputFile::create(const std::string& path, Replace replace) {
  start_over(path, false);
  replace_ = replace;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && S_ISCHR(existing.st_mode)) return open_device();
  path_ = replaced_path(path);
  return open_temporary();
}

ErrorCode OutputFile::open_device() {
  // Without a wait: a device that cannot take data now fails at once
  // instead of holding the program forever.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENXIO ? ErrorCode{kAccessDenied} : last_error();
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return last_error();
  // The name may have been given to something else since it was looked at.
  if (!S_ISCHR(opened.st_mode)) return kAccessDenied;
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  return kOk;
}

ErrorCode OutputFile::open_temporary() {
  // A directory of that name cannot be replaced: tell it before writing.
  struct stat existing {};
  if (stat(path_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return kAccessDenied;
  temporary_ = directory_of(path_) + "/." + base_name_of(path_).substr(0, kTemporaryNameRoom) +
               std::string(kTemporarySuffix);
  // Signals wait while the file is created and published to the handlers:
  // one that came in between would leave the temporary behind.
  SignalsWaiting waiting;
  const int fd = mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd < 0) {
    temporary_.clear();
    return last_error();
  }
  fd_ = fd;
  publish_partial_output(temporary_.c_str());
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return last_error();
  regular_ = true;
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  return kOk;
}

ErrorCode OutputFile::create_spool() {
  start_over("", false);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  const int fd = create_unnamed(temporary_folder());
  if (fd < 0) return last_error();
  fd_ = fd;
  return kOk;
}

ErrorCode OutputFile::send_to_standard_output() {
  if (fd_ < 0) return kAccessDenied;
  if (ErrorCode e = flush()) return e == kDiskFull ? kTemporaryFolderFull : e;
  return copy_to_end(fd_, STDOUT_FILENO, true);
}

void OutputFile::open_nowhere() {
  start_over("", true);
}

void OutputFile::start_over(const std::string& path, bool nowhere) {
  discard();
  path_ = path;
  temporary_.clear();
  replace_ = Replace::kNever;
  regular_ = false;
  nowhere_ = nowhere;
  position_ = 0;
  flushed_ = 0;
  buffer_fill_ = 0;
  error_ = kOk;
}

ErrorCode OutputFile::flush() {
  if (buffer_fill_ == 0) return kOk;
  ErrorCode e = write_all(fd_, buffer_.get(), buffer_fill_);
  if (e == kOk) flushed_ += buffer_fill_;
  buffer_fill_ = 0;
  if (e != kOk && error_ == kOk) error_ = e;
  return e;
}

ErrorCode OutputFile::commit() {
  // The data and the mode reach the disk before the name does: a power loss
  // leaves either the old file or the whole new one under the name.
  if (fchmod(fd_, creation_mode()) != 0 || fsync(fd_) != 0) error_ = last_error();
  if (::close(fd_) != 0 && error_ == kOk && errno != EINTR) error_ = last_error();
  fd_ = -1;
  if (error_ != kOk) return error_;
  const int renamed = replace_ == Replace::kAllowed
                          ? rename(temporary_.c_str(), path_.c_str())
                          : rename_without_replacing(temporary_.c_str(), path_.c_str());
  if (renamed != 0) return error_ = errno == EEXIST ? kOutputAppeared : last_error();
  unpublish();
  temporary_.clear();
  sync_directory(directory_of(path_));
  return kOk;
}

ErrorCode OutputFile::close() {
  nowhere_ = false;
  if (fd_ < 0) return error_;
  (void)flush();  // a failure is kept in error_
  if (!temporary_.empty()) {
    if (commit() == kOk) return kOk;
    discard();
    return error_;
  }
  if (::close(fd_) != 0 && error_ == kOk && errno != EINTR) error_ = last_error();
  fd_ = -1;
  return error_;
}

void OutputFile::discard() {
  nowhere_ = false;
  if (fd_ >= 0) {
    buffer_fill_ = 0;  // nothing more reaches the disk
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    unpublish();
    temporary_.clear();
  }
}

void OutputFile::unpublish() {
  withdraw_partial_output(temporary_.c_str());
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
