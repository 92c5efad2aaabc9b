#include "base/uuid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/system_error.h"

namespace velmarine {
namespace {

// Fills buf from /dev/urandom, for kernels without getrandom(2).
Status ReadUrandom(uint8_t* buf, size_t size) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", "/dev/urandom", errno));
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      return Fail(PathError("read", "/dev/urandom", err));
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return Ok();
}

Status RandomBytes(uint8_t* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(buf + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return ReadUrandom(buf + got, size - got);
      return Fail(Error("random source: " + ErrnoText(errno)));
    }
    got += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

Result<std::string> TryNewUUIDv4() {
  uint8_t bytes[16];
  RETURN_IF_ERROR(RandomBytes(bytes, sizeof bytes));
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string NewUUIDv4() {
  auto id = TryNewUUIDv4();
  if (!id.has_value()) {
    std::fprintf(stderr, "Error: %s\n", id.error().message().c_str());
    std::abort();
  }
  return *std::move(id);
}

}  // namespace velmarine
