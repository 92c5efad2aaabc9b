// A WS-Management endpoint for WinRM tests on 127.0.0.1, standing in for a Windows host
// we cannot run. By default it behaves as WinRM enabled the default way: HTTP, only
// "WWW-Authenticate: Negotiate", Basic off and AllowUnencrypted=false, so after
// authenticating a client must send its SOAP bodies encrypted with the GSS session
// (multipart/encrypted, framed by the client's own encrypted_envelope.h, whose layout
// pywinrm confirms against this fake), and gets every answer encrypted.
//
// Authentication is a real GSS-API acceptor (gss_acceptor.h): Kerberos with the keytab
// of a KerberosRealm, NTLM through gss-ntlmssp with a users file the fake writes (the
// option's user and password, in its domain), raw or inside SPNEGO. The fake points
// KRB5_KTNAME and NTLM_USER_FILE at them while it lives, so run one at a time. Round trips are per
// TCP connection, as HTTP.sys keeps them: a connection that completed the handshake
// stays authenticated until it closes, and a new connection starts over.
//
// The shell actions are Create, Command, Send, Receive, Signal and Delete, with a tiny
// command interpreter standing in for cmd.exe:
//
//   echo TEXT   prints TEXT on standard output
//   err TEXT    prints TEXT on standard error
//   ipconfig    prints a few lines the way Windows' ipconfig does
//   exit        ends the command (Receive then reports Done, exit code 0)
//   anything else: cmd.exe's "is not recognized" text on standard error
//
// Each line is followed by the prompt "C:\>" on standard output. A command given with
// arguments in the Command request (as pywinrm's run_command sends "ipconfig") runs at
// once and ends, as cmd /c would.
//
// A Receive with nothing to deliver is held, as Windows holds it, for the request's
// wsman:OperationTimeout capped at max_timeout_ms (Windows' MaxTimeoutms), and then
// answered with the operation time-out fault: HTTP 500 carrying s:Receiver / w:TimedOut,
// the service's reason text and WSManFault code 2150858793.
//
// With tls the endpoint speaks HTTPS with a certificate for 127.0.0.1 and localhost
// signed by a private CA made for the run (ca_file()), and plain SOAP is accepted after
// authentication, as on Windows' HTTPS listener. The acceptor is given the certificate's
// RFC 5929 tls-server-end-point channel bindings. gss-ntlmssp then refuses an NTLM
// client whose bindings differ and still accepts one that sends none, as Windows'
// default CbtHardeningLevel=Relaxed does; how MIT's Kerberos acceptor treats bindings
// is its own (not exercised over TLS here).
//
// Thread safety: the accessors may be called from any thread while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gss_acceptor.h"
#include "tests/support/scoped_env.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velmarine::testing {

struct FakeWinRMOptions {
  // The NTLM account (written to the users file as DOMAIN:USER:PASSWORD). A client may
  // name the domain or leave it out.
  std::string user = "Administrator";
  std::string password = "s3cret-Pa55";
  std::string domain = "FAKEDOM";
  // The service keys for Kerberos (KerberosRealm::keytab()); empty offers no Kerberos
  // beyond what KRB5_KTNAME provides.
  std::string keytab;
  // The principal a Kerberos client must be ("alice@VELMARINE.TEST"); empty accepts any
  // the keytab's realm vouches for.
  std::string kerberos_principal;
  // The schemes offered in WWW-Authenticate, in order: "Negotiate", "Kerberos", "NTLM",
  // "Basic". Windows offers Negotiate (and Kerberos on a domain member).
  std::vector<std::string> schemes = {"Negotiate"};
  // Windows' AllowUnencrypted: whether a plain SOAP body is accepted over HTTP.
  bool allow_unencrypted = false;
  bool tls = false;
  // After this many requests on one TCP connection the server closes it, so the client
  // must reconnect and authenticate again; 0 keeps connections open as Windows does.
  size_t max_requests_per_connection = 0;
  // When non-zero, encrypted responses are split into parts of at most this many
  // plaintext bytes (a body may hold several parts).
  size_t response_part_bytes = 0;
  // The cap on how long a Receive with nothing to deliver is held (the request's
  // operation time-out when that is shorter) before the operation time-out fault.
  int max_timeout_ms = 200;
  // When non-zero, every Receive answers with a body of this many bytes of XML padding
  // (a hostile or broken server).
  size_t huge_receive_bytes = 0;
};

// One completed authentication: the scheme of the Authorization header, the mechanism
// ("kerberos", "ntlm", "basic"), whether it came inside SPNEGO, and who the client is.
struct WinRMAuthentication {
  std::string scheme;
  std::string mech;
  bool spnego = false;
  std::string peer;
};

class FakeWinRMServer {
 public:
  explicit FakeWinRMServer(FakeWinRMOptions options = {});
  ~FakeWinRMServer();
  FakeWinRMServer(const FakeWinRMServer&) = delete;
  FakeWinRMServer& operator=(const FakeWinRMServer&) = delete;

  int port() const { return port_; }
  // The private CA that signed the TLS certificate (PEM); empty without tls.
  const std::string& ca_file() const { return ca_file_; }
  // Every stdin line the interpreter ran, in order (commands given in a Command request
  // included).
  std::vector<std::string> lines();
  // Signal codes received and shells deleted.
  std::vector<std::string> signals();
  int shells_deleted();
  // Authentications refused: a wrong password, a ticket for another principal, a token
  // that does not verify.
  int auth_failures();
  // SOAP requests served after authentication.
  int authenticated_requests();
  // Every completed authentication in order, one per authenticated connection (Basic:
  // per request), and just their mechanisms.
  std::vector<WinRMAuthentication> authentications();
  std::vector<std::string> authenticated_mechs();
  // Whether the last SOAP request from an authenticated client came encrypted.
  bool last_request_encrypted();
  // The body of the last SOAP request as it arrived (encrypted or not).
  std::string last_request_body();
  int encrypted_requests();
  // Plain bodies refused because encryption is required, and encrypted bodies refused
  // because they did not unseal or their length did not match.
  int unencrypted_refusals();
  int integrity_failures();
  // Why the last authentication or unsealing failed (GSS-API's text), for test messages.
  std::string last_error();
  // Operation time-out faults sent, and the body of the last one.
  int timeout_faults();
  std::string last_timeout_fault();
  // The next encrypted response has one byte of its sealed data flipped, so the client
  // must refuse it as failing its integrity check.
  void TamperWithNextResponse();
  // From now on every request is read and never answered (a host that went away without
  // closing its connections), until the server is destroyed.
  void Stall();
  // Waits until pred() holds (checked after each request), up to timeout.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

 private:
  struct Command {
    std::string stdout_data;
    std::string stderr_data;
    bool interactive = false;  // cmd.exe reading lines, each followed by the prompt
    bool done = false;
    int exit_code = 0;
  };
  // The GSS session of one TCP connection.
  struct Session {
    std::string scheme;
    std::unique_ptr<GssAcceptor> acceptor;
  };
  void Serve(const httplib::Request& req, httplib::Response& res);
  // Authenticates req; false when res already holds the answer (a 401 or a challenge).
  // *session is the connection's established session, or null after Basic.
  bool Authenticate(const httplib::Request& req, httplib::Response& res, Session** session);
  void Challenge(httplib::Response& res);
  void ConnectionClosed(uint64_t id);
  std::string Handle(const std::string& body, int* status);
  void RunLine(Command& cmd, const std::string& line);

  FakeWinRMOptions options_;
  std::string dir_;
  std::string ca_file_;
  std::string channel_binding_;
  // Points the default GSS acceptor credentials at the users file and keytab.
  llm::ScopedEnv env_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  int next_id_ = 1;
  std::map<uint64_t, Session> sessions_;              // guarded by mu_, by connection
  std::map<std::string, Command> commands_;           // guarded by mu_
  std::vector<std::string> lines_;                    // guarded by mu_
  std::vector<std::string> signals_;                  // guarded by mu_
  std::vector<WinRMAuthentication> authentications_;  // guarded by mu_
  int deleted_ = 0;                                   // guarded by mu_
  int auth_failures_ = 0;                             // guarded by mu_
  int authenticated_ = 0;                             // guarded by mu_
  bool last_encrypted_ = false;                       // guarded by mu_
  std::string last_body_;                             // guarded by mu_
  int encrypted_ = 0;                                 // guarded by mu_
  int unencrypted_refusals_ = 0;                      // guarded by mu_
  int integrity_failures_ = 0;                        // guarded by mu_
  std::string last_error_;                            // guarded by mu_
  int timeout_faults_ = 0;                            // guarded by mu_
  std::string last_timeout_fault_;                    // guarded by mu_
  bool tamper_next_ = false;                          // guarded by mu_
  bool stalled_ = false;                              // guarded by mu_
  bool stopping_ = false;                             // guarded by mu_
};

}  // namespace velmarine::testing
