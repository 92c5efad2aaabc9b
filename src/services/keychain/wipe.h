// Wiping of temporary buffers that held a secret (a password, a derived key, a
// decrypted item), so the bytes do not linger in freed memory.
#pragma once

#include <string>

namespace velmarine::keychain {

// Overwrites the text's bytes (in a way the compiler cannot drop) and empties it.
void Wipe(std::string& text);

// Wipes the given text when the scope ends, on every way out.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { Wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

}  // namespace velmarine::keychain
