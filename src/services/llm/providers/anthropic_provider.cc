#include "services/llm/providers/anthropic_provider.h"

#include <optional>
#include <utility>

#include "base/format.h"
#include "services/llm/providers/api_error.h"
#include "services/llm/providers/json_decoder.h"
#include "services/llm/providers/json_util.h"
#include "services/llm/providers/scrub.h"
#include "services/llm/providers/sse_reader.h"
#include "services/llm/providers/stream_task.h"

namespace velmarine::llm {
namespace {

constexpr std::string_view kAdapter = "anthropic";
// The API version these requests are written against.
constexpr const char* kApiVersion = "2023-06-01";
constexpr int kMaxTokens = 2048;

nlohmann::ordered_json TextBlocks(const std::string& text) {
  return nlohmann::ordered_json::array({{{"type", "text"}, {"text", text}}});
}

nlohmann::ordered_json BuildParams(const std::string& model, int max_tokens, const std::vector<Message>& messages) {
  nlohmann::ordered_json params = {{"model", model}, {"max_tokens", max_tokens}};
  auto turns = nlohmann::ordered_json::array();
  const Message* system = nullptr;
  for (const Message& message : messages) {
    if (message.role == kRoleSystem) {
      system = &message;  // the last one wins
    } else if (message.role == kRoleUser || message.role == kRoleAssistant) {
      turns.push_back({{"role", message.role}, {"content", TextBlocks(message.content)}});
    }
  }
  if (system != nullptr) params["system"] = TextBlocks(system->content);
  params["messages"] = std::move(turns);
  params["stream"] = true;
  return params;
}

HttpRequest MakeRequest(const ContextPtr& ctx, const std::string& base_url, const std::string& api_key,
                        std::string body) {
  HttpRequest request;
  request.context = ctx;
  request.method = "POST";
  request.url = base_url + "/v1/messages";
  request.headers = {{"X-Api-Key", api_key},
                     {"anthropic-version", kApiVersion},
                     {"Content-Type", "application/json"},
                     {"Accept", "text/event-stream"}};
  request.body = std::move(body);
  return request;
}

// Opens the streamed message: the response of a 2xx answer, or the error to report.
Result<HttpResponse> Open(const HttpClient& http, const ContextPtr& ctx, const std::string& base_url,
                          const std::string& api_key, const nlohmann::ordered_json& params) {
  ASSIGN_OR_RETURN(std::string body, EncodeJson(params));
  auto response = http.Do(MakeRequest(ctx, base_url, api_key, std::move(body)));
  if (!response.has_value()) return Fail(Errorf("anthropic: %w", response.error()));
  if (response->status_code < 200 || response->status_code > 299) {
    return Fail(ApiStatusError(kAdapter, *response, api_key));
  }
  return response;
}

// What one event means to the stream.
struct EventMeaning {
  std::string text;            // a text delta
  std::optional<Error> error;  // an error event or an undecodable one
  bool stop = false;           // message_stop: the server ends the stream
};

EventMeaning Interpret(const SseEvent& event, JsonDecoder& json, const std::string& api_key) {
  EventMeaning meaning;
  std::string_view type = event.type;
  bool unnamed = type == "message";
  // Named events say what they are; an unnamed one is known by its JSON "type". Only
  // deltas and errors need decoding.
  if (!unnamed && type != "content_block_delta" && type != "error") {
    meaning.stop = type == "message_stop";
    return meaning;
  }
  auto parsed = json.Parse(event.data);
  if (!parsed.has_value()) {
    meaning.error = Errorf("anthropic: malformed stream event: %s", parsed.error().message());
    return meaning;
  }
  if (unnamed) type = TextField(*parsed, "type");
  if (type == "message_stop") {
    meaning.stop = true;
  } else if (type == "error") {
    std::string message = ApiErrorMessage(event.data);
    meaning.error =
        Error(Scrub(Sprintf("anthropic: stream error: %s", message.empty() ? "unknown" : message), api_key));
  } else if (type == "content_block_delta") {
    if (auto delta = Field(*parsed, "delta"); delta.has_value() && TextField(*delta, "type") == "text_delta") {
      meaning.text = TextField(*delta, "text");
    }
  }
  return meaning;
}

}  // namespace

AnthropicProvider::AnthropicProvider(std::string api_key, std::string model, std::string base_url, HttpClientPtr http)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(std::move(base_url)),
      http_(http ? std::move(http) : HttpClient::NewGated()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

Result<ChunkQueuePtr> AnthropicProvider::Stream(const ContextPtr& ctx, const std::vector<Message>& messages) {
  nlohmann::ordered_json params = BuildParams(model_, kMaxTokens, messages);
  return StartStreamTask(
      std::string(kAdapter), ctx,
      [http = http_, base_url = base_url_, api_key = api_key_, params = std::move(params)](StreamSink& sink) {
        auto response = Open(*http, sink.context(), base_url, api_key, params);
        if (!response.has_value()) {
          if (sink.ContextLive()) sink.OfferError(response.error());
          return;
        }
        FlushingBody flushing(response->body.get(), &sink);
        SseReader events(&flushing);
        JsonDecoder json;
        while (true) {
          auto event = events.Next();
          if (!event.has_value()) {
            if (sink.ContextLive()) sink.OfferError(Errorf("anthropic: read stream: %w", event.error()));
            return;
          }
          if (*event == nullptr) break;
          EventMeaning meaning = Interpret(**event, json, api_key);
          if (meaning.error.has_value()) {
            sink.OfferError(std::move(*meaning.error));
            return;
          }
          if (!sink.SendText(std::move(meaning.text))) return;
          if (meaning.stop) break;
        }
        sink.SendDone();
      });
}

Status AnthropicProvider::TestConnection(const ContextPtr& ctx) {
  std::vector<Message> hi{{.role = kRoleUser, .content = "hi"}};
  auto response = Open(*http_, ctx, base_url_, api_key_, BuildParams(model_, 1, hi));
  if (!response.has_value()) return Fail(Errorf("anthropic connection test failed: %w", response.error()));
  // One event is enough to see whether the stream opened cleanly.
  SseReader events(response->body.get());
  JsonDecoder json;
  auto event = events.Next();
  if (!event.has_value()) {
    return Fail(Errorf("anthropic connection test failed: %w", Errorf("anthropic: read stream: %w", event.error())));
  }
  if (*event != nullptr) {
    EventMeaning meaning = Interpret(**event, json, api_key_);
    if (meaning.error.has_value()) return Fail(Errorf("anthropic connection test failed: %w", *meaning.error));
  }
  return Ok();
}

std::unique_ptr<AnthropicProvider> NewAnthropicProvider(std::string api_key, std::string model) {
  return std::make_unique<AnthropicProvider>(std::move(api_key), std::move(model));
}

}  // namespace velmarine::llm
