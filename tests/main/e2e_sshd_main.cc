// A real OpenSSH server on 127.0.0.1 for the UI's end-to-end tests, which run in Node and
// cannot use the C++ fixture directly. Prints one JSON line with the port, the login
// user, a private key that may log in and the host key's fingerprint, then serves until
// standard input closes. The line "swap" replaces the host keys (a changed-key case)
// and answers with the new fingerprint.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/context.h"
#include "base/process.h"
#include "tests/support/sshd_server.h"

int main() {
  using velmarine::testing::SshdServer;
  SshdServer sshd;
  if (!sshd.ok()) {
    std::cerr << "sshd did not start: " << sshd.error() << "\n";
    return 1;
  }
  const std::string key = sshd.dir() + "/client_key";
  auto made = velmarine::RunProcess(velmarine::Context::Background(),
                                    {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key});
  if (!made.has_value() || made->exit_code != 0) {
    std::cerr << "ssh-keygen failed\n";
    return 1;
  }
  sshd.AuthorizeKey(key + ".pub");
  std::cout << nlohmann::json{{"port", sshd.port()},
                              {"user", SshdServer::User()},
                              {"key", key},
                              {"fingerprint", sshd.HostKeyFingerprint()}}
                   .dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "swap") {
      const bool swapped = sshd.SwapHostKeys();
      std::cout << nlohmann::json{{"swapped", swapped}, {"fingerprint", sshd.HostKeyFingerprint()}}.dump() << std::endl;
    }
  }
  return 0;
}
