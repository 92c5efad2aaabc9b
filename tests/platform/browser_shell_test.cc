/*
 * Runs a BrowserShell on a background thread against a real loopback HTTP server and checks its
 * rules. These cover token and session-cookie authentication, the Origin, Host and Sec-Fetch-Site
 * checks, content-type and body-size limits, argument depth, security headers, and the rules that
 * decide which event stream is the window's page. The fixture binds four probe methods, starts the
 * shell on port 0 and reads the port and token from the announced URL. It counts the shell's
 * ready, replaced and close hooks under one mutex and condition variable. Each test ends by
 * posting to the quit endpoint so that Run returns and the thread can be joined.
 */
#include "platform/browser_shell.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bind_method.h"
#include "platform/bridge_protocol.h"
#include "platform/request_guard.h"
#include "tests/platform/raw_http_client.h"
#include "tests/support/event_stream_client.h"

namespace velmarine::platform {
namespace {

using testing::EventStreamClient;
using testing::RawHttpClient;
using testing::StatusOf;

using namespace std::chrono_literals;

constexpr Asset kAssets[] = {
    {"index.html", "<!doctype html><title>t</title>"},
    {"assets/app.js", "console.log(1)"},
};

using headers_t = httplib::Headers;

// Shared state between the test thread and the shell's thread: url_, ctx_ and the three counters
// are written by shell hooks under mu_, and cv_ wakes whoever waits on them.
class BrowserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four probes cover a text round trip, an error with an empty message, an event emitted
    // back to the page, and a JSON value returned as is (used for the depth limit).
    auto echo = std::function<std::string(std::string)>([](const std::string& s) { return s; });
    auto fail = std::function<Status()>([] { return Fail(""); });
    // Forwards to the context that on_ready stored; before any page is ready ctx_ is null and the
    // emit is dropped.
    auto emit = std::function<void(std::string, Json)>([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu_);
      if (ctx_) ctx_->Emit(name, payload);
    });
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Echo", echo).has_value());
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.FailEmpty", fail).has_value());
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Emit", emit).has_value());
    auto keep = std::function<Json(Json)>([](const Json& value) { return value; });
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Keep", keep).has_value());
    options_.assets = &assets_;
    options_.registry = &registry_;
    // The shell calls on_ready when the first event stream connects, not when the server starts,
    // which is why several tests expect ready_ to still be 0 until a stream opens.
    options_.on_ready = [this](const WindowContextPtr& ctx) {
      std::lock_guard lock(mu_);
      ctx_ = ctx;
      ++ready_;
      cv_.notify_all();
    };
    options_.on_page_replaced = [this](const WindowContextPtr&) {
      std::lock_guard lock(mu_);
      ++replaced_;
      cv_.notify_all();
    };
    options_.before_close = [this](const WindowContextPtr&) {
      std::lock_guard lock(mu_);
      ++closed_;
    };
    // Run blocks until the quit endpoint is called, so it gets its own thread; port 0 lets the
    // system pick a free port, which reaches the test only through on_listening.
    runner_ = std::thread([this] {
      BrowserShell shell({.port = 0, .on_listening = [this](const std::string& url) {
                            std::lock_guard lock(mu_);
                            url_ = url;
                            cv_.notify_all();
                          }});
      status_ = shell.Run(options_);
    });
    std::unique_lock lock(mu_);
    // Nothing about the server is known until the URL arrives; ten seconds bounds a shell that
    // never starts listening.
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [this] { return !url_.empty(); }));
    // http://127.0.0.1:PORT/?token=TOKEN
    size_t colon = url_.find(':', 7);
    size_t slash = url_.find('/', colon);
    port_ = std::stoi(url_.substr(colon + 1, slash - colon - 1));
    token_ = url_.substr(url_.find("token=") + 6);
  }

  // Quitting is what lets the runner thread finish, so TearDown always quits before joining unless
  // a test already did both.
  void TearDown() override {
    if (runner_.joinable()) {
      Quit();
      runner_.join();
    }
  }

  void Quit() {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post("/bridge/quit", {{"X-Velmarine-Token", token_}}, "", "application/json");
    EXPECT_TRUE(res && res->status == 200);
  }

  // Sends the token as a header, the form the bridge accepts; headers passed by a test are added
  // next to it, so Host or Origin can be overridden per call.
  httplib::Result Call(const std::string& body, httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(10, 0);
    headers.emplace("X-Velmarine-Token", token_);
    return client.Post("/bridge/call", headers, body, "application/json");
  }

  // Takes the counter by reference so that the predicate rereads its current value under mu_ each
  // time it wakes; it gives up after five seconds.
  bool WaitCount(const int& counter, int want) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return counter >= want; });
  }

  AssetBundle assets_{kAssets};
  BridgeRegistry registry_;
  ShellOptions options_;
  std::thread runner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string url_;
  std::string token_;
  int port_ = 0;
  WindowContextPtr ctx_;
  int ready_ = 0;
  int replaced_ = 0;
  int closed_ = 0;
  Status status_ = Ok();
};

TEST_F(BrowserShellTest, AnnouncesLoopbackAddressWithFreshToken) {
  EXPECT_TRUE(url_.starts_with("http://127.0.0.1:")) << url_;
  // The token is 64 lowercase hexadecimal characters.
  ASSERT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(BrowserShellTest, CallsRoundTripValuesAndErrors) {
  // A UTF-8 argument comes back byte for byte, and the reply keeps the call's id.
  auto value = Call(R"({"id": 1, "method": "test.Probe.Echo", "args": ["hé"]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->status, 200);
  EXPECT_EQ(value->body, R"({"id":1,"result":"hé"})");
  auto failing = Call(R"({"id": 2, "method": "test.Probe.FailEmpty", "args": []})");
  // An operation that fails answers 200 with an "error" field, even when its message is empty.
  EXPECT_EQ(failing->body, R"({"id":2,"error":""})");
  auto unknown = Call(R"({"id": 3, "method": "test.Probe.Nope", "args": []})");
  // An unknown method or a wrongly typed argument is still a well-formed call, so it gets a 200
  // with an error text, not a 400.
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->body, R"({"id":3,"error":"unknown method: test.Probe.Nope"})");
  auto wrong = Call(R"({"id": 4, "method": "test.Probe.Echo", "args": [1]})");
  EXPECT_EQ(wrong->status, 200);
  EXPECT_EQ(wrong->body, R"({"id":4,"error":"test.Probe.Echo: argument 1: type must be string, but is number"})");
}

TEST_F(BrowserShellTest, MalformedCallsGet400) {
  // The bodies are the same malformed shapes as in the parser tests, plus a fractional id and a
  // numeric method; each becomes a plain 400.
  for (const char* body :
       {"", "[]", "{\"id\": \"1\", \"method\": \"a.b.c\", \"args\": []}",
        "{\"id\": 1.5, \"method\": \"a.b.c\", \"args\": []}", "{\"id\": 1, \"args\": []}",
        "{\"id\": 1, \"method\": \"a.b.c\", \"args\": {}}", "{\"id\": 1, \"method\": 2, \"args\": []}"}) {
    auto res = Call(body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
}

TEST_F(BrowserShellTest, RequestsWithoutTheTokenGet401) {
  httplib::Client client("127.0.0.1", port_);
  EXPECT_EQ(client.Get("/")->status, 401);
  EXPECT_EQ(client.Get("/bridge/events")->status, 401);
  EXPECT_EQ(
      client.Post("/bridge/call", R"({"id":1,"method":"test.Probe.Echo","args":["x"]})", "application/json")->status,
      401);
  // A token of the right length but the wrong value is refused just like no token at all.
  EXPECT_EQ(client.Get("/", {{"X-Velmarine-Token", std::string(64, '0')}})->status, 401);
  EXPECT_EQ(client.Post("/bridge/quit", "", "text/plain")->status, 401);
  // The query token is for loading the page, not for the bridge.
  EXPECT_EQ(client.Post("/bridge/call?token=" + token_, "{}", "application/json")->status, 401);
}

TEST_F(BrowserShellTest, PageLoadWithTokenSetsTheSessionCookieThatThenAuthenticates) {
  httplib::Client client("127.0.0.1", port_);
  // Loading the page with the query token answers 200 and sets the session cookie; later requests
  // authenticate with that cookie alone.
  auto page = client.Get("/?token=" + token_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>t</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "velmarine_session=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
  auto script = client.Get("/assets/app.js", {{"Cookie", "velmarine_session=" + token_}});
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The session cookie is found among other cookies; it does not have to be the first one.
  auto call = client.Post("/bridge/call", {{"Cookie", "theme=dark; velmarine_session=" + token_}},
                          R"({"id":9,"method":"test.Probe.Echo","args":["c"]})", "application/json");
  EXPECT_EQ(call->body, R"({"id":9,"result":"c"})");
  // A missing asset gets a 404 only once the request is authenticated.
  EXPECT_EQ(client.Get("/missing.js", {{"X-Velmarine-Token", token_}})->status, 404);
}

TEST_F(BrowserShellTest, ForeignOriginOrHostGets403EvenWithTheToken) {
  const std::string body = R"({"id":1,"method":"test.Probe.Echo","args":["x"]})";
  auto origin = Call(body, {{"Origin", "http://evil.example"}});
  EXPECT_EQ(origin->status, 403);
  auto https = Call(body, {{"Origin", "https://127.0.0.1"}});
  EXPECT_EQ(https->status, 403);
  // A foreign Host name is refused even with the right port and token.
  auto rebinding = Call(body, {{"Host", "evil.example:" + std::to_string(port_)}});
  EXPECT_EQ(rebinding->status, 403);
  // A Host of localhost on another port is accepted when the Origin names that same host and port:
  // the Origin is checked against the Host as sent.
  auto tunnel = Call(body, {{"Host", "localhost:9999"}, {"Origin", "http://localhost:9999"}});
  EXPECT_EQ(tunnel->status, 200);
}

TEST_F(BrowserShellTest, OriginMustBeExactlyThisServerAsAddressed) {
  const std::string body = R"({"id":1,"method":"test.Probe.Echo","args":["x"]})";
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string origin;
    int status;
  };
  for (const Case& c : {
           Case{"http://" + own, 200},
           // A page of another local server: the same cookie jar, another origin.
           Case{"http://127.0.0.1:" + std::to_string(port_ + 1), 403},
           Case{"http://127.0.0.1", 403},
           Case{"http://localhost:" + std::to_string(port_), 403},
           Case{"http://[::1]:" + std::to_string(port_), 403},
           Case{"null", 403},
           Case{"http://" + own + ".evil.example", 403},
       }) {
    auto res = Call(body, {{"Origin", c.origin}});
    ASSERT_TRUE(res) << c.origin;
    EXPECT_EQ(res->status, c.status) << c.origin;
    if (c.status == 403) {
      // Every refusal carries the same body text.
      EXPECT_EQ(res->body, "forbidden: requests from other sites are refused");
    }
  }
  // The event stream and the page follow the same rule.
  httplib::Client client("127.0.0.1", port_);
  headers_t foreign = {{"X-Velmarine-Token", token_}, {"Origin", "http://127.0.0.1:1"}};
  EXPECT_EQ(client.Get("/bridge/events?page=p", foreign)->status, 403);
  EXPECT_EQ(client.Get("/", foreign)->status, 403);
  EXPECT_EQ(client.Get("/assets/app.js", foreign)->status, 403);
  // Loads that carry no Origin but that the browser marks as another site's may not
  // reach the bridge (an image pointed at the event stream would connect as a page).
  headers_t image = {{"X-Velmarine-Token", token_}, {"Sec-Fetch-Site", "same-site"}};
  // The refused stream must not count as the page connecting, so ready_ stays 0.
  EXPECT_EQ(client.Get("/bridge/events?page=p", image)->status, 403);
  EXPECT_EQ(ready_, 0);
  EXPECT_EQ(client.Get("/", image)->status, 200);  // a link to the app is no threat
}

TEST_F(BrowserShellTest, CallsAndQuitNeedAJsonContentType) {
  const std::string body = R"({"id":1,"method":"test.Probe.Echo","args":["x"]})";
  httplib::Client client("127.0.0.1", port_);
  const headers_t token = {{"X-Velmarine-Token", token_}};
  // Types a plain browser form or fetch can send without a preflight, including a text type with a
  // charset and an empty type, are all refused for both endpoints.
  for (const char* type : {"text/plain", "text/plain;charset=UTF-8", "application/x-www-form-urlencoded",
                           "multipart/form-data; boundary=b", ""}) {
    auto call = client.Post("/bridge/call", token, body, type);
    ASSERT_TRUE(call) << type;
    EXPECT_EQ(call->status, 415) << type;
    EXPECT_EQ(call->body, "unsupported media type: send calls as application/json");
    auto quit = client.Post("/bridge/quit", token, "", type);
    EXPECT_EQ(quit->status, 415) << type;
  }
  // A charset parameter on application/json is accepted.
  auto with_charset = client.Post("/bridge/call", token, body, "application/json; charset=utf-8");
  EXPECT_EQ(with_charset->body, R"({"id":1,"result":"x"})");
  // The refused quits did not end the run.
  EXPECT_EQ(closed_, 0);
  // The server still answers after the refused quits.
  EXPECT_EQ(Call(body)->status, 200);
}

TEST_F(BrowserShellTest, PreflightsAndOtherMethodsGetNoPermission) {
  httplib::Client client("127.0.0.1", port_);
  struct Case {
    headers_t headers;
    int status;
  };
  // A cross-origin preflight is refused with 403, while a same-origin or token-only OPTIONS gets
  // 405. In every case no Access-Control header is sent, so no preflight ever grants permission.
  for (const Case& c : {
           Case{{{"Origin", "http://127.0.0.1:5173"},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "content-type"}},
                403},
           Case{{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}, {"Access-Control-Request-Method", "POST"}},
                405},
           Case{{{"X-Velmarine-Token", token_}}, 405},
       }) {
    auto res = client.Options("/bridge/call", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    for (const auto& [name, value] : res->headers) {
      EXPECT_FALSE(std::string_view(name).starts_with("Access-Control-")) << name << ": " << value;
    }
  }
  // Only POST reaches the call endpoint; PUT is refused.
  auto put = client.Put("/bridge/call", {{"X-Velmarine-Token", token_}}, "{}", "application/json");
  EXPECT_EQ(put->status, 405);
}

TEST_F(BrowserShellTest, EveryResponseForbidsFramingAndCarriesThePagePolicy) {
  httplib::Client client("127.0.0.1", port_);
  const headers_t token = {{"X-Velmarine-Token", token_}};
  // The open stream makes a second page's stream a 409, which is one of the statuses collected
  // below.
  EventStreamClient page(port_, token_, "page-1");
  ASSERT_TRUE(WaitCount(ready_, 1));
  std::vector<httplib::Result> responses;
  responses.push_back(client.Get("/?token=" + token_));
  responses.push_back(client.Get("/assets/app.js", token));
  responses.push_back(client.Get("/missing.js", token));
  // Unauthenticated, foreign-Host, conflicting, malformed and wrong-type responses are included so
  // that the headers are shown on errors as well as on successes.
  responses.push_back(client.Get("/"));
  responses.push_back(client.Get("/", {{"Host", "evil.example"}}));
  responses.push_back(client.Get("/bridge/events?page=page-2", token));
  responses.push_back(client.Post("/bridge/call", token, "[]", "application/json"));
  responses.push_back(client.Post("/bridge/call", token, "{}", "text/plain"));
  responses.push_back(
      client.Post("/bridge/call", token, R"({"id":1,"method":"test.Probe.Echo","args":["x"]})", "application/json"));
  std::vector<int> statuses;
  for (const auto& res : responses) {
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
        << res->status;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << res->status;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << res->status;
    // The policy header must appear exactly once, so no path may add a second copy.
    EXPECT_EQ(res->get_header_value_count("Content-Security-Policy"), 1u) << res->status;
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 404, 401, 403, 409, 400, 415, 200}));
  // The event stream's own response, read as raw text, carries the policy too.
  EXPECT_TRUE(page.WaitFor("Content-Security-Policy: default-src 'none'"));
}

TEST_F(BrowserShellTest, ABodyOverTheLimitIsRefusedBeforeItArrives) {
  // Raw bytes are sent because the header framing must be exactly as written and no body may
  // follow it.
  const std::string head = "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nX-Velmarine-Token: " + token_ + "\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string framing;
    int status;
  };
  for (const Case& c : {
           // One byte over the limit gives 413. A length too large for 64 bits also gives 413 and
           // must not wrap to a small number. A chunked body with no length gives 411, and two
           // Content-Length headers give 400.
           Case{"Content-Length: " + std::to_string(kMaxBodyBytes + 1), 413},
           Case{"Content-Length: 18446744073709551616", 413},
           Case{"Transfer-Encoding: chunked", 411},
           Case{"Content-Length: 10\r\nContent-Length: 10", 400},
       }) {
    RawHttpClient client(port_);
    ASSERT_TRUE(client.Send(head + c.framing + "\r\n\r\n"));
    // No body follows: the answer comes from the headers alone, and the connection ends.
    std::string response = client.ReadUntilClosed(5s);
    EXPECT_TRUE(client.closed()) << c.framing;
    EXPECT_EQ(StatusOf(response), c.status) << c.framing << "\n" << response;
  }
  // Exactly the limit is read and served.
  std::string call = R"({"id":5,"method":"test.Probe.Echo","args":["big"]})";
  // Trailing spaces keep the JSON valid while padding the body to exactly kMaxBodyBytes.
  call.resize(kMaxBodyBytes, ' ');
  auto res = Call(call);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"id":5,"result":"big"})");
}

TEST_F(BrowserShellTest, ArgumentsNestedDeeperThan64LevelsGet400) {
  auto nested = [](size_t depth) {
    return R"({"id":1,"method":"test.Probe.Keep","args":[)" + std::string(depth, '[') + std::string(depth, ']') + "]}";
  };
  // Keep returns its argument, so the 64-level value comes back in full in the result.
  auto at_limit = Call(nested(kMaxArgumentDepth));
  EXPECT_EQ(at_limit->status, 200);
  EXPECT_EQ(at_limit->body, R"({"id":1,"result":)" + std::string(64, '[') + std::string(64, ']') + "}");
  for (size_t depth : {kMaxArgumentDepth + 1, size_t{100000}}) {
    auto deep = Call(nested(depth));
    ASSERT_TRUE(deep) << depth;
    EXPECT_EQ(deep->status, 400) << depth;
    EXPECT_EQ(deep->body, "the call's arguments nest deeper than 64 levels") << depth;
  }
  // A refused deep call leaves the server answering normal calls.
  EXPECT_EQ(Call(R"({"id":2,"method":"test.Probe.Echo","args":["ok"]})")->body, R"({"id":2,"result":"ok"})");
}

TEST_F(BrowserShellTest, ListensOn127001Only) {
  for (const char* host : {"127.0.0.2", "::1"}) {
    httplib::Client client(host, port_);
    client.set_connection_timeout(2, 0);
    auto res = client.Get("/", {{"X-Velmarine-Token", token_}});
    EXPECT_FALSE(res) << host;
  }
}

TEST_F(BrowserShellTest, FirstEventStreamIsWindowReadyAndReceivesEventsInOrder) {
  EXPECT_EQ(ready_, 0);
  EventStreamClient stream(port_, token_, "page-1");
  ASSERT_TRUE(WaitCount(ready_, 1));
  // Each emit is sent only after the previous call returns, so the stream must show the 50 records
  // in that order.
  for (int i = 0; i < 50; ++i) {
    auto res = Call(R"({"id":1,"method":"test.Probe.Emit","args":["pty:output",{"tabId":"t","data":")" +
                    std::to_string(i) + R"("}]})");
    ASSERT_EQ(res->body, R"({"id":1,"result":null})");
  }
  ASSERT_TRUE(stream.WaitFor(R"("data":"49")"));
  std::string text = stream.received();
  EXPECT_NE(text.find("Content-Type: text/event-stream"), std::string::npos);
  size_t last = 0;
  // Each record is a "data: " line with the name and payload, ended by a blank line. Each one must
  // be found after the previous one, and the first after the response headers.
  for (int i = 0; i < 50; ++i) {
    std::string record =
        R"(data: {"name":"pty:output","payload":{"tabId":"t","data":")" + std::to_string(i) + "\"}}\n\n";
    size_t at = text.find(record);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last);
    last = at;
  }
}

TEST_F(BrowserShellTest, SecondPageWhileOneIsConnectedGets409) {
  EventStreamClient first(port_, token_, "page-1");
  ASSERT_TRUE(WaitCount(ready_, 1));
  httplib::Client client("127.0.0.1", port_);
  auto second = client.Get("/bridge/events?page=page-2", {{"X-Velmarine-Token", token_}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  // Refusing the second page fires no replacement hook.
  EXPECT_EQ(replaced_, 0);
}

TEST_F(BrowserShellTest, PageConnectingAfterTheLastOneLeftReplacesIt) {
  {
    EventStreamClient first(port_, token_, "page-1");
    ASSERT_TRUE(WaitCount(ready_, 1));
  }
  EventStreamClient second(port_, token_, "page-2");
  ASSERT_TRUE(second.WaitFor("200 OK"));
  // A new page id after the old page has left counts as a replacement: on_page_replaced fires once
  // and on_ready does not fire again.
  ASSERT_TRUE(WaitCount(replaced_, 1));
  EXPECT_EQ(ready_, 1);
  auto res = Call(R"({"id":1,"method":"test.Probe.Emit","args":["terminal:tabs",{"tabs":[]}]})");
  EXPECT_TRUE(second.WaitFor(R"(data: {"name":"terminal:tabs","payload":{"tabs":[]}})"));
}

TEST_F(BrowserShellTest, StreamWithoutAPageIdIsAPageOfItsOwnAndReplacesNone) {
  const std::string pageless =
      "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velmarine-Token: " + token_ + "\r\n\r\n";
  {
    EventStreamClient page(port_, token_, "page-1");
    ASSERT_TRUE(WaitCount(ready_, 1));
    // A stream with no page parameter and one with an empty page parameter are both refused while
    // page-1 is connected, with the conflict text at the end of the body.
    for (const std::string& request :
         {pageless,
          "GET /bridge/events?page= HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velmarine-Token: " + token_ + "\r\n\r\n"}) {
      RawHttpClient other(port_);
      ASSERT_TRUE(other.Send(request));
      std::string response = other.ReadUntilClosed(5s);
      EXPECT_EQ(StatusOf(response), 409) << response;
      EXPECT_TRUE(response.ends_with("another page is connected to this Velmarine")) << response;
    }
  }
  // With the page gone a stream without an id may connect; it closes no terminals.
  {
    RawHttpClient observer(port_);
    ASSERT_TRUE(observer.Send(pageless));
    EXPECT_EQ(StatusOf(observer.ReadUntil("\r\n\r\n", 5s)), 200);
    // And it is a page of its own: a second one without an id is refused.
    RawHttpClient second(port_);
    ASSERT_TRUE(second.Send(pageless));
    EXPECT_EQ(StatusOf(second.ReadUntilClosed(5s)), 409);
    EventStreamClient page(port_, token_, "page-1");
    // Waits for the status line so that the 409 check reads a complete first line.
    page.WaitFor("HTTP/1.1", 5s);
    EXPECT_TRUE(page.WaitFor("409 Conflict")) << page.received();
  }
  // The page that comes back is the same page: nothing was replaced.
  EventStreamClient back(port_, token_, "page-1");
  ASSERT_TRUE(back.WaitFor("200 OK"));
  EXPECT_EQ(ready_, 1);
  EXPECT_EQ(replaced_, 0);
}

TEST_F(BrowserShellTest, AStreamWithoutAPageIdAsTheFirstIsTheWindowBeingReady) {
  // A stream without a page id fires on_ready when it is the first stream, and it counts as no
  // replacement.
  RawHttpClient observer(port_);
  ASSERT_TRUE(
      observer.Send("GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velmarine-Token: " + token_ + "\r\n\r\n"));
  ASSERT_TRUE(WaitCount(ready_, 1));
  EXPECT_EQ(replaced_, 0);
}

TEST_F(BrowserShellTest, APageNewStreamEndsItsOlderOne) {
  EventStreamClient first(port_, token_, "page-1");
  ASSERT_TRUE(WaitCount(ready_, 1));
  // A new stream with the same page id ends the older stream without counting as a replacement,
  // and events go to the newer stream.
  EventStreamClient again(port_, token_, "page-1");
  ASSERT_TRUE(again.WaitFor("200 OK"));
  EXPECT_TRUE(first.WaitEnded());
  Call(R"({"id":1,"method":"test.Probe.Emit","args":["terminal:tabs",{"tabs":[]}]})");
  EXPECT_TRUE(again.WaitFor(R"("name":"terminal:tabs")"));
  EXPECT_EQ(replaced_, 0);
}

TEST_F(BrowserShellTest, QuitRunsTheCloseHookAndEndsStreams) {
  EventStreamClient stream(port_, token_, "page-1");
  ASSERT_TRUE(WaitCount(ready_, 1));
  Quit();
  // Run returns only after the quit, with an OK status, after the close hook has run once and the
  // open stream has been ended.
  runner_.join();
  EXPECT_TRUE(status_.has_value());
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(stream.WaitEnded());
}

}  // namespace
}  // namespace velmarine::platform
