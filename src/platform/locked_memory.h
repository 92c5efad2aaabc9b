// The locked-memory facility: secrets are kept sealed (encrypted with a key that lives in
// locked memory) and opened only into protected buffers, for the moment they are needed.
// WipeAll destroys every open buffer and the key, so nothing of a secret stays in memory.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/locked_buffer.h"
#include "platform/sealed_secret.h"

namespace velmarine::platform {

class LockedMemory {
 public:
  LockedMemory();
  ~LockedMemory();
  LockedMemory(const LockedMemory&) = delete;
  LockedMemory& operator=(const LockedMemory&) = delete;

  // The process's facility: the one the close hook and the interrupt catcher wipe.
  static LockedMemory& Process();

  // Encrypts secret under the key (made on first use).
  Result<SealedSecret> Seal(std::string_view secret);

  // Decrypts sealed into a new protected buffer. Fails for a secret sealed under a key
  // that was wiped since, or one that was altered.
  Result<std::unique_ptr<LockedBuffer>> Open(const SealedSecret& sealed);

  // Destroys every buffer still open and the key. Sealing later makes a new key;
  // secrets sealed before can no longer be opened.
  void WipeAll();

  // How many buffers are open.
  size_t open_buffers();

 private:
  Status EnsureKey();  // requires mu_

  std::mutex mu_;
  unsigned char* key_ = nullptr;                              // guarded by mu_; no access while unused
  std::vector<std::weak_ptr<LockedBuffer::Region>> regions_;  // guarded by mu_
};

}  // namespace velmarine::platform
