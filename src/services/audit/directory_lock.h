// The write lock of an audit log directory: an advisory flock on "audit.lock" inside
// it, held by the one process that appends to the log, so two processes never interleave
// rows of one chain. The kernel drops the lock when its holder exits, however it exits,
// so a crashed run never leaves the directory locked.
//
// Thread safety: a DirectoryLock is owned by one logger; IsHeld may run anywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::audit {

inline constexpr std::string_view kLockFileName = "audit.lock";

// Wrapped by the error of Acquire when another holder has the directory.
extern const Sentinel kLogDirectoryInUse;

class DirectoryLock {
 public:
  // Takes the lock, creating the lock file (mode 0600) when missing; never waits.
  // Errors: "audit: log directory %s is in use by another process" (Is
  // kLogDirectoryInUse), "audit: lock log directory: %w".
  static Result<std::unique_ptr<DirectoryLock>> Acquire(const std::string& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Whether some holder has dir's lock now. Creates nothing: false without a lock file.
  static bool IsHeld(const std::string& dir);

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmarine::audit
