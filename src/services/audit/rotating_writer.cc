/*
 * Appends rows to one file and renames it aside under a time-stamped name when a row would push it
 * past max_bytes. The first Write opens the file through OpenExistingOrNew, which either appends
 * to the file already on disk or, when that file is already too full, goes through Rotate. Rotate
 * syncs and closes the file, then OpenNew moves any file still at path_ aside with MoveAside and
 * creates an empty one. fd_, size_ and needs_newline_ carry the open file's state between calls,
 * and fd_ of -1 means no file is open.
 */
#include "services/audit/rotating_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"

namespace velmarine::audit {
namespace {

// Reads errno, so it has to be called right after the failing call, before anything else can
// change errno.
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

// Makes a rename or a new file in dir durable; a failure only costs durability.
void SyncDirectory(std::string_view dir) {
  int fd = open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

RotatingWriter::RotatingWriter(std::string path, RotatingWriterOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) close(fd_);
}

std::string RotatingWriter::RotatedName(std::string_view path, SystemTime t) {
  // This is the millisecond part of t. The adjustment keeps it in 0..999 for times before the
  // epoch, where % yields a negative remainder. For example, 14:05:09.123 UTC gives 123, which is
  // written as ".123".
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

Result<std::optional<std::string>> RotatingWriter::Write(std::string_view data) {
  std::optional<std::string> rotated;
  if (fd_ < 0) {
    ASSIGN_OR_RETURN(rotated, OpenExistingOrNew(data.size()));
  }
  // The size_ > 0 test lets a single row larger than max_bytes go into an empty file instead of
  // rotating on every write. With max_bytes 100 and size_ 90, a 20-byte row rotates first.
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > options_.max_bytes) {
    ASSIGN_OR_RETURN(rotated, Rotate());
  }
  std::string joined;
  if (needs_newline_) {
    // A line left unfinished by an earlier writer must not swallow this row.
    joined.reserve(data.size() + 1);
    joined.push_back('\n');
    joined.append(data);
    data = joined;
  }
  while (!data.empty()) {
    // write may take fewer bytes than asked; the loop goes on with the remainder and retries on
    // EINTR.
    ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Fail(SystemError("write", path_));
    data.remove_prefix(static_cast<size_t>(written));
    size_ += written;
    needs_newline_ = false;
  }
  return rotated;
}

Status RotatingWriter::Sync() {
  if (fd_ < 0) return Ok();
  if (fsync(fd_) != 0) return Fail(SystemError("sync", path_));
  return Ok();
}

Result<std::optional<std::string>> RotatingWriter::StartNewFile() {
  RETURN_IF_ERROR(Sync());
  RETURN_IF_ERROR(Close());
  struct stat info {};
  // A missing or empty file stays in place, and nothing is reported as rotated.
  if (stat(path_.c_str(), &info) != 0 || info.st_size == 0) return std::optional<std::string>();
  return MoveAside();
}

Status RotatingWriter::Close() {
  if (fd_ < 0) return Ok();
  int fd = fd_;
  // fd_ is cleared before close, so that a failing close is not tried again by the destructor or
  // by a later Close.
  fd_ = -1;
  if (close(fd) != 0) return Fail(SystemError("close", path_));
  return Ok();
}

Result<std::optional<std::string>> RotatingWriter::OpenExistingOrNew(size_t next_write) {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) {
    if (errno == ENOENT) return OpenNew();
    return Fail(SystemError("stat", path_));
  }
  // This is the same size test as in Write, applied here to the file's size on disk before the
  // file is opened.
  if (info.st_size > 0 && info.st_size + static_cast<int64_t>(next_write) > options_.max_bytes) return Rotate();
  // Read access too, to look at the last byte.
  int fd = open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path_));
  needs_newline_ = false;
  if (info.st_size > 0) {
    char last = 0;
    // pread at offset size-1 reads the last byte without moving the append position; a failed read
    // leaves needs_newline_ false.
    if (pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') needs_newline_ = true;
  }
  fd_ = fd;
  size_ = info.st_size;
  return std::optional<std::string>();
}

Result<std::string> RotatingWriter::MoveAside() {
  SystemTime when = options_.now();
  std::string rotated = RotatedName(path_, when);
  // Two rotations within one millisecond must not overwrite the first copy.
  while (access(rotated.c_str(), F_OK) == 0) {
    when += std::chrono::milliseconds(1);
    rotated = RotatedName(path_, when);
  }
  if (rename(path_.c_str(), rotated.c_str()) != 0) return Fail(SystemError("rotate", path_));
  SyncDirectory(DirOf(path_));
  return std::string(BaseOf(rotated));
}

Result<std::optional<std::string>> RotatingWriter::OpenNew() {
  RETURN_IF_ERROR(MakeDirs(std::string(DirOf(path_)), 0700));
  std::optional<std::string> rotated;
  // A file is still here when Rotate came from the too-full case of OpenExistingOrNew, so it is
  // moved aside rather than truncated.
  if (access(path_.c_str(), F_OK) == 0) {
    ASSIGN_OR_RETURN(rotated, MoveAside());
  }
  int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("open", path_));
  fchmod(fd, 0600);  // exactly owner-only, whatever the umask
  SyncDirectory(DirOf(path_));
  fd_ = fd;
  size_ = 0;
  needs_newline_ = false;
  return rotated;
}

Result<std::optional<std::string>> RotatingWriter::Rotate() {
  // Rows of the old file reach the disk before it is moved aside.
  RETURN_IF_ERROR(Sync());
  RETURN_IF_ERROR(Close());
  return OpenNew();
}

}  // namespace velmarine::audit
