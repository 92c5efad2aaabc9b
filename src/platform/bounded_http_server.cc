#include "platform/bounded_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace velmarine::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBusyText = "busy: too many connections are waiting to send a request";

// Set by a handler on the thread that serves the request; read and reset by that
// thread's connection once the response is written.
thread_local bool t_close_after_response = false;

int Milliseconds(std::chrono::nanoseconds duration) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 24 * 3600 * 1000));
}

// Waits up to timeout for events on fd; true when they (or a hang-up or error) came.
bool Poll(int fd, short events, std::chrono::nanoseconds timeout) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  const auto until = Clock::now() + timeout;
  for (;;) {
    int ready = ::poll(&entry, 1, Milliseconds(until - Clock::now()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::string AddressText(const sockaddr_storage& address, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    port = ntohs(v6.sin6_port);
  }
  return text.data();
}

}  // namespace

// One accepted socket, as the stream httplib reads requests from and writes responses
// to. Only its own thread reads and writes; the server's waiting list may end its wait
// from another thread (Evict, under waiting_mu_).
class BoundedHttpServer::Connection final : public httplib::Stream {
 public:
  enum class Ending { kNone, kEvicted, kShutdown };

  Connection(BoundedHttpServer& server, socket_t fd) : server_(server), fd_(fd) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts the wait for the next request's headers. False when the server is shutting
  // down.
  bool BeginRequest() {
    in_headers_ = true;
    header_bytes_ = 0;
    received_ = 0;
    deadline_ = Clock::now() + server_.limits_.header_deadline;
    return server_.StartWaiting(*this);
  }

  // httplib has parsed the request's headers; from here reads use the server's read
  // time-out.
  void HeadersReceived() {
    in_headers_ = false;
    server_.StopWaiting(*this);
  }

  bool in_headers() const { return in_headers_; }

  // Ends the wait from another thread: the blocked read returns end of stream.
  // Requires server_.waiting_mu_.
  void Evict(Ending why) {
    ending_ = why;
    ::shutdown(fd_, SHUT_RD);
  }

  // Answers an evicted client that had begun its request, then closes the socket.
  void Close() {
    server_.StopWaiting(*this);
    if (ending_ == Ending::kEvicted && in_headers_ && received_ > 0) WriteBusy();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

  bool is_readable() const override { return begin_ < end_ || Poll(fd_, POLLIN, ReadTimeout()); }

  bool is_writable() const override { return Poll(fd_, POLLOUT, WriteTimeout()) && PeerStillThere(); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      ssize_t filled = Fill();
      if (filled <= 0) return filled;
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    if (in_headers_) {
      header_bytes_ += n;
      if (header_bytes_ > server_.limits_.max_header_bytes) return -1;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // A request cut short by its deadline or by eviction gets no answer from httplib
    // (which would call it malformed); Close says what there is to say.
    if (in_headers_ && (timed_out_ || ending_ != Ending::kNone)) return -1;
    if (!is_writable()) return -1;
    return Send(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = AddressText(address, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = AddressText(address, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  friend class BoundedHttpServer;

  std::chrono::nanoseconds ReadTimeout() const {
    if (in_headers_) return deadline_ - Clock::now();
    return std::chrono::seconds(server_.read_timeout_sec_) + std::chrono::microseconds(server_.read_timeout_usec_);
  }

  std::chrono::nanoseconds WriteTimeout() const {
    return std::chrono::seconds(server_.write_timeout_sec_) + std::chrono::microseconds(server_.write_timeout_usec_);
  }

  // Reads what the socket has into the buffer: the byte count, 0 at its end, -1 on an
  // error or when the wait ran out.
  ssize_t Fill() {
    begin_ = end_ = 0;
    if (!Poll(fd_, POLLIN, ReadTimeout())) {
      if (in_headers_) timed_out_ = true;
      return -1;
    }
    ssize_t n = 0;
    do {
      n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      end_ = static_cast<size_t>(n);
      received_ += end_;
    }
    return n;
  }

  ssize_t Send(const char* data, size_t size) const {
    ssize_t n = 0;
    do {
      n = ::send(fd_, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  // False once the peer has closed or reset the connection, as httplib's own socket
  // stream checks before each write: an event stream notices a page that went away.
  bool PeerStillThere() const {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    int ready = ::poll(&entry, 1, 0);
    if (ready == 0) return true;
    if (ready < 0) return false;
    char byte = 0;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  void WriteBusy() const {
    std::string response =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(kBusyText.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : server_.common_headers_) response += name + ": " + value + "\r\n";
    response += "\r\n";
    response += kBusyText;
    // Best effort: a client this slow may not read it.
    if (Poll(fd_, POLLOUT, std::chrono::milliseconds(100))) (void)Send(response.data(), response.size());
  }

  BoundedHttpServer& server_;
  const socket_t fd_;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  bool in_headers_ = false;
  bool timed_out_ = false;
  size_t header_bytes_ = 0;  // handed to httplib since BeginRequest
  size_t received_ = 0;      // read from the socket since BeginRequest
  Clock::time_point deadline_;
  std::atomic<Ending> ending_{Ending::kNone};
  // Guarded by server_.waiting_mu_.
  bool waiting_ = false;
  std::list<Connection*>::iterator waiting_at_;
};

BoundedHttpServer::BoundedHttpServer(Limits limits) : limits_(limits) {
  new_task_queue = [threads = limits_.threads] { return new httplib::ThreadPool(threads); };
  // Announced in each response's Keep-Alive header: an idle connection is closed once
  // its next request's headers are overdue.
  set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits_.header_deadline).count());
}

BoundedHttpServer::~BoundedHttpServer() = default;

void BoundedHttpServer::SetCommonHeaders(httplib::Headers headers) {
  common_headers_ = headers;
  set_default_headers(std::move(headers));
}

void BoundedHttpServer::CloseConnectionAfterResponse() {
  t_close_after_response = true;
}

void BoundedHttpServer::Shutdown() {
  {
    std::lock_guard lock(waiting_mu_);
    shutting_down_ = true;
    for (Connection* connection : waiting_) {
      connection->waiting_ = false;
      connection->Evict(Connection::Ending::kShutdown);
    }
    waiting_.clear();
  }
  stop();
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  Connection connection(*this, sock);
  for (size_t served = 0; connection.BeginRequest(); ++served) {
    const bool last = served + 1 >= keep_alive_max_count_;
    bool client_closes = false;
    t_close_after_response = false;
    bool written = process_request(connection, last, client_closes,
                                   [&connection](httplib::Request& /*req*/) { connection.HeadersReceived(); });
    const bool close_requested = std::exchange(t_close_after_response, false);
    // Headers httplib could not parse leave the connection at an unknown point of the
    // byte stream.
    if (!written || connection.in_headers() || client_closes || last || close_requested) break;
  }
  connection.Close();
  return true;
}

bool BoundedHttpServer::StartWaiting(Connection& connection) {
  std::lock_guard lock(waiting_mu_);
  if (shutting_down_) return false;
  while (!waiting_.empty() && waiting_.size() >= std::max<size_t>(limits_.max_waiting_connections, 1)) {
    Connection* longest = waiting_.front();
    waiting_.pop_front();
    longest->waiting_ = false;
    longest->Evict(Connection::Ending::kEvicted);
  }
  connection.waiting_at_ = waiting_.insert(waiting_.end(), &connection);
  connection.waiting_ = true;
  return true;
}

void BoundedHttpServer::StopWaiting(Connection& connection) {
  std::lock_guard lock(waiting_mu_);
  if (!connection.waiting_) return;
  waiting_.erase(connection.waiting_at_);
  connection.waiting_ = false;
}

}  // namespace velmarine::platform
