/*
 * Talks to an Ollama server. Stream encodes the chat request up front, then a stream task posts it
 * to /api/chat and reads the newline-delimited JSON reply line by line into the sink.
 * TestConnection sends a GET to /api/tags. A bearer token is added only when one is set, and any
 * server text quoted in an error is scrubbed of that token.
 */
#include "services/llm/providers/ollama_provider.h"

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "services/llm/http/url_scheme.h"
#include "services/llm/providers/api_error.h"
#include "services/llm/providers/json_decoder.h"
#include "services/llm/providers/json_util.h"
#include "services/llm/providers/line_reader.h"
#include "services/llm/providers/scrub.h"
#include "services/llm/providers/stream_task.h"

namespace velmarine::llm {
namespace {

// Only the first 4096 bytes of a failed response's body are quoted in its error.
constexpr size_t kErrorBodyLimit = 4096;

void AddToken(HttpRequest& request, const std::string& token) {
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
}

// chatResponse: "message" {"role","content"}, "done", "error". A field of the wrong
// type fails the line, as a strict decoder would.
struct ChatLine {
  std::string content;
  std::string error;
  bool done = false;
};

// Absent and null fields both keep their defaults (empty content, done false, no error), so a line
// such as {"done":true} decodes to done with no text.
Result<ChatLine> DecodeLine(JsonDecoder& json, std::string_view line) {
  ASSIGN_OR_RETURN(JsonElement root, json.Parse(line));
  if (!root.is_object()) return Fail("expected a JSON object");
  ChatLine out;
  if (auto message = Field(root, "message"); message.has_value() && !message->is_null()) {
    if (!message->is_object()) return Fail("field \"message\" is not an object");
    if (auto content = Field(*message, "content"); content.has_value() && !content->is_null()) {
      std::string_view text;
      if (content->get(text) != simdjson::SUCCESS) return Fail("field \"message.content\" is not a text");
      out.content = text;
    }
  }
  if (auto done = Field(root, "done"); done.has_value() && !done->is_null()) {
    if (done->get(out.done) != simdjson::SUCCESS) return Fail("field \"done\" is not a bool");
  }
  if (auto error = Field(root, "error"); error.has_value() && !error->is_null()) {
    std::string_view text;
    if (error->get(text) != simdjson::SUCCESS) return Fail("field \"error\" is not a text");
    out.error = text;
  }
  return out;
}

// On a 429, kRateLimitNote is put in front of the text unless the server's text already contains
// "Rate limit", so the note is not doubled.
std::string RateLimitAware(int code, std::string text) {
  if (code == 429 && text.find("Rate limit") == std::string::npos) return Sprintf("%s: %s", kRateLimitNote, text);
  return text;
}

// The chat steps. An error return is the stream's error chunk; nullopt ends silently.
std::optional<Error> RunChat(StreamSink& sink, const HttpClient& http, const std::string& url, const std::string& token,
                             std::string body) {
  HttpRequest request;
  request.context = sink.context();
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  AddToken(request, token);
  request.body = std::move(body);
  // The scheme is checked before the request is sent, so an unparsable URL becomes an error chunk
  // rather than a transport failure.
  if (auto parsed = ParseURLScheme(url); !parsed.has_value()) {
    return Errorf("build ollama chat request: %w", parsed.error());
  }
  auto response = http.Do(std::move(request));
  if (!response.has_value()) {
    // A failure after the context has stopped being live ends the stream silently, so a
    // cancellation does not show up as an error.
    if (!sink.ContextLive()) return std::nullopt;
    return Errorf("ollama chat request failed: %w", response.error());
  }
  int code = response->status_code;
  if (code < 200 || code > 299) {
    std::string text(TrimAsciiWhitespace(ReadUpTo(response->body.get(), kErrorBodyLimit)));
    if (text.empty()) text = response->status;
    // An empty error body falls back to the status line; the text is UTF-8 repaired and scrubbed
    // of the token before it is quoted.
    return Errorf("ollama chat failed: HTTP %d: %s", code, RateLimitAware(code, Scrub(RepairUtf8(text), token)));
  }
  // Each line is a view into the LineReader's buffer, so it is decoded and used before the next
  // call to Next.
  FlushingBody flushing(response->body.get(), &sink);
  LineReader lines(&flushing);
  JsonDecoder json;
  while (true) {
    auto line = lines.Next();
    if (!line.has_value()) {
      if (!sink.ContextLive()) return std::nullopt;
      return Errorf("read ollama stream: %w", line.error());
    }
    std::optional<std::string_view> next = *line;
    if (!next.has_value()) break;
    // Liveness is checked once per line, so a cancelled stream stops at the next line boundary.
    if (!sink.ContextLive()) return std::nullopt;
    std::string_view text = TrimAsciiWhitespace(*next);
    if (text.empty()) continue;
    auto decoded = DecodeLine(json, text);
    if (!decoded.has_value()) return Errorf("malformed ollama stream line: %w", decoded.error());
    // An error reported inside the stream becomes the error chunk, even when text has already been
    // sent.
    if (!decoded->error.empty()) return Error(Scrub(Sprintf("ollama: %s", decoded->error), token));
    // Empty content is sent as well; when SendText returns false, the stream ends with neither an
    // error chunk nor done.
    if (!sink.SendText(std::move(decoded->content))) return std::nullopt;
    if (decoded->done) {
      sink.SendDone();
      return std::nullopt;
    }
  }
  // A body that ends without a done line still finishes with done, unless the context has gone.
  if (sink.ContextLive()) sink.SendDone();
  return std::nullopt;
}

nlohmann::ordered_json ChatRequest(const std::string& model, const std::vector<Message>& messages) {
  auto list = nlohmann::ordered_json::array();
  // Roles are passed through unfiltered, unlike in the OpenAI adapter's conversion.
  for (const Message& message : messages) list.push_back({{"role", message.role}, {"content", message.content}});
  return {{"model", model}, {"messages", std::move(list)}, {"stream", true}};
}

}  // namespace

OllamaProvider::OllamaProvider(std::string token, std::string host, std::string model, HttpClientPtr http)
    : token_(std::move(token)),
      host_(TrimTrailingChars(host, "/")),  // the paths bring their own slash
      model_(std::move(model)),
      http_(http ? std::move(http) : HttpClient::NewGated()) {}

// Encoding happens here, so this is the only failure Stream can return; every later problem
// reaches the caller through the sink.
Result<ChunkQueuePtr> OllamaProvider::Stream(const ContextPtr& ctx, const std::vector<Message>& messages) {
  auto body = EncodeJson(ChatRequest(model_, messages));
  if (!body.has_value()) return Fail(Errorf("encode ollama chat request: %w", body.error()));
  return StartStreamTask(
      "ollama", ctx,
      [http = http_, url = host_ + "/api/chat", token = token_, body = std::move(*body)](StreamSink& sink) mutable {
        if (auto error = RunChat(sink, *http, url, token, std::move(body))) {
          sink.SendError(std::move(*error));
        }
      });
}

Status OllamaProvider::TestConnection(const ContextPtr& ctx) {
  HttpRequest request;
  request.context = ctx;
  request.method = "GET";
  request.url = host_ + "/api/tags";
  AddToken(request, token_);
  if (auto parsed = ParseURLScheme(request.url); !parsed.has_value()) {
    return Fail(Errorf("build ollama tags request: %w", parsed.error()));
  }
  auto response = http_->Do(std::move(request));
  if (!response.has_value()) return Fail(Errorf("ollama connection test failed: %w", response.error()));
  int code = response->status_code;
  if (code >= 200 && code <= 299) return Ok();
  // Unlike the chat path, the connection test quotes only the status line and never the response
  // body.
  if (code == 429) return Fail(Errorf("ollama connection test failed: HTTP %s (%s)", response->status, kRateLimitNote));
  return Fail(Errorf("ollama connection test failed: HTTP %s", response->status));
}

Status ValidateOllamaHost(std::string_view host) {
  if (host.empty()) return Ok();
  auto scheme = ParseURLScheme(host);
  if (!scheme.has_value()) return Fail(Errorf("invalid OLLAMA_HOST URL: %w", scheme.error()));
  if (*scheme != "http" && *scheme != "https") {
    return Fail(Errorf("invalid OLLAMA_HOST scheme %q (want http or https)", *scheme));
  }
  return Ok();
}

Result<std::unique_ptr<OllamaProvider>> NewOllamaProvider(std::string token, std::string host, std::string model) {
  RETURN_IF_ERROR(ValidateOllamaHost(host));
  if (host.empty()) host = kOllamaDefaultHost;
  return std::make_unique<OllamaProvider>(std::move(token), std::move(host), std::move(model));
}

}  // namespace velmarine::llm
