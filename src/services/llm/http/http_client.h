// The HTTP client every adapter uses: a transport (by default the egress gate over
// libcurl) and no overall time limit; request lifetimes come from the caller's context.
//
// Thread safety: immutable after construction; Do may be called concurrently.
#pragma once

#include <memory>

#include "base/error.h"
#include "services/llm/http/http_request.h"
#include "services/llm/http/http_response.h"
#include "services/llm/http/transport.h"

namespace velmarine::llm {

class HttpClient {
 public:
  explicit HttpClient(TransportPtr transport);

  // The client of every adapter: the egress gate over the libcurl transport.
  static std::shared_ptr<HttpClient> NewGated();

  Result<HttpResponse> Do(HttpRequest request) const;
  const TransportPtr& transport() const { return transport_; }

 private:
  TransportPtr transport_;
};

using HttpClientPtr = std::shared_ptr<HttpClient>;

}  // namespace velmarine::llm
