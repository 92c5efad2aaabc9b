// The four adapters against the fake vendor servers over loopback HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "services/llm/providers/anthropic_provider.h"
#include "services/llm/providers/gemini_provider.h"
#include "services/llm/providers/ollama_provider.h"
#include "services/llm/providers/openai_provider.h"
#include "tests/support/fake_model_servers.h"
#include "tests/support/stream_drain.h"

namespace velmarine::llm {
namespace {

using namespace std::chrono_literals;
using velmarine::testing::ErrorBody;
using velmarine::testing::FakeModelServer;
using velmarine::testing::FakeReply;
using velmarine::testing::StreamBody;
using velmarine::testing::StreamEvent;
using velmarine::testing::StreamStyle;
using velmarine::testing::Vendor;

// Key passed to every provider here; TheKeyNeverAppearsInAnErrorText searches error texts for this
// exact string, so it must stay distinctive.
constexpr const char* kKey = "sk-test-0123456789";

// A system message followed by a user message, so every adapter's system handling is exercised;
// several tests append further roles to it.
std::vector<Message> Conversation() {
  return {{.role = "system", .content = "S"}, {.role = "user", .content = "Q"}};
}

// Copies the trimmed view into an owned string so the result outlives body; used to compare
// headers and error bodies regardless of surrounding whitespace.
std::string Trimmed(const std::string& body) {
  return std::string(TrimAsciiWhitespace(body));
}

// One row of the parameterised suite: how to build a provider for a base URL and the error texts
// its adapter is expected to produce. The error builders take both the numeric code and the status
// line because the rows format differently: the OpenAI and Anthropic rows use the status text, the
// Gemini and Ollama stream rows the number.
struct VendorCase {
  const char* name;
  Vendor vendor;
  // Called with the FakeModelServer's per-vendor base URL, or with any other URL in the
  // unreachable and trailing-slash tests.
  std::function<std::unique_ptr<Provider>(const std::string& base_url)> make;
  // The stream's error text for an error status with this body.
  std::function<std::string(int status, const std::string& status_text, const std::string& body)> status_error;
  // TestConnection's error text for the same.
  std::function<std::string(int status, const std::string& status_text, const std::string& body)> test_error;
  std::string read_failure;     // how a broken body's error begins
  std::string request_failure;  // how an unreachable server's error begins
  // True when TestConnection sends its request down the same route as Stream, so a rejection for
  // it must be queued with Enqueue rather than EnqueueTest.
  bool test_uses_stream_route;
  // The vendor's message in an error body, as it should appear in our texts.
  std::function<std::string(int status, const std::string& message)> quoted_message;
};

// Lets gtest print a parameter by its name in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const VendorCase& c, std::ostream* out) {
  *out << c.name;
}

// quoted_message for rows whose texts carry the error body's message verbatim, ignoring the
// status.
std::string Plain(int, const std::string& message) {
  return message;
}

// Built once on first call and kept for the process, since INSTANTIATE_TEST_SUITE_P reads it when
// tests are registered. Rows with a null quoted_message make Shown fall back to the raw error
// body.
const std::vector<VendorCase>& Vendors() {
  static const std::vector<VendorCase> cases = {
      {"OpenAI", Vendor::kOpenAI,
       [](const std::string& url) { return std::make_unique<OpenAIProvider>(kKey, url, "gpt-4.1"); },
       [](int, const std::string& status, const std::string& message) { return "openai: " + status + ": " + message; },
       [](int, const std::string& status, const std::string& message) {
         // A connection-test failure is the stream's text for the same status behind one more
         // prefix.
         return "openai connection test failed: openai: " + status + ": " + message;
       },
       "openai: read stream: ", "openai: Post \"", false, Plain},
      {"Anthropic", Vendor::kAnthropic,
       [](const std::string& url) { return std::make_unique<AnthropicProvider>(kKey, "claude-sonnet-5", url); },
       [](int, const std::string& status, const std::string& message) {
         // Same shape as the OpenAI row; only quoted_message differs, adding the error type.
         return "anthropic: " + status + ": " + message;
       },
       [](int, const std::string& status, const std::string& message) {
         // As with OpenAI, the stream's text wrapped in a connection-test prefix.
         return "anthropic connection test failed: anthropic: " + status + ": " + message;
       },
       "anthropic: read stream: ", "anthropic: Post \"", true,
       [](int status, const std::string& message) {
         // The Anthropic texts show the error type before the message: a 401 gives
         // "authentication_error: ...", a 403 "permission_error: ...", and every other status used
         // here "api_error: ...".
         const char* type = status == 401 ? "authentication_error" : status == 403 ? "permission_error" : "api_error";
         return std::string(type) + ": " + message;
       }},
      {"Gemini", Vendor::kGemini,
       [](const std::string& url) { return std::make_unique<GeminiProvider>(kKey, "gemini-2.5-pro", nullptr, url); },
       [](int code, const std::string&, const std::string& body) {
         // Gemini shows the whole error body after the numeric code, not an extracted message.
         return "gemini API error (HTTP " + std::to_string(code) + "): " + body;
       },
       [](int code, const std::string&, const std::string& body) {
         return "gemini connection test failed (HTTP " + std::to_string(code) + "): " + body;
       },
       "gemini stream read failed: ", "gemini stream request failed: Post \"", false, nullptr},
      {"Ollama", Vendor::kOllama,
       [](const std::string& url) { return std::make_unique<OllamaProvider>(kKey, url, "llama3.2"); },
       [](int code, const std::string&, const std::string& body) {
         // Like Gemini, the numeric code and then the body.
         return "ollama chat failed: HTTP " + std::to_string(code) + ": " + body;
       },
       [](int, const std::string& status, const std::string&) {
         // The connection test reports only the status line; the body argument is ignored, so a
         // 401 gives "ollama connection test failed: HTTP 401 Unauthorized".
         return "ollama connection test failed: HTTP " + status;
       },
       "read ollama stream: ", "ollama chat request failed: Post \"", false, nullptr},
  };
  // Returned by reference to the static, so the std::function members are not copied per call.
  return cases;
}

// Each test gets its own FakeModelServer, so queued replies and recorded requests do not carry
// over between tests or between vendor rows.
class AdapterTest : public ::testing::TestWithParam<VendorCase> {
 protected:
  // Builds a fresh provider against this test's server at the row's vendor-specific base URL.
  std::unique_ptr<Provider> Make() { return GetParam().make(server_.BaseURL(GetParam().vendor)); }

  // Starts one stream and drains it to the end. A failed Stream call records a test failure and
  // returns an empty Drained, so later expectations fail on empty results instead of dereferencing
  // an empty optional.
  Drained StreamOnce(const std::vector<Message>& messages = Conversation()) {
    auto provider = Make();
    auto queue = provider->Stream(Context::Background(), messages);
    EXPECT_TRUE(queue.has_value());
    if (!queue.has_value()) return {};
    return Drain(*queue);
  }

  // What our error texts show of an error body.
  std::string Shown(int status, const std::string& message) {
    // Rows with quoted_message rebuild the message as the adapter shows it, given the status.
    const VendorCase& c = GetParam();
    if (c.quoted_message) return c.quoted_message(status, message);
    // Otherwise the expected text holds the body the server sends, trimmed and cut at 512 bytes: a
    // 600-byte body would appear as its first 512 bytes.
    return Trimmed(ErrorBody(c.vendor, status, message)).substr(0, 512);
  }

  // Started by the fixture's constructor; BaseURL differs per vendor and Enqueue queues replies
  // per vendor.
  FakeModelServer server_;
};

TEST_P(AdapterTest, StreamsAMultiEventAnswerInOrderThenDone) {
  // Pieces split mid-word and hold non-ASCII bytes, quotes, backticks and a newline, so each must
  // reach the caller byte for byte and in order.
  const std::vector<std::string> pieces = {
      "The ", "disk ", "is fu", "ll \xe2\x80\x94 ", "see `df -h`.\n", "\"ok\" \xe2\x9c\x93"};
  // Runs twice: default framing, then CRLF line ends with keep-alive comment lines mixed in; both
  // must decode to the same pieces.
  for (const StreamStyle& style : {StreamStyle{}, StreamStyle{.crlf = true, .keepalive_comments = true}}) {
    FakeReply reply = FakeReply::Stream(GetParam().vendor, pieces, style);
    reply.write_size = 7;  // splits lines and events across TCP writes
    // A pause between those small writes, so the adapter cannot count on whole lines or events
    // arriving in one read.
    reply.write_gap = 1ms;
    server_.Enqueue(GetParam().vendor, reply);
    Drained drained = StreamOnce();
    // Each piece must arrive as its own chunk, neither merged with its neighbours nor re-split.
    EXPECT_EQ(drained.texts, pieces) << "crlf " << style.crlf;
    EXPECT_TRUE(drained.Done()) << "crlf " << style.crlf;
  }
}

TEST_P(AdapterTest, ErrorStatusesBecomeOneErrorChunkWithTheServicesMessage) {
  const VendorCase& c = GetParam();
  struct Status {
    int code;
    std::string text;
    std::string message;
  };
  // Two client rejections and one server failure; the 401 message carries a masked key as a
  // service would.
  for (const Status& s :
       {Status{401, "401 Unauthorized", "Incorrect API key provided: sk-test***6789"},
        Status{403, "403 Forbidden", "Country, region, or territory not supported"},
        Status{500, "500 Internal Server Error", "The server had an error processing your request"}}) {
    // Each Failure reply builds a body in the vendor's own error format around s.message.
    server_.Enqueue(c.vendor, FakeReply::Failure(c.vendor, s.code, s.message));
    Drained drained = StreamOnce();
    // An error status must yield no text chunks, only the error.
    EXPECT_TRUE(drained.texts.empty());
    // For the OpenAI row the 500 case expects "openai: 500 Internal Server Error: The server had
    // an error processing your request"; for Gemini, "gemini API error (HTTP 500): " and then the
    // trimmed body.
    EXPECT_EQ(drained.Error(), c.status_error(s.code, s.text, Shown(s.code, s.message)));
  }
}

TEST_P(AdapterTest, RateLimitsSaySo) {
  const VendorCase& c = GetParam();
  // 429 is checked by substring rather than exact text, so each vendor's wording may differ as
  // long as it names the rate limit and the code.
  server_.Enqueue(c.vendor, FakeReply::Failure(c.vendor, 429, "You exceeded your current quota"));
  std::string error = StreamOnce().Error();
  EXPECT_NE(error.find("Rate limit"), std::string::npos) << error;
  EXPECT_NE(error.find("429"), std::string::npos) << error;
}

TEST_P(AdapterTest, TheKeyNeverAppearsInAnErrorText) {
  const VendorCase& c = GetParam();
  // The server echoes the full key inside its error message; whichever format wraps the message,
  // the adapter's error text must not contain it.
  server_.Enqueue(c.vendor, FakeReply::Failure(c.vendor, 401, std::string("Incorrect API key provided: ") + kKey));
  std::string error = StreamOnce().Error();
  // Guards against passing merely because no error text was produced at all.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find(kKey), std::string::npos) << error;
}

TEST_P(AdapterTest, CancellingMidStreamStopsPromptlyAndClosesTheQueue) {
  const VendorCase& c = GetParam();
  // Two pieces with no final event; the server then stalls with the connection open, so only
  // cancellation can end this stream.
  FakeReply reply = FakeReply::Stream(c.vendor, {"one", "two"}, {.final_event = false});
  reply.end = FakeReply::End::kStall;
  server_.Enqueue(c.vendor, reply);
  // The cancellable context given to Stream; cancelling it is the only way this test ends the
  // stream.
  ContextPtr ctx = Context::WithCancel(Context::Background());
  auto provider = Make();
  auto queue = provider->Stream(ctx, Conversation());
  ASSERT_TRUE(queue.has_value());
  // A separate 10s timeout bounds each Receive so a broken adapter fails the test instead of
  // hanging; it is not the context that gets cancelled.
  ContextPtr limit = Context::WithTimeout(Context::Background(), 10s);
  for (const char* expected : {"one", "two"}) {
    auto chunk = (*queue)->Receive(limit);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->text, expected);
  }
  // Waits until the server is actually stalled, so the cancel lands while the adapter is blocked
  // on a read that will never complete.
  ASSERT_TRUE(server_.WaitForStalls(1, 5s));
  auto start = std::chrono::steady_clock::now();
  ctx->Cancel();
  Drained rest = Drain(*queue, 5s);
  // Cancellation must unblock that read within one second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // A cancelled stream just closes: no further text, no Done chunk and no error chunk.
  EXPECT_TRUE(rest.closed);
  EXPECT_TRUE(rest.texts.empty());
  EXPECT_EQ(rest.done_chunks, 0);
  EXPECT_TRUE(rest.errors.empty());
}

TEST_P(AdapterTest, ABodyThatEndsWithoutItsFinalEventEndsWithDone) {
  // The body stops cleanly without the vendor's final event; the adapter must treat this as a
  // normal end, not an error.
  server_.Enqueue(GetParam().vendor,
                  FakeReply::Stream(GetParam().vendor, {"half", " an answer"}, {.final_event = false}));
  Drained drained = StreamOnce();
  EXPECT_EQ(drained.Joined(), "half an answer");
  EXPECT_TRUE(drained.Done());
}

TEST_P(AdapterTest, ACutConnectionIsAReadFailure) {
  FakeReply reply = FakeReply::Stream(GetParam().vendor, {"a", "b"}, {.final_event = false});
  // kAbort cuts the connection mid-body; the chunks already sent must still be delivered before
  // the error.
  reply.end = FakeReply::End::kAbort;
  server_.Enqueue(GetParam().vendor, reply);
  Drained drained = StreamOnce();
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"a", "b"}));
  // Only the vendor prefix is fixed; the rest of the message is whatever the read failure reports.
  EXPECT_TRUE(drained.Error().starts_with(GetParam().read_failure)) << drained.Error();
}

TEST_P(AdapterTest, ALineOverOneMebibyteFailsTheStream) {
  const VendorCase& c = GetParam();
  FakeReply reply = FakeReply::Stream(c.vendor, {"fine"}, {.final_event = false});
  // 1100 * 1024 = 1126400 bytes in one event line, more than the 1048576-byte limit.
  reply.body += StreamEvent(c.vendor, std::string(1100 * 1024, 'x'));
  // Written in 65536-byte pieces, so the limit must trip across many reads rather than within one.
  reply.write_size = 64 * 1024;
  server_.Enqueue(c.vendor, reply);
  Drained drained = StreamOnce();
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"fine"}));
  // The error names the exact limit after the row's read_failure prefix, with nothing further
  // appended.
  EXPECT_EQ(drained.Error(), c.read_failure + "stream line longer than 1048576 bytes");
}

TEST_P(AdapterTest, AnUnreachableServerIsReported) {
  std::string url;
  {
    // Destroyed at the end of this block, leaving url pointing at a port where nothing listens.
    FakeModelServer gone;
    url = gone.BaseURL(GetParam().vendor);
  }
  auto provider = GetParam().make(url);
  auto queue = provider->Stream(Context::Background(), Conversation());
  // Stream still returns a queue; the connection failure arrives as an error chunk, not as a
  // failed Stream call.
  ASSERT_TRUE(queue.has_value());
  std::string error = Drain(*queue).Error();
  EXPECT_TRUE(error.starts_with(GetParam().request_failure)) << error;
}

TEST_P(AdapterTest, TestConnectionSucceedsAndReportsRejections) {
  const VendorCase& c = GetParam();
  auto provider = Make();
  // Nothing is queued yet, so the server's default answer must satisfy TestConnection.
  Status ok = provider->TestConnection(Context::Background());
  EXPECT_TRUE(ok.has_value()) << ok.error().message();

  FakeReply rejected = FakeReply::Failure(c.vendor, 401, "invalid x-api-key");
  // The rejection must be queued where this vendor's connection test will read it, or the default
  // success answer would be used.
  if (c.test_uses_stream_route) {
    server_.Enqueue(c.vendor, rejected);
  } else {
    server_.EnqueueTest(c.vendor, rejected);
  }
  Status failed = provider->TestConnection(Context::Background());
  ASSERT_FALSE(failed.has_value());
  // The same 401 run through the row's connection-test format; the Ollama row ignores the body
  // here.
  EXPECT_EQ(failed.error().message(), c.test_error(401, "401 Unauthorized", Shown(401, "invalid x-api-key")));
}

// A base URL typed with a closing slash ("http://localhost:1234/v1/") reaches the same
// paths as without it, for the stream and for the connection test.
TEST_P(AdapterTest, TrailingSlashesOnTheBaseURLAreDropped) {
  const VendorCase& c = GetParam();
  // Runs one stream and one connection test through a provider built for base_url and returns just
  // the paths those two requests hit, taken from requests recorded since this call began.
  auto paths = [&](const std::string& base_url) {
    const size_t before = server_.Requests().size();
    auto provider = c.make(base_url);
    EXPECT_TRUE(Drain(*provider->Stream(Context::Background(), Conversation())).Done());
    Status tested = provider->TestConnection(Context::Background());
    EXPECT_TRUE(tested.has_value()) << tested.error().message();
    const std::vector<velmarine::testing::RecordedRequest> requests = server_.Requests();
    std::vector<std::string> sent;
    for (size_t i = before; i < requests.size(); ++i) sent.push_back(requests[i].path);
    return sent;
  };
  const std::string base = server_.BaseURL(c.vendor);
  const std::vector<std::string> plain = paths(base);
  // One request per call; more or fewer would mean a retry or a skipped request.
  ASSERT_EQ(plain.size(), 2u);
  // One and two trailing slashes must both produce identical paths.
  EXPECT_EQ(paths(base + "/"), plain);
  EXPECT_EQ(paths(base + "//"), plain);
}

// Names each instantiation after its row (OpenAI, Anthropic, Gemini, Ollama) instead of an index.
INSTANTIATE_TEST_SUITE_P(Vendors, AdapterTest, ::testing::ValuesIn(Vendors()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- OpenAI-compatible ---

TEST(OpenAIProvider, SendsModelAndConvertedMessagesOnly) {
  FakeModelServer server;
  OpenAIProvider provider(kKey, server.BaseURL(Vendor::kOpenAI), "gpt-4.1");
  auto messages = Conversation();
  messages.push_back({.role = "assistant", .content = "A"});
  // Assistant messages pass through while the tool message must be left out of the body.
  messages.push_back({.role = "tool", .content = "dropped"});
  ASSERT_TRUE(Drain(*provider.Stream(Context::Background(), messages)).Done());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("Authorization").value_or(""), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].Header("Content-Type").value_or(""), "application/json");
  // Compared byte for byte, so key order, compact JSON and the final "stream":true all matter.
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-4.1","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"},)"
            R"({"role":"assistant","content":"A"}],"stream":true})");
}

TEST(OpenAIProvider, LMStudioBaseURLIsUsedAsGivenAndNoKeyIsBlank) {
  FakeModelServer server;
  // Empty key and the server's bare URL: the path is appended as given, with no /v1 inserted.
  OpenAIProvider provider("", server.url(), "local-model");
  ASSERT_TRUE(Drain(*provider.Stream(Context::Background(), Conversation())).Done());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/chat/completions");
  // The "missing" default makes an absent header fail; a present header must be "Bearer" with
  // nothing after it once trimmed.
  EXPECT_EQ(Trimmed(requests[0].Header("Authorization").value_or("missing")), "Bearer");
}

TEST(OpenAIProvider, EmptyBaseURLMeansTheOpenAIEndpoint) {
  // An empty base URL is replaced by kOpenAIDefaultBaseURL.
  EXPECT_EQ(OpenAIProvider(kKey, "", "gpt-4.1").base_url(), kOpenAIDefaultBaseURL);
}

TEST(OpenAIProvider, StopInTheSameChunkDeliversTheTextThenDoneAndReadsNoFurther) {
  FakeModelServer server;
  // The first event carries both text and finish_reason "stop"; the second event's "ignored" must
  // never reach the caller.
  std::string body =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"all\"},\"finish_reason\":\"stop\"}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ignored\"},\"finish_reason\":null}]}\n\n";
  server.Enqueue(Vendor::kOpenAI, FakeReply::Raw(200, body, "text/event-stream"));
  OpenAIProvider provider(kKey, server.BaseURL(Vendor::kOpenAI), "gpt-4.1");
  Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()));
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"all"}));
  EXPECT_TRUE(drained.Done());
}

TEST(OpenAIProvider, OtherFinishReasonsEndWhenTheServerCloses) {
  FakeModelServer server;
  // The "length" finish chunk without "[DONE]": the stream ends with the body.
  std::string body = StreamBody(Vendor::kOpenAI, {"cut"}, {.final_event = true, .finish_reason = "length"});
  // Cuts the body just before the [DONE] line, leaving the finish chunk with reason "length" as
  // the last event.
  body = body.substr(0, body.find("data: [DONE]"));
  body += "data: {\"choices\":[]}\n\n";  // a usage-style chunk without choices is skipped
  server.Enqueue(Vendor::kOpenAI, FakeReply::Raw(200, body, "text/event-stream"));
  OpenAIProvider provider(kKey, server.BaseURL(Vendor::kOpenAI), "gpt-4.1");
  Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()));
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"cut"}));
  // With no [DONE] and no "stop", the end of the body alone produces Done.
  EXPECT_TRUE(drained.Done());
}

TEST(OpenAIProvider, BadStreamsEndWithAnErrorChunk) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string error_start;
  };
  // A non-JSON event after valid text, a raw \xff byte inside the content, an error object inside
  // the stream, and a JSON reply where an event stream was expected; each is matched by prefix.
  const std::vector<Case> cases = {
      {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: {not json}\n\n", "text/event-stream",
       "openai: malformed stream event: "},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"x\xff\"}}]}\n\n", "text/event-stream",
       "openai: malformed stream event: "},
      {"data: {\"error\":{\"message\":\"Overloaded\",\"type\":\"server_error\"}}\n\n", "text/event-stream",
       "openai: stream error: Overloaded"},
      {R"({"id":"x","object":"chat.completion","choices":[]})", "application/json",
       "openai: expected an event stream, got \"application/json\""},
  };
  FakeModelServer server;
  OpenAIProvider provider(kKey, server.BaseURL(Vendor::kOpenAI), "gpt-4.1");
  // One provider serves all cases; each Stream call consumes the next queued reply.
  for (const Case& c : cases) {
    server.Enqueue(Vendor::kOpenAI, FakeReply::Raw(200, c.body, c.content_type));
    std::string error = Drain(*provider.Stream(Context::Background(), Conversation())).Error();
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
  }
}

TEST(OpenAIProvider, TestConnectionAsksForOneToken) {
  FakeModelServer server;
  OpenAIProvider provider(kKey, server.BaseURL(Vendor::kOpenAI), "gpt-4.1");
  ASSERT_TRUE(provider.TestConnection(Context::Background()).has_value());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // A single "hi" message capped at one token with max_completion_tokens and no stream field.
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-4.1","messages":[{"role":"user","content":"hi"}],"max_completion_tokens":1})");
}

// --- Anthropic ---

TEST(AnthropicProvider, SendsTheDocumentedRequest) {
  FakeModelServer server;
  AnthropicProvider provider(kKey, "claude-sonnet-5", server.url());
  // Two system messages: only the last, S2, lands in the system field; the tool message is dropped
  // and user and assistant content become arrays of text blocks.
  std::vector<Message> messages = {{.role = "system", .content = "S1"},
                                   {.role = "user", .content = "Q"},
                                   {.role = "system", .content = "S2"},
                                   {.role = "assistant", .content = "A"},
                                   {.role = "tool", .content = "dropped"}};
  ASSERT_TRUE(Drain(*provider.Stream(Context::Background(), messages)).Done());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  // The key travels in X-Api-Key, not as a bearer token.
  EXPECT_EQ(requests[0].Header("X-Api-Key").value_or(""), kKey);
  EXPECT_EQ(requests[0].Header("anthropic-version").value_or(""), "2023-06-01");
  // max_tokens is 2048 in every stream request this test sees; stream comes last.
  EXPECT_EQ(requests[0].body, R"({"model":"claude-sonnet-5","max_tokens":2048,"system":[{"type":"text","text":"S2"}],)"
                              R"("messages":[{"role":"user","content":[{"type":"text","text":"Q"}]},)"
                              R"({"role":"assistant","content":[{"type":"text","text":"A"}]}],"stream":true})");
}

TEST(AnthropicProvider, WithoutASystemMessageThereIsNoSystem) {
  FakeModelServer server;
  AnthropicProvider provider(kKey, "claude-sonnet-5", server.url());
  ASSERT_TRUE(Drain(*provider.Stream(Context::Background(), {{.role = "user", .content = "Q"}})).Done());
  // The system key must be absent entirely, not present and empty.
  EXPECT_FALSE(server.Requests().at(0).Json().contains("system"));
}

TEST(AnthropicProvider, OnlyTextDeltasCount) {
  FakeModelServer server;
  std::string body = StreamBody(Vendor::kAnthropic, {"visible"});
  // A thinking delta, a JSON input delta, an unknown event type and a text delta without an event:
  // line; only the text delta is expected to count.
  std::string extra =
      "event: content_block_delta\n"
      "data: "
      "{\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hmm\"}}\n\n"
      "event: content_block_delta\n"
      "data: "
      "{\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\"}}"
      "\n\n"
      "event: some_future_event\ndata: {\"type\":\"some_future_event\"}\n\n"
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\" too\"}}\n\n";
  // Inserted before the content block stop so the additions sit inside the block, ahead of the
  // stream's closing events.
  body.insert(body.find("event: content_block_stop"), extra);
  server.Enqueue(Vendor::kAnthropic, FakeReply::Raw(200, body, "text/event-stream"));
  AnthropicProvider provider(kKey, "claude-sonnet-5", server.url());
  Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()));
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"visible", " too"}));
  EXPECT_TRUE(drained.Done());
}

TEST(AnthropicProvider, AnErrorEventEndsTheStream) {
  FakeModelServer server;
  std::string body = StreamBody(Vendor::kAnthropic, {"partial"}, {.final_event = false});
  // An error event after partial text, with no closing events around it.
  body +=
      "event: error\ndata: "
      "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n";
  server.Enqueue(Vendor::kAnthropic, FakeReply::Raw(200, body, "text/event-stream"));
  AnthropicProvider provider(kKey, "claude-sonnet-5", server.url());
  Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()));
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"partial"}));
  // The partial text is kept, and the error text joins the error's type and message.
  EXPECT_EQ(drained.Error(), "anthropic: stream error: overloaded_error: Overloaded");
}

TEST(AnthropicProvider, TestConnectionSendsOneTokenHi) {
  FakeModelServer server;
  AnthropicProvider provider(kKey, "claude-haiku-4-5", server.url());
  ASSERT_TRUE(provider.TestConnection(Context::Background()).has_value());
  // Unlike the OpenAI test request, this one sets "stream":true and limits output with max_tokens
  // 1.
  EXPECT_EQ(
      server.Requests().at(0).body,
      R"({"model":"claude-haiku-4-5","max_tokens":1,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"stream":true})");
}

// --- Gemini ---

TEST(GeminiProvider, SendsSystemInstructionAndContents) {
  FakeModelServer server;
  // The base URL ends in two slashes, yet the path below must start with a single slash.
  GeminiProvider provider(kKey, "gemini-2.5-pro", nullptr, server.url() + "//");
  auto messages = Conversation();
  messages.push_back({.role = "assistant", .content = "A"});
  messages.push_back({.role = "tool", .content = "dropped"});
  ASSERT_TRUE(Drain(*provider.Stream(Context::Background(), messages)).Done());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The model name goes into the path and the query asks for alt=sse.
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse");
  EXPECT_EQ(requests[0].Header("x-goog-api-key").value_or(""), kKey);
  EXPECT_EQ(requests[0].Header("Content-Type").value_or(""), "application/json");
  // The system message becomes systemInstruction, assistant becomes role "model", and tool is
  // dropped.
  EXPECT_EQ(requests[0].body,
            R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"text":"Q"}]},)"
            R"({"role":"model","parts":[{"text":"A"}]}]})");
}

TEST(GeminiProvider, WithoutASystemMessageThereIsNoSystemInstruction) {
  FakeModelServer server;
  GeminiProvider provider(kKey, "gemini-2.5-pro", nullptr, server.url());
  ASSERT_TRUE(Drain(*provider.Stream(Context::Background(), {{.role = "user", .content = "Q"}})).Done());
  // With no system message the body holds contents alone.
  EXPECT_EQ(server.Requests().at(0).body, R"({"contents":[{"role":"user","parts":[{"text":"Q"}]}]})");
}

TEST(GeminiProvider, UndecodableLinesAreSkipped) {
  FakeModelServer server;
  std::string body = StreamBody(Vendor::kGemini, {"a", "b"}, {.final_event = false});
  // A [DONE] line, an event with only non-data fields and empty data, a candidates field of the
  // wrong type and a part with a raw \xff byte; none may stop the stream.
  body +=
      "data: [DONE]\n\nevent: x\nid: 7\ndata:\n\ndata: {\"candidates\":\"odd\"}\n\ndata: {\"candidates\":[{\"content\":"
      "{\"parts\":[{\"text\":\"bad\xff\"}]}}]}\n\n";
  // A valid event after all of that, which must still arrive.
  body += StreamEvent(Vendor::kGemini, "c");
  server.Enqueue(Vendor::kGemini, FakeReply::Raw(200, body, "text/event-stream"));
  GeminiProvider provider(kKey, "gemini-2.5-pro", nullptr, server.url());
  Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()));
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(drained.Done());
}

TEST(GeminiProvider, AFinishReasonEndsTheStreamWithoutReadingFurther) {
  FakeModelServer server;
  // A complete body whose last event ends the answer, then one more event the adapter must never
  // read.
  std::string body = StreamBody(Vendor::kGemini, {"only"}) + StreamEvent(Vendor::kGemini, "never");
  FakeReply reply = FakeReply::Raw(200, body, "text/event-stream");
  reply.chunked = true;
  reply.end = FakeReply::End::kStall;  // the adapter must not wait for the body's end
  server.Enqueue(Vendor::kGemini, reply);
  GeminiProvider provider(kKey, "gemini-2.5-pro", nullptr, server.url());
  // The 5s bound turns a hang on the stalled connection into a test failure.
  Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()), 5s);
  EXPECT_EQ(drained.texts, (std::vector<std::string>{"only"}));
  EXPECT_TRUE(drained.Done());
  // Frees the stalled connection before the server is destroyed.
  server.ReleaseStalls();
}

TEST(GeminiProvider, AForbiddenEmptyBodyReadsNoBody) {
  FakeModelServer server;
  // A body of only whitespace, which the error text reports as "(no body)".
  server.Enqueue(Vendor::kGemini, FakeReply::Raw(403, "  \n", "text/plain"));
  GeminiProvider provider(kKey, "gemini-2.5-pro", nullptr, server.url());
  EXPECT_EQ(Drain(*provider.Stream(Context::Background(), Conversation())).Error(),
            "gemini API error (HTTP 403): (no body)");
}

TEST(GeminiProvider, TestConnectionPostsPingToGenerateContent) {
  FakeModelServer server;
  GeminiProvider provider(kKey, "gemini-3-flash", nullptr, server.url());
  ASSERT_TRUE(provider.TestConnection(Context::Background()).has_value());
  auto request = server.Requests().at(0);
  // The connection test uses generateContent, not the streaming route, and sends a single "ping".
  EXPECT_EQ(request.path, "/v1beta/models/gemini-3-flash:generateContent");
  EXPECT_EQ(request.body, R"({"contents":[{"role":"user","parts":[{"text":"ping"}]}]})");
}

TEST(GeminiProvider, AModelThatBreaksTheURLFailsTheBuild) {
  // A newline in the model name breaks the URL the adapter builds from it.
  GeminiProvider provider(kKey, "bad\nmodel", nullptr, "http://127.0.0.1:9");
  std::string error = Drain(*provider.Stream(Context::Background(), Conversation())).Error();
  // The failure comes from building the request and still arrives as an error chunk on the
  // returned queue.
  EXPECT_TRUE(error.starts_with("gemini request build: parse ")) << error;
}

// --- Ollama ---

TEST(OllamaProvider, PassesEveryRoleAndTheBearerToken) {
  FakeModelServer server;
  // The factory returns an expected, so an invalid host yields an error instead of a provider.
  auto provider = NewOllamaProvider("tok", server.url(), "llama3.2");
  ASSERT_TRUE(provider.has_value());
  auto messages = Conversation();
  // Unlike the other adapters, the tool message is passed through with its role.
  messages.push_back({.role = "tool", .content = "T"});
  ASSERT_TRUE(Drain(*(*provider)->Stream(Context::Background(), messages)).Done());
  auto request = server.Requests().at(0);
  EXPECT_EQ(request.path, "/api/chat");
  EXPECT_EQ(request.Header("Authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(request.body,
            R"({"model":"llama3.2","messages":[{"role":"system","content":"S"},{"role":"user","content":"Q"},)"
            R"({"role":"tool","content":"T"}],"stream":true})");
}

TEST(OllamaProvider, NoTokenNoAuthorization) {
  FakeModelServer server;
  // An empty token must send no Authorization header at all, unlike the OpenAI adapter's blank
  // "Bearer".
  auto provider = NewOllamaProvider("", server.url(), "llama3.2");
  ASSERT_TRUE(provider.has_value());
  ASSERT_TRUE(Drain(*(*provider)->Stream(Context::Background(), Conversation())).Done());
  ASSERT_TRUE((*provider)->TestConnection(Context::Background()).has_value());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) EXPECT_FALSE(request.Header("Authorization").has_value()) << request.path;
  // The connection test is a GET of /api/tags rather than a chat request.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/api/tags");
}

TEST(OllamaProvider, LinesEndTheStreamAsTheyAsk) {
  struct Case {
    std::string body;
    std::vector<std::string> texts;
    std::string error;  // empty: ends with Done
  };
  const std::vector<Case> cases = {
      {"{\"message\":{\"content\":\"a\"},\"done\":false}\n{\"error\":\"model 'x' not found\"}\n",
       {"a"},
       "ollama: model 'x' not found"},
      {"{\"message\":{\"content\":\"a\"}}\n\n  \n{\"done\":true}\n{\"message\":{\"content\":\"late\"}}\n", {"a"}, ""},
      {"{\"message\":{\"content\":\"a\"}}\nnot json\n", {"a"}, "malformed ollama stream line: "},
      {"{\"message\":{\"content\":\"bad \xff\"}}\n", {}, "malformed ollama stream line: "},
      {"{\"done\":\"yes\"}\n", {}, "malformed ollama stream line: field \"done\" is not a bool"},
  };
  FakeModelServer server;
  OllamaProvider provider("", server.url(), "llama3.2");
  // Each Stream call consumes the next queued reply from the one server.
  for (const Case& c : cases) {
    server.Enqueue(Vendor::kOllama, FakeReply::Raw(200, c.body, "application/x-ndjson"));
    Drained drained = Drain(*provider.Stream(Context::Background(), Conversation()));
    EXPECT_EQ(drained.texts, c.texts) << c.body;
    if (c.error.empty()) {
      EXPECT_TRUE(drained.Done()) << c.body;
    } else {
      EXPECT_TRUE(drained.Error().starts_with(c.error)) << drained.Error();
    }
  }
}

TEST(OllamaProvider, AWhiteSpaceErrorBodyFallsBackToTheStatusLine) {
  FakeModelServer server;
  // A whitespace-only 500 body, so the status line stands in for it in the error text.
  server.Enqueue(Vendor::kOllama, FakeReply::Raw(500, " \n\t ", "text/plain"));
  OllamaProvider provider("", server.url(), "llama3.2");
  EXPECT_EQ(Drain(*provider.Stream(Context::Background(), Conversation())).Error(),
            "ollama chat failed: HTTP 500: 500 Internal Server Error");
}

TEST(OllamaProvider, HostRules) {
  struct Case {
    std::string host;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"http://gpu-box:11434", ""},
      {"HTTPS://gpu-box", ""},
      {"localhost:11434", "invalid OLLAMA_HOST scheme \"localhost\" (want http or https)"},
      {"ftp://gpu-box", "invalid OLLAMA_HOST scheme \"ftp\" (want http or https)"},
      {"127.0.0.1:11434",
       "invalid OLLAMA_HOST URL: parse \"127.0.0.1:11434\": first path segment in URL cannot contain colon"},
  };
  // Validation and construction must agree, rejecting each host with the same message.
  for (const Case& c : cases) {
    Status valid = ValidateOllamaHost(c.host);
    EXPECT_EQ(valid.has_value() ? "" : valid.error().message(), c.error) << c.host;
    auto provider = NewOllamaProvider("", c.host, "m");
    EXPECT_EQ(provider.has_value() ? "" : provider.error().message(), c.error) << c.host;
  }
  // An empty host is replaced by kOllamaDefaultHost.
  EXPECT_EQ((*NewOllamaProvider("", "", "m"))->host(), kOllamaDefaultHost);
  // Trailing slashes, however many, are removed from the stored host.
  EXPECT_EQ((*NewOllamaProvider("", "http://box:11434///", "m"))->host(), "http://box:11434");
}

}  // namespace
}  // namespace velmarine::llm
