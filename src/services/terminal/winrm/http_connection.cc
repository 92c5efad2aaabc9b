#include "services/terminal/winrm/http_connection.h"

#include <curl/curl.h>

#include "base/ascii.h"
#include "base/format.h"
#include "services/terminal/winrm/winrm_messages.h"

namespace velmarine::services::winrm {

namespace {

// A hostile server cannot make us hold more than a few envelopes' worth (an encrypted
// body adds only its framing).
constexpr size_t kMaxResponseSize = 16u * kMaxEnvelopeSize;

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxResponseSize) return 0;
  body->append(data, size * count);
  return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string_view line = TrimAsciiWhitespace(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say) starts the headers over.
    response->authenticate.clear();
    response->content_type.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimAsciiWhitespace(line.substr(colon + 1));
    if (EqualsIgnoreAsciiCase(name, "WWW-Authenticate")) response->authenticate.emplace_back(value);
    if (EqualsIgnoreAsciiCase(name, "Content-Type")) response->content_type = std::string(value);
  }
  return size * count;
}

int Progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
  const auto* ctx = static_cast<const Context*>(user);
  return ctx != nullptr && ctx->Done() ? 1 : 0;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct HttpConnection::Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpConnection::HttpConnection(std::string url, TlsSettings tls)
    : url_(std::move(url)), tls_(std::move(tls)), handle_(std::make_unique<Handle>()) {}

HttpConnection::~HttpConnection() = default;

Result<HttpResponse> HttpConnection::Post(const HttpRequest& request) {
  CURL* c = handle_->curl;
  if (c == nullptr) return Fail("cannot create an HTTP request");
  // The handle keeps its connection between requests; only the request's own options
  // are set again.
  curl_easy_reset(c);
  curl_slist* list = nullptr;
  if (!request.content_type.empty()) {
    list = curl_slist_append(list, Sprintf("Content-Type: %s", request.content_type).c_str());
  }
  if (!request.authorization.empty()) {
    list = curl_slist_append(list, Sprintf("Authorization: %s", request.authorization).c_str());
  }
  // libcurl would otherwise wait for a 100 Continue before a large body.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, SlistFree> headers(list);
  HttpResponse response;
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  if (request.ctx) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, request.ctx.get());
  }
  if (url_.starts_with("https:")) {
    curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
    if (!tls_.ca_bundle_path.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, tls_.ca_bundle_path.c_str());
    if (tls_.insecure_skip_verify) {
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.ctx) {
    if (std::optional<Error> err = request.ctx->Err(); err.has_value()) return Fail(*err);
  }
  if (rc == CURLE_WRITE_ERROR && response.body.size() + CURL_MAX_WRITE_SIZE > kMaxResponseSize) {
    return Fail(Sprintf("post %s: the response is larger than %d bytes", url_, kMaxResponseSize));
  }
  if (rc != CURLE_OK) return Fail(Sprintf("post %s: %s", url_, curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  long connects = 0;
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
  response.new_connection = connects > 0;
  if (url_.starts_with("https:")) {
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CERTINFO, &info) == CURLE_OK && info != nullptr && info->num_of_certs > 0) {
      for (curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
        const std::string_view text(field->data);
        if (text.starts_with("Cert:")) response.server_certificate = std::string(text.substr(5));
      }
    }
  }
  return response;
}

}  // namespace velmarine::services::winrm
