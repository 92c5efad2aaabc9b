#include "services/llm/http/egress_checker.h"

#include <utility>

#include "base/function_slot.h"

namespace velmarine::llm {
namespace {

FunctionSlot<EgressChecker>& CheckerSlot() {
  static FunctionSlot<EgressChecker> slot;
  return slot;
}

}  // namespace

void SetEgressChecker(EgressChecker checker) {
  CheckerSlot().Exchange(std::move(checker));
}

EgressChecker CurrentEgressChecker() {
  return CheckerSlot().Get();
}

}  // namespace velmarine::llm
