/*
 * Tests the guard's predicates one at a time on inputs each must accept and refuse, then
 * CheckRequest as a whole. PageCall builds a request that the guard admits. Each case in the rule
 * table copies it and changes only the fields under test, then checks the exact status and text
 * the guard refuses with, or that it admits the request without asking for a session cookie. The
 * last test covers the one path where the token rides in the query string: a page load, which is
 * admitted and asks for the session cookie to be set.
 */
#include "platform/request_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::platform {
namespace {

// Any of the three loopback names is accepted, with or without a port of up to five digits;
// matching is case-insensitive for localhost.
TEST(RequestGuard, LoopbackHostsWithAnyPort) {
  for (const char* host : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:1", "[::1]", "[::1]:65535"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  // Refused: suffix and prefix tricks, other 127.x addresses, an empty or non-numeric port, a
  // six-digit port, userinfo before another host, and a leading space.
  for (const char* host :
       {"", "evil.example", "127.0.0.1.evil.example", "localhost.evil", "127.0.0.2", "127.0.0.1:", "127.0.0.1:80x",
        "[::1]evil", "localhost:123456", "evil.example:8080", "127.0.0.1:8080@evil.example", " 127.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(RequestGuard, OwnOriginIsHttpAndExactlyTheHost) {
  struct Case {
    const char* origin;
    const char* host;
    bool own;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:5173", "127.0.0.1:5173", true},
           Case{"http://localhost", "localhost", true},
           Case{"http://[::1]:9", "[::1]:9", true},
           // Through an SSH tunnel the browser names the tunnel's port in both.
           Case{"http://localhost:9999", "localhost:9999", true},
           // Another local server's page: same host, other port, or the other loopback name.
           Case{"http://127.0.0.1:5173", "127.0.0.1:8080", false},
           Case{"http://127.0.0.1", "127.0.0.1:8080", false},
           Case{"http://localhost:8080", "127.0.0.1:8080", false},
           Case{"http://127.0.0.1:8080", "localhost:8080", false},
           Case{"null", "127.0.0.1:8080", false},
           Case{"https://127.0.0.1:8080", "127.0.0.1:8080", false},
           Case{"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
           Case{"http://127.0.0.1:80801", "127.0.0.1:8080", false},
           Case{"HTTP://127.0.0.1:8080", "127.0.0.1:8080", false},
           Case{"http://evil.example", "evil.example", false},  // a foreign Host never counts
           Case{"file://", "127.0.0.1:8080", false},
           Case{"", "127.0.0.1:8080", false},
       }) {
    EXPECT_EQ(IsOwnOrigin(c.origin, c.host), c.own) << c.origin << " for Host " << c.host;
  }
}

// Matching ignores case, surrounding whitespace and any parameters after a semicolon. A longer
// subtype, a suffix type, a space inside the type and a comma-separated list all fail.
TEST(RequestGuard, JsonContentTypeWithOrWithoutParameters) {
  for (const char* type : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                           "application/json;charset=UTF-8", " application/json ; q=1"}) {
    EXPECT_TRUE(IsJsonContentType(type)) << type;
  }
  // What a form or a "simple" cross-origin request can send, and near misses.
  for (const char* type : {"", "text/plain", "text/plain; charset=utf-8", "application/x-www-form-urlencoded",
                           "multipart/form-data; boundary=x", "application/jsonp", "application/json-patch+json",
                           "text/json", "application/ json", "application/json, text/plain"}) {
    EXPECT_FALSE(IsJsonContentType(type)) << type;
  }
}

// The name must match a whole cookie name, so a longer name ending in it does not count. A missing
// cookie yields an empty string.
TEST(RequestGuard, CookieValueFindsTheNamedCookie) {
  EXPECT_EQ(CookieValue("a=1; velmarine_session=abc; b=2", "velmarine_session"), "abc");
  EXPECT_EQ(CookieValue("xvelmarine_session=abc", "velmarine_session"), "");
  EXPECT_EQ(CookieValue("", "velmarine_session"), "");
}

// Equality needs both the same length and the same bytes. Two empty secrets are never equal, so an
// unset secret can never be matched.
TEST(RequestGuard, SecretsEqualNeedsTheWholeNonEmptySecret) {
  EXPECT_TRUE(SecretsEqual("abcd", "abcd"));
  EXPECT_FALSE(SecretsEqual("abcd", "abce"));
  EXPECT_FALSE(SecretsEqual("abc", "abcd"));
  EXPECT_FALSE(SecretsEqual("", ""));
}

// The same value as PageCall's session cookie, so PageCall authenticates through the cookie.
constexpr std::string_view kToken = "0123456789abcdef";

// A call as the page sends it: Host and Origin of the address it loaded, the session
// cookie, a JSON body with its length.
GuardedRequest PageCall() {
  // With these fields set, the first case of the rule table expects CheckRequest to return status
  // 0.
  return {
      .method = "POST",
      .path = "/bridge/call",
      .host = "127.0.0.1:8080",
      .origin = "http://127.0.0.1:8080",
      .fetch_site = "same-origin",
      .cookie_header = "velmarine_session=0123456789abcdef",
      .content_type = "application/json",
      .content_length = "42",
      .content_length_count = 1,
  };
}

TEST(RequestGuard, EveryRuleRefusesWithItsStatusAndText) {
  struct Case {
    const char* what;
    GuardedRequest request;
    int status;  // 0: admitted
    const char* text;
  };
  // Copies the admitted page call and applies one change, so a refusal can come only from the
  // changed fields.
  auto with = [](auto change) {
    GuardedRequest request = PageCall();
    change(request);
    return request;
  };
  const std::vector<Case> cases = {
      {"the page's call", PageCall(), 0, ""},
      {"a header token and no Origin (the bridge's own clients)", with([](GuardedRequest& r) {
         r.origin.reset();
         r.fetch_site.reset();
         r.cookie_header = "";
         r.token_header = kToken;
       }),
       0, ""},
      {"rebinding", with([](GuardedRequest& r) { r.host = "evil.example:8080"; }), 403,
       "forbidden: this server answers only to 127.0.0.1, localhost or [::1]"},
      {"another local port's page", with([](GuardedRequest& r) { r.origin = "http://127.0.0.1:5173"; }), 403,
       "forbidden: requests from other sites are refused"},
      {"an opaque origin", with([](GuardedRequest& r) { r.origin = "null"; }), 403,
       "forbidden: requests from other sites are refused"},
      {"an image of another page on the event stream", with([](GuardedRequest& r) {
         // A GET has no body, so the type and length are cleared. The request is refused for its
         // "same-site" Fetch-Site alone, since Origin is absent.
         r.method = "GET";
         r.path = "/bridge/events";
         r.origin.reset();
         r.fetch_site = "same-site";
         r.content_type = "";
         r.content_length_count = 0;
       }),
       403, "forbidden: requests from other sites are refused"},
      {"a preflight", with([](GuardedRequest& r) { r.method = "OPTIONS"; }), 405,
       "method not allowed: this server answers GET and POST only"},
      {"PUT", with([](GuardedRequest& r) { r.method = "PUT"; }), 405,
       "method not allowed: this server answers GET and POST only"},
      {"a chunked body", with([](GuardedRequest& r) { r.has_transfer_encoding = true; }), 411,
       "length required: a request body needs a Content-Length"},
      {"a POST without a length", with([](GuardedRequest& r) { r.content_length_count = 0; }), 411,
       "length required: a request body needs a Content-Length"},
      {"two lengths", with([](GuardedRequest& r) { r.content_length_count = 2; }), 400,
       "bad request: the Content-Length is not one decimal number"},
      {"a signed length", with([](GuardedRequest& r) { r.content_length = "+42"; }), 400,
       "bad request: the Content-Length is not one decimal number"},
      {"8 MiB and one byte", with([](GuardedRequest& r) { r.content_length = "8388609"; }), 413,
       "payload too large: a request body may hold at most 8 MiB"},
      {"a length past 64 bits", with([](GuardedRequest& r) { r.content_length = "99999999999999999999999"; }), 413,
       "payload too large: a request body may hold at most 8 MiB"},
      {"exactly 8 MiB", with([](GuardedRequest& r) { r.content_length = "8388608"; }), 0, ""},
      {"no token", with([](GuardedRequest& r) { r.cookie_header = "theme=dark"; }), 401,
       "unauthorized: open the address Velmarine printed, with its token"},
      {"a token in the address of a call", with([](GuardedRequest& r) {
         // A valid token in the query string does not authenticate a call to the bridge. The
         // request gets 401 as if it carried no token.
         r.cookie_header = "";
         r.query_token = kToken;
       }),
       401, "unauthorized: open the address Velmarine printed, with its token"},
      {"a form's type", with([](GuardedRequest& r) { r.content_type = "application/x-www-form-urlencoded"; }), 415,
       "unsupported media type: send calls as application/json"},
      {"text/plain", with([](GuardedRequest& r) { r.content_type = "text/plain;charset=UTF-8"; }), 415,
       "unsupported media type: send calls as application/json"},
      {"no type", with([](GuardedRequest& r) { r.content_type = ""; }), 415,
       "unsupported media type: send calls as application/json"},
  };
  // Admitted cases must not set the session cookie; only the page load in the next test does.
  for (const Case& c : cases) {
    auto verdict = CheckRequest(c.request, kToken);
    if (c.status == 0) {
      EXPECT_TRUE(verdict.has_value()) << c.what << ": " << verdict.error().status;
      if (verdict.has_value()) {
        EXPECT_FALSE(verdict->set_session_cookie) << c.what;
      }
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.what;
      EXPECT_EQ(verdict.error().status, c.status) << c.what;
      EXPECT_EQ(verdict.error().text, c.text) << c.what;
    }
  }
}

TEST(RequestGuard, OnlyAPageLoadMayCarryTheTokenInItsAddress) {
  // A top-level navigation ("none") to the root with a valid query token is admitted.
  GuardedRequest load{
      .method = "GET", .path = "/", .host = "127.0.0.1:8080", .fetch_site = "none", .query_token = kToken};
  auto verdict = CheckRequest(load, kToken);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_TRUE(verdict->set_session_cookie);

  GuardedRequest wrong = load;
  // Differs from the token only in its last character; the guard refuses it with 401.
  wrong.query_token = "0123456789abcdee";
  EXPECT_EQ(CheckRequest(wrong, kToken).error().status, 401);
  // Bridge paths never accept the query token, even when Fetch-Site is absent.
  for (const char* path : {"/bridge/events", "/bridge/call", "/bridge/quit"}) {
    GuardedRequest bridge = load;
    bridge.path = path;
    bridge.fetch_site.reset();
    EXPECT_EQ(CheckRequest(bridge, kToken).error().status, 401) << path;
  }
  // A link on another local page may open the app (the frame rules keep it out of
  // frames); only the bridge refuses other sites.
  GuardedRequest link = load;
  // Only the Fetch-Site changes, and the page load is still admitted.
  link.fetch_site = "same-site";
  EXPECT_TRUE(CheckRequest(link, kToken).has_value());
}

}  // namespace
}  // namespace velmarine::platform
