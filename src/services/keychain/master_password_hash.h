// The master-password hash file: one line "scrypt$N$r$p$SALT$HASH" (salt and hash in
// hexadecimal), written atomically through a ".master_password.hash-*" temporary file
// in the same directory, so a reader sees the complete old or the complete new file.
//
// Thread safety: pure functions over the file system; callers serialise writers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::keychain {

inline constexpr uint64_t kScryptN = 32768;
inline constexpr uint64_t kScryptR = 8;
inline constexpr uint64_t kScryptP = 1;

struct MasterPasswordHash {
  uint64_t n = 0;
  uint64_t r = 0;
  uint64_t p = 0;
  std::string salt;
  std::string hash;
};

// Parses the file's (already trimmed) text.
Result<MasterPasswordHash> ParseMasterPasswordHash(std::string_view text);

// The system calls of the install, one per step after the temporary file exists.
// Tests replace one to make that step fail for real; the default is the system's.
struct HashFileCalls {
  std::function<ssize_t(int, const void*, size_t)> write = [](int fd, const void* buf, size_t n) {
    return ::write(fd, buf, n);
  };
  std::function<int(int, mode_t)> fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
  std::function<int(int)> fsync = [](int fd) { return ::fsync(fd); };
  std::function<int(int)> close = [](int fd) { return ::close(fd); };
  std::function<int(const char*, const char*)> rename = [](const char* from, const char* to) {
    return ::rename(from, to);
  };
};

// Writes a fresh hash of password (new salt, N=32768 r=8 p=1) to path. On any failure
// the temporary file is gone and a previous file at path is untouched.
Status WriteMasterPasswordHash(const std::string& path, std::string_view password,
                               const HashFileCalls& calls = HashFileCalls());

// Whether password matches the file at path; a missing file is no match and no error.
Result<bool> VerifyMasterPasswordHash(const std::string& path, std::string_view password);

}  // namespace velmarine::keychain
