#include "services/llm/policy/policy.h"

#include <memory>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/function_slot.h"
#include "services/llm/policy/evaluate.h"
#include "services/llm/policy/local_bundle.h"
#include "services/llm/policy/policy_denial_error.h"

namespace velmarine::llm::policy {
namespace {

// Each falls back to the built-in function while nothing is installed.
FunctionSlot<BundleSource>& BundleSlot() {
  static FunctionSlot<BundleSource> slot{BundleSource(EffectiveBundle)};
  return slot;
}

FunctionSlot<CatalogFilter>& FilterSlot() {
  static FunctionSlot<CatalogFilter> slot{CatalogFilter(PolicyCatalogFilter)};
  return slot;
}

Error Denial(const PolicyBundle& bundle, std::string resource, std::string message) {
  auto detail = std::make_shared<PolicyDenialError>();
  detail->resource = std::move(resource);
  detail->bundle_version = bundle.version;
  detail->key_id = bundle.key_id;
  detail->org = bundle.org;
  detail->message = std::move(message);
  return Error::Typed(std::move(detail));
}

// The current bundle, or the refusal of everything the policy decides.
Result<PolicyBundle> ReadableBundle() {
  Result<PolicyBundle> bundle = BundleSlot().Get()();
  if (!bundle.has_value()) return Fail(Errorf("the LLM policy could not be read: %w", bundle.error()));
  return bundle;
}

bool Denied(const PolicyBundle& bundle, std::string_view action, std::string_view resource) {
  return Evaluate(&bundle, action, resource).effect == Effect::kDeny;
}

}  // namespace

void SetBundleSource(BundleSource source) {
  BundleSlot().Exchange(std::move(source));
}

void SetCatalogFilter(CatalogFilter filter) {
  FilterSlot().Exchange(std::move(filter));
}

Result<PolicyBundle> CurrentBundle() {
  return BundleSlot().Get()();
}

Status CheckRequest(std::string_view provider_id, std::string_view model_id) {
  if (provider_id.empty() || provider_id == "disabled") return Ok();
  ASSIGN_OR_RETURN(const PolicyBundle bundle, ReadableBundle());
  if (Denied(bundle, kActionProviderUse, provider_id)) {
    return Fail(Denial(bundle, std::string(provider_id),
                       Sprintf("provider %q is not permitted by the active LLM policy", provider_id)));
  }
  if (model_id.empty()) return Ok();
  std::string resource = std::string(provider_id) + "/" + std::string(model_id);
  if (Denied(bundle, kActionModelUse, resource)) {
    std::string message = Sprintf("model %q is not permitted by the active LLM policy", resource);
    return Fail(Denial(bundle, std::move(resource), std::move(message)));
  }
  return Ok();
}

Result<std::vector<catalog::Provider>> FilterCatalog(std::vector<catalog::Provider> providers) {
  ASSIGN_OR_RETURN(const PolicyBundle bundle, ReadableBundle());
  const CatalogFilter filter = FilterSlot().Get();
  return filter(bundle, std::move(providers));
}

std::vector<catalog::Provider> PolicyCatalogFilter(const PolicyBundle& bundle,
                                                   std::vector<catalog::Provider> providers) {
  std::vector<catalog::Provider> kept;
  kept.reserve(providers.size());
  for (catalog::Provider& provider : providers) {
    if (Denied(bundle, kActionProviderUse, provider.id)) continue;
    std::vector<catalog::Model> models;
    for (catalog::Model& model : provider.models) {
      const std::string resource = model.id.empty() ? provider.id : provider.id + "/" + model.id;
      if (!Denied(bundle, kActionModelUse, resource)) models.push_back(std::move(model));
    }
    provider.models = std::move(models);
    kept.push_back(std::move(provider));
  }
  return kept;
}

}  // namespace velmarine::llm::policy
