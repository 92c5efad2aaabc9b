// Applying the LLM policy: refusing chat requests for denied providers and models, and
// hiding them from the catalogue shown in the settings.
//
// Two process-wide slots, each under its own reader-writer lock and read under the reader
// side: the bundle source (EffectiveBundle) and the catalogue filter (PolicyCatalogFilter).
// The running system never replaces them; the setters exist for embedding and tests.
// The locks are held only to fetch a slot's function, never while it runs. Every function
// here may be called from any thread.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/llm/catalog/provider.h"
#include "services/llm/policy/policy_bundle.h"

namespace velmarine::llm::policy {

// The bundle in force, or why it cannot be known.
using BundleSource = std::function<Result<PolicyBundle>()>;
using CatalogFilter =
    std::function<std::vector<catalog::Provider>(const PolicyBundle&, std::vector<catalog::Provider>)>;

// Install a slot's function; an empty function restores the built-in one.
void SetBundleSource(BundleSource source);
void SetCatalogFilter(CatalogFilter filter);

// The bundle from the installed source.
Result<PolicyBundle> CurrentBundle();

// Ok when the provider (and, when given, the model) may be used; otherwise an error whose
// PolicyDenialError names the refused resource. An empty or "disabled" provider is allowed:
// nothing would be used. When the bundle cannot be read the request is refused too, with
// "the LLM policy could not be read: %v" and the source's error: what the policy would
// deny is not known.
Status CheckRequest(std::string_view provider_id, std::string_view model_id);

// The installed catalogue filter applied to the list with the current bundle; fails as
// CheckRequest does when the bundle cannot be read.
Result<std::vector<catalog::Provider>> FilterCatalog(std::vector<catalog::Provider> providers);

// Drops denied providers and, from the others, denied models (order kept). A provider
// whose models are all denied stays, with an empty model list.
std::vector<catalog::Provider> PolicyCatalogFilter(const PolicyBundle& bundle,
                                                   std::vector<catalog::Provider> providers);

}  // namespace velmarine::llm::policy
