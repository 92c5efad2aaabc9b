#include "services/terminal/winrm/winrm_client.h"

#include <curl/curl.h>

#include "base/format.h"
#include "base/uuid.h"

namespace velmarine::services::winrm {

const Sentinel kOperationTimedOut("the WS-Management operation timed out");

namespace {

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // A hostile server cannot make us hold more than a few envelopes' worth.
  if (body->size() + size * count > 16u * kMaxEnvelopeSize) return 0;
  body->append(data, size * count);
  return size * count;
}

int Progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
  const auto* ctx = static_cast<const Context*>(user);
  return ctx != nullptr && ctx->Done() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string EndpointURL(const Endpoint& e) {
  const std::string host = e.host.find(':') != std::string::npos ? "[" + e.host + "]" : e.host;
  return Sprintf("%s://%s:%d/wsman", e.https ? "https" : "http", host, e.port);
}

Client::Client(Endpoint endpoint, std::string user, std::string password)
    : endpoint_(std::move(endpoint)),
      url_(EndpointURL(endpoint_)),
      user_(std::move(user)),
      password_(std::move(password)) {}

Result<std::unique_ptr<Client>> Client::Create(Endpoint endpoint, std::string user, std::string password) {
  if (endpoint.host.empty()) return Fail("invalid endpoint: no host");
  if (user.empty()) return Fail("invalid credentials: no user name");
  return std::unique_ptr<Client>(new Client(std::move(endpoint), std::move(user), std::move(password)));
}

Result<std::string> Client::Post(std::string_view action, const std::string& shell_id,
                                 std::vector<std::pair<std::string, std::string>> options, std::string body,
                                 std::chrono::milliseconds timeout, const ContextPtr& ctx) {
  ASSIGN_OR_RETURN(std::string uuid, TryNewUUIDv4());
  const std::string envelope = BuildEnvelope({.endpoint = url_,
                                              .action = action,
                                              .message_id = "uuid:" + uuid,
                                              .shell_id = shell_id,
                                              .options = std::move(options),
                                              .body = std::move(body),
                                              .operation_timeout = endpoint_.operation_timeout});
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Fail("cannot create an HTTP request");
  std::unique_ptr<curl_slist, SlistFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/soap+xml;charset=UTF-8"));
  std::string response;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_NTLM);
  curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  if (ctx) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, ctx.get());
  }
  if (endpoint_.insecure_skip_verify) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx) {
    if (std::optional<Error> err = ctx->Err(); err.has_value()) return Fail(*err);
  }
  if (rc != CURLE_OK) return Fail(Sprintf("post %s: %s", url_, curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) return response;
  if (std::optional<Fault> fault = ParseFault(response)) {
    if (fault->code == kOperationTimedOutCode) return Fail(kOperationTimedOut);
    return Fail(Sprintf("WinRM fault: %s", fault->message));
  }
  if (status == 401) return Fail("http error 401: authentication failed");
  return Fail(Sprintf("http error %d", status));
}

Result<std::string> Client::CreateShell() {
  ASSIGN_OR_RETURN(std::string body,
                   Post(kActionCreate, "", {{"WINRS_NOPROFILE", "FALSE"}, {"WINRS_CODEPAGE", "65001"}},
                        CreateShellBody(), endpoint_.timeout, nullptr));
  return ParseShellId(body);
}

Result<std::string> Client::StartCommand(const std::string& shell_id, std::string_view command) {
  ASSIGN_OR_RETURN(std::string body, Post(kActionCommand, shell_id,
                                          {{"WINRS_CONSOLEMODE_STDIN", "TRUE"}, {"WINRS_SKIP_CMD_SHELL", "FALSE"}},
                                          CommandBody(command), endpoint_.timeout, nullptr));
  return ParseCommandId(body);
}

Status Client::Send(const std::string& shell_id, const std::string& command_id, std::string_view bytes, bool end,
                    const ContextPtr& ctx) {
  RETURN_IF_ERROR(Post(kActionSend, shell_id, {}, SendBody(command_id, bytes, end), endpoint_.timeout, ctx));
  return Ok();
}

Result<ReceiveResult> Client::Receive(const std::string& shell_id, const std::string& command_id,
                                      const ContextPtr& ctx) {
  auto body =
      Post(kActionReceive, shell_id, {}, ReceiveBody(command_id), endpoint_.operation_timeout + kReceiveMargin, ctx);
  if (!body.has_value()) {
    if (body.error().Is(kOperationTimedOut)) return ReceiveResult{};
    return Fail(std::move(body).error());
  }
  return ParseReceive(*body);
}

Status Client::Signal(const std::string& shell_id, const std::string& command_id, std::string_view code,
                      std::chrono::milliseconds timeout) {
  RETURN_IF_ERROR(Post(kActionSignal, shell_id, {}, SignalBody(command_id, code), timeout, nullptr));
  return Ok();
}

Status Client::DeleteShell(const std::string& shell_id, std::chrono::milliseconds timeout) {
  RETURN_IF_ERROR(Post(kActionDelete, shell_id, {}, "", timeout, nullptr));
  return Ok();
}

}  // namespace velmarine::services::winrm
