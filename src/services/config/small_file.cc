#include "services/config/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/format.h"
#include "base/system_error.h"

namespace velmarine::config {
namespace {

// Closes the descriptor however the read ends.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error TooLarge(const std::string& path, size_t max_bytes) {
  return Error(Sprintf("%s: file larger than %d bytes", path, max_bytes));
}

}  // namespace

Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. The type
  // check below refuses it before any read.
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return Fail(Sprintf("%s: not a regular file", path));
  if (static_cast<uint64_t>(info.st_size) > max_bytes) return Fail(TooLarge(path, max_bytes));

  // A regular file never blocks, O_NONBLOCK or not. Reading stops one byte past the cap,
  // so a file that grew since the check is refused too, not read without limit.
  std::string data;
  data.reserve(static_cast<size_t>(info.st_size));
  char buf[65536];
  while (data.size() <= max_bytes) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
  return Fail(TooLarge(path, max_bytes));
}

}  // namespace velmarine::config
