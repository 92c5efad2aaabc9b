#include "services/terminal/winrm/encrypted_envelope.h"

#include <charconv>

#include "base/ascii.h"
#include "base/format.h"

namespace velmarine::services::winrm {

namespace {

constexpr std::string_view kDelimiter = "--Encrypted Boundary";
constexpr std::string_view kOctetStream = "application/octet-stream";

// The value after "Name:" on a header line, without the surrounding blanks; empty when
// the line is not that header.
std::string_view HeaderValue(std::string_view line, std::string_view name) {
  line = TrimAsciiWhitespace(line);
  if (line.size() <= name.size() || !EqualsIgnoreAsciiCase(line.substr(0, name.size()), name) ||
      line[name.size()] != ':') {
    return {};
  }
  return TrimAsciiWhitespace(line.substr(name.size() + 1));
}

// The Length parameter of an OriginalContent value ("type=...;charset=UTF-8;Length=42").
Result<size_t> OriginalLength(std::string_view original) {
  for (size_t start = 0; start <= original.size();) {
    size_t end = original.find(';', start);
    if (end == std::string_view::npos) end = original.size();
    const std::string_view param = TrimAsciiWhitespace(original.substr(start, end - start));
    if (param.size() > 7 && EqualsIgnoreAsciiCase(param.substr(0, 7), "Length=")) {
      size_t length = 0;
      const std::string_view digits = param.substr(7);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
      if (ec != std::errc{} || ptr != digits.data() + digits.size()) break;
      return length;
    }
    start = end + 1;
  }
  return Fail(Sprintf("encrypted body: no Length in OriginalContent %q", original));
}

// Reads the "\r\n"-ended lines at pos up to the next delimiter line; pos ends at it.
std::vector<std::string_view> ReadHeaderLines(std::string_view body, size_t& pos) {
  std::vector<std::string_view> lines;
  while (pos < body.size() && !body.substr(pos).starts_with(kDelimiter)) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = body.size();
    lines.push_back(body.substr(pos, eol - pos));
    pos = std::min(body.size(), eol + 2);
  }
  return lines;
}

bool SkipDelimiterLine(std::string_view body, size_t& pos) {
  if (!body.substr(pos).starts_with(kDelimiter)) return false;
  pos += kDelimiter.size();
  if (!body.substr(pos).starts_with("\r\n")) return false;
  pos += 2;
  return true;
}

}  // namespace

std::string EncryptedContentType(std::string_view protocol) {
  return Sprintf("multipart/encrypted;protocol=\"%s\";boundary=\"%s\"", protocol, kEncryptedBoundary);
}

std::string BuildEncryptedBody(std::string_view protocol, std::span<const SealedPart> parts) {
  std::string body;
  for (const SealedPart& part : parts) {
    body.append(kDelimiter).append("\r\n");
    body.append("\tContent-Type: ").append(protocol).append("\r\n");
    body.append("\tOriginalContent: type=application/soap+xml;charset=UTF-8;Length=")
        .append(std::to_string(part.plain_length))
        .append("\r\n");
    body.append(kDelimiter).append("\r\n");
    body.append("\tContent-Type: ").append(kOctetStream).append("\r\n");
    const auto n = static_cast<uint32_t>(part.header.size());
    for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<char>((n >> shift) & 0xff));
    body.append(part.header).append(part.sealed);
  }
  body.append(kDelimiter).append("--\r\n");
  return body;
}

std::optional<std::string> EncryptedProtocol(std::string_view content_type) {
  const std::string lower = AsciiLower(content_type);
  if (!lower.starts_with("multipart/encrypted") && !lower.starts_with("multipart/x-multi-encrypted")) {
    return std::nullopt;
  }
  constexpr std::string_view kParam = "protocol=\"";
  const size_t at = lower.find(kParam);
  if (at == std::string::npos) return std::nullopt;
  const size_t start = at + kParam.size();
  const size_t end = content_type.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(content_type.substr(start, end - start));
}

Result<std::vector<SealedPart>> ParseEncryptedBody(std::string_view protocol, std::string_view body) {
  std::vector<SealedPart> parts;
  size_t pos = 0;
  for (;;) {
    if (body.substr(pos).starts_with(kDelimiter) && body.substr(pos + kDelimiter.size()).starts_with("--")) break;
    if (!SkipDelimiterLine(body, pos)) return Fail("encrypted body: a part does not start with the boundary");
    // The first part of a pair: the protocol and the original content.
    bool protocol_seen = false;
    std::string_view original;
    for (std::string_view line : ReadHeaderLines(body, pos)) {
      if (std::string_view v = HeaderValue(line, "Content-Type"); !v.empty()) {
        protocol_seen = EqualsIgnoreAsciiCase(v, protocol);
      } else if (std::string_view o = HeaderValue(line, "OriginalContent"); !o.empty()) {
        original = o;
      }
    }
    if (!protocol_seen) return Fail(Sprintf("encrypted body: the part is not %s", protocol));
    ASSIGN_OR_RETURN(size_t plain_length, OriginalLength(original));
    // The second part: its content type line, then the header length, header and seal.
    if (!SkipDelimiterLine(body, pos)) return Fail("encrypted body: the sealed part is missing");
    const size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos || HeaderValue(body.substr(pos, eol - pos), "Content-Type") != kOctetStream) {
      return Fail("encrypted body: the sealed part is not application/octet-stream");
    }
    pos = eol + 2;
    if (body.size() - pos < 4) return Fail("encrypted body: the sealed part is cut short");
    uint32_t header_length = 0;
    for (int i = 3; i >= 0; --i) header_length = (header_length << 8) | static_cast<unsigned char>(body[pos + i]);
    pos += 4;
    if (header_length > body.size() - pos) return Fail("encrypted body: the seal's header runs past the part");
    SealedPart part{.header = std::string(body.substr(pos, header_length)), .sealed = {}, .plain_length = plain_length};
    pos += header_length;
    // The sealed bytes run to the next boundary (a seal may be longer than the plaintext
    // by its padding, so its length cannot be taken from Length).
    const size_t next = body.find(kDelimiter, pos);
    if (next == std::string_view::npos) return Fail("encrypted body: no closing boundary");
    part.sealed = std::string(body.substr(pos, next - pos));
    parts.push_back(std::move(part));
    pos = next;
  }
  if (parts.empty()) return Fail("encrypted body: no sealed part");
  return parts;
}

}  // namespace velmarine::services::winrm
