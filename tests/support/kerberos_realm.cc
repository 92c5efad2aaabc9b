#include "tests/support/kerberos_realm.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/context.h"
#include "base/process.h"
#include "tests/support/loopback_listener.h"

namespace velmarine::testing {

namespace {

// Binds a socket of the given type to 127.0.0.1:port (0 for any); the bound port, or 0.
int BindLoopback(int type, int port, int* fd_out) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return 0;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *fd_out = fd;
  return ntohs(addr.sin_port);
}

// A port free on 127.0.0.1 for both TCP and UDP at the time of the call: the KDC
// listens on both with one port number.
int FreeTcpAndUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int tcp = -1;
    const int port = BindLoopback(SOCK_STREAM, 0, &tcp);
    int udp = -1;
    const bool both = port != 0 && BindLoopback(SOCK_DGRAM, port, &udp) == port;
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    if (both) return port;
  }
  throw std::runtime_error("no port free for both TCP and UDP on 127.0.0.1");
}

}  // namespace

KerberosRealm::KerberosRealm(KerberosRealmOptions options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-krb5-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  port_ = FreeTcpAndUdpPort();
  ok_ = WriteConfig() && CreateDatabase() && StartKdc();
}

KerberosRealm::~KerberosRealm() {
  if (kdc_ != nullptr) {
    kdc_->Signal(SIGTERM);
    kdc_->Wait(std::chrono::seconds(5));
    kdc_.reset();  // kills it if SIGTERM was not enough
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool KerberosRealm::WriteConfig() {
  const std::string kdc = "127.0.0.1:" + std::to_string(port_);
  {
    std::ofstream out(krb5_config());
    out << "[libdefaults]\n"
        << "  default_realm = " << options_.realm << "\n"
        << "  dns_lookup_kdc = false\n"
        << "  dns_lookup_realm = false\n"
        << "  rdns = false\n"
        << "  dns_canonicalize_hostname = false\n"
        << "[realms]\n"
        << "  " << options_.realm << " = {\n"
        << "    kdc = " << kdc << "\n"
        << "  }\n"
        << "[domain_realm]\n"
        << "  localhost = " << options_.realm << "\n";
  }
  // The keys a Windows domain controller hands out: AES with SHA-1 (Active Directory has no
  // aes-sha2 enctypes), so wrap tokens have the shape a Windows host sends.
  std::ofstream out(dir_ + "/kdc.conf");
  out << "[kdcdefaults]\n"
      << "  kdc_listen = " << kdc << "\n"
      << "  kdc_tcp_listen = " << kdc << "\n"
      << "[realms]\n"
      << "  " << options_.realm << " = {\n"
      << "    database_name = " << dir_ << "/principal\n"
      << "    key_stash_file = " << dir_ << "/stash\n"
      << "    acl_file = " << dir_ << "/kadm5.acl\n"
      << "    kdc_listen = " << kdc << "\n"
      << "    kdc_tcp_listen = " << kdc << "\n"
      << "    master_key_type = aes256-cts-hmac-sha1-96\n"
      << "    supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal\n"
      << "  }\n"
      << "[logging]\n"
      << "  kdc = FILE:" << log_path() << "\n";
  return out.good();
}

bool KerberosRealm::RunTool(const std::vector<std::string>& argv, const std::string& stdin_data) {
  ProcessOptions options{.stdin_data = stdin_data,
                         .env = {{"KRB5_CONFIG", krb5_config()}, {"KRB5_KDC_PROFILE", dir_ + "/kdc.conf"}}};
  auto result = RunProcess(Context::Background(), argv, options);
  if (!result.has_value()) {
    error_ = argv.front() + ": " + result.error().message();
    return false;
  }
  if (result->exit_code != 0) {
    error_ = argv.front() + " exited with " + std::to_string(result->exit_code) + ": " + result->stdout_text +
             result->stderr_text;
    return false;
  }
  return true;
}

bool KerberosRealm::CreateDatabase() {
  const std::string& r = options_.realm;
  // The master password only guards the throwaway database's stash.
  return RunTool({"kdb5_util", "create", "-s", "-r", r, "-P", "velmarine-master"}) &&
         RunTool({"kadmin.local", "-r", r, "-q", "addprinc -pw " + options_.password + " " + options_.user}) &&
         RunTool({"kadmin.local", "-r", r, "-q", "addprinc -randkey " + options_.service_principal}) &&
         RunTool({"kadmin.local", "-r", r, "-q", "ktadd -k " + keytab() + " " + options_.service_principal});
}

bool KerberosRealm::StartKdc() {
  kdc_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"krb5kdc", "-n", "-r", options_.realm},
      std::map<std::string, std::string>{{"KRB5_CONFIG", krb5_config()}, {"KRB5_KDC_PROFILE", dir_ + "/kdc.conf"}});
  if (!kdc_->ok()) {
    error_ = "cannot start krb5kdc";
    return false;
  }
  for (int i = 0; i < 200; ++i) {
    if (LoopbackAcceptsTcp(port_)) return true;
    if (kdc_->Wait(std::chrono::milliseconds(25)).has_value()) {
      error_ = "krb5kdc exited: " + kdc_->Stderr() + Log();
      return false;
    }
  }
  error_ = "krb5kdc did not start listening: " + Log();
  return false;
}

std::string KerberosRealm::Log() const {
  std::ifstream in(log_path());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string KerberosRealm::Kinit(const std::string& ccache_path) const {
  ProcessOptions options{.stdin_data = options_.password + "\n", .env = client_env(ccache_path)};
  auto result = RunProcess(Context::Background(), {"kinit", user_principal()}, options);
  if (!result.has_value()) return "kinit: " + result.error().message();
  if (result->exit_code != 0) return "kinit: " + result->stdout_text + result->stderr_text;
  return "";
}

std::map<std::string, std::string> KerberosRealm::client_env(const std::string& ccache_path) const {
  return {{"KRB5_CONFIG", krb5_config()}, {"KRB5CCNAME", "FILE:" + ccache_path}, {"KRB5RCACHETYPE", "none"}};
}

void KerberosRealm::ApplyTo(llm::ScopedEnv& env, const std::string& ccache_path) const {
  for (const auto& [name, value] : client_env(ccache_path)) env.Set(name, value);
}

}  // namespace velmarine::testing
