// The libcurl transport and the egress gate, over real HTTP to the fake server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/context.h"
#include "services/llm/http/curl_transport.h"
#include "services/llm/http/egress_checker.h"
#include "services/llm/http/http_client.h"
#include "services/llm/http/policy_round_tripper.h"
#include "services/llm/http/url_scheme.h"
#include "services/llm/providers/gemini_provider.h"
#include "services/llm/providers/line_reader.h"
#include "tests/support/fake_model_servers.h"
#include "tests/support/stream_drain.h"

namespace velmarine::llm {
namespace {

using namespace std::chrono_literals;
using velmarine::testing::FakeModelServer;
using velmarine::testing::FakeReply;
using velmarine::testing::Vendor;

HttpRequest Get(std::string url, ContextPtr ctx = nullptr) {
  HttpRequest request;
  request.context = std::move(ctx);
  request.url = std::move(url);
  return request;
}

std::string ReadAll(ResponseBody& body) {
  std::string all;
  char buffer[100];
  while (true) {
    auto n = body.Read(buffer, sizeof buffer);
    if (!n.has_value()) return all + "ERROR: " + n.error().message();
    if (*n == 0) return all;
    all.append(buffer, *n);
  }
}

TEST(CurlTransport, DeliversStatusHeadersAndBody) {
  FakeModelServer server;
  server.EnqueueTest(Vendor::kOllama, FakeReply::Raw(404, "model 'x' not found", "text/plain"));
  CurlTransport transport;
  auto response = transport.RoundTrip(Get(server.url() + "/api/tags"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status_code, 404);
  EXPECT_EQ(response->status, "404 Not Found");
  EXPECT_EQ(response->Header("content-type").value_or(""), "text/plain");
  EXPECT_EQ(ReadAll(*response->body), "model 'x' not found");
}

TEST(CurlTransport, SendsMethodHeadersAndBody) {
  FakeModelServer server;
  CurlTransport transport;
  HttpRequest request = Get(server.url() + "/api/chat");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"X-Probe", "1"}};
  request.body = R"({"model":"m","messages":[],"stream":true})";
  auto response = transport.RoundTrip(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_FALSE(ReadAll(*response->body).empty());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, request.body);
  EXPECT_EQ(requests[0].Header("X-Probe").value_or(""), "1");
  EXPECT_FALSE(requests[0].Header("Expect").has_value());
}

TEST(CurlTransport, CancellingTheContextAbortsAStalledBodyPromptly) {
  FakeModelServer server;
  FakeReply reply = FakeReply::Stream(Vendor::kOllama, {"first"}, {.final_event = false});
  reply.end = FakeReply::End::kStall;
  server.Enqueue(Vendor::kOllama, reply);
  ContextPtr ctx = Context::WithCancel(Context::Background());
  CurlTransport transport;
  HttpRequest request = Get(server.url() + "/api/chat", ctx);
  request.method = "POST";
  auto response = transport.RoundTrip(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  LineReader lines(response->body.get());
  auto first = lines.Next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_TRUE(server.WaitForStalls(1, 5s));

  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto next = lines.Next();
  auto waited = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().Is(kContextCanceled));
  EXPECT_EQ(next.error().message(), "Post \"" + server.url() + "/api/chat\": context canceled");
  EXPECT_LT(waited, 1s);
}

TEST(CurlTransport, ACutConnectionFailsTheRead) {
  FakeModelServer server;
  FakeReply reply = FakeReply::Stream(Vendor::kOllama, {"a", "b"}, {.final_event = false});
  reply.end = FakeReply::End::kAbort;
  server.Enqueue(Vendor::kOllama, reply);
  CurlTransport transport;
  HttpRequest request = Get(server.url() + "/api/chat");
  request.method = "POST";
  auto response = transport.RoundTrip(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  std::string all = ReadAll(*response->body);
  EXPECT_NE(all.find("ERROR: Post \"" + server.url() + "/api/chat\": "), std::string::npos) << all;
}

TEST(CurlTransport, RefusesHeaderValuesThatWouldSplitTheRequest) {
  FakeModelServer server;
  CurlTransport transport;
  HttpRequest request = Get(server.url() + "/api/tags");
  request.headers = {{"Authorization", "Bearer sk-secret\r\nX-Injected: 1"}};
  auto response = transport.RoundTrip(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "net/http: invalid header field value for \"Authorization\"");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(CurlTransport, UnreachableServerIsATransportError) {
  int port = 0;
  {
    FakeModelServer closed;
    port = closed.port();
  }
  CurlTransport transport;
  auto response = transport.RoundTrip(Get("http://127.0.0.1:" + std::to_string(port) + "/api/tags"));
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(
      response.error().message().starts_with("Get \"http://127.0.0.1:" + std::to_string(port) + "/api/tags\": "))
      << response.error().message();
}

TEST(CurlTransport, VerifiesTlsPeers) {
  // A throwaway self-signed certificate: the transport must refuse it.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmarine-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "cert.pem").string();
  std::string key = (dir / "key.pem").string();
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key +
                        "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  tls.Get("/",
          [](const httplib::Request&, httplib::Response& response) { response.set_content("hello", "text/plain"); });
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);

  CurlTransport transport;
  auto response = transport.RoundTrip(Get("https://127.0.0.1:" + std::to_string(port) + "/"));
  tls.stop();
  thread.join();
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().message().find("certificate"), std::string::npos) << response.error().message();
}

// Installs a checker for one test and removes it afterwards.
class EgressGate : public ::testing::Test {
 protected:
  void TearDown() override { SetEgressChecker({}); }
};

TEST_F(EgressGate, RefusalIsTheRequestsErrorAndNothingIsSent) {
  FakeModelServer server;
  std::string seen_url;
  bool had_context = false;
  SetEgressChecker([&](const ContextPtr& ctx, std::string_view url) -> Status {
    seen_url = url;
    had_context = ctx != nullptr;
    return Fail("egress to this host is not allowed");
  });
  PolicyRoundTripper gate(std::make_shared<CurlTransport>());
  auto response = gate.RoundTrip(Get(server.url() + "/api/tags"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "egress to this host is not allowed");
  EXPECT_EQ(seen_url, server.url() + "/api/tags");
  EXPECT_TRUE(had_context);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EgressGate, WithoutACheckerRequestsPassUnchanged) {
  FakeModelServer server;
  auto response = HttpClient::NewGated()->Do(Get(server.url() + "/api/tags"));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(EgressGate, AdaptersReportARefusalAsTheirTransportError) {
  FakeModelServer server;
  SetEgressChecker([](const ContextPtr&, std::string_view) -> Status { return Fail("denied by policy"); });
  GeminiProvider gemini("key", "gemini-2.5-pro", nullptr, server.url());
  auto queue = gemini.Stream(Context::Background(), {{.role = "user", .content = "hi"}});
  ASSERT_TRUE(queue.has_value());
  EXPECT_EQ(Drain(*queue).Error(), "gemini stream request failed: denied by policy");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ParseURLScheme, FollowsGoRules) {
  struct Case {
    std::string url;
    std::string result;  // the scheme, or "error: ..."
  };
  const std::vector<Case> cases = {
      {"http://localhost:11434", "http"},
      {"HTTPS://Example.com/v1", "https"},
      {"localhost:11434", "localhost"},
      {"ftp://host", "ftp"},
      {"/relative/path", ""},
      {"127.0.0.1:11434", "error: parse \"127.0.0.1:11434\": first path segment in URL cannot contain colon"},
      {"://x", "error: parse \"://x\": missing protocol scheme"},
      {"http://host:port", "error: parse \"http://host:port\": invalid port \":port\" after host"},
      {"http://[::1", "error: parse \"http://[::1\": missing ']' in host"},
      {"http://a b", "error: parse \"http://a b\": invalid character \" \" in host name"},
      {"http://x/%zz", "error: parse \"http://x/%zz\": invalid URL escape \"%zz\""},
      {"http://x\n", "error: parse \"http://x\\n\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto scheme = ParseURLScheme(c.url);
    EXPECT_EQ(scheme.has_value() ? *scheme : "error: " + scheme.error().message(), c.result) << c.url;
  }
}

}  // namespace
}  // namespace velmarine::llm
