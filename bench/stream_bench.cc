// An answer of 10 MB in deltas of 8 bytes, one OpenAI-style server-sent event each,
// streamed by a loopback server in 64 KiB writes: through the OpenAI-compatible adapter
// into its queue and drained at once, against libcurl fetching the same body and only
// splitting it into lines, in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "bench/ratio_report.h"
#include "bench/recording_reporter.h"
#include "services/llm/providers/openai_provider.h"

namespace {

// 10,000,000 / 8 gives 1,250,000 content chunks, the same count the queue hand-off sends.
constexpr size_t kAnswerBytes = 10'000'000;
constexpr size_t kDeltaBytes = 8;
constexpr size_t kWriteBytes = 64 * 1024;

// The body as OpenAI streams it: a role chunk, one chunk per delta, a finish chunk, [DONE].
std::string MakeBody() {
  // ordered_json keeps the keys in the order written. Each event is "data: " plus the JSON and a
  // blank line, which ends an event in the server-sent events format.
  auto chunk = [](const nlohmann::ordered_json& delta, const nlohmann::ordered_json& finish) {
    nlohmann::ordered_json json = {
        {"id", "chatcmpl-bench0001"},
        {"object", "chat.completion.chunk"},
        {"created", 1700000000},
        {"model", "gpt-4.1"},
        {"choices", {{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}}}};
    return "data: " + json.dump() + "\n\n";
  };
  std::string body = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
  const char* words[] = {"disk is ", "full on ", "/var/lo", "g; run  ", "`df -h` ", "to see\n "};
  // The content of chunk i is words[i % 6].
  for (size_t i = 0; i < kAnswerBytes / kDeltaBytes; ++i) body += chunk({{"content", words[i % 6]}}, nullptr);
  // The finish chunk has an empty delta and finish_reason "stop", followed by the [DONE] line.
  body += chunk(nlohmann::ordered_json::object(), "stop");
  body += "data: [DONE]\n\n";
  return body;
}

class Server {
 public:
  // The body is built once here and served unchanged for every request.
  Server() : body_(MakeBody()) {
    // Each write goes out without waiting to be coalesced with the next.
    server_.set_tcp_nodelay(true);
    // A slow reader must not be cut off: the adapter reads as fast as it decodes.
    server_.set_write_timeout(600, 0);
    server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        // The body is sent in 64 KiB slices, the last one shorter; a failed write returns false
        // and ends the response.
        for (size_t at = 0; at < body_.size(); at += kWriteBytes) {
          if (!sink.write(body_.data() + at, std::min(kWriteBytes, body_.size() - at))) return false;
        }
        sink.done();
        return true;
      });
    });
    // Binds a free port on loopback; listening then runs on its own thread, and the constructor
    // polls is_running so no benchmark connects before the server accepts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop must come before join, since listen_after_bind returns only after stop.
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  size_t body_size() const { return body_.size(); }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Set by main before the benchmarks run and cleared after, because the benchmark functions take
// the URL from it.
Server* server = nullptr;

// The provider is made once; each iteration opens a new stream and drains it, counting the delta
// chunks and their text bytes, not the done or error chunks.
void BM_AdapterStream(benchmark::State& state) {
  velmarine::llm::OpenAIProvider provider("sk-bench", server->base_url(), "gpt-4.1");
  std::vector<velmarine::llm::Message> messages = {{.role = "user", .content = "why is the disk full?"}};
  size_t deltas = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto queue = provider.Stream(velmarine::Context::Background(), messages);
    bool done = false;
    // Receive yields nothing once the queue is closed, which ends the loop.
    while (auto chunk = (*queue)->Receive()) {
      if (chunk->done) done = true;
      if (chunk->error) state.SkipWithError(chunk->error->message().c_str());
      if (chunk->done || chunk->error) continue;
      ++deltas;
      bytes += chunk->text.size();
    }
    // A failed run is left out by RecordingReporter, so main prints no line for it.
    if (!done) state.SkipWithError("stream ended without Done");
  }
  // kIsRate divides the totals over all iterations by the elapsed time, giving per-second rates.
  state.counters["deltas_per_second"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
  state.counters["answer_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

struct LineCounter {
  std::string pending;
  size_t lines = 0;
};

// A libcurl write callback: size * count bytes arrive per call, complete lines are counted, and
// bytes after the last newline stay in pending for the next call. Returning n tells libcurl that
// all bytes were taken.
size_t CountLines(char* data, size_t size, size_t count, void* self) {
  auto* counter = static_cast<LineCounter*>(self);
  size_t n = size * count;
  const char* at = data;
  const char* end = data + n;
  while (const void* nl = std::memchr(at, '\n', static_cast<size_t>(end - at))) {
    auto* line_end = static_cast<const char*>(nl);
    counter->pending.append(at, line_end);
    benchmark::DoNotOptimize(counter->pending.data());
    counter->pending.clear();
    ++counter->lines;
    at = line_end + 1;
  }
  counter->pending.append(at, end);
  return n;
}

// The reference: the same request with libcurl, the body split into lines and nothing else.
void BM_CurlLines(benchmark::State& state) {
  // base_url ends in /v1, so this is the path the server registered.
  std::string url = server->base_url() + "/chat/completions";
  const char* body =
      R"({"model":"gpt-4.1","messages":[{"role":"user","content":"why is the disk full?"}],"stream":true})";
  size_t lines = 0;
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    LineCounter counter;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // POSTFIELDS makes the request a POST, the only method the server answers on this path.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CountLines);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &counter);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    curl_easy_cleanup(curl);
    lines += counter.lines;
  }
  // Lines per iteration, averaged over all iterations.
  state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

// Where the adapter's time goes: the same number of 8-byte chunks handed from one thread
// to another through a stream queue of 32, with no network and no decoding.
void BM_QueueHandoff(benchmark::State& state) {
  constexpr size_t kDeltas = kAnswerBytes / kDeltaBytes;
  for (auto _ : state) {
    // A fresh queue each iteration; the producer thread holds its own copy of the shared pointer.
    auto queue = std::make_shared<velmarine::llm::ChunkQueue>(velmarine::llm::kStreamQueueCapacity);
    std::thread producer([queue] {
      auto ctx = velmarine::Context::Background();
      for (size_t i = 0; i < kDeltas; ++i) queue->Send(ctx, velmarine::llm::StreamChunk::Text("disk is "));
      // Close after the last Send ends the receiving loop below.
      queue->Close();
    });
    size_t received = 0;
    while (auto chunk = queue->Receive()) received += chunk->text.size();
    // Joined inside the iteration, so the producer's whole run is in the timed span.
    producer.join();
    benchmark::DoNotOptimize(received);
  }
  state.counters["deltas_per_second"] =
      benchmark::Counter(static_cast<double>(kDeltas * state.iterations()), benchmark::Counter::kIsRate);
}

// Real time is used because the work runs on other threads and in the server.
BENCHMARK(BM_AdapterStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CurlLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_QueueHandoff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  // Initialised once, before any curl_easy_init in BM_CurlLines.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  Server local;
  // The server must exist before the benchmarks run, since they dereference this pointer.
  server = &local;
  velmarine::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto* adapter = reporter.Find("BM_AdapterStream");
  const auto* reference = reporter.Find("BM_CurlLines");
  const double body_mb = static_cast<double>(local.body_size()) / 1e6;
  if (adapter != nullptr && reference != nullptr) {
    std::printf("stream body %.1f MB; adapter: %.0f deltas/s, %.1f MB/s of answer\n", body_mb,
                adapter->counters.at("deltas_per_second"), adapter->counters.at("answer_bytes_per_second") / 1e6);
    // Body megabytes over real seconds per iteration: 200 MB in 4 s is 50 MB/s against 200 MB in 1
    // s, 200 MB/s, ratio 0.25, missing the 0.5 target.
    velmarine::bench::PrintRatio({.what = "OpenAI adapter stream",
                                  .ours = {body_mb / adapter->real_seconds, "MB/s of body"},
                                  .reference = "libcurl lines",
                                  .theirs = {body_mb / reference->real_seconds, "MB/s of body"},
                                  .target = velmarine::bench::AtLeast(0.5)});
  }
  if (const auto* handoff = reporter.Find("BM_QueueHandoff"); handoff != nullptr && reference != nullptr) {
    std::printf("queue hand-off alone (no network, no decoding): %.0f deltas/s\n",
                handoff->counters.at("deltas_per_second"));
    // Times in ms with no target: the ratio is hand-off time over the libcurl time, so less is
    // faster.
    velmarine::bench::PrintRatio({.what = "queue hand-off alone",
                                  .ours = {handoff->real_seconds * 1e3, "ms"},
                                  .reference = "libcurl lines",
                                  .theirs = {reference->real_seconds * 1e3, "ms"}});
  }
  // Cleared before local is destroyed at the end of main.
  server = nullptr;
  return 0;
}
