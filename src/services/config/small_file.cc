#include "services/config/small_file.h"

#include <sys/stat.h>

#include <cstdint>

#include "base/files.h"
#include "base/format.h"

namespace velmarine::config {

Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > max_bytes) {
    return Fail(Sprintf("%s: file larger than %d bytes", path, max_bytes));
  }
  return ReadFile(path);
}

}  // namespace velmarine::config
