#include "services/llm/http/http_client.h"

#include <utility>

#include "services/llm/http/curl_transport.h"
#include "services/llm/http/policy_round_tripper.h"

namespace velmarine::llm {

HttpClient::HttpClient(TransportPtr transport) : transport_(std::move(transport)) {}

std::shared_ptr<HttpClient> HttpClient::NewGated() {
  return std::make_shared<HttpClient>(std::make_shared<PolicyRoundTripper>(std::make_shared<CurlTransport>()));
}

Result<HttpResponse> HttpClient::Do(HttpRequest request) const {
  return transport_->RoundTrip(std::move(request));
}

}  // namespace velmarine::llm
