// Adapter redaction (ANSI filter, then the credential patterns) over terminal text,
// against one RE2 scan of the same bytes with the jwt pattern alone, in the same run.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <map>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/recording_reporter.h"
#include "bench/terminal_text.h"
#include "services/llm/filter/credential_filter.h"
#include "services/llm/filter/redaction.h"

namespace {

using velmarine::llm::filter::CredentialPatterns;
using velmarine::llm::filter::NewAdapterRedaction;

// Generated text is cached per size in a function-local static map, so each size is built once and
// outside the timed loops, and both benchmarks of one size read the same bytes.
const std::string& Text(int64_t size) {
  static std::map<int64_t, std::string> texts;
  auto it = texts.find(size);
  if (it == texts.end()) it = texts.emplace(size, velmarine::bench::TerminalText(static_cast<size_t>(size))).first;
  return it->second;
}

// Looks the jwt entry up by name among the credential patterns and aborts when it is absent, so
// the reference can never time a scan with no pattern.
const RE2& JwtPattern() {
  for (const auto& entry : CredentialPatterns()) {
    if (entry.name == "jwt") return *entry.re;
  }
  std::abort();
}

// A new redaction is built on every iteration, so its construction is part of the measured time.
// SetBytesProcessed yields the bytes_per_second counter that main reads back from the reporter.
void BM_AdapterRedaction(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  for (auto _ : state) {
    auto redaction = NewAdapterRedaction();
    auto result = redaction.pipeline->Apply(text);
    benchmark::DoNotOptimize(result.text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// One pass over the text: every jwt match, left to right.
void BM_JwtScan(benchmark::State& state) {
  const std::string& text = Text(state.range(0));
  const RE2& jwt = JwtPattern();
  // The subject is the whole text; Match is given the start offset, so each later search still
  // sees the bytes before pos as context.
  const re2::StringPiece subject(text);
  for (auto _ : state) {
    size_t matches = 0;
    size_t pos = 0;
    re2::StringPiece match;
    // pos may equal the size so that an empty match at the very end is still tried.
    while (pos <= text.size() && jwt.Match(subject, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
      ++matches;
      // The next search starts right after the match; an empty match moves on one byte so the loop
      // ends. A match at offset 40 of length 120 gives pos 160; an empty one at 40 gives 41.
      pos = static_cast<size_t>(match.data() - text.data()) + (match.empty() ? 1 : match.size());
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// 100 << 10 is 102400 bytes (100 KiB) and 10 << 20 is 10485760 bytes (10 MiB), the two labels
// printed by main.
constexpr int64_t kSmall = 100 << 10;
constexpr int64_t kLarge = 10 << 20;
// With Arg the run names become "BM_AdapterRedaction/102400" and so on, the keys main builds from
// the same constants.
BENCHMARK(BM_AdapterRedaction)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JwtScan)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Shows the usual table and keeps each run's throughput for the ratio lines.
  velmarine::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int64_t size : {kSmall, kLarge}) {
    const std::string suffix = "/" + std::to_string(size);
    const double chain = reporter.Counter("BM_AdapterRedaction" + suffix, "bytes_per_second");
    const double scan = reporter.Counter("BM_JwtScan" + suffix, "bytes_per_second");
    // Counter returns 0 for a run that is missing or failed, so that size prints no ratio.
    if (chain == 0 || scan == 0) continue;
    // The target is 1/20 = 0.05. With 60 MB/s against 1500 MB/s the ratio is 0.04, printed as
    // "0.04 (1/25.0)" and "missed".
    velmarine::bench::PrintRatio({.what = std::string("adapter redaction, ") + (size == kSmall ? "100 KiB" : "10 MiB"),
                                  .ours = {chain / 1e6, "MB/s"},
                                  .reference = "one jwt scan",
                                  .theirs = {scan / 1e6, "MB/s"},
                                  .target = velmarine::bench::AtLeast(1.0 / 20)});
  }
  return 0;
}
