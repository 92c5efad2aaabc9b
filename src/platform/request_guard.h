// The checks browser mode makes on every request, from its request line and headers
// alone, before anything else runs and before any body is read:
//
//   403  the Host header is not this machine's loopback (DNS rebinding: another site's
//        name pointed at 127.0.0.1), or an Origin is sent that is not exactly
//        "http://" + Host (a page of another site, or of another port on this machine),
//        or a request to /bridge/ that the browser marks as made by another site
//        (Sec-Fetch-Site): an image or a link of another page sends no Origin
//   405  a method other than GET, HEAD or POST (so a CORS preflight is refused, and
//        never answered with permission)
//   411  a body without a Content-Length (chunked, or a POST without one)
//   413  a Content-Length over kMaxBodyBytes
//   401  no run token in the X-Velmarine-Token header or the session cookie (a page
//        load, GET outside /bridge/, may carry it as ?token=, which sets the cookie)
//   415  a POST whose Content-Type is not application/json: a form or a "simple"
//        cross-origin request cannot send one without a preflight
//
// Loopback ports share cookies and count as one site, so the cookie alone does not tell
// our page from another local server's: the Origin rule and the Content-Type rule do.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmarine::platform {

// The largest request body browser mode reads.
inline constexpr size_t kMaxBodyBytes = 8u << 20;

// Where a request carries the run token: a header (the bridge's own clients) or the
// cookie that loading the page with ?token= sets.
inline constexpr char kTokenHeader[] = "X-Velmarine-Token";
inline constexpr char kSessionCookie[] = "velmarine_session";

// What the guard looks at; views into the request, valid for the call.
struct GuardedRequest {
  std::string_view method;
  std::string_view path;
  std::string_view host;                       // the Host header
  std::optional<std::string_view> origin;      // the Origin header, when sent
  std::optional<std::string_view> fetch_site;  // the Sec-Fetch-Site header, when sent
  std::string_view token_header;               // X-Velmarine-Token
  std::string_view cookie_header;              // Cookie
  std::string_view query_token;                // the ?token= parameter
  std::string_view content_type;               // Content-Type
  // The Content-Length header values, in order; a request may repeat it.
  std::string_view content_length;
  size_t content_length_count = 0;
  bool has_transfer_encoding = false;
};

struct GuardAdmission {
  // The request authenticated with ?token=: answer with the session cookie.
  bool set_session_cookie = false;
};

struct GuardRefusal {
  int status;
  std::string_view text;
};

// Admits request for a server whose run token is token, or says how to refuse it.
std::expected<GuardAdmission, GuardRefusal> CheckRequest(const GuardedRequest& request, std::string_view token);

// True for a Host header of 127.0.0.1, localhost or [::1], with or without a port: a
// browser leaves the port out only for port 80.
bool IsLoopbackHost(std::string_view host);

// True when origin is exactly "http://" + host and host is a loopback host. The browser
// builds both from the address it loaded, so through an SSH tunnel they name the
// tunnel's port and still agree.
bool IsOwnOrigin(std::string_view origin, std::string_view host);

// True for a Content-Type of application/json, in any case, with or without parameters
// ("application/json; charset=utf-8").
bool IsJsonContentType(std::string_view content_type);

// The value of cookie name in a Cookie header, or empty.
std::string CookieValue(std::string_view header, std::string_view name);

// Compares two secrets in time independent of where they differ.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace velmarine::platform
