#include "services/audit/rotating_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/system_error.h"

namespace velmarine::audit {
namespace {

Error SystemError(std::string_view op, const std::string& path) {
  return PathError(op, path, errno);
}

std::string_view DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view BaseOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name without its extension: rotated copies start with it and a hyphen.
std::string_view Stem(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Reads "YYYY-MM-DDTHH-MM-SS.mmm" (UTC) back into a time.
std::optional<SystemTime> ParseStamp(std::string_view text) {
  if (text.size() != 23) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  char tail = 0;
  std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &year, &month, &day, &hour, &minute, &second, &milli,
                  &tail) != 7) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  time_t seconds = timegm(&parts);
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(milli);
}

}  // namespace

RotatingWriter::RotatingWriter(std::string path, RotatingWriterOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) close(fd_);
}

std::string RotatingWriter::RotatedName(std::string_view path, SystemTime t) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  if (millis < 0) millis += 1000;
  std::string_view name = BaseOf(path);
  std::string rotated(path.substr(0, path.size() - name.size()));
  rotated.append(Stem(name));
  rotated.append("-");
  rotated.append(FormatUTC(t, "%Y-%m-%dT%H-%M-%S"));
  const char fraction[] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                           static_cast<char>('0' + millis % 10)};
  rotated.append(fraction, sizeof fraction);
  rotated.append(Extension(name));
  return rotated;
}

Status RotatingWriter::Write(std::string_view data) {
  if (fd_ < 0) RETURN_IF_ERROR(OpenExistingOrNew(data.size()));
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > options_.max_bytes) RETURN_IF_ERROR(Rotate());
  std::string joined;
  if (needs_newline_) {
    // A line left unfinished by an earlier writer must not swallow this row.
    joined.reserve(data.size() + 1);
    joined.push_back('\n');
    joined.append(data);
    data = joined;
  }
  while (!data.empty()) {
    ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Fail(SystemError("write", path_));
    data.remove_prefix(static_cast<size_t>(written));
    size_ += written;
    needs_newline_ = false;
  }
  return Ok();
}

Status RotatingWriter::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail(SystemError("close", path_));
  return Ok();
}

Status RotatingWriter::OpenExistingOrNew(size_t next_write) {
  RemoveExpired();
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) {
    if (errno == ENOENT) return OpenNew();
    return Fail(SystemError("stat", path_));
  }
  if (info.st_size > 0 && info.st_size + static_cast<int64_t>(next_write) > options_.max_bytes) return Rotate();
  // Read access too, to look at the last byte.
  int fd = open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path_));
  needs_newline_ = false;
  if (info.st_size > 0) {
    char last = 0;
    if (pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') needs_newline_ = true;
  }
  fd_ = fd;
  size_ = info.st_size;
  return Ok();
}

Status RotatingWriter::OpenNew() {
  RETURN_IF_ERROR(MakeDirs(std::string(DirOf(path_)), 0700));
  if (access(path_.c_str(), F_OK) == 0) {
    SystemTime when = options_.now();
    std::string rotated = RotatedName(path_, when);
    // Two rotations within one millisecond must not overwrite the first copy.
    while (access(rotated.c_str(), F_OK) == 0) {
      when += std::chrono::milliseconds(1);
      rotated = RotatedName(path_, when);
    }
    if (rename(path_.c_str(), rotated.c_str()) != 0) return Fail(SystemError("rotate", path_));
  }
  int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", path_));
  fchmod(fd, 0600);  // exactly owner-only, whatever the umask
  fd_ = fd;
  size_ = 0;
  needs_newline_ = false;
  return Ok();
}

Status RotatingWriter::Rotate() {
  RETURN_IF_ERROR(Close());
  RETURN_IF_ERROR(OpenNew());
  RemoveExpired();
  return Ok();
}

void RotatingWriter::RemoveExpired() {
  std::string dir(DirOf(path_));
  std::string_view name = BaseOf(path_);
  std::string prefix = std::string(Stem(name)) + "-";
  std::string_view extension = Extension(name);
  SystemTime cutoff = options_.now() - options_.max_age;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) return;
  while (dirent* item = readdir(handle.get())) {
    std::string_view candidate = item->d_name;
    if (!candidate.starts_with(prefix) || !candidate.ends_with(extension)) continue;
    auto stamp = ParseStamp(candidate.substr(prefix.size(), candidate.size() - prefix.size() - extension.size()));
    if (!stamp || *stamp >= cutoff) continue;
    std::string victim = JoinPath(dir, candidate);
    if (unlink(victim.c_str()) != 0) {
      LogWarn("audit: could not remove expired log file", {{"file", victim}, {"error", ErrnoText(errno)}});
    }
  }
}

}  // namespace velmarine::audit
