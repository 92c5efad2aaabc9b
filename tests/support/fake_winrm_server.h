// A WS-Management endpoint for WinRM tests on 127.0.0.1: NTLM over HTTP (401 challenge,
// CHALLENGE from the server, the client's AUTHENTICATE checked against the NTLMv2
// response of the test password), the shell actions Create, Command, Send, Receive,
// Signal and Delete, and a tiny command interpreter standing in for cmd.exe:
//
//   echo TEXT   prints TEXT on standard output
//   err TEXT    prints TEXT on standard error
//   exit        ends the command (Receive then reports Done)
//   anything else: cmd.exe's "is not recognized" text on standard error
//
// Each line is followed by the prompt "C:\>" on standard output. With tls, the endpoint
// speaks HTTPS with a self-signed certificate made for the run.
//
// A Receive with nothing to deliver is held, as Windows holds it, for the request's
// wsman:OperationTimeout capped at max_timeout_ms (Windows' MaxTimeoutms), and then
// answered with the operation time-out fault: HTTP 500 carrying s:Receiver / w:TimedOut,
// the service's reason text and WSManFault code 2150858793.
//
// Thread safety: the accessors may be called from any thread while the server runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ntlm_server.h"

namespace httplib {
class Server;
}

namespace velmarine::testing {

struct FakeWinRMOptions {
  std::string user = "Administrator";
  std::string password = "s3cret-Pa55";
  bool tls = false;
  // The cap on how long a Receive with nothing to deliver is held (the request's
  // operation time-out when that is shorter) before the operation time-out fault.
  int max_timeout_ms = 200;
  // When non-zero, every Receive answers with a body of this many bytes of XML padding
  // (a hostile or broken server).
  size_t huge_receive_bytes = 0;
};

class FakeWinRMServer {
 public:
  explicit FakeWinRMServer(FakeWinRMOptions options = {});
  ~FakeWinRMServer();
  FakeWinRMServer(const FakeWinRMServer&) = delete;
  FakeWinRMServer& operator=(const FakeWinRMServer&) = delete;

  int port() const { return port_; }
  // Every stdin line the interpreter ran, in order.
  std::vector<std::string> lines();
  // Signal codes received and shells deleted.
  std::vector<std::string> signals();
  int shells_deleted();
  int auth_failures();
  int authenticated_requests();
  // Operation time-out faults sent, and the body of the last one.
  int timeout_faults();
  std::string last_timeout_fault();
  // From now on every request is read and never answered (a host that went away without
  // closing its connections), until the server is destroyed.
  void Stall();
  // Waits until pred() holds (checked after each request), up to timeout.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct Command {
    std::string stdout_data;
    std::string stderr_data;
    bool done = false;
  };
  std::string Handle(const std::string& body, int* status);
  void RunLine(Command& cmd, const std::string& line);

  FakeWinRMOptions options_;
  NtlmVerifier verifier_;
  std::unique_ptr<httplib::Server> server_;
  std::string cert_dir_;
  int port_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  int next_id_ = 1;
  std::map<std::string, Command> commands_;  // guarded by mu_
  std::vector<std::string> lines_;           // guarded by mu_
  std::vector<std::string> signals_;         // guarded by mu_
  int deleted_ = 0;                          // guarded by mu_
  int auth_failures_ = 0;                    // guarded by mu_
  int authenticated_ = 0;                    // guarded by mu_
  int timeout_faults_ = 0;                   // guarded by mu_
  std::string last_timeout_fault_;           // guarded by mu_
  bool stalled_ = false;                     // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
};

}  // namespace velmarine::testing
