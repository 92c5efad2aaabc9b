#include "services/llm/http/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"

namespace velmarine::llm {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kReceiveBufferBytes = 256 * 1024;
// Poll timeout between checks; cancellation wakes the poll at once, so this only bounds
// how long a missed wake-up could delay us.
constexpr int kPollMillis = 1000;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Go's spelling of a method in transport errors: "Post", "Get".
std::string MethodWord(std::string_view method) {
  std::string word;
  for (size_t i = 0; i < method.size(); ++i) word += i == 0 ? AsciiUpper(method[i]) : AsciiLower(method[i]);
  return word;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
}

bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A piece of a response header line without the blanks around it (space, tab) and
// without the line's ending.
std::string_view TrimHeaderText(std::string_view s) {
  return TrimTrailingChars(TrimLeadingChars(s, " \t"), " \t\r\n");
}

// One request in flight: its easy handle, driven by a multi handle of its own so that
// the reading thread can wait on the socket and be woken by cancellation.
class Transfer {
 public:
  explicit Transfer(HttpRequest request)
      : ctx_(request.context ? std::move(request.context) : Context::Background()),
        method_(std::move(request.method)),
        url_(std::move(request.url)),
        request_body_(std::move(request.body)),
        request_headers_(std::move(request.headers)) {}

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    // Unregister first: once the registration is gone the wake-up callback cannot run,
    // so the multi handle may be freed.
    registration_.reset();
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (header_list_ != nullptr) curl_slist_free_all(header_list_);
  }

  Status Start() {
    for (const auto& [name, value] : request_headers_) {
      if (!ValidHeaderName(name)) return Fail(Errorf("net/http: invalid header field name %q", name));
      if (!ValidHeaderValue(value)) return Fail(Errorf("net/http: invalid header field value for %q", name));
    }
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return Fail(Error(Prefix() + ": cannot create an HTTP transfer"));
    error_buffer_[0] = '\0';

    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);

    if (method_ == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
      if (method_ == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
      } else {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_body_.data());
      }
      if (method_ != "POST" && method_ != "HEAD") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }

    // An empty Expect stops curl from waiting for "100 Continue" on larger bodies.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    for (const auto& [name, value] : request_headers_) {
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = name;
      if (value.empty()) {
        line += ';';
      } else {
        line += ": ";
        line += value;
      }
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      return Fail(Error(Prefix() + ": cannot start the HTTP transfer"));
    }
    CURLM* multi = multi_;
    registration_ = ctx_->OnDone([multi] { curl_multi_wakeup(multi); });
    return Ok();
  }

  // Drives the transfer until the final status and headers arrived.
  Status WaitForHeaders() {
    while (true) {
      RETURN_IF_ERROR(CheckContext());
      RETURN_IF_ERROR(Perform());
      if (headers_done_) return Ok();
      if (done_) {
        if (result_ != CURLE_OK) return Fail(TransferError());
        return Fail(Error(Prefix() + ": server closed the connection without a response"));
      }
      RETURN_IF_ERROR(Poll());
    }
  }

  Result<size_t> Read(char* buffer, size_t size) {
    while (true) {
      if (received_pos_ < received_.size()) {
        size_t n = std::min(size, received_.size() - received_pos_);
        std::memcpy(buffer, received_.data() + received_pos_, n);
        received_pos_ += n;
        if (received_pos_ == received_.size()) {
          received_.clear();
          received_pos_ = 0;
        }
        return n;
      }
      if (done_) {
        if (result_ != CURLE_OK) return Fail(TransferError());
        return size_t{0};
      }
      RETURN_IF_ERROR(CheckContext());
      RETURN_IF_ERROR(Perform());
      if (received_.empty() && !done_) RETURN_IF_ERROR(Poll());
    }
  }

  HttpResponse TakeResponseHead() {
    HttpResponse response;
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    response.status_code = code != 0 ? static_cast<int>(code) : status_code_;
    std::string reason = reason_.empty() ? std::string(StatusReason(response.status_code)) : reason_;
    response.status = std::to_string(response.status_code);
    if (!reason.empty()) response.status += " " + reason;
    response.headers = std::move(response_headers_);
    return response;
  }

 private:
  std::string Prefix() const { return Sprintf("%s %q", MethodWord(method_), url_); }

  Status CheckContext() const {
    if (auto err = ctx_->Err()) return Fail(Errorf("%s: %w", Prefix(), *err));
    return Ok();
  }

  Status Perform() {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code != CURLM_OK) return Fail(Error(Prefix() + ": " + curl_multi_strerror(code)));
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    return Ok();
  }

  Status Poll() {
    CURLMcode code = curl_multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
    if (code != CURLM_OK) return Fail(Error(Prefix() + ": " + curl_multi_strerror(code)));
    return Ok();
  }

  Error TransferError() const {
    std::string detail = error_buffer_[0] != '\0' ? std::string(error_buffer_.data()) : curl_easy_strerror(result_);
    return Error(Prefix() + ": " + detail);
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->received_.append(data, size * count);
    return size * count;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    std::string_view trimmed = TrimHeaderText(line);
    if (trimmed.starts_with("HTTP/")) {
      // A new response begins (after 1xx interim ones): forget what came before.
      transfer->response_headers_.clear();
      transfer->reason_.clear();
      transfer->status_code_ = 0;
      size_t space = trimmed.find(' ');
      if (space != std::string_view::npos) {
        std::string_view rest = trimmed.substr(space + 1);
        size_t end = rest.find(' ');
        std::string_view code = rest.substr(0, end);
        for (char c : code) {
          if (c < '0' || c > '9') break;
          transfer->status_code_ = transfer->status_code_ * 10 + (c - '0');
        }
        if (end != std::string_view::npos) transfer->reason_ = std::string(TrimHeaderText(rest.substr(end + 1)));
      }
    } else if (trimmed.empty()) {
      if (transfer->status_code_ >= 200) transfer->headers_done_ = true;
    } else if (size_t colon = trimmed.find(':'); colon != std::string_view::npos) {
      transfer->response_headers_.emplace_back(std::string(TrimHeaderText(trimmed.substr(0, colon))),
                                               std::string(TrimHeaderText(trimmed.substr(colon + 1))));
    }
    return size * count;
  }

  ContextPtr ctx_;
  std::string method_;
  std::string url_;
  std::string request_body_;
  HttpHeaders request_headers_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  std::unique_ptr<Context::Registration> registration_;

  int status_code_ = 0;
  std::string reason_;
  HttpHeaders response_headers_;
  bool headers_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string received_;
  size_t received_pos_ = 0;
};

class CurlBody : public ResponseBody {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

  Result<size_t> Read(char* buffer, size_t size) override {
    if (!transfer_ || size == 0) return size_t{0};
    return transfer_->Read(buffer, size);
  }

  void Close() override { transfer_.reset(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace

CurlTransport::CurlTransport() {
  GlobalInit();
}

Result<HttpResponse> CurlTransport::RoundTrip(HttpRequest request) {
  auto transfer = std::make_unique<Transfer>(std::move(request));
  RETURN_IF_ERROR(transfer->Start());
  RETURN_IF_ERROR(transfer->WaitForHeaders());
  HttpResponse response = transfer->TakeResponseHead();
  response.body = std::make_unique<CurlBody>(std::move(transfer));
  return response;
}

}  // namespace velmarine::llm
