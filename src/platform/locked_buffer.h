// An opened secret in guarded, locked memory: pages that are never swapped or dumped,
// with inaccessible guard pages around them, zeroed when destroyed.
//
// Thread safety: the text is valid until Destroy, the destructor or the facility's
// WipeAll, whichever comes first; WipeAll runs only when the process ends (close hook,
// interrupt). Destroy and WipeAll may race safely.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmarine::platform {

class LockedMemory;

class LockedBuffer {
 public:
  ~LockedBuffer();
  LockedBuffer(const LockedBuffer&) = delete;
  LockedBuffer& operator=(const LockedBuffer&) = delete;

  // The secret; empty once destroyed.
  std::string_view view() const;
  bool destroyed() const;

  // Zeroes and frees the memory. Idempotent.
  void Destroy();

 private:
  friend class LockedMemory;
  // Shared with the facility's list of open buffers, so WipeAll can free it.
  struct Region {
    mutable std::mutex mu;
    void* data = nullptr;  // guarded by mu; null once freed
    size_t size = 0;
    void Free();
  };

  explicit LockedBuffer(std::shared_ptr<Region> region) : region_(std::move(region)) {}

  std::shared_ptr<Region> region_;
};

}  // namespace velmarine::platform
