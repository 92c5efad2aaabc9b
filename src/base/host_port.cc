#include "base/host_port.h"

#include "base/format.h"

namespace velmarine {

std::string JoinHostPort(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return Sprintf("[%s]:%d", host, port);
  return Sprintf("%s:%d", host, port);
}

}  // namespace velmarine
