// Sends one HTTP request and returns its response once the status and headers arrived.
// The egress gate wraps a transport; tests and adapters see only this interface.
//
// Thread safety: RoundTrip may be called from any thread, concurrently.
#pragma once

#include <memory>

#include "base/error.h"
#include "services/llm/http/http_request.h"
#include "services/llm/http/http_response.h"

namespace velmarine::llm {

class Transport {
 public:
  virtual ~Transport() = default;
  // Fails on a transport problem (no connection, TLS failure, refused by the gate, the
  // request's context ended). An HTTP error status is a response, not a failure.
  virtual Result<HttpResponse> RoundTrip(HttpRequest request) = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace velmarine::llm
