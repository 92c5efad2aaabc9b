#include "tests/support/winrm_encrypted_body.h"

#include <charconv>
#include <cstdint>

namespace velmarine::testing {

namespace {

constexpr std::string_view kBoundary = "--Encrypted Boundary";
constexpr std::string_view kOriginalContent = "\tOriginalContent: type=application/soap+xml;charset=UTF-8;Length=";
constexpr std::string_view kOctetStream = "\tContent-Type: application/octet-stream\r\n";

// Consumes prefix from *text; false when text does not start with it.
bool Eat(std::string_view* text, std::string_view prefix) {
  if (!text->starts_with(prefix)) return false;
  text->remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string EncryptedContentType(std::string_view protocol) {
  return "multipart/encrypted;protocol=\"" + std::string(protocol) + "\";boundary=\"Encrypted Boundary\"";
}

std::optional<std::string> EncryptedProtocol(std::string_view content_type) {
  if (!content_type.starts_with("multipart/encrypted;")) return std::nullopt;
  constexpr std::string_view key = "protocol=\"";
  const size_t start = content_type.find(key);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t end = content_type.find('"', start + key.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(content_type.substr(start + key.size(), end - start - key.size()));
}

std::string EncodeEncryptedBody(std::string_view protocol, const std::vector<EncryptedPart>& parts) {
  std::string body;
  for (const EncryptedPart& part : parts) {
    body.append(kBoundary).append("\r\n");
    body.append("\tContent-Type: ").append(protocol).append("\r\n");
    body.append(kOriginalContent).append(std::to_string(part.plaintext_length)).append("\r\n");
    body.append(kBoundary).append("\r\n");
    body.append(kOctetStream);
    const auto length = static_cast<uint32_t>(part.header.size());
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<char>((length >> shift) & 0xff));
    body.append(part.header).append(part.sealed);
  }
  body.append(kBoundary).append("--\r\n");
  return body;
}

std::optional<std::vector<EncryptedPart>> DecodeEncryptedBody(std::string_view protocol, std::string_view body,
                                                              std::string* why) {
  std::vector<EncryptedPart> parts;
  const std::string content_type = "\tContent-Type: " + std::string(protocol) + "\r\n";
  const std::string boundary_line = std::string(kBoundary) + "\r\n";
  const std::string closing = std::string(kBoundary) + "--\r\n";
  std::string_view rest = body;
  while (!Eat(&rest, closing)) {
    if (!Eat(&rest, boundary_line) || !Eat(&rest, content_type) || !Eat(&rest, kOriginalContent)) {
      *why = "part " + std::to_string(parts.size()) + " does not start with the boundary, " + std::string(protocol) +
             " and OriginalContent";
      return std::nullopt;
    }
    EncryptedPart part;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), part.plaintext_length);
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    if (ec != std::errc() || !Eat(&rest, "\r\n") || !Eat(&rest, boundary_line) || !Eat(&rest, kOctetStream)) {
      *why = "part " + std::to_string(parts.size()) + " has no Length or no application/octet-stream part";
      return std::nullopt;
    }
    if (rest.size() < 4) {
      *why = "part " + std::to_string(parts.size()) + " ends before its header length";
      return std::nullopt;
    }
    uint32_t header_length = 0;
    for (int i = 3; i >= 0; --i) header_length = (header_length << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(4);
    if (rest.size() < header_length) {
      *why = "part " + std::to_string(parts.size()) + " is shorter than its header length";
      return std::nullopt;
    }
    part.header = std::string(rest.substr(0, header_length));
    rest.remove_prefix(header_length);
    // The sealed bytes run to the next boundary: binary, but a boundary inside them is
    // as unlikely as in any MIME body, and pywinrm and Windows delimit them the same way.
    const size_t next = rest.find(kBoundary);
    if (next == std::string_view::npos) {
      *why = "part " + std::to_string(parts.size()) + " has no closing boundary";
      return std::nullopt;
    }
    part.sealed = std::string(rest.substr(0, next));
    rest.remove_prefix(next);
    parts.push_back(std::move(part));
  }
  if (!rest.empty() || parts.empty()) {
    *why = parts.empty() ? "no encrypted part" : "bytes after the closing boundary";
    return std::nullopt;
  }
  return parts;
}

}  // namespace velmarine::testing
