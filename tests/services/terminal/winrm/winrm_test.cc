#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/process.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/winrm/gss_session.h"
#include "services/terminal/winrm/winrm_client.h"
#include "services/terminal/winrm/winrm_messages.h"
#include "services/terminal/winrm/winrm_terminal.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fake_winrm_server.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

using std::chrono_literals::operator""ms;
using std::chrono_literals::operator""s;
using testing::FakeWinRMOptions;
using testing::FakeWinRMServer;

TEST(ProcessWinRMKeystrokes, EditsBytesIntoLines) {
  struct Case {
    std::string buffer;
    std::string input;
    std::vector<std::string> lines;
    std::string rest;
  };
  const Case cases[] = {
      {"", "dir\b\bir\r", {"dir"}, ""},
      {"", "a\r\nb\r", {"a", "b"}, ""},
      {"",
       "ab\x03"
       "c",
       {},
       "abc"},
      {"x", "\x7f\x7f\x7fy", {}, "y"},
      {"", "\r\r", {"", ""}, ""},
      {"", "\n", {""}, ""},
      {"", "\x1b[A\tq", {}, "\x1b[A\tq"},
      {"caf\xc3\xa9", "\b", {}, "caf\xc3"},  // bytes, not characters
      {"half", "\r", {"half"}, ""},
  };
  for (const Case& c : cases) {
    KeystrokeResult got = ProcessWinRMKeystrokes(c.buffer, c.input);
    EXPECT_EQ(got.lines, c.lines) << HexEncode(c.input);
    EXPECT_EQ(got.buffer, c.rest) << HexEncode(c.input);
  }
  // A CR ending one input and an LF starting the next give an extra empty line.
  KeystrokeResult first = ProcessWinRMKeystrokes("", "ls\r");
  KeystrokeResult second = ProcessWinRMKeystrokes(first.buffer, "\n");
  EXPECT_EQ(first.lines, std::vector<std::string>{"ls"});
  EXPECT_EQ(second.lines, std::vector<std::string>{""});
}

TEST(WinRMPort, DefaultsFollowTls) {
  EXPECT_EQ(WinRMPort(0, true), 5986);
  EXPECT_EQ(WinRMPort(0, false), 5985);
  EXPECT_EQ(WinRMPort(15985, true), 15985);
}

TEST(WinRMMessages, ReceiveResponseStreamsAndFaults) {
  auto parsed = winrm::ParseReceive(
      R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:rsp="http://schemas.microsoft.com/wbem/wsman/1/windows/shell"><s:Body><rsp:ReceiveResponse>)"
      R"(<rsp:Stream Name="stdout" CommandId="C">VGVz</rsp:Stream><rsp:Stream Name="stderr" CommandId="C">ZQ==</rsp:Stream>)"
      R"(<rsp:Stream Name="stdout" CommandId="C">dA==</rsp:Stream><rsp:Stream Name="stdout" CommandId="C" End="true"/>)"
      R"(<rsp:CommandState CommandId="C" State="http://schemas.microsoft.com/wbem/wsman/1/windows/shell/CommandState/Done"><rsp:ExitCode>3</rsp:ExitCode></rsp:CommandState>)"
      R"(</rsp:ReceiveResponse></s:Body></s:Envelope>)");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->chunks.size(), 4u);
  EXPECT_EQ(parsed->chunks[0].data + parsed->chunks[2].data, "Test");
  EXPECT_EQ(parsed->chunks[1].name, "stderr");
  EXPECT_TRUE(parsed->chunks[3].end);
  EXPECT_TRUE(parsed->done);
  EXPECT_EQ(parsed->exit_code, 3);
  for (const char* bad : {"", "<a>", "<r:ReceiveResponse xmlns:r='x'><r:Stream>!!!</r:Stream></r:ReceiveResponse>"}) {
    auto broken = winrm::ParseReceive(bad);
    ASSERT_FALSE(broken.has_value()) << bad;
    EXPECT_EQ(broken.error().message().rfind("malformed response: ", 0), 0u) << broken.error().message();
  }
  EXPECT_EQ(winrm::ParseShellId("<x><rsp:Shell xmlns:rsp='u'><rsp:ShellId>S-1</rsp:ShellId></rsp:Shell></x>").value(),
            "S-1");
}

TEST(WinRMMessages, OperationTimeoutIsAnXsDuration) {
  EXPECT_EQ(winrm::OperationTimeoutText(60s), "PT60S");
  EXPECT_EQ(winrm::OperationTimeoutText(1500ms), "PT1.500S");
  EXPECT_EQ(winrm::OperationTimeoutText(250ms), "PT0.250S");
}

// The namespace a prefix stands for at node, from the xmlns attributes around it.
std::string NamespaceOf(pugi::xml_node node, std::string_view qualified_name) {
  const size_t colon = qualified_name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(qualified_name.substr(0, colon));
  for (; node; node = node.parent()) {
    if (pugi::xml_attribute a = node.attribute(attribute.c_str())) return a.value();
  }
  return "";
}

// The name after the prefix of a qualified name ("s:Receiver" gives "Receiver").
std::string_view LocalPart(std::string_view qualified_name) {
  return qualified_name.substr(qualified_name.find(':') + 1);
}

// The element at a path of local names, each step the first child of that name.
pugi::xml_node Child(pugi::xml_node node, std::initializer_list<std::string_view> path) {
  for (std::string_view step : path) {
    pugi::xml_node next;
    for (pugi::xml_node c : node.children()) {
      if (LocalPart(c.name()) == step) {
        next = c;
        break;
      }
    }
    node = next;
  }
  return node;
}

class WinRMTerminal : public ::testing::Test {
 protected:
  void SetUp() override { service_.SetRemoteOpener("winrm", std::make_shared<WinRMOpener>()); }

  RemoteConnectParams Params(const FakeWinRMServer& server) {
    return {.kind = "winrm",
            .host = "127.0.0.1",
            .port = server.port(),
            .username = "Administrator",
            .auth_type = "password",
            .password = "s3cret-Pa55"};
  }
  bool OutputHas(const std::string& tab, const std::string& text) {
    return events_.WaitFor([&] { return events_.Output(tab).find(text) != std::string::npos; }, 10000ms);
  }

  testing::EventRecorder events_;
  PTYService service_{events_.Fn()};
};

TEST_F(WinRMTerminal, RunsLinesInOrderAndEndsWithOneClosedEvent) {
  FakeWinRMServer server;
  auto tab = service_.OpenRemoteTerminal("winrm:1", Params(server));
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  EXPECT_EQ(*tab, "winrm:1");
  ASSERT_TRUE(OutputHas("winrm:1", "Microsoft Windows"));
  // Typed in pieces, edited, with a Ctrl+C that is dropped.
  ASSERT_TRUE(service_.WriteInput("winrm:1", "ech").has_value());
  ASSERT_TRUE(service_.WriteInput("winrm:1", "o 1\x03\recho 2\r").has_value());
  ASSERT_TRUE(service_.WriteInput("winrm:1", "dxx\b\bir\r").has_value());
  ASSERT_TRUE(OutputHas("winrm:1", "'dir' is not recognized"));
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"echo 1", "echo 2", "dir"}));
  const std::string out = events_.Output("winrm:1");
  EXPECT_LT(out.find("1\r\n"), out.find("2\r\n"));
  EXPECT_TRUE(events_.For("pty:closed", "winrm:1").empty());

  ASSERT_TRUE(service_.WriteInput("winrm:1", "exit\r").has_value());
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.For("pty:closed", "winrm:1").empty(); }, 10000ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.For("pty:closed", "winrm:1").size(), 1u);
  EXPECT_TRUE(server.WaitUntil([&] { return server.shells_deleted() == 1; }, 5000ms));
  EXPECT_EQ(server.auth_failures(), 0);
}

TEST_F(WinRMTerminal, CloseFromTheUITerminatesAndDeletesWithoutClosedEvent) {
  FakeWinRMServer server;
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:2", Params(server)).has_value());
  ASSERT_TRUE(OutputHas("winrm:2", "C:\\>"));
  ASSERT_TRUE(service_.CloseTerminal("winrm:2").has_value());
  // The session is released on a task of the service, after CloseTerminal has answered.
  EXPECT_TRUE(server.WaitUntil([&] { return server.shells_deleted() == 1; }, 5000ms));
  EXPECT_EQ(server.signals(),
            std::vector<std::string>{"http://schemas.microsoft.com/wbem/wsman/1/windows/shell/signal/terminate"});
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events_.For("pty:closed", "winrm:2").empty());
  // Typing into a closed tab reaches nothing.
  EXPECT_TRUE(service_.WriteInput("winrm:2", "echo late\r").has_value());
  EXPECT_EQ(server.lines(), std::vector<std::string>{});
}

TEST_F(WinRMTerminal, RefusedPasswordAndKeyAuthFail) {
  FakeWinRMServer server;
  RemoteConnectParams wrong = Params(server);
  wrong.password = "not-it";
  auto refused = service_.OpenRemoteTerminal("winrm:3", wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "failed to open WinRM shell on 127.0.0.1: WinRM authentication failed: NTLM: the server refused the "
            "credentials");
  EXPECT_GE(server.auth_failures(), 1);

  RemoteConnectParams key = Params(server);
  key.auth_type = "privatekey";
  const int failures = server.auth_failures();
  auto unsupported = service_.OpenRemoteTerminal("winrm:4", key);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message(), "WinRM only supports password authentication in this version");
  EXPECT_EQ(server.auth_failures(), failures);
  EXPECT_EQ(server.authenticated_requests(), 0);
}

TEST_F(WinRMTerminal, TlsWithSelfSignedCertificateNeedsSkipVerify) {
  FakeWinRMServer server({.tls = true});
  RemoteConnectParams params = Params(server);
  params.use_tls = true;
  auto checked = service_.OpenRemoteTerminal("winrm:5", params);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message().rfind("failed to open WinRM shell on 127.0.0.1: post https://127.0.0.1:", 0), 0u)
      << checked.error().message();
  params.insecure_skip_verify = true;
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:5", params).has_value());
  ASSERT_TRUE(service_.WriteInput("winrm:5", "echo over tls\r").has_value());
  ASSERT_TRUE(OutputHas("winrm:5", "over tls\r\n"));
  ASSERT_TRUE(service_.CloseTerminal("winrm:5").has_value());
}

TEST_F(WinRMTerminal, UnreachableEndpointFailsToOpenShell) {
  FakeWinRMServer server;
  RemoteConnectParams params = Params(server);
  params.port = 1;  // nothing listens on loopback port 1
  auto failed = service_.OpenRemoteTerminal("winrm:6", params);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error().message().rfind("failed to open WinRM shell on 127.0.0.1: post http://127.0.0.1:1/wsman: ", 0), 0u)
      << failed.error().message();
}

TEST_F(WinRMTerminal, HugeResponseEndsTheSessionInsteadOfGrowingWithoutBound) {
  FakeWinRMServer server({.huge_receive_bytes = 64u << 20});
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:7", Params(server)).has_value());
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.For("pty:closed", "winrm:7").empty(); }, 20000ms));
  EXPECT_NE(events_.Output("winrm:7").find("the response is larger than"), std::string::npos)
      << events_.Output("winrm:7");
  EXPECT_EQ(events_.For("pty:closed", "winrm:7").size(), 1u);
}

// An idle command keeps the server holding each Receive for the whole operation time-out
// (scaled down here from 60 s to 1 s, with the HTTP time-out of the other requests scaled
// alike), answered by the time-out fault; the tab stays open through several of them and
// still runs what is typed afterwards. The fault the fake sends is checked against the
// one Windows sends.
TEST_F(WinRMTerminal, IdleTabSurvivesReceivesHeldForTheFullOperationTimeout) {
  FakeWinRMServer server({.max_timeout_ms = 60'000});
  service_.SetRemoteOpener("winrm", std::make_shared<WinRMOpener>(WinRMTimeouts{.request = 1s, .operation = 1s}));
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:8", Params(server)).has_value());
  ASSERT_TRUE(OutputHas("winrm:8", "C:\\>"));
  // Timed from a fault, so the Receive already held when the prompt arrived does not count:
  // the next three each wait out their full second.
  const int faults_before = server.timeout_faults();
  ASSERT_TRUE(server.WaitUntil([&] { return server.timeout_faults() >= faults_before + 1; }, 20000ms));
  const auto idle_from = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.WaitUntil([&] { return server.timeout_faults() >= faults_before + 4; }, 20000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - idle_from, 2900ms) << "each Receive is held for its full second";
  EXPECT_TRUE(events_.For("pty:closed", "winrm:8").empty());
  ASSERT_TRUE(service_.WriteInput("winrm:8", "echo still here\r").has_value());
  ASSERT_TRUE(OutputHas("winrm:8", "still here\r\n"));
  EXPECT_TRUE(events_.For("pty:closed", "winrm:8").empty());

  // HTTP 500 with s:Receiver / w:TimedOut, the service's reason, WSManFault 2150858793
  // (0x80338029) naming the machine, under the fault action, related to the request.
  static_assert(2150858793ULL == 0x80338029ULL);
  const std::string body = server.last_timeout_fault();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str())) << body;
  const pugi::xml_node envelope = doc.document_element();
  const std::string soap = "http://www.w3.org/2003/05/soap-envelope";
  EXPECT_EQ(NamespaceOf(envelope, envelope.name()), soap);
  EXPECT_STREQ(Child(envelope, {"Header", "Action"}).child_value(), "http://schemas.dmtf.org/wbem/wsman/1/wsman/fault");
  EXPECT_EQ(std::string_view(Child(envelope, {"Header", "RelatesTo"}).child_value()).substr(0, 5), "uuid:");
  const pugi::xml_node fault = Child(envelope, {"Body", "Fault"});
  const pugi::xml_node code = Child(fault, {"Code", "Value"});
  EXPECT_EQ(LocalPart(code.child_value()), "Receiver");
  EXPECT_EQ(NamespaceOf(code, code.child_value()), soap);
  const pugi::xml_node subcode = Child(fault, {"Code", "Subcode", "Value"});
  EXPECT_EQ(LocalPart(subcode.child_value()), "TimedOut");
  EXPECT_EQ(NamespaceOf(subcode, subcode.child_value()), "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd");
  EXPECT_STREQ(Child(fault, {"Reason", "Text"}).child_value(),
               "The WS-Management service cannot complete the operation within the time specified in "
               "OperationTimeout.");
  const pugi::xml_node detail = Child(fault, {"Detail", "WSManFault"});
  EXPECT_EQ(NamespaceOf(detail, detail.name()), "http://schemas.microsoft.com/wbem/wsman/1/wsmanfault");
  EXPECT_STREQ(detail.attribute("Code").value(), "2150858793");
  EXPECT_STRNE(detail.attribute("Machine").value(), "");
  EXPECT_EQ(winrm::ParseFault(body).value_or(winrm::Fault{}).code, winrm::kOperationTimedOutCode);
  ASSERT_TRUE(service_.CloseTerminal("winrm:8").has_value());
}

// A host that stops answering: the tab closes for the page at once, and the Signal and
// Delete sent after it give up quickly, so everything of the tab has ended within 5 s.
TEST_F(WinRMTerminal, CloseOnAHostThatStoppedAnsweringEndsWithinFiveSeconds) {
  FakeWinRMServer server;
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:9", Params(server)).has_value());
  ASSERT_TRUE(OutputHas("winrm:9", "C:\\>"));
  server.Stall();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(service_.CloseTerminal("winrm:9").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  service_.Shutdown();  // waits for the close running on the service's task
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(events_.For("pty:closed", "winrm:9").empty());
}

// The client on its own against a host set up as Windows ships (Negotiate only, bodies
// sealed over HTTP), with a real KDC for Kerberos and gss-ntlmssp for NTLM.
class WinRMLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(realm_.ok()) << realm_.error();
    ccache_ = home_.path() + "/krb5cc";
    realm_.ApplyTo(env_, ccache_);
  }

  FakeWinRMOptions Domain() const { return {.keytab = realm_.keytab(), .kerberos_principal = realm_.user_principal()}; }
  static winrm::Endpoint At(const FakeWinRMServer& server, std::string host = "localhost") {
    return {.host = std::move(host), .port = server.port(), .timeout = 10s, .operation_timeout = 1s};
  }

  // Opens cmd.exe, types ipconfig and exit, and returns what came back, or the first
  // error.
  static Result<std::string> RunIpconfig(winrm::Client& client) {
    ASSIGN_OR_RETURN(std::string shell, client.CreateShell());
    ASSIGN_OR_RETURN(std::string command, client.StartCommand(shell, "cmd.exe"));
    const ContextPtr ctx = Context::WithTimeout(Context::Background(), 20s);
    RETURN_IF_ERROR(client.Send(shell, command, "ipconfig\r\nexit\r\n", false, ctx));
    std::string output;
    for (bool done = false; !done;) {
      ASSIGN_OR_RETURN(winrm::ReceiveResult received, client.Receive(shell, command, ctx));
      for (const winrm::StreamChunk& chunk : received.chunks) output += chunk.data;
      done = received.done;
    }
    RETURN_IF_ERROR(client.DeleteShell(shell, 5s));
    return output;
  }
  static Result<std::string> RunIpconfig(const winrm::Endpoint& endpoint, const std::string& user,
                                         const std::string& password) {
    ASSIGN_OR_RETURN(std::unique_ptr<winrm::Client> client, winrm::Client::Create(endpoint, user, password));
    return RunIpconfig(*client);
  }

  testing::TempHome home_;
  llm::ScopedEnv env_;
  testing::KerberosRealm realm_;
  std::string ccache_;
};

constexpr std::string_view kIpconfigLine = "IPv4 Address";

TEST_F(WinRMLogon, KerberosAndNtlmSessionsSealEveryBody) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::string host;
    const char* mech;
  };
  const std::vector<Case> cases = {
      {"Kerberos with the password", realm_.user_principal(), realm_.password(), "localhost", "kerberos"},
      {"Kerberos as DOMAIN\\user", "VELMARINE\\alice", realm_.password(), "localhost", "kerberos"},
      {"NTLM for a local account", "Administrator", "s3cret-Pa55", "localhost", "ntlm"},
      {"NTLM with the domain", "FAKEDOM\\Administrator", "s3cret-Pa55", "127.0.0.1", "ntlm"},
  };
  for (const Case& c : cases) {
    FakeWinRMServer server(Domain());
    auto output = RunIpconfig(At(server, c.host), c.user, c.password);
    ASSERT_TRUE(output.has_value()) << c.name << ": " << output.error().message() << " / " << server.last_error();
    EXPECT_NE(output->find(kIpconfigLine), std::string::npos) << c.name << ": " << *output;
    ASSERT_FALSE(server.authentications().empty()) << c.name;
    EXPECT_EQ(server.authentications().front().mech, c.mech) << c.name;
    EXPECT_EQ(server.authentications().front().scheme, "Negotiate") << c.name;
    EXPECT_EQ(server.authentications().front().spnego, std::string(c.mech) == "kerberos") << c.name;
    EXPECT_TRUE(server.last_request_encrypted()) << c.name;
    EXPECT_EQ(server.unencrypted_refusals(), 0) << c.name;
    EXPECT_EQ(server.last_request_body().find("Envelope"), std::string::npos) << c.name;
  }
}

TEST_F(WinRMLogon, KerberosFromTheTicketCacheAndUnderTheKerberosScheme) {
  ASSERT_EQ(realm_.Kinit(ccache_), "");
  FakeWinRMOptions kerberos_only = Domain();
  kerberos_only.schemes = {"Kerberos"};
  for (const FakeWinRMOptions& options : {Domain(), kerberos_only}) {
    FakeWinRMServer server(options);
    auto output = RunIpconfig(At(server), realm_.user_principal(), "");
    ASSERT_TRUE(output.has_value()) << output.error().message() << " / " << server.last_error();
    EXPECT_NE(output->find(kIpconfigLine), std::string::npos);
    ASSERT_FALSE(server.authentications().empty());
    EXPECT_EQ(server.authentications().front().mech, "kerberos");
    EXPECT_EQ(server.authentications().front().scheme, options.schemes.front());
    EXPECT_TRUE(server.last_request_encrypted());
  }
}

TEST_F(WinRMLogon, RefusalsSayWhichSchemeFailedAndWhy) {
  FakeWinRMOptions kerberos_only = Domain();
  kerberos_only.schemes = {"Kerberos"};
  FakeWinRMServer windows(Domain());
  FakeWinRMServer domain_controller(kerberos_only);
  struct Case {
    const char* name;
    const FakeWinRMServer& server;
    std::string user;
    std::string password;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"wrong NTLM password", windows, "Administrator", "not-it",
       "WinRM authentication failed: NTLM: the server refused the credentials"},
      {"wrong Kerberos password, then NTLM", windows, realm_.user_principal(), "not-it",
       "WinRM authentication failed: Kerberos: cannot get a ticket for alice@VELMARINE.TEST: "},
      {"Kerberos only, local account", domain_controller, "Administrator", "s3cret-Pa55",
       "WinRM authentication failed: Kerberos: no credentials for Administrator"},
  };
  for (const Case& c : cases) {
    auto output = RunIpconfig(At(c.server), c.user, c.password);
    ASSERT_FALSE(output.has_value()) << c.name;
    EXPECT_EQ(output.error().message().rfind(c.want, 0), 0u) << c.name << ": " << output.error().message();
    EXPECT_EQ(output.error().message().find(c.password), std::string::npos) << c.name;
  }
  EXPECT_EQ(windows.authenticated_requests(), 0);
  EXPECT_EQ(domain_controller.authenticated_requests(), 0);
}

// The server closing connections after five requests (three of them the logon) makes the client log on again on
// each new one; answers split into many sealed parts come back whole.
TEST_F(WinRMLogon, DroppedConnectionsLogOnAgainAndSplitAnswersAreJoined) {
  FakeWinRMOptions options = Domain();
  options.max_requests_per_connection = 5;
  options.response_part_bytes = 64;
  FakeWinRMServer server(options);
  auto output = RunIpconfig(At(server, "127.0.0.1"), "Administrator", "s3cret-Pa55");
  ASSERT_TRUE(output.has_value()) << output.error().message() << " / " << server.last_error();
  EXPECT_NE(output->find(kIpconfigLine), std::string::npos);
  EXPECT_GE(server.authentications().size(), 3u);
  EXPECT_EQ(server.integrity_failures(), 0);
}

// HTTPS checks the certificate against the host's CA file; without it the private CA is
// unknown and the connection is refused. Over HTTPS bodies go as plain SOAP, and Basic
// is allowed.
TEST_F(WinRMLogon, HttpsWithAPrivateCaNeedsItsCaFile) {
  for (const std::vector<std::string>& schemes : {std::vector<std::string>{"Negotiate"}, {"Basic"}}) {
    FakeWinRMOptions options = Domain();
    options.tls = true;
    options.schemes = schemes;
    FakeWinRMServer server(options);
    winrm::Endpoint endpoint = At(server, "127.0.0.1");
    endpoint.https = true;
    auto refused = RunIpconfig(endpoint, "Administrator", "s3cret-Pa55");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message().find("SSL"), std::string::npos) << refused.error().message();
    endpoint.ca_bundle_path = server.ca_file();
    auto output = RunIpconfig(endpoint, "Administrator", "s3cret-Pa55");
    ASSERT_TRUE(output.has_value()) << schemes.front() << ": " << output.error().message() << " / "
                                    << server.last_error();
    EXPECT_NE(output->find(kIpconfigLine), std::string::npos);
    EXPECT_FALSE(server.last_request_encrypted());
  }
}

// A sealed answer that fails its integrity check ends the tab, which says why.
TEST_F(WinRMTerminal, TamperedAnswerClosesTheTabWithTheReason) {
  FakeWinRMServer server;
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:10", Params(server)).has_value());
  ASSERT_TRUE(OutputHas("winrm:10", "C:\\>"));
  server.TamperWithNextResponse();
  ASSERT_TRUE(service_.WriteInput("winrm:10", "echo tampered\r").has_value());
  ASSERT_TRUE(events_.WaitFor([&] { return !events_.For("pty:closed", "winrm:10").empty(); }, 10000ms));
  EXPECT_NE(events_.Output("winrm:10").find("NTLM: a response failed its integrity check"), std::string::npos)
      << events_.Output("winrm:10");
}

// The tab's settings reach the connection: the CA bundle of an HTTPS host, the chosen
// authentication, and an unknown choice refused before anything is sent.
TEST_F(WinRMTerminal, TabSettingsChooseTheLogonAndTheCa) {
  FakeWinRMServer server({.schemes = {"Negotiate", "Basic"}, .tls = true});
  RemoteConnectParams params = Params(server);
  params.use_tls = true;
  params.ca_bundle_path = server.ca_file();
  params.winrm_auth = "basic";
  ASSERT_TRUE(service_.OpenRemoteTerminal("winrm:11", params).has_value());
  ASSERT_TRUE(service_.WriteInput("winrm:11", "ipconfig\r").has_value());
  ASSERT_TRUE(OutputHas("winrm:11", "IPv4 Address"));
  ASSERT_TRUE(service_.CloseTerminal("winrm:11").has_value());
  ASSERT_FALSE(server.authenticated_mechs().empty());
  EXPECT_EQ(server.authenticated_mechs().front(), "basic");

  params.winrm_auth = "credssp";
  auto refused = service_.OpenRemoteTerminal("winrm:12", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("unknown WinRM authentication"), std::string::npos)
      << refused.error().message();
}

// The channel binding is RFC 5929's tls-server-end-point: the SHA-256 of the
// certificate's DER for a SHA-256-signed certificate, as openssl computes it.
TEST_F(WinRMLogon, ChannelBindingHashesTheServerCertificate) {
  FakeWinRMServer server({.tls = true});
  std::ifstream in(server.ca_file());
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto binding = winrm::TlsServerEndPointBinding(pem);
  ASSERT_TRUE(binding.has_value()) << binding.error().message();
  auto digest = RunProcess(
      Context::WithTimeout(Context::Background(), 20s),
      {"/bin/sh", "-c", "openssl x509 -in \"$0\" -outform DER | openssl dgst -sha256 -hex -r", server.ca_file()}, {});
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  const std::string prefix = "tls-server-end-point:";
  ASSERT_EQ(binding->rfind(prefix, 0), 0u);
  EXPECT_EQ(digest->stdout_text.substr(0, 64), HexEncode(binding->substr(prefix.size())));
  EXPECT_FALSE(winrm::TlsServerEndPointBinding("not a certificate").has_value());
}

// A tab on a domain host: Kerberos with the password from the connection dialog, every
// body sealed, ipconfig's output in the tab; a wrong password says why in the dialog's
// error.
TEST_F(WinRMLogon, KerberosTabRunsCommandsAndCloses) {
  testing::EventRecorder events;
  PTYService service(events.Fn());
  service.SetRemoteOpener("winrm", std::make_shared<WinRMOpener>());
  FakeWinRMServer server(Domain());
  RemoteConnectParams params{.kind = "winrm",
                             .host = "localhost",
                             .port = server.port(),
                             .username = realm_.user_principal(),
                             .auth_type = "password",
                             .password = realm_.password()};
  ASSERT_TRUE(service.OpenRemoteTerminal("winrm:k", params).has_value());
  ASSERT_TRUE(service.WriteInput("winrm:k", "ipconfig\r").has_value());
  ASSERT_TRUE(
      events.WaitFor([&] { return events.Output("winrm:k").find(kIpconfigLine) != std::string::npos; }, 10000ms));
  ASSERT_TRUE(service.CloseTerminal("winrm:k").has_value());
  ASSERT_TRUE(server.WaitUntil([&] { return server.shells_deleted() == 1; }, 10000ms));
  ASSERT_FALSE(server.authentications().empty());
  EXPECT_EQ(server.authentications().front().mech, "kerberos");
  EXPECT_TRUE(server.last_request_encrypted());

  params.password = "not-it";
  params.winrm_auth = "kerberos";
  auto refused = service.OpenRemoteTerminal("winrm:k2", params);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("WinRM authentication failed: Kerberos: cannot get a ticket for "
                                           "alice@VELMARINE.TEST"),
            std::string::npos)
      << refused.error().message();
}

}  // namespace
}  // namespace velmarine::services
