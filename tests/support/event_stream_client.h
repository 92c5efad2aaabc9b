// A plain socket client of browser mode's event stream (GET /bridge/events), so a test
// decides exactly when the page "goes away".
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmarine::testing {

class EventStreamClient {
 public:
  EventStreamClient(int port, const std::string& token, const std::string& page);
  ~EventStreamClient();
  EventStreamClient(const EventStreamClient&) = delete;
  EventStreamClient& operator=(const EventStreamClient&) = delete;

  // Waits until everything received so far contains text (headers included).
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the server ended the stream.
  bool WaitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string received();
  void Close();

 private:
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string received_;
  bool ended_ = false;
};

}  // namespace velmarine::testing
