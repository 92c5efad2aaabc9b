#include "services/audit/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"

namespace velmarine::audit {

const Sentinel kLogDirectoryInUse("the audit log directory is in use by another process");

Result<std::unique_ptr<DirectoryLock>> DirectoryLock::Acquire(const std::string& dir) {
  std::string path = JoinPath(dir, kLockFileName);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Errorf("audit: lock log directory: %w", PathError("open", path, errno)));
  int locked = 0;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      return Fail(
          Error::WithCause(Sprintf("audit: log directory %s is in use by another process", dir), kLogDirectoryInUse()));
    }
    return Fail(Errorf("audit: lock log directory: %w", PathError("flock", path, err)));
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(fd));
}

DirectoryLock::~DirectoryLock() {
  close(fd_);  // closing the last descriptor of the open file releases the lock
}

bool DirectoryLock::IsHeld(const std::string& dir) {
  std::string path = JoinPath(dir, kLockFileName);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops the shared lock when it was granted
  return held;
}

}  // namespace velmarine::audit
