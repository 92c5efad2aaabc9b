// In-process fakes of the model services, on 127.0.0.1 and a free port, speaking each
// vendor's wire format as the vendor documents it: OpenAI-compatible Chat Completions
// (server-sent events ending with "data: [DONE]"), the Anthropic Messages API (named
// events), the Gemini API (data-only events, generateContent) and Ollama (/api/chat as
// newline-delimited JSON, /api/tags).
//
// One FakeModelServer answers all four route sets at once, so a test (or a UI test that
// points LM Studio or Ollama settings at it) needs one server. Each vendor's stream
// route serves the replies queued for it, in order, then the default answer. Replies can
// split their body into separate TCP writes, end cleanly, cut the connection mid-body,
// or stall until the server stops or the stall is released.
//
// Thread safety: every member may be called from any thread while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace velmarine::testing {

enum class Vendor { kOpenAI, kAnthropic, kGemini, kOllama };

// How a stream body is laid out.
struct StreamStyle {
  // CR LF line ends instead of LF.
  bool crlf = false;
  // Keep-alive comment lines (": keep-alive") between SSE events; Ollama has none.
  bool keepalive_comments = false;
  // The vendor's closing event(s): OpenAI's finish chunk and "[DONE]", Anthropic's
  // message_delta and message_stop, Gemini's finishReason, Ollama's "done" line.
  bool final_event = true;
  // OpenAI finish_reason / Gemini finishReason of the closing event.
  std::string finish_reason;
  // The model named in the events.
  std::string model = "fake-model";
};

// The body a vendor streams for an answer split into pieces.
std::string StreamBody(Vendor vendor, const std::vector<std::string>& pieces, const StreamStyle& style = {});
// One event (SSE vendors) or line (Ollama) carrying one piece, in the vendor's layout.
std::string StreamEvent(Vendor vendor, std::string_view piece, const StreamStyle& style = {});
// The vendor's JSON error body for a status and message.
std::string ErrorBody(Vendor vendor, int status, std::string_view message);
// The content type of the vendor's stream.
std::string StreamContentType(Vendor vendor);

struct FakeReply {
  enum class End {
    kComplete,  // the body ends cleanly
    kAbort,     // the connection is cut before the body's end
    kStall,     // the connection stays open, silent, until released or stopped
  };

  int status = 200;
  std::string content_type;
  std::string body;
  // Sent with chunked transfer encoding, body split into writes of write_size bytes
  // (0: one write); otherwise as one fixed-length body.
  bool chunked = true;
  size_t write_size = 0;
  // Pause between writes, so the pieces reach the client as separate reads.
  std::chrono::milliseconds write_gap{0};
  End end = End::kComplete;

  // A 200 stream of the vendor's events for pieces.
  static FakeReply Stream(Vendor vendor, const std::vector<std::string>& pieces, const StreamStyle& style = {});
  // An error status with the vendor's error JSON.
  static FakeReply Failure(Vendor vendor, int status, std::string_view message);
  // A status with exactly this body (possibly empty) and content type.
  static FakeReply Raw(int status, std::string body, std::string content_type = "text/plain");
};

struct RecordedRequest {
  std::string method;
  std::string path;  // with the query, as sent
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> Header(const std::string& name) const;
  nlohmann::json Json() const;
};

class FakeModelServer {
 public:
  // Starts listening on 127.0.0.1 (a free port).
  FakeModelServer();
  // Stops: stalled replies end, the listening thread is joined.
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string url() const;
  // The base URL each adapter takes: OpenAI-compatible ones url() + "/v1", the others url().
  std::string BaseURL(Vendor vendor) const;

  // Queues a reply for the vendor's stream route (OpenAI's chat completions with
  // "stream" true, Anthropic's messages, Gemini's streamGenerateContent, Ollama's chat).
  void Enqueue(Vendor vendor, FakeReply reply);
  // Queues a reply for the vendor's connection-test route (OpenAI's non-streamed chat
  // completions, Gemini's generateContent, Ollama's tags; Anthropic tests through its
  // stream route).
  void EnqueueTest(Vendor vendor, FakeReply reply);
  // The pieces of the answer streamed when a vendor's queue is empty.
  void SetDefaultAnswer(std::vector<std::string> pieces);

  std::vector<RecordedRequest> Requests() const;
  // Blocks until at least count replies are stalling (or timeout); true when reached.
  bool WaitForStalls(size_t count, std::chrono::milliseconds timeout) const;
  // Ends every stall in progress (their connections are then cut).
  void ReleaseStalls();

 private:
  void Route();
  FakeReply NextReply(Vendor vendor, bool test, const std::string& model);
  void Serve(FakeReply reply, httplib::Response& response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<Vendor, std::deque<FakeReply>> stream_replies_;
  std::map<Vendor, std::deque<FakeReply>> test_replies_;
  std::vector<std::string> default_answer_;
  std::vector<RecordedRequest> requests_;
  size_t stalls_ = 0;
  uint64_t release_generation_ = 0;
  bool stopping_ = false;
};

}  // namespace velmarine::testing
