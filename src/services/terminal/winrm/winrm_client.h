// A WS-Management client for Windows remote shells over HTTP(S). It authenticates each
// connection with what the server offers and the settings allow — Kerberos (under
// Negotiate or on its own), NTLM, or Basic over HTTPS — and over plain HTTP seals every
// body with the authenticated session, as Windows requires unless a host was set to
// accept unencrypted traffic. Requests run on a pool of authenticated connections, so a
// long Receive never holds up a Send; a connection the server dropped is authenticated
// again before its request is sent once more.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "services/terminal/remote_connect_params.h"
#include "services/terminal/winrm/winrm_messages.h"

namespace velmarine::services::winrm {

class GssSession;

struct Endpoint {
  std::string host;
  int port = 0;
  bool https = false;
  bool insecure_skip_verify = false;
  // A PEM bundle of the CAs that sign the host's certificate; empty for the system's.
  std::string ca_bundle_path;
  // kAuto picks Kerberos for a domain account on a named host and NTLM otherwise, among
  // the schemes the server offers.
  WinRMAuth auth = WinRMAuth::kAuto;
  // The Kerberos realm or NetBIOS domain of the account, when the user name has none.
  std::string realm;
  // The service principal, when not "HTTP/<host>".
  std::string spn;
  // Basic sends the password in the clear over HTTP: only when the user allowed it.
  bool allow_basic_over_http = false;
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
  ~Client();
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
  struct Connection;
  struct Reply {
    long status = 0;
    std::string body;
  };

  Client(Endpoint endpoint, std::string user, std::string password);
  // Posts an envelope and returns the response body of a 200; faults and HTTP errors
  // fail, and so does a transfer that takes longer than timeout.
  Result<std::string> Post(std::string_view action, const std::string& shell_id,
                           std::vector<std::pair<std::string, std::string>> options, std::string body,
                           std::chrono::milliseconds timeout, const ContextPtr& ctx);
  // Sends one envelope on an authenticated connection, sealed when the connection
  // encrypts, and returns the response unsealed.
  Result<Reply> Exchange(std::string_view envelope, std::chrono::milliseconds timeout, const ContextPtr& ctx);
  Status Authenticate(Connection& connection, std::chrono::milliseconds timeout, const ContextPtr& ctx);
  Result<Status> Handshake(Connection& connection, const std::string& scheme, GssSession& gss,
                           std::chrono::milliseconds timeout, const ContextPtr& ctx);
  std::unique_ptr<Connection> TakeConnection();
  void ReturnConnection(std::unique_ptr<Connection> connection);

  const Endpoint endpoint_;
  const std::string url_;
  const std::string user_;
  const std::string password_;

  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mu_
};

// An error of Receive that is the WinRM operation time-out: retry.
extern const Sentinel kOperationTimedOut;
// Wrapped by every error that means the session cannot be trusted or used any more: the
// server refused the logon, or an answer failed its integrity check or came unsealed.
extern const Sentinel kSecurityFailure;

}  // namespace velmarine::services::winrm
