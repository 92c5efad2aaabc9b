#include "services/llm/http/policy_round_tripper.h"

#include <utility>

#include "services/llm/http/egress_checker.h"

namespace velmarine::llm {

PolicyRoundTripper::PolicyRoundTripper(TransportPtr base) : base_(std::move(base)) {}

Result<HttpResponse> PolicyRoundTripper::RoundTrip(HttpRequest request) {
  if (!request.url.empty()) {
    // The checker is fetched under the slot's lock and called outside it.
    if (EgressChecker checker = CurrentEgressChecker()) {
      ContextPtr ctx = request.context ? request.context : Context::Background();
      RETURN_IF_ERROR(checker(ctx, request.url));
    }
  }
  return base_->RoundTrip(std::move(request));
}

}  // namespace velmarine::llm
