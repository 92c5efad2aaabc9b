#include "tests/support/fake_winrm_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <stdexcept>

#include "base/base64.h"
#include "base/context.h"
#include "base/process.h"
#include "services/terminal/winrm/encrypted_envelope.h"
#include "tests/support/private_ca.h"

namespace velmarine::testing {

namespace winrm = services::winrm;

namespace {

std::string_view Local(const char* name) {
  std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node Find(const pugi::xml_node& root, std::string_view local) {
  return root.find_node(
      [&](const pugi::xml_node& n) { return n.type() == pugi::node_element && Local(n.name()) == local; });
}

// A response envelope; relates_to is the request's wsa:MessageID.
std::string Response(std::string_view action, const std::string& relates_to, const std::string& body) {
  return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" "
         "xmlns:x=\"http://schemas.xmlsoap.org/ws/2004/09/transfer\" "
         "xmlns:rsp=\"http://schemas.microsoft.com/wbem/wsman/1/windows/shell\">"
         "<s:Header><a:Action>" +
         std::string(action) + "</a:Action><a:RelatesTo>" + relates_to + "</a:RelatesTo></s:Header><s:Body>" + body +
         "</s:Body></s:Envelope>";
}

// A WS-Management fault as Windows sends it: s:Receiver with the given w: subcode.
std::string Fault(const std::string& relates_to, const std::string& subcode, const std::string& code,
                  const std::string& message) {
  return Response("http://schemas.dmtf.org/wbem/wsman/1/wsman/fault", relates_to,
                  "<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>w:" + subcode +
                      "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en-US\">" + message +
                      "</s:Text></s:Reason><s:Detail><f:WSManFault "
                      "xmlns:f=\"http://schemas.microsoft.com/wbem/wsman/1/wsmanfault\" Code=\"" +
                      code + "\" Machine=\"fake\"><f:Message>" + message +
                      "</f:Message></f:WSManFault></s:Detail></s:Fault>");
}

constexpr const char* kTimedOutReason =
    "The WS-Management service cannot complete the operation within the time specified in OperationTimeout.";

// An xs:duration of seconds ("PT60S", "PT60.000S", "PT0.5S") in milliseconds; -1 when the
// text is not one.
long long DurationMs(std::string_view text) {
  if (text.size() < 4 || !text.starts_with("PT") || !text.ends_with("S")) return -1;
  const std::string seconds(text.substr(2, text.size() - 3));
  char* end = nullptr;
  const double value = std::strtod(seconds.c_str(), &end);
  if (end != seconds.c_str() + seconds.size() || value < 0) return -1;
  return static_cast<long long>(value * 1000 + 0.5);
}

// The TCP connection the current request arrived on: httplib serves each connection on
// one worker thread from start to close, and ConnectionQueue numbers them.
thread_local uint64_t t_connection = 0;

// httplib's thread pool, numbering each connection and telling when it closed, so that
// GSS contexts live exactly as long as their connection.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  ConnectionQueue(size_t threads, std::function<void(uint64_t)> closed) : pool_(threads), closed_(std::move(closed)) {}
  void enqueue(std::function<void()> fn) override {
    const uint64_t id = next_++;
    pool_.enqueue([this, id, fn = std::move(fn)] {
      t_connection = id;
      fn();
      t_connection = 0;
      closed_(id);
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<uint64_t> next_{1};
  std::function<void(uint64_t)> closed_;
};

bool SameScheme(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// What ipconfig prints on a host with one Ethernet adapter.
constexpr const char* kIpconfig =
    "\r\nWindows IP Configuration\r\n\r\n\r\n"
    "Ethernet adapter Ethernet:\r\n\r\n"
    "   Connection-specific DNS Suffix  . : velmarine.test\r\n"
    "   IPv4 Address. . . . . . . . . . . : 192.0.2.15\r\n"
    "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
    "   Default Gateway . . . . . . . . . : 192.0.2.1\r\n";

}  // namespace

FakeWinRMServer::FakeWinRMServer(FakeWinRMOptions options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-winrm-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  {
    std::ofstream users(dir_ + "/ntlm_users");
    users << options_.domain << ":" << options_.user << ":" << options_.password << "\n";
  }
  env_.Set("NTLM_USER_FILE", dir_ + "/ntlm_users");
  if (!options_.keytab.empty()) env_.Set("KRB5_KTNAME", "FILE:" + options_.keytab);
  if (options_.tls) {
    const std::optional<ServerCertificate> certificate = MakeServerCertificate(dir_);
    if (!certificate.has_value()) throw std::runtime_error("fake WinRM: openssl could not make the certificates");
    ca_file_ = certificate->ca_file;
    channel_binding_ = TlsServerEndPoint(certificate->cert_file);
    if (channel_binding_.empty()) throw std::runtime_error("fake WinRM: cannot hash the TLS certificate");
    server_ = std::make_unique<httplib::SSLServer>(certificate->cert_file.c_str(), certificate->key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->new_task_queue = [this] { return new ConnectionQueue(16, [this](uint64_t id) { ConnectionClosed(id); }); };
  // httplib closes a connection after its keep-alive count of requests; Windows does
  // not, and authentication is per connection, so the count is the test's choice.
  server_->set_keep_alive_max_count(options_.max_requests_per_connection > 0 ? options_.max_requests_per_connection
                                                                             : 1'000'000);
  server_->Post("/wsman", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeWinRMServer::~FakeWinRMServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  thread_.join();
  sessions_.clear();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void FakeWinRMServer::ConnectionClosed(uint64_t id) {
  std::unique_ptr<GssAcceptor> ended;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  ended = std::move(it->second.acceptor);
  sessions_.erase(it);
}

void FakeWinRMServer::Challenge(httplib::Response& res) {
  res.status = 401;
  for (const std::string& scheme : options_.schemes) {
    res.set_header("WWW-Authenticate", SameScheme(scheme, "Basic") ? scheme + " realm=\"WSMAN\"" : scheme);
  }
}

bool FakeWinRMServer::Authenticate(const httplib::Request& req, httplib::Response& res, Session** session) {
  *session = nullptr;
  const std::string auth = req.get_header_value("Authorization");
  const size_t space = auth.find(' ');
  const std::string scheme = auth.substr(0, space);
  const std::string token = space == std::string::npos ? "" : auth.substr(space + 1);
  const bool offered = std::any_of(options_.schemes.begin(), options_.schemes.end(),
                                   [&](const std::string& s) { return SameScheme(s, scheme); });
  if (auth.empty() || !offered) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(t_connection);
    if (auth.empty() && it != sessions_.end() && it->second.acceptor->established()) {
      *session = &it->second;
      return true;
    }
    Challenge(res);
    return false;
  }
  const Result<std::string> decoded = Base64Decode(token);
  if (SameScheme(scheme, "Basic")) {
    const std::string expected = options_.user + ":" + options_.password;
    std::lock_guard lock(mu_);
    if (!decoded.has_value() || *decoded != expected) {
      ++auth_failures_;
      last_error_ = "Basic: wrong user or password";
      Challenge(res);
      return false;
    }
    authentications_.push_back({.scheme = "Basic", .mech = "basic", .spnego = false, .peer = options_.user});
    return true;
  }
  GssAcceptor* acceptor = nullptr;
  {
    std::lock_guard lock(mu_);
    Session& s = sessions_[t_connection];
    // A new token on an authenticated connection starts a new handshake.
    if (s.acceptor == nullptr || s.acceptor->established()) {
      s.acceptor = std::make_unique<GssAcceptor>(channel_binding_);
      s.scheme = scheme;
    }
    acceptor = s.acceptor.get();
  }
  const GssAcceptor::Step step = acceptor->Accept(decoded.value_or(""));
  std::string refusal;
  if (step.state == GssAcceptor::State::kFailed) {
    refusal = acceptor->error();
  } else if (step.state == GssAcceptor::State::kComplete) {
    const std::string mech(GssMechName(acceptor->mech()));
    if ((SameScheme(scheme, "Kerberos") && mech != "kerberos") || (SameScheme(scheme, "NTLM") && mech != "ntlm")) {
      refusal = "mechanism " + mech + " under the " + scheme + " scheme";
    } else if (mech == "kerberos" && !options_.kerberos_principal.empty() &&
               acceptor->peer() != options_.kerberos_principal) {
      refusal = "Kerberos client " + acceptor->peer() + " is not " + options_.kerberos_principal;
    }
  }
  if (!refusal.empty()) {
    std::lock_guard lock(mu_);
    ++auth_failures_;
    last_error_ = refusal;
    sessions_.erase(t_connection);
    Challenge(res);
    return false;
  }
  const std::string header = scheme + (step.output.empty() ? "" : " " + Base64Encode(step.output));
  if (step.state == GssAcceptor::State::kContinue) {
    res.status = 401;
    res.set_header("WWW-Authenticate", header);
    return false;
  }
  // The final token (Kerberos' AP-REP) rides on the answer, for mutual authentication.
  if (!step.output.empty()) res.set_header("WWW-Authenticate", header);
  std::lock_guard lock(mu_);
  authentications_.push_back({.scheme = scheme,
                              .mech = std::string(GssMechName(acceptor->mech())),
                              .spnego = acceptor->spnego(),
                              .peer = acceptor->peer()});
  *session = &sessions_[t_connection];
  return true;
}

void FakeWinRMServer::Serve(const httplib::Request& req, httplib::Response& res) {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !stalled_ || stopping_; });
    if (stopping_) return;
  }
  Session* session = nullptr;
  if (!Authenticate(req, res, &session)) return;
  // The POST a client sends only to authenticate (pywinrm's, before its first encrypted
  // message) has nothing to answer.
  if (req.body.empty()) {
    res.status = 200;
    return;
  }
  {
    std::lock_guard lock(mu_);
    last_body_ = req.body;
  }
  const std::optional<std::string> protocol = winrm::EncryptedProtocol(req.get_header_value("Content-Type"));
  std::string plaintext;
  GssAcceptor* sealer = nullptr;
  if (protocol.has_value()) {
    // After the Kerberos scheme Windows names the Kerberos protocol; after Negotiate
    // (and NTLM, which Windows never offers) the SPNEGO one.
    const std::string_view expected = session != nullptr && SameScheme(session->scheme, "Kerberos")
                                          ? winrm::kKerberosEncrypted
                                          : winrm::kSpnegoEncrypted;
    std::string why;
    std::optional<std::vector<winrm::SealedPart>> parts;
    if (session == nullptr) {
      why = "an encrypted body without a GSS session";
    } else if (*protocol != expected) {
      why = "protocol " + *protocol + " where " + std::string(expected) + " belongs";
    } else {
      auto decoded = winrm::ParseEncryptedBody(expected, req.body);
      if (decoded.has_value()) {
        parts = std::move(*decoded);
      } else {
        why = decoded.error().message();
      }
    }
    for (size_t i = 0; parts.has_value() && i < parts->size(); ++i) {
      const winrm::SealedPart& part = (*parts)[i];
      std::optional<std::string> opened = session->acceptor->Unseal(part.header, part.sealed);
      if (!opened.has_value()) {
        why = "part " + std::to_string(i) + ": " + session->acceptor->error();
        parts.reset();
      } else if (opened->size() != part.plain_length) {
        why = "part " + std::to_string(i) + " declares " + std::to_string(part.plain_length) + " bytes and holds " +
              std::to_string(opened->size());
        parts.reset();
      } else {
        plaintext += *opened;
      }
    }
    if (!parts.has_value()) {
      std::lock_guard lock(mu_);
      ++integrity_failures_;
      last_error_ = why;
      // What Windows answers to a body that fails to unseal is not known to us; 400
      // says the request was bad without claiming an authentication failure.
      res.status = 400;
      return;
    }
    sealer = session->acceptor.get();
    std::lock_guard lock(mu_);
    last_encrypted_ = true;
    ++encrypted_;
  } else {
    std::lock_guard lock(mu_);
    last_encrypted_ = false;
    // Windows with AllowUnencrypted=false answers a plain body over HTTP with HTTP 500
    // (reported with pywinrm before it encrypted, and with winrm4j over Kerberos); the
    // body of that answer was never shown in those reports, so none is sent here.
    if (!options_.allow_unencrypted && !options_.tls) {
      ++unencrypted_refusals_;
      last_error_ = "a plain SOAP body over HTTP while encryption is required";
      res.status = 500;
      return;
    }
    plaintext = req.body;
  }
  int status = 200;
  std::string body = Handle(plaintext, &status);
  res.status = status;
  if (sealer == nullptr) {
    res.set_content(body, "application/soap+xml;charset=UTF-8");
    cv_.notify_all();
    return;
  }
  const size_t part_bytes = options_.response_part_bytes > 0 ? options_.response_part_bytes : body.size();
  std::vector<winrm::SealedPart> parts;
  for (size_t at = 0; at < body.size() || parts.empty(); at += part_bytes) {
    const std::string chunk = body.substr(at, part_bytes);
    std::optional<GssAcceptor::Sealed> sealed = sealer->Seal(chunk);
    if (!sealed.has_value()) {
      std::lock_guard lock(mu_);
      last_error_ = sealer->error();
      res.status = 500;
      return;
    }
    parts.push_back({.header = sealed->header, .sealed = sealed->data, .plain_length = chunk.size()});
  }
  {
    std::lock_guard lock(mu_);
    if (tamper_next_ && !parts.front().sealed.empty()) {
      parts.front().sealed[parts.front().sealed.size() / 2] ^= 0x01;
      tamper_next_ = false;
    }
  }
  res.set_content(winrm::BuildEncryptedBody(*protocol, parts), winrm::EncryptedContentType(*protocol));
  cv_.notify_all();
}

void FakeWinRMServer::RunLine(Command& cmd, const std::string& line) {
  lines_.push_back(line);
  if (line.rfind("echo ", 0) == 0) {
    cmd.stdout_data += line.substr(5) + "\r\n";
  } else if (line.rfind("err ", 0) == 0) {
    cmd.stderr_data += line.substr(4) + "\r\n";
  } else if (line == "ipconfig" || line.rfind("ipconfig ", 0) == 0) {
    cmd.stdout_data += kIpconfig;
  } else if (line == "exit") {
    cmd.done = true;
    return;
  } else if (!line.empty()) {
    const std::string name = line.substr(0, line.find(' '));
    cmd.stderr_data += "'" + name +
                       "' is not recognized as an internal or external command,\r\n"
                       "operable program or batch file.\r\n";
    // cmd.exe's errorlevel for a command it cannot find.
    cmd.exit_code = 9009;
  }
  if (cmd.interactive) cmd.stdout_data += "\r\nC:\\>";
}

std::string FakeWinRMServer::Handle(const std::string& body, int* status) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) {
    *status = 400;
    return "bad XML";
  }
  const std::string action = Find(doc, "Action").child_value();
  const std::string shell = Find(doc, "Selector").child_value();
  const std::string id = Find(doc, "MessageID").child_value();
  auto respond = [&](std::string_view response_action, const std::string& body) {
    return Response(response_action, id, body);
  };
  std::unique_lock lock(mu_);
  ++authenticated_;
  const std::string ns = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/";
  if (action == "http://schemas.xmlsoap.org/ws/2004/09/transfer/Create") {
    const std::string shell_id = "SHELL-" + std::to_string(next_id_++);
    return respond("http://schemas.xmlsoap.org/ws/2004/09/transfer/CreateResponse",
                   "<x:ResourceCreated><a:Address>http://127.0.0.1/wsman</a:Address><a:ReferenceParameters>"
                   "<w:ResourceURI>http://schemas.microsoft.com/wbem/wsman/1/windows/shell/cmd</w:ResourceURI>"
                   "<w:SelectorSet><w:Selector Name=\"ShellId\">" +
                       shell_id + "</w:Selector></w:SelectorSet></a:ReferenceParameters></x:ResourceCreated>");
  }
  if (action == ns + "Command") {
    const std::string command_id = "CMD-" + std::to_string(next_id_++);
    Command& cmd = commands_[command_id];
    std::string line = Find(doc, "Command").child_value();
    const std::string arguments = Find(doc, "Arguments").child_value();
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (arguments.empty() && (lower == "cmd" || lower == "cmd.exe")) {
      cmd.interactive = true;
      cmd.stdout_data = "Microsoft Windows [Version 10.0.fake]\r\n\r\nC:\\>";
    } else {
      // A command line of its own runs once and ends, as under cmd /c.
      if (!arguments.empty()) line += " " + arguments;
      RunLine(cmd, line);
      cmd.done = true;
    }
    return respond(ns + "CommandResponse",
                   "<rsp:CommandResponse><rsp:CommandId>" + command_id + "</rsp:CommandId></rsp:CommandResponse>");
  }
  if (action == ns + "Send") {
    const pugi::xml_node stream = Find(doc, "Stream");
    Command& cmd = commands_[stream.attribute("CommandId").value()];
    std::string data = Base64Decode(stream.child_value()).value_or("");
    size_t eol;
    while ((eol = data.find("\r\n")) != std::string::npos) {
      RunLine(cmd, data.substr(0, eol));
      data.erase(0, eol + 2);
    }
    cv_.notify_all();
    return respond(ns + "SendResponse", "<rsp:SendResponse/>");
  }
  if (action == ns + "Receive" && options_.huge_receive_bytes > 0) {
    return respond(ns + "ReceiveResponse",
                   "<rsp:ReceiveResponse>" + std::string(options_.huge_receive_bytes, ' ') + "</rsp:ReceiveResponse>");
  }
  if (action == ns + "Receive") {
    const std::string command_id = Find(doc, "DesiredStream").attribute("CommandId").value();
    Command& cmd = commands_[command_id];
    long long hold_ms = DurationMs(Find(doc, "OperationTimeout").child_value());
    if (hold_ms < 0 || hold_ms > options_.max_timeout_ms) hold_ms = options_.max_timeout_ms;
    cv_.wait_for(lock, std::chrono::milliseconds(hold_ms),
                 [&] { return !cmd.stdout_data.empty() || !cmd.stderr_data.empty() || cmd.done || stopping_; });
    if (cmd.stdout_data.empty() && cmd.stderr_data.empty() && !cmd.done) {
      *status = 500;
      ++timeout_faults_;
      last_timeout_fault_ = Fault(id, "TimedOut", "2150858793", kTimedOutReason);
      return last_timeout_fault_;
    }
    std::string streams;
    // Output in two elements per stream, as a server splits it.
    for (auto [name, data] : {std::pair{"stdout", &cmd.stdout_data}, std::pair{"stderr", &cmd.stderr_data}}) {
      if (data->empty()) continue;
      const size_t half = data->size() / 2;
      streams += "<rsp:Stream Name=\"" + std::string(name) + "\" CommandId=\"" + command_id + "\">" +
                 Base64Encode(data->substr(0, half)) + "</rsp:Stream>";
      streams += "<rsp:Stream Name=\"" + std::string(name) + "\" CommandId=\"" + command_id + "\">" +
                 Base64Encode(data->substr(half)) + "</rsp:Stream>";
      data->clear();
    }
    std::string state = "Running";
    if (cmd.done) {
      streams += "<rsp:Stream Name=\"stdout\" CommandId=\"" + command_id + "\" End=\"true\"></rsp:Stream>";
      streams += "<rsp:Stream Name=\"stderr\" CommandId=\"" + command_id + "\" End=\"true\"></rsp:Stream>";
      state = "Done";
    }
    streams += "<rsp:CommandState CommandId=\"" + command_id + "\" State=\"" + ns + "CommandState/" + state + "\">" +
               (cmd.done ? "<rsp:ExitCode>" + std::to_string(cmd.exit_code) + "</rsp:ExitCode>" : "") +
               "</rsp:CommandState>";
    return respond(ns + "ReceiveResponse", "<rsp:ReceiveResponse>" + streams + "</rsp:ReceiveResponse>");
  }
  if (action == ns + "Signal") {
    const pugi::xml_node signal = Find(doc, "Signal");
    signals_.push_back(Find(signal, "Code").child_value());
    commands_[signal.attribute("CommandId").value()].done = true;
    cv_.notify_all();
    return respond(ns + "SignalResponse", "<rsp:SignalResponse/>");
  }
  if (action == "http://schemas.xmlsoap.org/ws/2004/09/transfer/Delete") {
    (void)shell;
    ++deleted_;
    return respond("http://schemas.xmlsoap.org/ws/2004/09/transfer/DeleteResponse", "");
  }
  *status = 500;
  return Fault(id, "ActionNotSupported", "2150858817", "unknown action " + action);
}

std::vector<std::string> FakeWinRMServer::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}
std::vector<std::string> FakeWinRMServer::signals() {
  std::lock_guard lock(mu_);
  return signals_;
}
int FakeWinRMServer::shells_deleted() {
  std::lock_guard lock(mu_);
  return deleted_;
}
int FakeWinRMServer::auth_failures() {
  std::lock_guard lock(mu_);
  return auth_failures_;
}
int FakeWinRMServer::authenticated_requests() {
  std::lock_guard lock(mu_);
  return authenticated_;
}
int FakeWinRMServer::timeout_faults() {
  std::lock_guard lock(mu_);
  return timeout_faults_;
}
std::string FakeWinRMServer::last_timeout_fault() {
  std::lock_guard lock(mu_);
  return last_timeout_fault_;
}
std::vector<WinRMAuthentication> FakeWinRMServer::authentications() {
  std::lock_guard lock(mu_);
  return authentications_;
}
std::vector<std::string> FakeWinRMServer::authenticated_mechs() {
  std::lock_guard lock(mu_);
  std::vector<std::string> mechs;
  for (const WinRMAuthentication& a : authentications_) mechs.push_back(a.mech);
  return mechs;
}
bool FakeWinRMServer::last_request_encrypted() {
  std::lock_guard lock(mu_);
  return last_encrypted_;
}
std::string FakeWinRMServer::last_request_body() {
  std::lock_guard lock(mu_);
  return last_body_;
}
int FakeWinRMServer::encrypted_requests() {
  std::lock_guard lock(mu_);
  return encrypted_;
}
int FakeWinRMServer::unencrypted_refusals() {
  std::lock_guard lock(mu_);
  return unencrypted_refusals_;
}
int FakeWinRMServer::integrity_failures() {
  std::lock_guard lock(mu_);
  return integrity_failures_;
}
std::string FakeWinRMServer::last_error() {
  std::lock_guard lock(mu_);
  return last_error_;
}
void FakeWinRMServer::TamperWithNextResponse() {
  std::lock_guard lock(mu_);
  tamper_next_ = true;
}
void FakeWinRMServer::Stall() {
  std::lock_guard lock(mu_);
  stalled_ = true;
}

bool FakeWinRMServer::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace velmarine::testing
