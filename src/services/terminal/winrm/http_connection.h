// One kept-alive HTTP(S) connection to a WinRM endpoint. Negotiate, Kerberos and NTLM
// authenticate a TCP connection rather than a request, so the client keeps each
// authenticated connection on a handle of its own and learns when the server dropped it
// (the next request then went out on a new, unauthenticated connection).
//
// Thread safety: none; one request at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmarine::services::winrm {

struct TlsSettings {
  bool insecure_skip_verify = false;
  // A PEM bundle of the CAs to trust instead of the system's; empty for the system's.
  std::string ca_bundle_path;
};

struct HttpRequest {
  std::string_view body;
  std::string_view content_type;
  // The whole Authorization header value, empty for none.
  std::string_view authorization;
  std::chrono::milliseconds timeout{60'000};
  // Its ending aborts the request with its error.
  ContextPtr ctx;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string content_type;
  // Every WWW-Authenticate value, in order.
  std::vector<std::string> authenticate;
  // The request had to open a new connection: whatever authenticated the old one is gone.
  bool new_connection = false;
  // Over HTTPS, the server's certificate (PEM).
  std::string server_certificate;
};

class HttpConnection {
 public:
  HttpConnection(std::string url, TlsSettings tls);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  Result<HttpResponse> Post(const HttpRequest& request);

 private:
  struct Handle;
  const std::string url_;
  const TlsSettings tls_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace velmarine::services::winrm
