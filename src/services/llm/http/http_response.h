// An HTTP response whose body is read as it arrives.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/llm/http/http_request.h"

namespace velmarine::llm {

// The body of a response, pulled by its reader. Thread safety: one reader thread.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;

  // Reads up to size bytes into buffer, waiting until at least one byte is there.
  // Returns 0 at the clean end of the body; fails on a broken transfer or when the
  // request's context ends.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  // Releases the transfer; further reads report the end. Idempotent, and done by the
  // destructor when not called.
  virtual void Close() = 0;
};

struct HttpResponse {
  int status_code = 0;
  // Code and reason, as "404 Not Found".
  std::string status;
  HttpHeaders headers;
  std::unique_ptr<ResponseBody> body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// The standard reason phrase of an HTTP status code ("Not Found"), empty when unknown.
std::string_view StatusReason(int code);

}  // namespace velmarine::llm
