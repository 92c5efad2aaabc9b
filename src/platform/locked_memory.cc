#include "platform/locked_memory.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace velmarine::platform {

namespace {

constexpr size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacSize = crypto_secretbox_MACBYTES;

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

LockedMemory::LockedMemory() = default;

LockedMemory::~LockedMemory() {
  WipeAll();
}

LockedMemory& LockedMemory::Process() {
  // Never destroyed: the interrupt catcher may use it while the process exits.
  static auto* const process = new LockedMemory();
  return *process;
}

Status LockedMemory::EnsureKey() {
  if (!SodiumReady()) return Fail("locked memory is not available: libsodium failed to initialise");
  if (key_ != nullptr) return Ok();
  key_ = static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES));
  if (key_ == nullptr) return Fail("locked memory is not available: cannot allocate the key");
  crypto_secretbox_keygen(key_);
  sodium_mprotect_noaccess(key_);
  return Ok();
}

Result<SealedSecret> LockedMemory::Seal(std::string_view secret) {
  std::lock_guard lock(mu_);
  RETURN_IF_ERROR(EnsureKey());
  SealedSecret sealed;
  sealed.box.resize(kNonceSize + kMacSize + secret.size());
  auto* out = reinterpret_cast<unsigned char*>(sealed.box.data());
  randombytes_buf(out, kNonceSize);
  sodium_mprotect_readonly(key_);
  crypto_secretbox_easy(out + kNonceSize, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), out,
                        key_);
  sodium_mprotect_noaccess(key_);
  return sealed;
}

Result<std::unique_ptr<LockedBuffer>> LockedMemory::Open(const SealedSecret& sealed) {
  if (sealed.box.size() < kNonceSize + kMacSize) return Fail("the sealed secret is damaged");
  std::lock_guard lock(mu_);
  if (key_ == nullptr) return Fail("the sealed secret cannot be opened: its key was wiped");
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.box.data());
  size_t size = sealed.box.size() - kNonceSize - kMacSize;
  // One spare byte, so an empty secret still gets a real allocation.
  void* data = sodium_malloc(size + 1);
  if (data == nullptr) return Fail("locked memory is exhausted");
  sodium_mprotect_readonly(key_);
  int rc = crypto_secretbox_open_easy(static_cast<unsigned char*>(data), in + kNonceSize, size + kMacSize, in, key_);
  sodium_mprotect_noaccess(key_);
  if (rc != 0) {
    sodium_free(data);
    return Fail("the sealed secret cannot be opened: it was sealed under another key or altered");
  }
  auto region = std::make_shared<LockedBuffer::Region>();
  region->data = data;
  region->size = size;
  std::erase_if(regions_, [](const auto& weak) { return weak.expired(); });
  regions_.push_back(region);
  return std::unique_ptr<LockedBuffer>(new LockedBuffer(std::move(region)));
}

void LockedMemory::WipeAll() {
  std::vector<std::weak_ptr<LockedBuffer::Region>> regions;
  {
    std::lock_guard lock(mu_);
    regions.swap(regions_);
    if (key_ != nullptr) sodium_free(key_);
    key_ = nullptr;
  }
  for (const auto& weak : regions) {
    if (auto region = weak.lock()) region->Free();
  }
}

size_t LockedMemory::open_buffers() {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(regions_.begin(), regions_.end(), [](const auto& weak) {
    auto region = weak.lock();
    if (!region) return false;
    std::lock_guard region_lock(region->mu);
    return region->data != nullptr;
  }));
}

}  // namespace velmarine::platform
