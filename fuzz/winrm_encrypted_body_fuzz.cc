// The multipart/encrypted body parser on any body a server might send: it returns parts
// that lie inside the body or an "encrypted body: " error, never crashes; a body it built
// itself parses back to the same part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/terminal/winrm/encrypted_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace winrm = velmarine::services::winrm;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parts = winrm::ParseEncryptedBody(winrm::kSpnegoEncrypted, body);
  if (parts.has_value()) {
    size_t total = 0;
    for (const auto& part : *parts) total += part.header.size() + part.sealed.size();
    if (parts->empty() || total > size) std::abort();
  } else if (parts.error().message().rfind("encrypted body: ", 0) != 0) {
    std::abort();
  }
  // Any bytes as the sealed payload survive a round trip (the seal's header is capped as
  // a real one is, and the sealed bytes never hold the boundary).
  const size_t split = size < 64 ? size / 2 : 32;
  const winrm::SealedPart part{
      .header = std::string(body.substr(0, split)), .sealed = std::string(body.substr(split)), .plain_length = size};
  if (part.sealed.find("--Encrypted Boundary") == std::string::npos) {
    auto back = winrm::ParseEncryptedBody(winrm::kSpnegoEncrypted,
                                          winrm::BuildEncryptedBody(winrm::kSpnegoEncrypted, std::span(&part, 1)));
    if (!back.has_value() || back->size() != 1 || back->front().header != part.header ||
        back->front().sealed != part.sealed || back->front().plain_length != size) {
      std::abort();
    }
  }
  return 0;
}
