// The WinRM fake against pywinrm, a WinRM client written independently of ours and
// used against real Windows hosts: what the fake accepts and answers is what a Windows
// host configured the default way accepts and answers, as far as pywinrm can tell. The
// fake runs as such a host (HTTP, Negotiate only, AllowUnencrypted=false) with a real
// MIT KDC behind its Kerberos and gss-ntlmssp behind its NTLM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "tests/support/fake_winrm_server.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace velmarine::testing {
namespace {

using std::chrono_literals::operator""s;

struct PywinrmRun {
  std::string auth;        // "ntlm", "kerberos" or "basic"
  std::string encryption;  // "always" or "never"
  std::string scheme = "http";
  std::string password = "s3cret-Pa55";
  std::string ca_file;
  bool spnego = false;                    // Kerberos inside SPNEGO
  std::string http_scheme = "Negotiate";  // of the Kerberos token
  bool tamper_first_request = false;
};

class PywinrmInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(realm_.ok()) << realm_.error();
    ccache_ = home_.path() + "/krb5cc";
    ASSERT_EQ(realm_.Kinit(ccache_), "");
    // The fake's acceptor runs in this process and finds the realm the same way.
    realm_.ApplyTo(env_, ccache_);
  }

  // A Windows host with WinRM enabled the default way.
  FakeWinRMOptions WindowsDefaults() const {
    return {.keytab = realm_.keytab(), .kerberos_principal = realm_.user_principal()};
  }

  // Runs ipconfig through pywinrm; the JSON the script printed.
  nlohmann::json RunIpconfig(const FakeWinRMServer& server, const PywinrmRun& run) {
    const char* source = std::getenv("VELMARINE_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    const std::string script =
        std::string(source == nullptr ? "." : source) + "/tests/services/terminal/winrm/pywinrm_client.py";
    std::vector<std::string> argv = {
        "/usr/bin/python3", script,
        "--endpoint",       run.scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/wsman",
        "--auth",           run.auth,
        "--encryption",     run.encryption,
        "--workdir",        home_.path()};
    if (run.auth != "kerberos") {
      argv.insert(argv.end(), {"--user", "Administrator", "--password", run.password});
    } else {
      // The service principal is HTTP/localhost; the connection goes to 127.0.0.1.
      argv.insert(argv.end(), {"--spn-host", "localhost"});
      if (run.spnego) argv.push_back("--spnego");
      argv.insert(argv.end(), {"--http-scheme", run.http_scheme});
    }
    if (!run.ca_file.empty()) argv.insert(argv.end(), {"--ca-file", run.ca_file});
    if (run.tamper_first_request) argv.push_back("--tamper-first-request");
    argv.push_back("ipconfig");
    ProcessOptions options{.env = realm_.client_env(ccache_)};
    // No proxy may carry the test's requests anywhere but to the fake.
    options.env["NO_PROXY"] = "*";
    options.env["no_proxy"] = "*";
    auto result = RunProcess(Context::WithTimeout(Context::Background(), 60s), argv, options);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    if (!result.has_value()) return {};
    nlohmann::json json = nlohmann::json::parse(result->stdout_text, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << result->stdout_text << result->stderr_text;
    EXPECT_EQ(result->exit_code, json.contains("error") ? 1 : 0) << result->stderr_text;
    return json;
  }

  KerberosRealm realm_;
  TempHome home_;
  llm::ScopedEnv env_;
  std::string ccache_;
};

std::string Text(const nlohmann::json& json, const char* key) {
  return json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : "";
}

// The command's output comes back over a session encrypted with the mechanism pywinrm
// authenticated with, every SOAP request was sealed, and nothing went in the clear;
// also with Kerberos inside SPNEGO (as Windows clients and ours send it; pywinrm sends
// raw tokens) and with answers split into several encrypted parts.
TEST_F(PywinrmInterop, RunsACommandOverAnEncryptedSession) {
  struct Case {
    std::string auth;
    bool spnego;
    std::string scheme;
    size_t response_part_bytes;
    std::string peer;
  };
  const std::string alice = "alice@VELMARINE.TEST";
  const Case cases[] = {
      {"ntlm", false, "Negotiate", 0, "Administrator"},  {"kerberos", false, "Negotiate", 0, alice},
      {"kerberos", true, "Negotiate", 0, alice},         {"kerberos", false, "Kerberos", 0, alice},
      {"ntlm", false, "Negotiate", 97, "Administrator"}, {"kerberos", false, "Negotiate", 97, alice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth + (c.spnego ? " in SPNEGO" : "") + " under " + c.scheme + ", parts of " +
                 std::to_string(c.response_part_bytes));
    FakeWinRMOptions options = WindowsDefaults();
    options.schemes = {"Negotiate", "Kerberos"};  // a domain member's
    options.response_part_bytes = c.response_part_bytes;
    FakeWinRMServer server(options);
    const nlohmann::json out =
        RunIpconfig(server, {.auth = c.auth, .encryption = "always", .spnego = c.spnego, .http_scheme = c.scheme});
    ASSERT_FALSE(out.contains("error")) << out.dump() << server.last_error();
    EXPECT_NE(Text(out, "stdout").find("Windows IP Configuration"), std::string::npos) << out.dump();
    EXPECT_NE(Text(out, "stdout").find("IPv4 Address. . . . . . . . . . . : 192.0.2.15"), std::string::npos);
    EXPECT_EQ(Text(out, "stderr"), "");
    EXPECT_EQ(out.value("exit_code", -1), 0);
    EXPECT_EQ(server.lines(), std::vector<std::string>{"ipconfig"});

    ASSERT_EQ(server.authentications().size(), 1u);
    const WinRMAuthentication auth = server.authentications().front();
    EXPECT_EQ(auth.scheme, c.scheme);
    EXPECT_EQ(auth.mech, c.auth);
    EXPECT_EQ(auth.spnego, c.spnego);
    EXPECT_EQ(auth.peer, c.peer);
    EXPECT_EQ(server.auth_failures(), 0);

    // Create, Command, Receive, Signal, Delete: all sealed, none refused.
    EXPECT_GE(server.authenticated_requests(), 5);
    EXPECT_EQ(server.encrypted_requests(), server.authenticated_requests());
    EXPECT_TRUE(server.last_request_encrypted());
    EXPECT_EQ(server.unencrypted_refusals(), 0);
    EXPECT_EQ(server.integrity_failures(), 0);
    const std::string body = server.last_request_body();
    EXPECT_EQ(body.rfind("--Encrypted Boundary\r\n\tContent-Type: application/HTTP-" +
                             std::string(c.scheme == "Kerberos" ? "Kerberos" : "SPNEGO") + "-session-encrypted\r\n",
                         0),
              0u);
    EXPECT_EQ(body.find("Envelope"), std::string::npos) << "the SOAP text went in the clear";
  }
  // The Kerberos runs got their service ticket from the realm's KDC.
  EXPECT_NE(realm_.Log().find("for HTTP/localhost@VELMARINE.TEST"), std::string::npos) << realm_.Log();
}

// AllowUnencrypted=false: pywinrm authenticates, then its plain SOAP body is refused
// with HTTP 500 and no command runs.
TEST_F(PywinrmInterop, PlainSoapOverHttpIsRefused) {
  FakeWinRMServer server(WindowsDefaults());
  const nlohmann::json out = RunIpconfig(server, {.auth = "ntlm", .encryption = "never"});
  EXPECT_EQ(Text(out, "error"), "WinRMTransportError") << out.dump();
  EXPECT_NE(Text(out, "message").find("500"), std::string::npos) << out.dump();
  EXPECT_EQ(server.authenticated_mechs(), std::vector<std::string>{"ntlm"});
  EXPECT_EQ(server.unencrypted_refusals(), 1);
  EXPECT_FALSE(server.last_request_encrypted());
  EXPECT_EQ(server.authenticated_requests(), 0);
  EXPECT_TRUE(server.lines().empty());
}

// An answer whose sealed bytes were altered fails pywinrm's integrity check, so the
// tamper hook a client test relies on produces what a client must refuse.
TEST_F(PywinrmInterop, TamperedAnswerIsRefusedByTheClient) {
  struct Case {
    std::string auth;
    std::string error_text;  // what the mechanism's library says
  };
  const Case cases[] = {
      {"ntlm", "signature"},
      {"kerberos", "integrity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth);
    FakeWinRMServer server(WindowsDefaults());
    server.TamperWithNextResponse();
    const nlohmann::json out = RunIpconfig(server, {.auth = c.auth, .encryption = "always"});
    ASSERT_TRUE(out.contains("error")) << out.dump();
    EXPECT_NE(Text(out, "message").find(c.error_text), std::string::npos) << out.dump();
    // The shell's creation was answered (tampered); nothing after it was sent.
    EXPECT_EQ(server.encrypted_requests(), 1);
    EXPECT_TRUE(server.lines().empty());
  }
}

// A request whose sealed bytes were altered after pywinrm framed them does not unseal;
// the fake refuses it, runs nothing, and the client hears of it.
TEST_F(PywinrmInterop, TamperedRequestIsRefusedByTheFake) {
  for (const std::string auth : {"ntlm", "kerberos"}) {
    SCOPED_TRACE(auth);
    FakeWinRMServer server(WindowsDefaults());
    const nlohmann::json out =
        RunIpconfig(server, {.auth = auth, .encryption = "always", .tamper_first_request = true});
    EXPECT_EQ(Text(out, "error"), "WinRMTransportError") << out.dump();
    EXPECT_NE(Text(out, "message").find("400"), std::string::npos) << out.dump();
    EXPECT_EQ(server.integrity_failures(), 1) << server.last_error();
    EXPECT_NE(server.last_error().find("gss_unwrap"), std::string::npos) << server.last_error();
    EXPECT_EQ(server.authenticated_requests(), 0);
    EXPECT_EQ(server.encrypted_requests(), 0);
    EXPECT_TRUE(server.lines().empty());
  }
}

// Credentials the host does not take: the handshake fails with 401 and nothing runs.
TEST_F(PywinrmInterop, RefusedCredentialsFailTheHandshake) {
  struct Case {
    std::string name;
    std::string auth;
    std::string password;
    std::string kerberos_principal;
  };
  const Case cases[] = {
      {"wrong NTLM password", "ntlm", "not-the-password", ""},
      {"ticket of another principal", "kerberos", "", "bob@VELMARINE.TEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWinRMOptions options = WindowsDefaults();
    if (!c.kerberos_principal.empty()) options.kerberos_principal = c.kerberos_principal;
    FakeWinRMServer server(options);
    const nlohmann::json out = RunIpconfig(server, {.auth = c.auth, .encryption = "always", .password = c.password});
    EXPECT_EQ(Text(out, "error"), "InvalidCredentialsError") << out.dump();
    EXPECT_EQ(server.auth_failures(), 1) << server.last_error();
    EXPECT_TRUE(server.authentications().empty());
    EXPECT_EQ(server.authenticated_requests(), 0);
  }
}

// Over HTTPS the certificate verifies against the run's private CA for 127.0.0.1, the
// NTLM authentication is bound to it (requests_ntlm sends tls-server-end-point channel
// bindings of its own computing, which must equal the fake's), and plain SOAP is
// accepted.
TEST_F(PywinrmInterop, HttpsVerifiesAgainstThePrivateCaWithChannelBinding) {
  FakeWinRMOptions options = WindowsDefaults();
  options.tls = true;
  FakeWinRMServer server(options);
  const nlohmann::json out =
      RunIpconfig(server, {.auth = "ntlm", .encryption = "never", .scheme = "https", .ca_file = server.ca_file()});
  ASSERT_FALSE(out.contains("error")) << out.dump() << server.last_error();
  EXPECT_NE(Text(out, "stdout").find("Windows IP Configuration"), std::string::npos);
  EXPECT_EQ(server.authenticated_mechs(), std::vector<std::string>{"ntlm"});
  EXPECT_FALSE(server.last_request_encrypted());
  EXPECT_EQ(server.unencrypted_refusals(), 0);

  // Without the CA the certificate is not trusted.
  const nlohmann::json untrusted = RunIpconfig(server, {.auth = "ntlm", .encryption = "never", .scheme = "https"});
  EXPECT_EQ(Text(untrusted, "error"), "SSLError") << untrusted.dump();
}

// A host that closes connections (here after three requests): each new connection must
// authenticate again before its request is served, and pywinrm does so. Plain SOAP over
// HTTPS, since pywinrm cannot re-encrypt a body after a new handshake.
TEST_F(PywinrmInterop, ClosedConnectionsAuthenticateAgain) {
  FakeWinRMOptions options = WindowsDefaults();
  options.tls = true;
  options.max_requests_per_connection = 3;  // the request, NEGOTIATE, AUTHENTICATE
  FakeWinRMServer server(options);
  const nlohmann::json out =
      RunIpconfig(server, {.auth = "ntlm", .encryption = "never", .scheme = "https", .ca_file = server.ca_file()});
  ASSERT_FALSE(out.contains("error")) << out.dump() << server.last_error();
  EXPECT_NE(Text(out, "stdout").find("Windows IP Configuration"), std::string::npos);
  EXPECT_GE(server.authenticated_requests(), 5);
  EXPECT_EQ(server.authentications().size(), static_cast<size_t>(server.authenticated_requests()));
}

// Basic, when a host offers it, authenticates each request on its own; over HTTPS its
// plain SOAP is served.
TEST_F(PywinrmInterop, BasicOverHttpsWhenOffered) {
  FakeWinRMOptions options = WindowsDefaults();
  options.tls = true;
  options.schemes = {"Negotiate", "Basic"};
  FakeWinRMServer server(options);
  const nlohmann::json out =
      RunIpconfig(server, {.auth = "basic", .encryption = "never", .scheme = "https", .ca_file = server.ca_file()});
  ASSERT_FALSE(out.contains("error")) << out.dump() << server.last_error();
  EXPECT_NE(Text(out, "stdout").find("Windows IP Configuration"), std::string::npos);
  const std::vector<std::string> mechs = server.authenticated_mechs();
  EXPECT_EQ(mechs.size(), static_cast<size_t>(server.authenticated_requests()));
  EXPECT_EQ(mechs, std::vector<std::string>(mechs.size(), "basic"));
}

}  // namespace
}  // namespace velmarine::testing
