// The egress gate: a transport that asks the installed egress checker about each
// request's URL and either refuses the request (the checker's error, nothing sent) or
// passes it unchanged to the base transport.
//
// Thread safety: as the base transport.
#pragma once

#include "services/llm/http/transport.h"

namespace velmarine::llm {

class PolicyRoundTripper : public Transport {
 public:
  explicit PolicyRoundTripper(TransportPtr base);
  Result<HttpResponse> RoundTrip(HttpRequest request) override;

 private:
  TransportPtr base_;
};

}  // namespace velmarine::llm
