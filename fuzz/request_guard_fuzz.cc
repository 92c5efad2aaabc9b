// The request guard on any request line and headers: whatever it admits names a
// loopback Host, carries no Origin or exactly "http://" + Host, holds the run's token,
// and, for a POST, a JSON body of declared length within the limit.
//
// The input is the request's fields, one per line: method, path, Host, Origin,
// Sec-Fetch-Site, X-Velmarine-Token, Cookie, ?token=, Content-Type, Content-Length and
// a flags byte (bit 0: Origin sent, bit 1: Sec-Fetch-Site sent, bit 2:
// Transfer-Encoding sent, bits 3-4: how many Content-Length headers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/request_guard.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

std::vector<std::string_view> Fields(std::string_view input, size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    size_t end = input.find('\n');
    if (end == std::string_view::npos) break;
    fields.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  fields.push_back(input);
  fields.resize(count);
  return fields;
}

// A Content-Length's value, or more than any limit when it is not plain digits.
uint64_t DeclaredLength(std::string_view text) {
  uint64_t length = 0;
  if (text.empty()) return UINT64_MAX;
  for (char c : text) {
    if (c < '0' || c > '9') return UINT64_MAX;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (length > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    length = length * 10 + digit;
  }
  return length;
}

bool TokenIn(std::string_view header, std::string_view cookie, std::string_view query) {
  return header == kToken || velmarine::platform::CookieValue(cookie, "velmarine_session") == kToken || query == kToken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace platform = velmarine::platform;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto f = Fields(input, 11);
  const uint8_t flags = f[10].empty() ? 0 : static_cast<uint8_t>(f[10][0]);
  platform::GuardedRequest request{
      .method = f[0],
      .path = f[1],
      .host = f[2],
      .token_header = f[5],
      .cookie_header = f[6],
      .query_token = f[7],
      .content_type = f[8],
      .content_length = f[9],
      .content_length_count = static_cast<size_t>((flags >> 3) & 3),
      .has_transfer_encoding = (flags & 4) != 0,
  };
  if (flags & 1) request.origin = f[3];
  if (flags & 2) request.fetch_site = f[4];

  auto verdict = platform::CheckRequest(request, kToken);
  if (verdict.has_value()) {
    if (!platform::IsLoopbackHost(request.host)) std::abort();
    if (request.origin && *request.origin != "http://" + std::string(request.host)) std::abort();
    if (!TokenIn(request.token_header, request.cookie_header, request.query_token)) std::abort();
    if (verdict->set_session_cookie &&
        (request.query_token != kToken || request.method != "GET" || request.path.starts_with("/bridge/"))) {
      std::abort();
    }
    if (request.has_transfer_encoding || request.content_length_count > 1) std::abort();
    if (request.content_length_count == 1 && DeclaredLength(request.content_length) > platform::kMaxBodyBytes) {
      std::abort();
    }
    if (request.method == "POST" &&
        (!platform::IsJsonContentType(request.content_type) || request.content_length_count != 1)) {
      std::abort();
    }
  } else {
    const int status = verdict.error().status;
    if (status != 400 && status != 401 && status != 403 && status != 405 && status != 411 && status != 413 &&
        status != 415) {
      std::abort();
    }
  }

  // The pieces on their own.
  if (platform::IsOwnOrigin(f[3], f[2]) && (f[3] != "http://" + std::string(f[2]) || !platform::IsLoopbackHost(f[2]))) {
    std::abort();
  }
  std::string value = platform::CookieValue(f[6], f[5]);
  if (!value.empty() && f[6].find(value) == std::string_view::npos) std::abort();
  (void)platform::IsJsonContentType(f[8]);
  return 0;
}
