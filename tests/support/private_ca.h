// TLS certificates for a test server: a certificate authority made for the run and a
// server certificate it signed for 127.0.0.1 and localhost, so a client can verify the
// server properly (against ca_file) instead of skipping verification.
//
// Thread safety: pure functions (they write only into the given directory).
#pragma once

#include <optional>
#include <string>

namespace velmarine::testing {

struct ServerCertificate {
  std::string ca_file;    // the CA's certificate (PEM), what a client trusts
  std::string cert_file;  // the server's certificate (PEM), subjectAltName IP:127.0.0.1, DNS:localhost
  std::string key_file;   // the server's private key (PEM)
};

// Makes the CA and the server certificate in dir with the openssl tool; nullopt when
// openssl fails.
std::optional<ServerCertificate> MakeServerCertificate(const std::string& dir);

// The RFC 5929 tls-server-end-point channel binding data of the PEM certificate at
// cert_file: "tls-server-end-point:" followed by the certificate hashed with its
// signature's digest (SHA-256 when that is MD5 or SHA-1). Empty when the file holds no
// certificate.
std::string TlsServerEndPoint(const std::string& cert_file);

}  // namespace velmarine::testing
