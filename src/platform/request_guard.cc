#include "platform/request_guard.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "base/ascii.h"

namespace velmarine::platform {

namespace {

bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string name = AsciiLower(host);
  std::string_view rest = name;
  for (std::string_view loopback : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(loopback)) continue;
    std::string_view after = rest.substr(loopback.size());
    if (after.empty()) return true;
    if (after.front() == ':' && IsPort(after.substr(1))) return true;
  }
  return false;
}

bool IsLoopbackOrigin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  std::string lower = AsciiLower(origin);
  if (!std::string_view(lower).starts_with(kScheme)) return false;
  return IsLoopbackHost(std::string_view(lower).substr(kScheme.size()));
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
  }
  return {};
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmarine::platform
