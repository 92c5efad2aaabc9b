#include "services/scanner/tcp_conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/format.h"
#include "base/function_slot.h"
#include "base/system_error.h"

namespace velmarine::scanner {

const Sentinel kConnectionRefused("connection refused");
const Sentinel kIOTimeout("i/o timeout");

namespace {

FunctionSlot<DialFn>& DialSlot() {
  static FunctionSlot<DialFn> slot;
  return slot;
}

int RemainingMs(Conn::Clock::time_point deadline) {
  // Rounded up, so a poll never wakes before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Conn::Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

class TcpConn final : public Conn {
 public:
  TcpConn(Socket socket, ContextPtr ctx)
      : fd_(socket.get()), socket_(std::move(socket)), ctx_(std::move(ctx)), wake_(ShutdownWhenDone(ctx_, fd_)) {}
  ~TcpConn() override { Close(); }
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  Status SetReadDeadline(Clock::time_point deadline) override {
    if (fd_ < 0) return Fail("use of closed network connection");
    deadline_ = deadline;
    return Ok();
  }

  Result<size_t> Read(char* buffer, size_t size) override {
    if (fd_ < 0) return Fail("use of closed network connection");
    for (;;) {
      if (std::optional<Error> err = ctx_->Err()) return Fail(*err);
      if (deadline_.has_value()) {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        const int ready = poll(&p, 1, RemainingMs(*deadline_));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Fail(Sprintf("read: %s", ErrnoText(errno)));
        if (ready == 0) return Fail(Errorf("read: %w", kIOTimeout()));
      }
      const ssize_t n = recv(fd_, buffer, size, 0);
      // The end of stream that the shutdown of a cancelled probe causes is its error.
      if (std::optional<Error> err = ctx_->Err()) return Fail(*err);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(Sprintf("read: %s", ErrnoText(errno)));
    }
  }

  void Close() override {
    wake_.reset();  // before the descriptor goes, so a late cancel cannot touch another
    socket_ = Socket();
    fd_ = -1;
  }

 private:
  int fd_;
  Socket socket_;
  const ContextPtr ctx_;
  std::unique_ptr<Context::Registration> wake_;
  std::optional<Clock::time_point> deadline_;
};

Error DialError(const std::string& address, int errnum) {
  if (errnum == ECONNREFUSED) return Errorf("dial tcp %s: connect: %w", address, kConnectionRefused());
  if (errnum == ETIMEDOUT) return Errorf("dial tcp %s: %w", address, kIOTimeout());
  return Error(Sprintf("dial tcp %s: connect: %s", address, ErrnoText(errnum)));
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::unique_ptr<Context::Registration> ShutdownWhenDone(const ContextPtr& ctx, int fd) {
  return ctx->OnDone([fd] { ::shutdown(fd, SHUT_RDWR); });
}

Result<Socket> ConnectTCP(const std::string& host, int port, std::chrono::milliseconds timeout, const ContextPtr& ctx) {
  const std::string address = JoinHostPort(host, port);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (port < 0 || port > 65535 || getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
    return Fail(Sprintf("dial tcp %s: invalid address", address));
  }
  Socket socket(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    const int err = errno;
    freeaddrinfo(found);
    return Fail(Sprintf("dial tcp %s: socket: %s", address, ErrnoText(err)));
  }
  const int fd = socket.get();
  const int rc = connect(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (rc == 0) return socket;
  if (errno != EINPROGRESS) return Fail(DialError(address, errno));
  int err = 0;
  {
    // A cancel shuts the connecting socket down, which ends the poll at once.
    const auto wake = ShutdownWhenDone(ctx, fd);
    const auto deadline = Conn::Clock::now() + timeout;
    for (;;) {
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      const int ready = poll(&p, 1, RemainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Fail(DialError(address, errno));
      if (ready == 0) return Fail(DialError(address, ETIMEDOUT));
      break;
    }
    if (std::optional<Error> done = ctx->Err()) return Fail(Errorf("dial tcp %s: %w", address, *done));
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  }
  if (err != 0) return Fail(DialError(address, err));
  return socket;
}

Result<std::unique_ptr<Conn>> DialTCP(const std::string& host, int port, std::chrono::milliseconds timeout,
                                      const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(Socket socket, ConnectTCP(host, port, timeout, ctx));
  return std::unique_ptr<Conn>(std::make_unique<TcpConn>(std::move(socket), ctx));
}

Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port, std::chrono::milliseconds timeout,
                                   const ContextPtr& ctx) {
  const DialFn dial = DialSlot().Get();
  return dial ? dial(host, port, timeout, ctx) : DialTCP(host, port, timeout, ctx);
}

DialFn SetDialFn(DialFn dial) {
  return DialSlot().Exchange(std::move(dial));
}

}  // namespace velmarine::scanner
