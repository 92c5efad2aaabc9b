/*
 * Tests an HTTP server with bounded limits by talking to it over raw sockets. The fixture starts
 * it on a loopback port with the given limits, a handler that answers "hello" and one that refuses
 * and closes the connection, and a listener thread. TearDown shuts the server down and joins that
 * thread. The tests cover keep-alive serving, the header deadline, the header byte budget, the cap
 * on connections still waiting to send a request, a handler forcing a close, and shutdown. Each
 * timing bound leaves slack around its limit: a 1 s deadline must act between 0.9 s and 2.5 s.
 */
#include "platform/bounded_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/raw_http_client.h"

namespace velmarine::platform {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpClient;
using testing::StatusOf;

// A minimal complete request. It has no Connection: close, so HTTP/1.1 keeps the connection open
// for the next request.
constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A server with short limits, so that a test sees them act within a second or two.
class BoundedHttpServerTest : public ::testing::Test {
 protected:
  void Start(BoundedHttpServer::Limits limits) {
    server_ = std::make_unique<BoundedHttpServer>(limits);
    // The tests expect this header on every response, including the server's own 503.
    server_->SetCommonHeaders({{"X-Frame-Options", "DENY"}});
    server_->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    server_->Get("/refuse", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      // The connection ends after the 403 is written, so requests pipelined behind it are never
      // answered.
      BoundedHttpServer::CloseConnectionAfterResponse();
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The socket listens from bind on, so connections made before the accept loop
    // runs wait in its backlog.
    listener_ = std::thread([this] { server_->listen_after_bind(); });
  }

  void TearDown() override {
    // A test that never called Start has no server to stop and no thread to join.
    if (!server_) return;
    // Shutdown must come before the join, because the listener thread returns only once
    // listen_after_bind does.
    server_->Shutdown();
    listener_.join();
  }

  std::unique_ptr<BoundedHttpServer> server_;
  std::thread listener_;
  int port_ = 0;
};

TEST_F(BoundedHttpServerTest, ServesRequestsOneAfterAnotherOnOneConnection) {
  Start({.header_deadline = 2s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 8});
  RawHttpClient client(port_);
  ASSERT_TRUE(client.connected());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(client.Send(kRequest));
    std::string response = client.ReadResponse(5s);
    EXPECT_EQ(StatusOf(response), 200) << response;
    EXPECT_TRUE(response.ends_with("hello")) << response;
    EXPECT_NE(response.find("X-Frame-Options: DENY\r\n"), std::string::npos);
    // Still open after each response, which shows the connection is kept alive.
    EXPECT_FALSE(client.closed()) << i;
  }
}

TEST_F(BoundedHttpServerTest, HeadersTrickledPastTheDeadlineGetTheConnectionClosed) {
  Start({.header_deadline = 1s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 8});
  RawHttpClient client(port_);
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  const auto start = std::chrono::steady_clock::now();
  // Each byte comes well within any per-read time-out; the whole header never does.
  bool accepted_all = true;
  // The loop stops once the server closes or a send fails. Thirty rounds of about 100 ms each run
  // well past the 1 s deadline.
  for (int i = 0; i < 30 && accepted_all && !client.closed(); ++i) {
    accepted_all = client.Send("X");
    client.ReadUntilClosed(100ms);
  }
  client.ReadUntilClosed(3s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(client.received(), "");  // cut off, not answered as a malformed request
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
}

TEST_F(BoundedHttpServerTest, AConnectionThatSendsNothingIsClosedAtTheDeadline) {
  Start({.header_deadline = 1s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 8});
  RawHttpClient silent(port_);
  // This connection completes one request and then sits idle, which shows the deadline also covers
  // the wait for a next request on a kept-alive connection.
  RawHttpClient idle_after_one(port_);
  ASSERT_TRUE(idle_after_one.Send(kRequest));
  EXPECT_EQ(StatusOf(idle_after_one.ReadResponse(5s)), 200);
  const auto start = std::chrono::steady_clock::now();
  silent.ReadUntilClosed(5s);
  idle_after_one.ReadUntilClosed(5s);
  EXPECT_TRUE(silent.closed());
  EXPECT_TRUE(idle_after_one.closed());
  // Measured from after the first response: both connections close within the 1 s deadline plus
  // slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(BoundedHttpServerTest, HeadersOverTheByteBudgetEndTheConnection) {
  Start({.header_deadline = 5s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 8});
  RawHttpClient client(port_);
  std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // Many short lines: each is far below httplib's own limit for one header line.
  for (int i = 0; i < 400; ++i) request += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
  request += "\r\n";
  client.Send(request);
  std::string response = client.ReadUntilClosed(5s);
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(response.find("hello"), std::string::npos) << response;

  RawHttpClient fitting(port_);
  // One 3000-byte line plus the request line stays under 4096 bytes. So the budget limits the
  // total header size, not the length of a single line.
  ASSERT_TRUE(fitting.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(3000, 'x') + "\r\n\r\n"));
  EXPECT_EQ(StatusOf(fitting.ReadResponse(5s)), 200);
}

TEST_F(BoundedHttpServerTest, OneWaitingConnectionTooManyClosesTheLongestWaiting) {
  Start({.header_deadline = 10s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 6});
  // The longest waiting has begun a request: it is told why it goes.
  RawHttpClient begun(port_);
  ASSERT_TRUE(begun.Send("GET / HTTP/1.1\r\nHost: 127.0.0"));
  // The pauses fix the arrival order, so begun is known to be the connection that has waited
  // longest.
  std::this_thread::sleep_for(200ms);
  std::vector<std::unique_ptr<RawHttpClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<RawHttpClient>(port_));
    std::this_thread::sleep_for(100ms);
  }
  // Four are waiting, which reaches the cap of 4 but does not pass it, so nothing is closed yet.
  EXPECT_EQ(begun.ReadUntilClosed(300ms), "");
  EXPECT_FALSE(begun.closed());

  // A fifth waiting connection passes the cap. The oldest, begun, is answered with 503 and closed.
  RawHttpClient fifth(port_);
  std::string busy = begun.ReadUntilClosed(5s);
  EXPECT_TRUE(begun.closed());
  EXPECT_EQ(StatusOf(busy), 503) << busy;
  EXPECT_NE(busy.find("X-Frame-Options: DENY\r\n"), std::string::npos) << busy;
  EXPECT_TRUE(busy.ends_with("busy: too many connections are waiting to send a request")) << busy;
  // The three idle ones stay open: one overflow closes just one connection.
  for (auto& client : idle) {
    client->ReadUntilClosed(100ms);
    EXPECT_FALSE(client->closed());
  }
  // The newcomer that sends its request at once is served.
  ASSERT_TRUE(fifth.Send(kRequest));
  EXPECT_EQ(StatusOf(fifth.ReadResponse(5s)), 200);

  // An idle one that has sent nothing is closed without a word.
  RawHttpClient sixth(port_);
  // fifth has been served, so three idle ones are waiting. sixth makes four and seventh makes
  // five, which evicts idle[0], now the longest waiting. It has sent nothing, so it gets no
  // response.
  RawHttpClient seventh(port_);
  EXPECT_EQ(idle[0]->ReadUntilClosed(5s), "");
  EXPECT_TRUE(idle[0]->closed());
}

TEST_F(BoundedHttpServerTest, ManyMoreSilentConnectionsThanThreadsLeaveRequestsServed) {
  Start({.header_deadline = 10s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 6});
  std::vector<std::unique_ptr<RawHttpClient>> silent;
  // Forty silent connections, far more than the 6 threads. Requests are still served only if the
  // silent ones are evicted.
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<RawHttpClient>(port_));
  for (int round = 0; round < 3; ++round) {
    RawHttpClient client(port_);
    ASSERT_TRUE(client.Send(kRequest));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StatusOf(client.ReadResponse(5s)), 200) << round;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << round;
  }
  // All but the last few silent ones have been closed to make room.
  size_t open = 0;
  for (auto& client : silent) {
    client->ReadUntilClosed(20ms);
    if (!client->closed()) ++open;
  }
  // At most max_waiting_connections, here 4, of the silent connections remain open.
  EXPECT_LE(open, 4u);
}

TEST_F(BoundedHttpServerTest, AHandlerCanEndTheConnectionAfterItsResponse) {
  Start({.header_deadline = 5s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 8});
  RawHttpClient client(port_);
  // The second request is already sent: it must not be served on a connection whose
  // first request was refused.
  ASSERT_TRUE(client.Send("GET /refuse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + std::string(kRequest)));
  std::string response = client.ReadUntilClosed(5s);
  EXPECT_TRUE(client.closed());
  EXPECT_EQ(StatusOf(response), 403) << response;
  EXPECT_EQ(response.find("hello"), std::string::npos) << response;
}

TEST_F(BoundedHttpServerTest, ShutdownEndsWaitingConnections) {
  // The 30 s deadline is far beyond the 5 s bound below, so the close can only come from Shutdown.
  Start({.header_deadline = 30s, .max_header_bytes = 4096, .max_waiting_connections = 4, .threads = 8});
  RawHttpClient waiting(port_);
  ASSERT_TRUE(waiting.Send("GET / HTTP/1.1\r\n"));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  server_->Shutdown();
  listener_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  waiting.ReadUntilClosed(1s);
  EXPECT_TRUE(waiting.closed());
  // With server_ reset, TearDown's null check skips a second Shutdown and join.
  server_.reset();
}

}  // namespace
}  // namespace velmarine::platform
