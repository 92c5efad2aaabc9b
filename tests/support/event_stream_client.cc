/*
 * Opens a raw TCP connection to a loopback port, sends one GET for the event stream, and appends
 * every received byte to received_ on a reader thread. WaitFor and WaitEnded block on cv_ until
 * the text or the end flag appears. Close shuts the socket down to unblock recv, joins the thread,
 * then closes the descriptor.
 */
#include "tests/support/event_stream_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmarine::testing {

EventStreamClient::EventStreamClient(int port, const std::string& token, const std::string& page) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If connect or send fails, no reader thread starts, so WaitFor can only time out and ended_
  // stays false.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  std::string request = "GET /bridge/events?page=" + page +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Velmarine-Token: " + token +
                        "\r\nAccept: text/event-stream\r\n\r\n";
  if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // recv returning 0 means the server closed the stream; a negative value ends reading the
      // same way.
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      received_.append(buffer, static_cast<size_t>(n));
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  });
}

EventStreamClient::~EventStreamClient() {
  Close();
}

bool EventStreamClient::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return received_.find(text) != std::string::npos; });
}

bool EventStreamClient::WaitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ended_; });
}

std::string EventStreamClient::received() {
  std::lock_guard lock(mu_);
  return received_;
}

void EventStreamClient::Close() {
  // shutdown comes before join because it makes the blocked recv return, letting the reader thread
  // finish.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace velmarine::testing
