// Owning handles for libssh objects and the text of libssh's last error.
#pragma once

#include <libssh/libssh.h>

#include <memory>

#include "base/error.h"

namespace velmarine::services {

struct SessionFree {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

struct ChannelFree {
  void operator()(ssh_channel c) const {
    ssh_channel_close(c);
    ssh_channel_free(c);
  }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

// libssh's error text of s, or "unknown SSH error".
inline Error LibError(ssh_session s) {
  const char* text = ssh_get_error(s);
  return Error(text != nullptr && *text != '\0' ? text : "unknown SSH error");
}

}  // namespace velmarine::services
