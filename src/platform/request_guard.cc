#include "platform/request_guard.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "base/ascii.h"

namespace velmarine::platform {

namespace {

constexpr std::string_view kBridgePaths = "/bridge/";

constexpr GuardRefusal kForeignHost{403, "forbidden: this server answers only to 127.0.0.1, localhost or [::1]"};
constexpr GuardRefusal kForeignOrigin{403, "forbidden: requests from other sites are refused"};
constexpr GuardRefusal kMethodNotAllowed{405, "method not allowed: this server answers GET and POST only"};
constexpr GuardRefusal kLengthRequired{411, "length required: a request body needs a Content-Length"};
constexpr GuardRefusal kBadLength{400, "bad request: the Content-Length is not one decimal number"};
constexpr GuardRefusal kTooLarge{413, "payload too large: a request body may hold at most 8 MiB"};
constexpr GuardRefusal kUnauthorized{401, "unauthorized: open the address Velmarine printed, with its token"};
constexpr GuardRefusal kNotJson{415, "unsupported media type: send calls as application/json"};

bool IsPort(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The declared body length: empty for none, kMaxBodyBytes + 1 for any larger number,
// and an error for anything but one plain decimal number.
std::expected<std::optional<uint64_t>, GuardRefusal> BodyLength(const GuardedRequest& request) {
  if (request.content_length_count == 0) return std::nullopt;
  std::string_view text = request.content_length;
  if (request.content_length_count > 1 || text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::unexpected(kBadLength);
  }
  uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error == std::errc::result_out_of_range) return kMaxBodyBytes + 1;
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected(kBadLength);
  return length;
}

bool Authenticated(const GuardedRequest& request, std::string_view token) {
  return SecretsEqual(request.token_header, token) ||
         SecretsEqual(CookieValue(request.cookie_header, kSessionCookie), token);
}

}  // namespace

std::expected<GuardAdmission, GuardRefusal> CheckRequest(const GuardedRequest& request, std::string_view token) {
  if (!IsLoopbackHost(request.host)) return std::unexpected(kForeignHost);
  if (request.origin.has_value() && !IsOwnOrigin(*request.origin, request.host)) {
    return std::unexpected(kForeignOrigin);
  }
  // Only the page's own scripts reach the bridge. A browser that marks where a request
  // comes from says so for loads that carry no Origin (an image, a link, a new window
  // opened on /bridge/events), which could otherwise connect as a page.
  const bool bridge = request.path.starts_with(kBridgePaths);
  if (bridge && request.fetch_site.has_value() && *request.fetch_site != "same-origin") {
    return std::unexpected(kForeignOrigin);
  }
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") return std::unexpected(kMethodNotAllowed);

  // The body is never read when the request is refused, so its framing is checked
  // first: a refused request must not leave bytes that would read as the next one.
  if (request.has_transfer_encoding) return std::unexpected(kLengthRequired);
  auto length = BodyLength(request);
  if (!length.has_value()) return std::unexpected(length.error());
  if (post && !length->has_value()) return std::unexpected(kLengthRequired);
  if (length->value_or(0) > kMaxBodyBytes) return std::unexpected(kTooLarge);

  GuardAdmission admission;
  if (!Authenticated(request, token)) {
    // A page load may carry the token in its address; the bridge never does, so a
    // link to /bridge/... cannot act on its own.
    bool page_load = request.method == "GET" && !bridge && SecretsEqual(request.query_token, token);
    if (!page_load) return std::unexpected(kUnauthorized);
    admission.set_session_cookie = true;
  }
  if (post && !IsJsonContentType(request.content_type)) return std::unexpected(kNotJson);
  return admission;
}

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

bool IsOwnOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return IsLoopbackHost(host) && origin.size() == kScheme.size() + host.size() && origin.starts_with(kScheme) &&
         origin.substr(kScheme.size()) == host;
}

bool IsJsonContentType(std::string_view content_type) {
  std::string_view type = TrimChars(content_type.substr(0, content_type.find(';')), " \t");
  return EqualsIgnoreAsciiCase(type, "application/json");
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
