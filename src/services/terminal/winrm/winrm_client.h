// A WS-Management client for Windows remote shells over HTTP(S) with NTLM (libcurl does
// the NTLM handshake; every request runs on a handle of its own, so a long Receive never
// holds up a Send).
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "services/terminal/winrm/winrm_messages.h"

namespace velmarine::services::winrm {

struct Endpoint {
  std::string host;
  int port = 0;
  bool https = false;
  bool insecure_skip_verify = false;
  // The HTTP transfer time-out of Create, Command and Send.
  std::chrono::milliseconds timeout{60'000};
  // The wsman:OperationTimeout of every request: how long the server may hold a Receive
  // that has no output yet before it answers with the operation time-out fault.
  std::chrono::milliseconds operation_timeout = kDefaultOperationTimeout;
};

// How much longer than the operation time-out a Receive may take over the network before
// the client gives up: the server answers an idle Receive only when its operation
// time-out has passed, counted from when it read the request.
inline constexpr std::chrono::milliseconds kReceiveMargin{30'000};

// "http(s)://host:port/wsman", an IPv6 host in brackets.
std::string EndpointURL(const Endpoint& endpoint);

class Client {
 public:
  // Fails only on settings that cannot make a client (no host, no user).
  static Result<std::unique_ptr<Client>> Create(Endpoint endpoint, std::string user, std::string password);

  Result<std::string> CreateShell();
  Result<std::string> StartCommand(const std::string& shell_id, std::string_view command);
  // ctx ending aborts the request with its error.
  Status Send(const std::string& shell_id, const std::string& command_id, std::string_view bytes, bool end,
              const ContextPtr& ctx);
  // One Receive, allowed the operation time-out plus kReceiveMargin; a WinRM time-out
  // fault ("no output yet") comes back as an empty result. ctx ending aborts the request
  // with its error.
  Result<ReceiveResult> Receive(const std::string& shell_id, const std::string& command_id, const ContextPtr& ctx);
  // Signal and Delete, each given up after timeout (they run while a tab closes).
  Status Signal(const std::string& shell_id, const std::string& command_id, std::string_view code,
                std::chrono::milliseconds timeout);
  Status DeleteShell(const std::string& shell_id, std::chrono::milliseconds timeout);

  const std::string& url() const { return url_; }

 private:
  Client(Endpoint endpoint, std::string user, std::string password);
  // Posts an envelope and returns the response body of a 200; faults and HTTP errors
  // fail, and so does a transfer that takes longer than timeout.
  Result<std::string> Post(std::string_view action, const std::string& shell_id,
                           std::vector<std::pair<std::string, std::string>> options, std::string body,
                           std::chrono::milliseconds timeout, const ContextPtr& ctx);

  const Endpoint endpoint_;
  const std::string url_;
  const std::string user_;
  const std::string password_;
};

// An error of Receive that is the WinRM operation time-out: retry.
extern const Sentinel kOperationTimedOut;

}  // namespace velmarine::services::winrm
