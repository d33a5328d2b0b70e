#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace nbl {
namespace {

// The logs say who opened which file: readable by the owner and the group
// only, whatever the umask allows (a stricter umask, such as the unit's, takes
// more away). A set-aside copy is the same file renamed and keeps the mode.
constexpr mode_t kLogMode = 0640;

// The exclusive lock stands for the Windows deny-write share mode: every
// instance of the program takes it, so a second one cannot write, and cannot
// rename, a file the first one holds.
int OpenLocked(const char* path, int flags, int* err) {
  int fd = ::open(path, flags | O_CLOEXEC, kLogMode);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string SystemErrorText(int err) {
  const char* text = std::strerror(err);
  return text != nullptr ? text : "error " + std::to_string(err);
}

int PathAccess(const char* path) {
  return ::access(path, F_OK) == 0 ? 0 : errno;
}

bool RenameNoReplace(const char* from, const char* to, int* err) {
  int dummy;
  if (err == nullptr) err = &dummy;
  // Refuse to move a file another process holds, as Windows does.
  int fd = ::open(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *err = errno;
    ::close(fd);
    return false;
  }
  int rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without RENAME_NOREPLACE: link fails on an existing name.
    rc = ::link(from, to);
    if (rc == 0) ::unlink(from);
  }
  if (rc != 0) *err = errno;
  ::close(fd);
  return rc == 0;
}

bool LogStream::Open(const char* path, int* err) {
  Close();
  int fd = OpenLocked(path, O_RDWR | O_CREAT | O_APPEND, err);
  if (fd < 0) return false;
  file_ = ::fdopen(fd, "a+b");
  if (file_ == nullptr) {
    *err = errno;
    ::close(fd);
    return false;
  }
  return true;
}

void LogStream::SetBuffer(size_t bytes) {
  if (file_ == nullptr || bytes == 0) return;
  char* b = static_cast<char*>(std::malloc(bytes));
  if (b == nullptr) return;
  if (std::setvbuf(file_, b, _IOFBF, bytes) != 0) {
    std::free(b);
    return;
  }
  std::free(buffer_);
  buffer_ = b;
}

bool LogStream::Write(const char* data, size_t n) {
  return file_ != nullptr && std::fwrite(data, 1, n, file_) == n;
}

void LogStream::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void LogStream::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
}

bool AccessFile::Open(const char* path, int* err) {
  Close();
  fd_ = OpenLocked(path, O_RDWR | O_CREAT | O_APPEND, err);
  return fd_ >= 0;
}

bool AccessFile::Write(const char* data, size_t n, long* written, int* err) {
  *written = 0;
  *err = 0;
  if (fd_ < 0) {
    *err = EBADF;
    return false;
  }
  ssize_t rc = ::write(fd_, data, n);
  if (rc < 0) {
    *err = errno;
    return false;
  }
  *written = static_cast<long>(rc);
  return rc > 0;
}

bool AccessFile::WriteWhole(const char* data, size_t n, long* written, int* err) {
  *written = 0;
  *err = 0;
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    *err = fd_ < 0 ? EBADF : errno;
    return false;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t rc = ::write(fd_, data + done, n - done);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      *err = rc < 0 ? errno : EIO;
      if (done > 0 && ::ftruncate(fd_, st.st_size) != 0) *written = static_cast<long>(done);
      return false;
    }
    done += static_cast<size_t>(rc);
  }
  *written = static_cast<long>(done);
  return true;
}

unsigned long long AccessFile::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<unsigned long long>(st.st_size);
}

long AccessFile::CutPartialLine() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  if (st.st_size == 0) return 0;
  const off_t scan = st.st_size < kPartialLineScan ? st.st_size : kPartialLineScan;
  std::vector<char> tail(static_cast<size_t>(scan));
  const off_t from = st.st_size - scan;
  if (::pread(fd_, tail.data(), tail.size(), from) != static_cast<ssize_t>(scan)) return -1;
  if (tail.back() == '\n') return 0;
  size_t keep = tail.size();
  while (keep > 0 && tail[keep - 1] != '\n') --keep;
  if (keep == 0 && from > 0) return 0;  // no line end near the end: not a cut row
  if (::ftruncate(fd_, from + static_cast<off_t>(keep)) != 0) return -1;
  return static_cast<long>(tail.size() - keep);
}

void AccessFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AccessFile::is_open() const {
  return fd_ >= 0;
}

}  // namespace nbl
