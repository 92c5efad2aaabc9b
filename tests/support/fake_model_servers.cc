/*
 * Builds streaming and error replies in four vendor wire formats and serves them from an httplib
 * server that runs on its own thread on a loopback port. Each route records the request, then
 * NextReply takes the next queued FakeReply for that vendor, with separate stream and test queues,
 * or builds a default from default_answer_. Serve turns the reply into an httplib content
 * provider. It writes the body in slices, may pause between them, then ends cleanly, cuts the
 * connection or stalls until ReleaseStalls. mutex_ guards the queues, requests_, stalls_ and
 * release_generation_; changed_ signals stall and stop changes.
 */
#include "tests/support/fake_model_servers.h"

#include <httplib.h>

#include "base/ascii.h"

namespace velmarine::testing {
namespace {

using Json = nlohmann::ordered_json;

// Every line end in a stream body comes from here, so crlf switches all of them to CRLF at once.
std::string Eol(const StreamStyle& style) {
  return style.crlf ? "\r\n" : "\n";
}

// One SSE event: an optional event: line, one data: line holding compact JSON, then a blank line.
// For example, name "ping" gives "event: ping\n", the data line and "\n".
std::string SseEvent(std::string_view name, const Json& data, const StreamStyle& style) {
  std::string eol = Eol(style);
  std::string out;
  if (!name.empty()) out += "event: " + std::string(name) + eol;
  out += "data: " + data.dump() + eol + eol;
  return out;
}

// A comment-only SSE block that a client has to skip; it is empty unless keepalive_comments is
// set.
std::string KeepAlive(const StreamStyle& style) {
  return style.keepalive_comments ? ": keep-alive" + Eol(style) + Eol(style) : std::string();
}

// One chat.completion.chunk with a single choice at index 0; a null finish_reason marks a
// mid-stream chunk.
Json OpenAIChunk(const StreamStyle& style, Json delta, Json finish_reason) {
  return Json{{"id", "chatcmpl-fake0001"},
              {"object", "chat.completion.chunk"},
              {"created", 1700000000},
              {"model", style.model},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", std::move(delta)},
                                            {"logprobs", nullptr},
                                            {"finish_reason", std::move(finish_reason)}}})}};
}

std::string OpenAIEvent(std::string_view piece, const StreamStyle& style) {
  return SseEvent("", OpenAIChunk(style, Json{{"content", piece}}, nullptr), style);
}

// A content_block_delta event always targets block index 0, the single text block that
// AnthropicBody opens.
std::string AnthropicEvent(std::string_view piece, const StreamStyle& style) {
  return SseEvent(
      "content_block_delta",
      Json{{"type", "content_block_delta"}, {"index", 0}, {"delta", Json{{"type", "text_delta"}, {"text", piece}}}},
      style);
}

// count feeds both candidatesTokenCount and totalTokenCount (11 + count), so the third piece
// reports 3 and 14.
Json GeminiResponse(std::string_view piece, const StreamStyle& style, std::string_view finish, int count) {
  Json candidate{{"content", Json{{"parts", Json::array({Json{{"text", piece}}})}, {"role", "model"}}}};
  // Json is ordered_json, so keys come out in insertion order: content, then finishReason when
  // present, then index.
  if (!finish.empty()) candidate["finishReason"] = finish;
  candidate["index"] = 0;
  return Json{{"candidates", Json::array({candidate})},
              {"usageMetadata",
               Json{{"promptTokenCount", 11}, {"candidatesTokenCount", count}, {"totalTokenCount", 11 + count}}},
              {"modelVersion", style.model},
              {"responseId", "fake-response-0001"}};
}

std::string GeminiEvent(std::string_view piece, const StreamStyle& style, std::string_view finish = {}, int count = 1) {
  return SseEvent("", GeminiResponse(piece, style, finish, count), style);
}

// One NDJSON object per line; only the done line carries done_reason and the timing and count
// fields.
Json OllamaLine(std::string_view piece, const StreamStyle& style, bool done) {
  Json line{{"model", style.model},
            {"created_at", "2023-08-04T08:52:19.385406455-07:00"},
            {"message", Json{{"role", "assistant"}, {"content", piece}}},
            {"done", done}};
  if (done) {
    line["done_reason"] = style.finish_reason.empty() ? "stop" : style.finish_reason;
    line["total_duration"] = 4883583458;
    line["load_duration"] = 1334875;
    line["prompt_eval_count"] = 26;
    line["prompt_eval_duration"] = 342546000;
    line["eval_count"] = 282;
    line["eval_duration"] = 4535599000;
  }
  return line;
}

std::string OllamaEvent(std::string_view piece, const StreamStyle& style, bool done = false) {
  return OllamaLine(piece, style, done).dump() + Eol(style);
}

// Opens with a role-only delta with empty content, then one chunk per piece, each preceded by an
// optional keep-alive. With final_event, an empty delta carrying the finish reason and the data:
// [DONE] terminator follow. Without it the stream just stops after the last piece.
std::string OpenAIBody(const std::vector<std::string>& pieces, const StreamStyle& style) {
  std::string out = SseEvent("", OpenAIChunk(style, Json{{"role", "assistant"}, {"content", ""}}, nullptr), style);
  for (const std::string& piece : pieces) out += KeepAlive(style) + OpenAIEvent(piece, style);
  if (style.final_event) {
    std::string finish = style.finish_reason.empty() ? "stop" : style.finish_reason;
    out += SseEvent("", OpenAIChunk(style, Json::object(), finish), style);
    out += "data: [DONE]" + Eol(style) + Eol(style);
  }
  return out;
}

// Keeps the order message_start, content_block_start, ping, the deltas, then content_block_stop.
// message_delta with the stop reason and message_stop are added only when final_event is set.
std::string AnthropicBody(const std::vector<std::string>& pieces, const StreamStyle& style) {
  std::string out = SseEvent("message_start",
                             Json{{"type", "message_start"},
                                  {"message", Json{{"id", "msg_fake0001"},
                                                   {"type", "message"},
                                                   {"role", "assistant"},
                                                   {"content", Json::array()},
                                                   {"model", style.model},
                                                   {"stop_reason", nullptr},
                                                   {"stop_sequence", nullptr},
                                                   {"usage", Json{{"input_tokens", 25}, {"output_tokens", 1}}}}}},
                             style);
  out += SseEvent(
      "content_block_start",
      Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", Json{{"type", "text"}, {"text", ""}}}},
      style);
  out += SseEvent("ping", Json{{"type", "ping"}}, style);
  for (const std::string& piece : pieces) out += KeepAlive(style) + AnthropicEvent(piece, style);
  out += SseEvent("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}}, style);
  if (style.final_event) {
    std::string reason = style.finish_reason.empty() ? "end_turn" : style.finish_reason;
    out += SseEvent("message_delta",
                    Json{{"type", "message_delta"},
                         {"delta", Json{{"stop_reason", reason}, {"stop_sequence", nullptr}}},
                         {"usage", Json{{"output_tokens", 15}}}},
                    style);
    out += SseEvent("message_stop", Json{{"type", "message_stop"}}, style);
  }
  return out;
}

std::string GeminiBody(const std::vector<std::string>& pieces, const StreamStyle& style) {
  std::string finish = style.finish_reason.empty() ? "STOP" : style.finish_reason;
  std::string out;
  // Each piece is a whole response, and keep-alives go only between responses. The finish reason
  // rides on the last piece, e.g. pieces {"a","b"} give counts 1 and 2 with STOP on the second.
  for (size_t i = 0; i < pieces.size(); ++i) {
    bool last = i + 1 == pieces.size();
    if (i > 0) out += KeepAlive(style);
    out += GeminiEvent(pieces[i], style, last && style.final_event ? finish : std::string(), static_cast<int>(i + 1));
  }
  // With no pieces, a single empty response still carries the finish reason, with count 0.
  if (pieces.empty() && style.final_event) out += GeminiEvent("", style, finish, 0);
  return out;
}

std::string OllamaBody(const std::vector<std::string>& pieces, const StreamStyle& style) {
  std::string out;
  for (const std::string& piece : pieces) out += OllamaEvent(piece, style);
  // The closing done line has empty content and holds the finish details.
  if (style.final_event) out += OllamaEvent("", style, true);
  return out;
}

// Maps the status to the type and code fields. Unlisted statuses keep invalid_request_error with a
// null code, and 500 and 503 keep a null code under server_error.
std::string OpenAIErrorBody(int status, std::string_view message) {
  Json type = "invalid_request_error";
  Json code = nullptr;
  switch (status) {
    case 401: code = "invalid_api_key"; break;
    case 403: code = "unsupported_country_region_territory"; break;
    case 404: code = "model_not_found"; break;
    case 429:
      type = "requests";
      code = "rate_limit_exceeded";
      break;
    case 500:
    case 503: type = "server_error"; break;
    default: break;
  }
  return Json{{"error", Json{{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}}.dump(2) + "\n";
}

// Only the type depends on the status; unlisted statuses fall back to invalid_request_error.
std::string AnthropicErrorBody(int status, std::string_view message) {
  std::string type = "invalid_request_error";
  switch (status) {
    case 401: type = "authentication_error"; break;
    case 403: type = "permission_error"; break;
    case 404: type = "not_found_error"; break;
    case 413: type = "request_too_large"; break;
    case 429: type = "rate_limit_error"; break;
    case 500: type = "api_error"; break;
    case 529: type = "overloaded_error"; break;
    default: break;
  }
  return Json{{"type", "error"}, {"error", Json{{"type", type}, {"message", message}}}, {"request_id", "req_fake0001"}}
      .dump();
}

// code echoes the numeric status and status holds the matching name; unlisted statuses report
// INVALID_ARGUMENT.
std::string GeminiErrorBody(int status, std::string_view message) {
  std::string name = "INVALID_ARGUMENT";
  switch (status) {
    case 403: name = "PERMISSION_DENIED"; break;
    case 404: name = "NOT_FOUND"; break;
    case 429: name = "RESOURCE_EXHAUSTED"; break;
    case 500: name = "INTERNAL"; break;
    case 503: name = "UNAVAILABLE"; break;
    case 504: name = "DEADLINE_EXCEEDED"; break;
    default: break;
  }
  return Json{{"error", Json{{"code", status}, {"message", message}, {"status", name}}}}.dump(2) + "\n";
}

// Slices the body into writes of size bytes, the last one shorter: a 10-byte body with size 4
// gives 4, 4 and 2. Size 0, or a body that fits, gives one write, and an empty body gives none.
std::vector<std::string> Split(const std::string& body, size_t size) {
  std::vector<std::string> writes;
  if (size == 0 || body.size() <= size) {
    if (!body.empty()) writes.push_back(body);
    return writes;
  }
  for (size_t at = 0; at < body.size(); at += size) writes.push_back(body.substr(at, size));
  return writes;
}

}  // namespace

std::string StreamBody(Vendor vendor, const std::vector<std::string>& pieces, const StreamStyle& style) {
  switch (vendor) {
    case Vendor::kOpenAI: return OpenAIBody(pieces, style);
    case Vendor::kAnthropic: return AnthropicBody(pieces, style);
    case Vendor::kGemini: return GeminiBody(pieces, style);
    case Vendor::kOllama: return OllamaBody(pieces, style);
  }
  return {};
}

// A single mid-stream piece in the vendor's format, with no finish marker and no opening events.
std::string StreamEvent(Vendor vendor, std::string_view piece, const StreamStyle& style) {
  switch (vendor) {
    case Vendor::kOpenAI: return OpenAIEvent(piece, style);
    case Vendor::kAnthropic: return AnthropicEvent(piece, style);
    case Vendor::kGemini: return GeminiEvent(piece, style);
    case Vendor::kOllama: return OllamaEvent(piece, style);
  }
  return {};
}

std::string ErrorBody(Vendor vendor, int status, std::string_view message) {
  switch (vendor) {
    case Vendor::kOpenAI: return OpenAIErrorBody(status, message);
    case Vendor::kAnthropic: return AnthropicErrorBody(status, message);
    case Vendor::kGemini: return GeminiErrorBody(status, message);
    // The kOllama error is a bare {"error": message} object whatever the status.
    case Vendor::kOllama: return Json{{"error", message}}.dump();
  }
  return {};
}

std::string StreamContentType(Vendor vendor) {
  return vendor == Vendor::kOllama ? "application/x-ndjson" : "text/event-stream";
}

// Leaves status and chunked at their FakeReply defaults. kOpenAI and kAnthropic add a charset to
// text/event-stream, kGemini leaves it bare, and kOllama uses application/x-ndjson.
FakeReply FakeReply::Stream(Vendor vendor, const std::vector<std::string>& pieces, const StreamStyle& style) {
  FakeReply reply;
  reply.content_type = StreamContentType(vendor);
  if (vendor == Vendor::kGemini || vendor == Vendor::kOpenAI || vendor == Vendor::kAnthropic) {
    reply.content_type += vendor == Vendor::kGemini ? "" : "; charset=utf-8";
  }
  reply.body = StreamBody(vendor, pieces, style);
  return reply;
}

// Error replies are sent whole with a length instead of chunked, so Serve takes its set_content
// path for them.
FakeReply FakeReply::Failure(Vendor vendor, int status, std::string_view message) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = "application/json";
  reply.body = ErrorBody(vendor, status, message);
  reply.chunked = false;
  return reply;
}

FakeReply FakeReply::Raw(int status, std::string body, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.body = std::move(body);
  reply.chunked = false;
  return reply;
}

// Names compare without ASCII case; the first match in the map's iteration order wins.
std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreAsciiCase(key, name)) return value;
  }
  return std::nullopt;
}

// Parses without exceptions, so a body that is not JSON yields a discarded value instead of
// throwing.
nlohmann::json RecordedRequest::Json() const {
  return nlohmann::json::parse(body, nullptr, false);
}

FakeModelServer::FakeModelServer()
    : server_(std::make_unique<httplib::Server>()), default_answer_({"Hello", " from", " the", " fake", " model."}) {
  server_->set_tcp_nodelay(true);
  // Clients under test may read slowly (sanitizers, a busy machine); never cut them off.
  server_->set_write_timeout(300, 0);
  server_->set_read_timeout(300, 0);
  // Routes are registered before listening, so no request can arrive before its handler exists.
  Route();
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The listener runs on its own thread; the wait loop after it returns only once the server
  // accepts connections.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelServer::~FakeModelServer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock and broadcast before stop(), so a reply waiting in a stall
    // wakes and ends its connection.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string FakeModelServer::BaseURL(Vendor vendor) const {
  // Only kOpenAI's base URL carries /v1; its chat/completions and models routes accept any prefix.
  return vendor == Vendor::kOpenAI ? url() + "/v1" : url();
}

void FakeModelServer::Enqueue(Vendor vendor, FakeReply reply) {
  std::lock_guard lock(mutex_);
  stream_replies_[vendor].push_back(std::move(reply));
}

// The test queue answers the non-streaming calls: chat/completions without stream, generateContent
// and /api/tags.
void FakeModelServer::EnqueueTest(Vendor vendor, FakeReply reply) {
  std::lock_guard lock(mutex_);
  test_replies_[vendor].push_back(std::move(reply));
}

void FakeModelServer::SetDefaultAnswer(std::vector<std::string> pieces) {
  std::lock_guard lock(mutex_);
  default_answer_ = std::move(pieces);
}

std::vector<RecordedRequest> FakeModelServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Returns true once at least count replies are waiting in a stall, false on timeout.
bool FakeModelServer::WaitForStalls(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stalls_ >= count; });
}

void FakeModelServer::ReleaseStalls() {
  {
    std::lock_guard lock(mutex_);
    // Bumping the generation releases every reply stalled so far; a reply that stalls later waits
    // for the next bump.
    ++release_generation_;
  }
  changed_.notify_all();
}

// Queued replies are used first, in FIFO order and once each. On an empty queue a default is built
// from default_answer_ and the request's model, or fake-model when none was named.
FakeReply FakeModelServer::NextReply(Vendor vendor, bool test, const std::string& model) {
  std::lock_guard lock(mutex_);
  auto& queue = test ? test_replies_[vendor] : stream_replies_[vendor];
  if (!queue.empty()) {
    FakeReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }
  StreamStyle style;
  style.model = model.empty() ? "fake-model" : model;
  // The streaming default is the whole default answer in the vendor's stream format, with its
  // finish events.
  if (!test) return FakeReply::Stream(vendor, default_answer_, style);
  std::string answer;
  for (const std::string& piece : default_answer_) answer += piece;
  switch (vendor) {
    case Vendor::kOpenAI:
      // The non-streaming kOpenAI default holds the first five bytes of the joined answer with
      // finish_reason length, e.g. "Hello" from the default pieces.
      return FakeReply::Raw(
          200,
          Json{{"id", "chatcmpl-fake0002"},
               {"object", "chat.completion"},
               {"created", 1700000000},
               {"model", style.model},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", Json{{"role", "assistant"}, {"content", answer.substr(0, 5)}}},
                                             {"logprobs", nullptr},
                                             {"finish_reason", "length"}}})},
               {"usage", Json{{"prompt_tokens", 8}, {"completion_tokens", 1}, {"total_tokens", 9}}}}
              .dump(),
          "application/json");
    case Vendor::kGemini:
      // The kGemini one-shot default always answers "pong", whatever default_answer_ holds.
      return FakeReply::Raw(200, GeminiResponse("pong", style, "STOP", 1).dump(), "application/json; charset=UTF-8");
    case Vendor::kOllama:
      // /api/tags passes no model, so by default this list names fake-model.
      return FakeReply::Raw(
          200,
          Json{{"models",
                Json::array({Json{{"name", style.model},
                                  {"model", style.model},
                                  {"modified_at", "2023-11-04T14:56:49.277302595-07:00"},
                                  {"size", 7365960935},
                                  {"digest", "9f438cb9cd581fc025612d27f7c1a6669ff83a8bb0ed86c94fcf4c5440555697"},
                                  {"details", Json{{"format", "gguf"},
                                                   {"family", "llama"},
                                                   {"families", nullptr},
                                                   {"parameter_size", "13B"},
                                                   {"quantization_level", "Q4_0"}}}}})}}
              .dump(),
          "application/json; charset=utf-8");
    // kAnthropic has no non-streaming route, so its test default is the ordinary stream.
    case Vendor::kAnthropic: return FakeReply::Stream(vendor, default_answer_, style);
  }
  return FakeReply::Raw(500, "");
}

void FakeModelServer::Serve(FakeReply reply, httplib::Response& response) {
  response.status = reply.status;
  // The slices and the reply sit in shared_ptrs because httplib calls the provider after Serve
  // returns and may copy it.
  auto writes = std::make_shared<std::vector<std::string>>(Split(reply.body, reply.write_size));
  auto shared = std::make_shared<FakeReply>(std::move(reply));
  // Writes the pieces, then ends as the reply says; false cuts the connection.
  auto provide = [this, writes, shared](httplib::DataSink& sink) {
    for (size_t i = 0; i < writes->size(); ++i) {
      // write_gap pauses only between slices, never before the first.
      if (i > 0 && shared->write_gap.count() > 0) std::this_thread::sleep_for(shared->write_gap);
      // A failed write means the client is gone; returning false drops the connection.
      if (!sink.write((*writes)[i].data(), (*writes)[i].size())) return false;
    }
    // kStall counts itself in stalls_ and wakes WaitForStalls. It then waits for a new generation
    // or for shutdown, and finally cuts the connection without ending the body.
    if (shared->end == FakeReply::End::kStall) {
      std::unique_lock lock(mutex_);
      ++stalls_;
      changed_.notify_all();
      uint64_t generation = release_generation_;
      changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
      --stalls_;
      return false;
    }
    if (shared->end == FakeReply::End::kAbort) return false;
    // done() sends the chunked terminator; non-chunked replies end when the provider returns.
    if (shared->chunked) sink.done();
    return true;
  };
  // Chunked replies always use the chunked provider, whichever end they ask for.
  if (shared->chunked) {
    response.set_chunked_content_provider(shared->content_type,
                                          [provide](size_t, httplib::DataSink& sink) { return provide(sink); });
  } else if (shared->end == FakeReply::End::kComplete) {
    // A complete non-chunked reply is sent as a fixed body with its exact length.
    response.set_content(shared->body, shared->content_type.c_str());
  } else {
    // A declared length the body never reaches, so the cut is visible to the client.
    response.set_content_provider(
        shared->body.size() + 1024, shared->content_type,
        [provide, done = std::make_shared<bool>(false)](size_t, size_t, httplib::DataSink& sink) {
          // The declared length is 1024 bytes more than the body, so httplib asks again. The flag
          // makes that second call return false, and the body ends short: a 200-byte body declared
          // as 1224 stops at 200.
          if (*done) return false;
          *done = true;
          return provide(sink);
        });
  }
}

void FakeModelServer::Route() {
  auto record = [this](const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    // The target includes any query string; path is used only when the target is empty.
    recorded.path = request.target.empty() ? request.path : request.target;
    for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
    recorded.body = request.body;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
  };
  auto model_of = [](const httplib::Request& request) {
    // A body that is not an object or has no string model yields an empty model, which NextReply
    // turns into fake-model.
    auto json = nlohmann::json::parse(request.body, nullptr, false);
    if (json.is_object() && json.contains("model") && json["model"].is_string())
      return json["model"].get<std::string>();
    return std::string();
  };

  // Matches chat/completions under any prefix. A body without "stream": true, or one that is not
  // JSON, is served from the test queue.
  server_->Post(R"((/.*)?/chat/completions)", [=, this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    auto json = nlohmann::json::parse(request.body, nullptr, false);
    bool stream = json.is_object() && json.value("stream", false);
    Serve(NextReply(Vendor::kOpenAI, !stream, model_of(request)), response);
  });
  // The models list is fixed and never takes a queued reply.
  server_->Get(R"((/.*)?/models)", [=](const httplib::Request& request, httplib::Response& response) {
    record(request);
    response.set_content(
        Json{{"object", "list"},
             {"data",
              Json::array({Json{{"id", "fake-model"}, {"object", "model"}, {"owned_by", "organization_owner"}}})}}
            .dump(),
        "application/json");
  });
  server_->Post("/v1/messages", [=, this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    Serve(NextReply(Vendor::kAnthropic, false, model_of(request)), response);
  });
  // The model captured from the path becomes the reply's model.
  server_->Post(R"(/v1beta/models/([^/]+):streamGenerateContent)",
                [=, this](const httplib::Request& request, httplib::Response& response) {
                  record(request);
                  Serve(NextReply(Vendor::kGemini, false, request.matches[1]), response);
                });
  server_->Post(R"(/v1beta/models/([^/]+):generateContent)",
                [=, this](const httplib::Request& request, httplib::Response& response) {
                  record(request);
                  Serve(NextReply(Vendor::kGemini, true, request.matches[1]), response);
                });
  server_->Post("/api/chat", [=, this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    Serve(NextReply(Vendor::kOllama, false, model_of(request)), response);
  });
  server_->Get("/api/tags", [=, this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    Serve(NextReply(Vendor::kOllama, true, ""), response);
  });
}

}  // namespace velmarine::testing
