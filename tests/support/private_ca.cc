#include "tests/support/private_ca.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "base/context.h"
#include "base/process.h"

namespace velmarine::testing {

namespace {

bool RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = RunProcess(Context::Background(), argv);
  return result.has_value() && result->exit_code == 0;
}

}  // namespace

std::optional<ServerCertificate> MakeServerCertificate(const std::string& dir) {
  const ServerCertificate out{.ca_file = dir + "/ca.pem", .cert_file = dir + "/cert.pem", .key_file = dir + "/key.pem"};
  const std::string ca_key = dir + "/ca.key";
  const std::string csr = dir + "/server.csr";
  const std::string extensions = dir + "/server.ext";
  {
    std::ofstream file(extensions);
    file << "basicConstraints = CA:FALSE\n"
         << "keyUsage = critical, digitalSignature, keyEncipherment\n"
         << "extendedKeyUsage = serverAuth\n"
         << "subjectAltName = IP:127.0.0.1, DNS:localhost\n";
  }
  const bool made = RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                "/CN=Velmarine test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign", "-keyout", ca_key, "-out", out.ca_file}) &&
                    RunOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                                out.key_file, "-out", csr}) &&
                    RunOpenssl({"x509", "-req", "-in", csr, "-CA", out.ca_file, "-CAkey", ca_key, "-CAcreateserial",
                                "-days", "1", "-sha256", "-extfile", extensions, "-out", out.cert_file});
  if (!made) return std::nullopt;
  return out;
}

std::string TlsServerEndPoint(const std::string& cert_path) {
  FILE* file = std::fopen(cert_path.c_str(), "r");
  if (file == nullptr) return "";
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (cert == nullptr) return "";
  int digest_nid = NID_undef;
  OBJ_find_sigid_algs(X509_get_signature_nid(cert), &digest_nid, nullptr);
  const EVP_MD* md = digest_nid == NID_md5 || digest_nid == NID_sha1 || digest_nid == NID_undef
                         ? EVP_sha256()
                         : EVP_get_digestbynid(digest_nid);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = md != nullptr && X509_digest(cert, md, hash, &length) == 1;
  X509_free(cert);
  return ok ? "tls-server-end-point:" + std::string(reinterpret_cast<const char*>(hash), length) : "";
}

}  // namespace velmarine::testing
