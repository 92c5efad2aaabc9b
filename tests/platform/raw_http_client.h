// A plain TCP client of a loopback HTTP server for tests that must send what no HTTP
// client library would: headers a byte at a time, a declared body that never comes,
// nothing at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmarine::testing {

class RawHttpClient {
 public:
  explicit RawHttpClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawHttpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads until the server closes the connection or timeout passes; closed() tells
  // which. Returns everything received so far.
  std::string ReadUntilClosed(std::chrono::milliseconds timeout) { return Read(timeout, {}); }

  // Reads until the received bytes contain text, the server closes, or timeout passes.
  std::string ReadUntil(std::string_view text, std::chrono::milliseconds timeout) { return Read(timeout, text); }

  // Reads one response whose body has a Content-Length.
  std::string ReadResponse(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    Read(timeout, "\r\n\r\n");
    size_t end = received_.find("\r\n\r\n");
    if (end == std::string::npos) return received_;
    size_t at = received_.find("Content-Length: ");
    size_t length = at == std::string::npos || at > end ? 0 : std::stoul(received_.substr(at + 16));
    while (received_.size() < end + 4 + length && !closed_ && std::chrono::steady_clock::now() < until) {
      ReadSome(until);
    }
    return received_;
  }

  bool closed() const { return closed_; }
  const std::string& received() const { return received_; }

 private:
  std::string Read(std::chrono::milliseconds timeout, std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && (text.empty() || received_.find(text) == std::string::npos) &&
           std::chrono::steady_clock::now() < until) {
      ReadSome(until);
    }
    return received_;
  }

  void ReadSome(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    received_.append(buffer, static_cast<size_t>(n));
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// The status code of an HTTP response's first line, or 0.
inline int StatusOf(std::string_view response) {
  if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
  return std::stoi(std::string(response.substr(9, 3)));
}

}  // namespace velmarine::testing
