#include "services/terminal/winrm/winrm_client.h"

#include "base/ascii.h"
#include "base/base64.h"
#include "base/format.h"
#include "base/uuid.h"
#include "services/terminal/winrm/auth_plan.h"
#include "services/terminal/winrm/encrypted_envelope.h"
#include "services/terminal/winrm/gss_session.h"
#include "services/terminal/winrm/http_connection.h"

namespace velmarine::services::winrm {

const Sentinel kOperationTimedOut("the WS-Management operation timed out");
const Sentinel kSecurityFailure("the WinRM session failed a security check");

namespace {

// The error as it reads, marked as a security failure.
Unexpected SecurityFailure(std::string message) {
  return Fail(Error::WithCause(std::move(message), kSecurityFailure()));
}

// The Authorization value of Basic.
std::string BasicAuthorization(const std::string& user, const std::string& password) {
  return "Basic " + Base64Encode(user + ":" + password);
}

// The protocol an authenticated scheme seals bodies with over HTTP.
std::string_view EncryptionProtocol(std::string_view scheme) {
  return scheme == "Kerberos" ? kKerberosEncrypted : kSpnegoEncrypted;
}

// The NTLM logon name: the realm setting as the domain of a bare user name.
std::string NtlmUser(const std::string& user, const std::string& realm) {
  if (realm.empty() || user.find_first_of("\\@") != std::string::npos) return user;
  return realm + "\\" + user;
}

}  // namespace

// One HTTP connection and what authenticated it.
struct Client::Connection {
  HttpConnection http;
  std::string scheme;               // empty until authenticated
  std::unique_ptr<GssSession> gss;  // null for Basic
  std::string_view encryption;      // the sealing protocol, empty for plain SOAP

  explicit Connection(const std::string& url, const Endpoint& e)
      : http(url, TlsSettings{.insecure_skip_verify = e.insecure_skip_verify, .ca_bundle_path = e.ca_bundle_path}) {}
};

std::string EndpointURL(const Endpoint& e) {
  const std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  return Sprintf("%s://%s:%d/wsman", e.https ? "https" : "http", host, e.port);
}

Client::Client(Endpoint endpoint, std::string user, std::string password)
    : endpoint_(std::move(endpoint)),
      url_(EndpointURL(endpoint_)),
      user_(std::move(user)),
      password_(std::move(password)) {}

Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::Create(Endpoint endpoint, std::string user, std::string password) {
  if (endpoint.host.empty()) return Fail("invalid endpoint: no host");
  if (user.empty()) return Fail("invalid credentials: no user name");
  return std::unique_ptr<Client>(new Client(std::move(endpoint), std::move(user), std::move(password)));
}

std::unique_ptr<Client::Connection> Client::TakeConnection() {
  std::lock_guard lock(mu_);
  if (idle_.empty()) return std::make_unique<Connection>(url_, endpoint_);
  std::unique_ptr<Connection> c = std::move(idle_.back());
  idle_.pop_back();
  return c;
}

void Client::ReturnConnection(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(connection));
}

// Trades tokens under scheme on empty requests until the context is established. The
// outer error is a request that could not be made; the inner one a refusal.
Result<Status> Client::Handshake(Connection& c, const std::string& scheme, GssSession& gss,
                                 std::chrono::milliseconds timeout, const ContextPtr& ctx) {
  const std::string_view name = MechanismName(gss.mechanism());
  std::string server_token;
  for (int round = 0; round < 8; ++round) {
    auto token = gss.Step(server_token);
    if (!token.has_value()) return Status(Fail(std::move(token).error()));
    if (gss.established() && token->empty()) return Status(Ok());
    ASSIGN_OR_RETURN(HttpResponse reply, c.http.Post({.body = "",
                                                      .content_type = "",
                                                      .authorization = scheme + " " + Base64Encode(*token),
                                                      .timeout = timeout,
                                                      .ctx = ctx}));
    server_token = ServerToken(reply.authenticate, scheme);
    if (reply.status == 200) {
      // Kerberos and SPNEGO end with the server's token, which proves the server knew
      // the service key (mutual authentication).
      if (gss.established()) return Status(Ok());
      if (server_token.empty()) {
        return Status(Fail(Sprintf("%s: the server ended the handshake without its last token", name)));
      }
      auto last = gss.Step(server_token);
      if (!last.has_value()) return Status(Fail(std::move(last).error()));
      if (!gss.established()) return Status(Fail(Sprintf("%s: the handshake did not complete", name)));
      return Status(Ok());
    }
    if (reply.status != 401) {
      return Status(Fail(Sprintf("%s: the server answered HTTP %d while logging on", name, reply.status)));
    }
    if (server_token.empty() || gss.established()) {
      return Status(Fail(Sprintf("%s: the server refused the credentials", name)));
    }
  }
  return Status(Fail(Sprintf("%s: the handshake did not complete", name)));
}

// Asks with an empty body what the server offers, then runs the planned attempts in turn
// until one is accepted. An empty body keeps the first sealed message for after the
// handshake, when the session keys exist. Refusals fail as "WinRM authentication
// failed: ..."; a request that could not be made fails with its own error.
Status Client::Authenticate(Connection& c, std::chrono::milliseconds timeout, const ContextPtr& ctx) {
  c.scheme.clear();
  c.gss.reset();
  c.encryption = {};
  ASSIGN_OR_RETURN(HttpResponse probe,
                   c.http.Post({.body = "", .content_type = "", .authorization = "", .timeout = timeout, .ctx = ctx}));
  if (probe.status != 401)
    return Fail(Sprintf("the server answered HTTP %d instead of asking to log on", probe.status));
  const std::optional<std::string> principal = KerberosPrincipal(user_, endpoint_.realm);
  auto planned = PlanAuthentication({.method = endpoint_.auth,
                                     .offers = OfferedSchemes(probe.authenticate),
                                     .user = user_,
                                     .have_password = !password_.empty(),
                                     .host = endpoint_.host,
                                     .https = endpoint_.https,
                                     .allow_basic_over_http = endpoint_.allow_basic_over_http,
                                     .principal = principal,
                                     .have_ticket = password_.empty() && HaveKerberosTicket()});
  if (!planned.has_value()) return SecurityFailure("WinRM authentication failed: " + planned.error().message());
  const std::vector<AuthAttempt>& attempts = *planned;
  std::string binding;
  if (endpoint_.https && !probe.server_certificate.empty()) {
    // Channel binding ties the logon to this TLS connection; a server that does not ask
    // for it ignores it.
    binding = TlsServerEndPointBinding(probe.server_certificate).value_or("");
  }
  std::vector<std::string> failures;
  for (const AuthAttempt& attempt : attempts) {
    if (attempt.scheme == "Basic") {
      // Basic has no handshake: every request carries the credentials.
      c.scheme = attempt.scheme;
      return Ok();
    }
    const GssTarget target{.host = endpoint_.host, .spn = endpoint_.spn, .channel_binding = binding};
    auto gss = attempt.mechanism == Mechanism::kKerberos
                   ? GssSession::Kerberos(target, principal.value_or(""), password_, attempt.scheme == "Negotiate")
                   : GssSession::Ntlm(target, {.user = NtlmUser(user_, endpoint_.realm), .password = password_});
    if (!gss.has_value()) {
      failures.push_back(gss.error().message());
      continue;
    }
    ASSIGN_OR_RETURN(Status accepted, Handshake(c, attempt.scheme, **gss, timeout, ctx));
    if (!accepted.has_value()) {
      failures.push_back(accepted.error().message());
      continue;
    }
    c.scheme = attempt.scheme;
    c.gss = std::move(*gss);
    if (!endpoint_.https) c.encryption = EncryptionProtocol(attempt.scheme);
    return Ok();
  }
  std::string joined;
  for (const std::string& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return SecurityFailure("WinRM authentication failed: " + joined);
}

Result<Client::Reply> Client::Exchange(std::string_view envelope, std::chrono::milliseconds timeout,
                                       const ContextPtr& ctx) {
  std::unique_ptr<Connection> c = TakeConnection();
  Result<HttpResponse> response = Fail("no request was sent");
  // A connection the server dropped, or a context it forgot, answers 401: authenticate
  // again and send the message once more (the server did not act on it).
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (c->scheme.empty()) {
      RETURN_IF_ERROR(Authenticate(*c, timeout, ctx));
    }
    std::string sealed_body;
    std::string content_type = "application/soap+xml;charset=UTF-8";
    std::string authorization;
    if (!c->encryption.empty()) {
      ASSIGN_OR_RETURN(SealedPart part, c->gss->Seal(envelope));
      sealed_body = BuildEncryptedBody(c->encryption, std::span(&part, 1));
      content_type = EncryptedContentType(c->encryption);
    }
    if (c->scheme == "Basic") authorization = BasicAuthorization(user_, password_);
    response = c->http.Post({.body = c->encryption.empty() ? envelope : std::string_view(sealed_body),
                             .content_type = content_type,
                             .authorization = authorization,
                             .timeout = timeout,
                             .ctx = ctx});
    if (!response.has_value()) return Fail(std::move(response).error());
    if (response->status != 401) break;
    if (c->scheme == "Basic" || attempt == 1) {
      return SecurityFailure(Sprintf("WinRM authentication failed: %s: the server refused the credentials",
                                     c->gss ? MechanismName(c->gss->mechanism()) : "Basic"));
    }
    c->scheme.clear();
  }
  Reply reply{.status = response->status, .body = std::move(response->body)};
  if (!c->encryption.empty()) {
    const std::optional<std::string> protocol = EncryptedProtocol(response->content_type);
    if (!protocol || !EqualsIgnoreAsciiCase(*protocol, c->encryption)) {
      // Over HTTP only a sealed answer is known to come from the server we logged on to.
      if (!reply.body.empty()) {
        return SecurityFailure(Sprintf("the server answered HTTP %d without encryption", reply.status));
      }
    } else {
      auto parts = ParseEncryptedBody(c->encryption, reply.body);
      if (!parts.has_value()) return SecurityFailure(parts.error().message());
      std::string plain;
      for (const SealedPart& part : *parts) {
        auto piece = c->gss->Unseal(part);
        if (!piece.has_value()) return SecurityFailure(piece.error().message());
        plain += *piece;
      }
      reply.body = std::move(plain);
    }
  }
  ReturnConnection(std::move(c));
  return reply;
}

Result<std::string> Client::Post(std::string_view action, const std::string& shell_id,
                                 std::vector<std::pair<std::string, std::string>> options, std::string body,
                                 std::chrono::milliseconds timeout, const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(std::string uuid, TryNewUUIDv4());
  const std::string envelope = BuildEnvelope({.endpoint = url_,
                                              .action = action,
                                              .message_id = "uuid:" + uuid,
                                              .shell_id = shell_id,
                                              .options = std::move(options),
                                              .body = std::move(body),
                                              .operation_timeout = endpoint_.operation_timeout});
  ASSIGN_OR_RETURN(Reply reply, Exchange(envelope, timeout, ctx));
  if (reply.status == 200) return std::move(reply.body);
  if (std::optional<Fault> fault = ParseFault(reply.body)) {
    if (fault->code == kOperationTimedOutCode) return Fail(kOperationTimedOut);
    return Fail(Sprintf("WinRM fault: %s", fault->message));
  }
  return Fail(Sprintf("http error %d", reply.status));
}

Result<std::string> Client::CreateShell() {
  ASSIGN_OR_RETURN(std::string body,
                   Post(kActionCreate, "", {{"WINRS_NOPROFILE", "FALSE"}, {"WINRS_CODEPAGE", "65001"}},
                        CreateShellBody(), endpoint_.timeout, nullptr));
  return ParseShellId(body);
}

Result<std::string> Client::StartCommand(const std::string& shell_id, std::string_view command) {
  ASSIGN_OR_RETURN(std::string body, Post(kActionCommand, shell_id,
                                          {{"WINRS_CONSOLEMODE_STDIN", "TRUE"}, {"WINRS_SKIP_CMD_SHELL", "FALSE"}},
                                          CommandBody(command), endpoint_.timeout, nullptr));
  return ParseCommandId(body);
}

Status Client::Send(const std::string& shell_id, const std::string& command_id, std::string_view bytes, bool end,
                    const ContextPtr& ctx) {
  RETURN_IF_ERROR(Post(kActionSend, shell_id, {}, SendBody(command_id, bytes, end), endpoint_.timeout, ctx));
  return Ok();
}

Result<ReceiveResult> Client::Receive(const std::string& shell_id, const std::string& command_id,
                                      const ContextPtr& ctx) {
  auto body =
      Post(kActionReceive, shell_id, {}, ReceiveBody(command_id), endpoint_.operation_timeout + kReceiveMargin, ctx);
  if (!body.has_value()) {
    if (body.error().Is(kOperationTimedOut)) return ReceiveResult{};
    return Fail(std::move(body).error());
  }
  return ParseReceive(*body);
}

Status Client::Signal(const std::string& shell_id, const std::string& command_id, std::string_view code,
                      std::chrono::milliseconds timeout) {
  RETURN_IF_ERROR(Post(kActionSignal, shell_id, {}, SignalBody(command_id, code), timeout, nullptr));
  return Ok();
}

Status Client::DeleteShell(const std::string& shell_id, std::chrono::milliseconds timeout) {
  RETURN_IF_ERROR(Post(kActionDelete, shell_id, {}, "", timeout, nullptr));
  return Ok();
}

}  // namespace velmarine::services::winrm
