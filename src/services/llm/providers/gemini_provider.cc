#include "services/llm/providers/gemini_provider.h"

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "services/llm/http/url_scheme.h"
#include "services/llm/providers/error_snippet.h"
#include "services/llm/providers/json_decoder.h"
#include "services/llm/providers/json_util.h"
#include "services/llm/providers/line_reader.h"
#include "services/llm/providers/scrub.h"
#include "services/llm/providers/stream_task.h"

namespace velmarine::llm {
namespace {

nlohmann::ordered_json OnePart(const std::string& text) {
  return nlohmann::ordered_json::array({{{"text", text}}});
}

// geminiRequest: systemInstruction (only with system messages, one part each, no role)
// and contents (user → "user", assistant → "model"); other roles are dropped.
nlohmann::ordered_json BuildRequest(const std::vector<Message>& messages) {
  auto system_parts = nlohmann::ordered_json::array();
  auto contents = nlohmann::ordered_json::array();
  for (const Message& message : messages) {
    if (message.role == kRoleSystem) {
      system_parts.push_back({{"text", message.content}});
    } else if (message.role == kRoleUser || message.role == kRoleAssistant) {
      contents.push_back({{"role", message.role == kRoleUser ? "user" : "model"}, {"parts", OnePart(message.content)}});
    }
  }
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  if (!system_parts.empty()) request["systemInstruction"] = {{"parts", std::move(system_parts)}};
  request["contents"] = std::move(contents);
  return request;
}

// Encodes and builds a POST to path; the error texts name the step that failed.
Result<HttpRequest> BuildPost(const ContextPtr& ctx, const std::string& url, const std::string& api_key,
                              const nlohmann::ordered_json& body, std::string_view what) {
  auto encoded = EncodeJson(body);
  if (!encoded.has_value()) return Fail(Errorf("gemini %s encode: %w", what, encoded.error()));
  if (auto parsed = ParseURLScheme(url); !parsed.has_value()) {
    return Fail(Errorf("gemini %s build: %w", what, parsed.error()));
  }
  HttpRequest request;
  request.context = ctx;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", api_key}};
  request.body = std::move(*encoded);
  return request;
}

bool IsRateLimit(int code) {
  return code == 429;
}

// The "%s" of the HTTP error texts: the body's snippet (never showing the key), said to
// be a rate limit on 429.
std::string StatusDetail(int code, ResponseBody* body, const std::string& api_key) {
  std::string snippet = Scrub(ErrorSnippet(body), api_key);
  if (IsRateLimit(code)) return Sprintf("Rate limit exceeded: %s", snippet);
  return snippet;
}

// Outcome of one event line.
enum class LineOutcome { kGoOn, kFinished, kStopped };

// Delivers the parts of one "data:" line; kFinished after a finish reason (Done sent),
// kStopped when the caller's context ended while waiting.
LineOutcome DeliverLine(StreamSink& sink, JsonDecoder& json, std::string_view line) {
  line = TrimAsciiWhitespace(line);
  if (!line.starts_with("data:")) return LineOutcome::kGoOn;
  line = TrimAsciiWhitespace(line.substr(5));
  if (line.empty()) return LineOutcome::kGoOn;
  auto response = json.Parse(line);
  if (!response.has_value()) return LineOutcome::kGoOn;
  simdjson::dom::array candidates;
  auto listed = Field(*response, "candidates");
  if (!listed.has_value() || listed->get(candidates) != simdjson::SUCCESS) return LineOutcome::kGoOn;
  for (JsonElement candidate : candidates) {
    auto content = Field(candidate, "content");
    simdjson::dom::array parts;
    if (auto listed_parts = content ? Field(*content, "parts") : std::nullopt;
        listed_parts.has_value() && listed_parts->get(parts) == simdjson::SUCCESS) {
      for (JsonElement part : parts) {
        std::string_view text = TextField(part, "text");
        if (!text.empty() && !sink.SendText(std::string(text))) return LineOutcome::kStopped;
      }
    }
    if (!TextField(candidate, "finishReason").empty()) {
      // The first finish reason ends the stream: one terminal chunk, nothing after it.
      sink.SendDone();
      return LineOutcome::kFinished;
    }
  }
  return LineOutcome::kGoOn;
}

// The stream steps; an error return is offered as the stream's error chunk.
Status RunStream(StreamSink& sink, const HttpClient& http, const std::string& url, const std::string& api_key,
                 const nlohmann::ordered_json& body) {
  ASSIGN_OR_RETURN(HttpRequest request, BuildPost(sink.context(), url, api_key, body, "request"));
  auto response = http.Do(std::move(request));
  if (!response.has_value()) return Fail(Errorf("gemini stream request failed: %w", response.error()));
  if (response->status_code != 200) {
    return Fail(Errorf("gemini API error (HTTP %d): %s", response->status_code,
                       StatusDetail(response->status_code, response->body.get(), api_key)));
  }
  FlushingBody flushing(response->body.get(), &sink);
  LineReader lines(&flushing);
  JsonDecoder json;
  while (true) {
    auto line = lines.Next();
    if (!line.has_value()) {
      if (sink.ContextLive()) return Fail(Errorf("gemini stream read failed: %w", line.error()));
      return Ok();
    }
    std::optional<std::string_view> text = *line;
    if (!text.has_value()) break;
    if (DeliverLine(sink, json, *text) != LineOutcome::kGoOn) return Ok();
  }
  sink.SendDone();
  return Ok();
}

}  // namespace

GeminiProvider::GeminiProvider(std::string api_key, std::string model, HttpClientPtr http, std::string base_url)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      http_(http ? std::move(http) : HttpClient::NewGated()),
      base_url_(std::move(base_url)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

Result<ChunkQueuePtr> GeminiProvider::Stream(const ContextPtr& ctx, const std::vector<Message>& messages) {
  std::string url = base_url_ + "/v1beta/models/" + model_ + ":streamGenerateContent?alt=sse";
  return StartStreamTask(
      "gemini", ctx,
      [http = http_, url = std::move(url), api_key = api_key_, body = BuildRequest(messages)](StreamSink& sink) {
        if (Status status = RunStream(sink, *http, url, api_key, body); !status.has_value()) {
          sink.OfferError(status.error());
        }
      });
}

Status GeminiProvider::TestConnection(const ContextPtr& ctx) {
  std::string url = base_url_ + "/v1beta/models/" + model_ + ":generateContent";
  std::vector<Message> ping{{.role = kRoleUser, .content = "ping"}};
  ASSIGN_OR_RETURN(HttpRequest request, BuildPost(ctx, url, api_key_, BuildRequest(ping), "request"));
  auto response = http_->Do(std::move(request));
  if (!response.has_value()) return Fail(Errorf("gemini connection test failed: %w", response.error()));
  int code = response->status_code;
  if (code >= 200 && code <= 299) return Ok();
  return Fail(
      Errorf("gemini connection test failed (HTTP %d): %s", code, StatusDetail(code, response->body.get(), api_key_)));
}

}  // namespace velmarine::llm
