// A real MIT Kerberos realm for tests: krb5kdc (in the foreground, -n) on a free
// 127.0.0.1 port, UDP and TCP, with a throwaway database, configuration and keytab in a
// temporary directory, stopped and removed when the object goes away. Never the
// system's KDC, krb5.conf or keytab.
//
// The realm holds a user with a password and a service principal (HTTP/localhost by
// default) whose keys are exported to keytab(), for an acceptor such as the WinRM fake.
// A client finds the realm through client_env() (KRB5_CONFIG and KRB5CCNAME); Kinit
// fills a credential cache with the user's ticket-granting ticket.
//
// The krb5.conf turns off every DNS lookup and reverse lookup, so "localhost" names the
// service as written, and maps localhost to the realm.
//
// Thread safety: use from one thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace velmarine::testing {

struct KerberosRealmOptions {
  std::string realm = "VELMARINE.TEST";
  std::string user = "alice";
  std::string password = "alice-Kerb3ros";
  std::string service_principal = "HTTP/localhost";
};

class KerberosRealm {
 public:
  explicit KerberosRealm(KerberosRealmOptions options = {});
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  // Whether the KDC is up and answering; error() says what failed (with the tool's output).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  const std::string& realm() const { return options_.realm; }
  // "alice@VELMARINE.TEST".
  std::string user_principal() const { return options_.user + "@" + options_.realm; }
  const std::string& password() const { return options_.password; }
  // "HTTP/localhost@VELMARINE.TEST".
  std::string service_principal() const { return options_.service_principal + "@" + options_.realm; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string krb5_config() const { return dir_ + "/krb5.conf"; }
  // The service principal's keys.
  std::string keytab() const { return dir_ + "/service.keytab"; }
  // The KDC's log file (which names every ticket it granted) and its text.
  std::string log_path() const { return dir_ + "/kdc.log"; }
  std::string Log() const;

  // Gets the user's ticket-granting ticket into the credential cache at ccache_path
  // (kinit with the password on standard input). Empty on success, else kinit's output.
  std::string Kinit(const std::string& ccache_path) const;

  // What a client process needs to use the realm with the cache at ccache_path:
  // KRB5_CONFIG, KRB5CCNAME, and KRB5RCACHETYPE=none (no replay cache file anywhere).
  std::map<std::string, std::string> client_env(const std::string& ccache_path) const;
  // Sets client_env(ccache_path) in this process until env goes away, for a client or
  // acceptor running inside the test.
  void ApplyTo(llm::ScopedEnv& env, const std::string& ccache_path) const;

 private:
  bool WriteConfig();
  bool CreateDatabase();
  bool StartKdc();
  // Runs a Kerberos tool with the realm's configuration; false (and error_ set) on failure.
  bool RunTool(const std::vector<std::string>& argv, const std::string& stdin_data = "");

  KerberosRealmOptions options_;
  std::string dir_;
  int port_ = 0;
  bool ok_ = false;
  std::string error_;
  std::unique_ptr<ChildProcess> kdc_;
};

}  // namespace velmarine::testing
