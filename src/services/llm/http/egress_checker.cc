#include "services/llm/http/egress_checker.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace velmarine::llm {
namespace {

struct Slot {
  std::shared_mutex mutex;
  EgressChecker checker;
};

Slot& TheSlot() {
  static Slot slot;
  return slot;
}

}  // namespace

void SetEgressChecker(EgressChecker checker) {
  Slot& slot = TheSlot();
  std::unique_lock lock(slot.mutex);
  slot.checker = std::move(checker);
}

EgressChecker CurrentEgressChecker() {
  Slot& slot = TheSlot();
  std::shared_lock lock(slot.mutex);
  return slot.checker;
}

}  // namespace velmarine::llm
