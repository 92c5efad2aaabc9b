#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/system_error.h"

namespace velmarine {

const Sentinel kNotFound("file does not exist");

namespace {

// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinkHops = 40;

std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows path while it is a symbolic link; the result is the file to replace (which
// may not exist yet, for a dangling link).
Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return Fail(PathError("lstat", current, errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = 0;
    while (true) {
      n = readlink(current.c_str(), buf.data(), buf.size());
      if (n < 0) return Fail(PathError("readlink", current, errno));
      if (static_cast<size_t>(n) < buf.size()) break;
      buf.resize(buf.size() * 2);  // the link grew between lstat and readlink
    }
    std::string target(buf.data(), static_cast<size_t>(n));
    current = target.starts_with('/') ? target : JoinPath(DirName(current), target);
  }
  return Fail(PathError("open", path, ELOOP));
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// Writes data into the open temporary file and closes it; fd is closed on every way out.
Status FillTemp(int fd, std::string_view data, mode_t mode, const std::string& temp) {
  Status status = Ok();
  if (fchmod(fd, mode) != 0) {
    status = Fail(PathError("chmod", temp, errno));
  } else if (status = WriteAll(fd, data, temp); status.has_value() && fsync(fd) != 0) {
    status = Fail(PathError("sync", temp, errno));
  }
  if (close(fd) != 0 && status.has_value()) status = Fail(PathError("close", temp, errno));
  return status;
}

}  // namespace

Status MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Ok();
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  std::string trimmed = dir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string parent = DirName(trimmed);
  if (parent != trimmed && parent != "." && parent != "/") RETURN_IF_ERROR(MakeDirs(parent, mode));
  if (mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && IsDirectory(trimmed)) return Ok();
    return Fail(PathError("mkdir", dir, err));
  }
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  std::string data;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode_on_create) {
  ASSIGN_OR_RETURN(std::string target, ResolveLinks(path));
  mode_t mode = mode_on_create & 07777;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(PathError("open", path, EISDIR));
    mode = st.st_mode & 07777;
  }

  // Keep the temporary name within NAME_MAX whatever the target's name.
  std::string base = BaseName(target).substr(0, 200);
  std::string temp = JoinPath(DirName(target), "." + base + ".tmp-XXXXXX");
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", JoinPath(DirName(target), "." + base + ".tmp-*"), errno));

  Status status = FillTemp(fd, data, mode, temp);
  if (status.has_value() && rename(temp.c_str(), target.c_str()) != 0) {
    status = Fail(PathError("rename", target, errno));
  }
  if (!status.has_value()) {
    unlink(temp.c_str());
    return status;
  }
  // Make the rename itself durable; a failure here leaves the new content in place.
  int dir_fd = open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return Ok();
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

}  // namespace velmarine
