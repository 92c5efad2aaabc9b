#include "tests/support/fake_winrm_server.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <pugixml.hpp>
#include <stdexcept>

#include "base/base64.h"

namespace velmarine::testing {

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

}  // namespace

FakeWinRMServer::FakeWinRMServer(FakeWinRMOptions options)
    : options_(std::move(options)), verifier_(options_.user, "FAKEDOM", options_.password) {
  if (options_.tls) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-winrm-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    cert_dir_ = tmpl;
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                            cert_dir_ + "/key.pem -out " + cert_dir_ + "/cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
    server_ = std::make_unique<httplib::SSLServer>((cert_dir_ + "/cert.pem").c_str(), (cert_dir_ + "/key.pem").c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->Post("/wsman", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !stalled_ || stopping_; });
      if (stopping_) return;
    }
    const std::string auth = req.get_header_value("Authorization");
    const size_t space = auth.find(' ');
    const std::string token = space == std::string::npos ? "" : auth.substr(space + 1);
    const std::string message = Base64Decode(token).value_or("");
    const std::optional<uint32_t> type = NtlmMessageType(message);
    if (type == 1u) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "NTLM " + Base64Encode(verifier_.Challenge()));
      return;
    }
    std::string why;
    if (type != 3u || !verifier_.Verify(message, &why)) {
      {
        std::lock_guard lock(mu_);
        if (type == 3u) ++auth_failures_;
      }
      res.status = 401;
      res.set_header("WWW-Authenticate", "Negotiate");
      res.set_header("WWW-Authenticate", "NTLM");
      return;
    }
    int status = 200;
    std::string body = Handle(req.body, &status);
    res.status = status;
    res.set_content(body, "application/soap+xml;charset=UTF-8");
    cv_.notify_all();
  });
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
  if (!cert_dir_.empty()) std::filesystem::remove_all(cert_dir_);
}

void FakeWinRMServer::RunLine(Command& cmd, const std::string& line) {
  lines_.push_back(line);
  if (line.rfind("echo ", 0) == 0) {
    cmd.stdout_data += line.substr(5) + "\r\n";
  } else if (line.rfind("err ", 0) == 0) {
    cmd.stderr_data += line.substr(4) + "\r\n";
  } else if (line == "exit") {
    cmd.done = true;
    return;
  } else if (!line.empty()) {
    const std::string name = line.substr(0, line.find(' '));
    cmd.stderr_data += "'" + name +
                       "' is not recognized as an internal or external command,\r\n"
                       "operable program or batch file.\r\n";
  }
  cmd.stdout_data += "\r\nC:\\>";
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
    commands_[command_id].stdout_data = "Microsoft Windows [Version 10.0.fake]\r\n\r\nC:\\>";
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
               (cmd.done ? "<rsp:ExitCode>0</rsp:ExitCode>" : "") + "</rsp:CommandState>";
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
