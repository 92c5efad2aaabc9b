#include "services/llm/http/url_scheme.h"

#include <cctype>

#include "base/ascii.h"
#include "base/format.h"

namespace velmarine::llm {
namespace {

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Checks the percent escapes of s; in a host, also the characters allowed there.
Status CheckEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        std::string_view bad = s.substr(i, 3);
        return Fail(Sprintf("invalid URL escape %q", bad));
      }
      i += 2;
      continue;
    }
    if (host && static_cast<unsigned char>(c) < 0x80) {
      bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                std::string_view("-._~!$&'()*+,;=:[]<>\"").find(c) != std::string_view::npos;
      if (!ok) return Fail(Sprintf("invalid character %q in host name", std::string_view(&c, 1)));
    }
  }
  return Ok();
}

Status CheckPort(std::string_view port) {
  if (port.empty()) return Ok();
  if (port[0] != ':') return Fail(Sprintf("invalid port %q after host", port));
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return Fail(Sprintf("invalid port %q after host", port));
  }
  return Ok();
}

Status CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    RETURN_IF_ERROR(CheckPort(host.substr(close + 1)));
    return CheckEscapes(host.substr(0, close + 1), true);
  }
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    RETURN_IF_ERROR(CheckPort(host.substr(colon)));
  }
  return CheckEscapes(host, true);
}

Status CheckAuthority(std::string_view authority) {
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      bool ok = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos ||
                static_cast<unsigned char>(c) >= 0x80;
      if (!ok) return Fail("net/url: invalid userinfo");
    }
    return CheckHost(authority.substr(at + 1));
  }
  return CheckHost(authority);
}

Result<std::string> Parse(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Fail("net/url: invalid control character in URL");
  }
  std::string scheme;
  std::string_view rest = url;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      scheme = AsciiLower(url.substr(0, i));
      rest = url.substr(i + 1);
    }
    break;
  }
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    RETURN_IF_ERROR(CheckEscapes(rest.substr(hash + 1), false));
    rest = rest.substr(0, hash);
  }
  if (size_t query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
  if (rest.empty() || rest[0] != '/') {
    if (!scheme.empty()) return scheme;  // opaque form, as "mailto:x"
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return Fail("first path segment in URL cannot contain colon");
  }
  if (rest.starts_with("//") && (!scheme.empty() || !rest.starts_with("///"))) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    RETURN_IF_ERROR(CheckAuthority(rest.substr(0, slash)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  RETURN_IF_ERROR(CheckEscapes(rest, false));
  return scheme;
}

}  // namespace

Result<std::string> ParseURLScheme(std::string_view url) {
  auto scheme = Parse(url);
  if (!scheme.has_value()) return Fail(Errorf("parse %q: %s", url, scheme.error().message()));
  return scheme;
}

}  // namespace velmarine::llm
