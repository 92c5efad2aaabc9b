// An httplib server that bounds what a client can hold before it has sent a request,
// for browser mode, whose port every local process and every local web page can reach.
//
// httplib serves each connection on one thread of its pool, from the first byte to the
// close, and its read time-out applies to each read alone: a client that sends a byte
// every few seconds, or that opens connections and sends nothing, holds threads for as
// long as it likes, and enough such clients leave none for the page. This server runs
// each connection itself (httplib's own request parsing and routing, over its own
// stream), so that:
//
//   - the request line and headers must arrive within header_deadline of the moment
//     the server starts waiting for them (the connection was accepted, or the previous
//     response was written), and may hold at most max_header_bytes; otherwise the
//     connection is closed;
//   - at most max_waiting_connections connections wait for a request at once. One more
//     closes the one that has waited longest (with a 503 when it had sent part of a
//     request): a client that sends its request promptly, as the page does, always gets
//     a place, and one that stalls cannot keep it. Refusing newcomers instead would let
//     a few dozen idle sockets lock the page out;
//   - a handler can end the connection after its response (CloseConnectionAfterResponse):
//     a refused request's body is left unread, so the connection cannot carry another.
//
// Waiting connections therefore hold at most max_waiting_connections of the pool's
// threads; the rest serve requests.
//
// Thread safety: configure before listening; Shutdown and CloseConnectionAfterResponse
// may be called from any thread (the latter acts on the calling thread's request).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace velmarine::platform {

class BoundedHttpServer final : public httplib::Server {
 public:
  struct Limits {
    std::chrono::milliseconds header_deadline = std::chrono::seconds(10);
    size_t max_header_bytes = 64u << 10;
    size_t max_waiting_connections = 32;
    size_t threads = 64;
  };

  explicit BoundedHttpServer(Limits limits);
  ~BoundedHttpServer() override;

  // Headers every response carries, including the 503 this server writes itself.
  void SetCommonHeaders(httplib::Headers headers);

  // For a handler: once the response to the request this thread serves is written,
  // the connection closes.
  static void CloseConnectionAfterResponse();

  // Closes the connections that wait for a request and stops listening; connections
  // that serve a request end after it. Returns at once; listen_after_bind returns once
  // every connection has ended.
  void Shutdown();

 private:
  class Connection;

  // Called by httplib on a pool thread for each accepted socket.
  bool process_and_close_socket(socket_t sock) override;

  // Enters connection into the waiting list, closing the longest-waiting one when the
  // list is full; false when the server is shutting down.
  bool StartWaiting(Connection& connection);
  void StopWaiting(Connection& connection);

  const Limits limits_;
  httplib::Headers common_headers_;

  std::mutex waiting_mu_;
  std::list<Connection*> waiting_;  // guarded by waiting_mu_, longest-waiting first
  bool shutting_down_ = false;      // guarded by waiting_mu_
};

}  // namespace velmarine::platform
