/*
 * Speaks the Chat Completions protocol for any compatible service. Stream builds the parameters,
 * then a stream task encodes and posts them, checks the status and Content-Type, and reads
 * server-sent events into the sink until [DONE], a "stop" finish reason or the end of the body.
 * TestConnection posts a one-token completion that is not streamed and checks only for a 2xx
 * status. Server text quoted in errors is scrubbed of the API key.
 */
#include "services/llm/providers/openai_provider.h"

#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "services/llm/providers/api_error.h"
#include "services/llm/providers/json_decoder.h"
#include "services/llm/providers/json_util.h"
#include "services/llm/providers/scrub.h"
#include "services/llm/providers/sse_reader.h"
#include "services/llm/providers/stream_task.h"

namespace velmarine::llm {
namespace {

constexpr std::string_view kAdapter = "openai";

nlohmann::ordered_json ConvertMessages(const std::vector<Message>& messages) {
  auto out = nlohmann::ordered_json::array();
  for (const Message& message : messages) {
    // Messages with any other role are dropped, not rejected.
    if (message.role != kRoleSystem && message.role != kRoleUser && message.role != kRoleAssistant) continue;
    out.push_back({{"role", message.role}, {"content", message.content}});
  }
  return out;
}

HttpRequest MakeRequest(const ContextPtr& ctx, const std::string& base_url, const std::string& api_key,
                        std::string body, bool stream) {
  HttpRequest request;
  request.context = ctx;
  request.method = "POST";
  request.url = base_url + "/chat/completions";
  request.headers = {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}};
  // Only the Accept header differs between the streamed request and the test request.
  request.headers.emplace_back("Accept", stream ? "text/event-stream" : "application/json");
  request.body = std::move(body);
  return request;
}

bool IsSuccess(int code) {
  return code >= 200 && code <= 299;
}

// A 200 answer that is one JSON document rather than an event stream: a server that
// ignored "stream", or one that reports an error that way.
Error NonStreamAnswer(std::string_view body, std::string_view content_type, std::string_view api_key) {
  // A JSON body with an "error" member is reported through ApiErrorMessage; any other JSON, or a
  // body that fails to parse, gives the content-type error.
  if (auto json = ParseJson(body); json.has_value() && Member(*json, "error") != nullptr) {
    return Error(Scrub(Sprintf("openai: %s", ApiErrorMessage(body)), api_key));
  }
  return Errorf("openai: expected an event stream, got %q", content_type);
}

// Reads the chunk stream of one completion into sink.
void ReadChunks(StreamSink& sink, ResponseBody* body, const std::string& api_key) {
  FlushingBody flushing(body, &sink);
  SseReader events(&flushing);
  JsonDecoder json;
  while (true) {
    auto event = events.Next();
    if (!event.has_value()) {
      // Read failures are reported only while the context is live, so a cancellation ends
      // silently.
      if (sink.ContextLive()) sink.OfferError(Errorf("openai: read stream: %w", event.error()));
      return;
    }
    // A body that ends without [DONE] still counts as done.
    if (*event == nullptr) {
      sink.SendDone();
      return;
    }
    const std::string& data = (*event)->data;
    // The check uses starts_with, not equality, so data that begins with [DONE] and carries more
    // text after it also ends the stream.
    if (data.starts_with("[DONE]")) {
      sink.SendDone();
      return;
    }
    auto chunk = json.Parse(data);
    if (!chunk.has_value()) {
      sink.OfferError(Errorf("openai: malformed stream event: %s", chunk.error().message()));
      return;
    }
    if (auto error = Field(*chunk, "error"); error.has_value() && !error->is_null()) {
      sink.OfferError(Error(Scrub(Sprintf("openai: stream error: %s", ApiErrorMessage(data)), api_key)));
      return;
    }
    simdjson::dom::array choices;
    auto listed = Field(*chunk, "choices");
    // Chunks without a non-empty "choices" array are skipped, and only the first choice is read.
    if (!listed.has_value() || listed->get(choices) != simdjson::SUCCESS || choices.size() == 0) continue;
    JsonElement choice = *choices.begin();
    if (auto delta = Field(choice, "delta")) {
      std::string_view content = TextField(*delta, "content");
      // Empty deltas are not sent; when SendText returns false, reading ends without done.
      if (!content.empty() && !sink.SendText(std::string(content))) return;
    }
    // Any other finish_reason keeps reading until [DONE] or the end of the body.
    if (TextField(choice, "finish_reason") == "stop") {
      sink.SendDone();
      return;
    }
  }
}

// The base URL the paths are appended to: trailing slashes dropped, so that
// "http://localhost:1234/v1/" reaches ".../v1/chat/completions" as "/v1" does.
std::string BaseURLOrDefault(std::string_view base_url) {
  // An empty base URL means kOpenAIDefaultBaseURL, which has no trailing slash to strip.
  if (base_url.empty()) return std::string(kOpenAIDefaultBaseURL);
  return std::string(TrimTrailingChars(base_url, "/"));
}

}  // namespace

OpenAIProvider::OpenAIProvider(std::string api_key, std::string base_url, std::string model, HttpClientPtr http)
    : api_key_(std::move(api_key)),
      base_url_(BaseURLOrDefault(base_url)),
      model_(std::move(model)),
      http_(http ? std::move(http) : HttpClient::NewGated()) {}

Result<ChunkQueuePtr> OpenAIProvider::Stream(const ContextPtr& ctx, const std::vector<Message>& messages) {
  nlohmann::ordered_json params = {{"model", model_}, {"messages", ConvertMessages(messages)}, {"stream", true}};
  return StartStreamTask(
      std::string(kAdapter), ctx,
      [http = http_, base_url = base_url_, api_key = api_key_, params = std::move(params)](StreamSink& sink) {
        // Encoding inside the task lets Stream itself never fail; an encoding failure arrives as
        // the only error chunk.
        auto body = EncodeJson(params);
        if (!body.has_value()) {
          sink.OfferError(Errorf("openai: encode request: %w", body.error()));
          return;
        }
        auto response = http->Do(MakeRequest(sink.context(), base_url, api_key, *body, true));
        if (!response.has_value()) {
          if (sink.ContextLive()) sink.OfferError(Errorf("openai: %w", response.error()));
          return;
        }
        if (!IsSuccess(response->status_code)) {
          sink.OfferError(ApiStatusError(kAdapter, *response, api_key));
          return;
        }
        // A missing Content-Type reads as empty and is treated as an event stream.
        std::string_view type = response->Header("Content-Type").value_or("");
        if (type.starts_with("application/json")) {
          // Up to 16 KiB of the JSON answer is read for the error text.
          std::string text = ReadUpTo(response->body.get(), 16 * 1024);
          sink.OfferError(NonStreamAnswer(text, type, api_key));
          return;
        }
        ReadChunks(sink, response->body.get(), api_key);
      });
}

Status OpenAIProvider::TestConnection(const ContextPtr& ctx) {
  nlohmann::ordered_json params = {{"model", model_},
                                   {"messages", nlohmann::ordered_json::array({{{"role", "user"}, {"content", "hi"}}})},
                                   {"max_completion_tokens", 1}};
  auto body = EncodeJson(params);
  if (!body.has_value()) return Fail(Errorf("openai connection test failed: %w", body.error()));
  auto response = http_->Do(MakeRequest(ctx, base_url_, api_key_, *body, false));
  if (!response.has_value())
    return Fail(Errorf("openai connection test failed: %w", Errorf("openai: %w", response.error())));
  if (!IsSuccess(response->status_code)) {
    return Fail(Errorf("openai connection test failed: %w", ApiStatusError(kAdapter, *response, api_key_)));
  }
  return Ok();
}

}  // namespace velmarine::llm
