// The default transport: libcurl, one easy handle per request.
//
// TLS peers are verified; only http and https are spoken; redirects are not followed
// (each request goes where the egress gate allowed it to go). The request's context
// bounds the whole transfer: ending it aborts a connect, a wait for headers or a body
// read promptly. There is no overall time limit beyond that context.
//
// Thread safety: RoundTrip may be called concurrently; each response body is read by one
// thread.
#pragma once

#include "services/llm/http/transport.h"

namespace velmarine::llm {

class CurlTransport : public Transport {
 public:
  CurlTransport();
  Result<HttpResponse> RoundTrip(HttpRequest request) override;
};

}  // namespace velmarine::llm
