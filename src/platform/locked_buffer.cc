#include "platform/locked_buffer.h"

#include <sodium.h>

namespace velmarine::platform {

void LockedBuffer::Region::Free() {
  std::lock_guard lock(mu);
  if (data != nullptr) sodium_free(data);  // zeroes before unmapping
  data = nullptr;
  size = 0;
}

LockedBuffer::~LockedBuffer() {
  Destroy();
}

std::string_view LockedBuffer::view() const {
  std::lock_guard lock(region_->mu);
  if (region_->data == nullptr) return {};
  return {static_cast<const char*>(region_->data), region_->size};
}

bool LockedBuffer::destroyed() const {
  std::lock_guard lock(region_->mu);
  return region_->data == nullptr;
}

void LockedBuffer::Destroy() {
  region_->Free();
}

}  // namespace velmarine::platform
