// A policy bundle is read from a file an administrator (or anyone who can write it)
// supplies: any text must be read or refused, and a bundle that was read must survive
// being written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/llm/policy/policy_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::llm::policy;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = BundleFromJSON(text);
  (void)BundleFromYAML(text);
  if (!bundle.has_value()) return 0;
  const std::string once = BundleToJSON(*bundle);
  auto again = BundleFromJSON(once);
  if (!again.has_value()) std::abort();
  if (BundleToJSON(*again) != once) std::abort();
  return 0;
}
