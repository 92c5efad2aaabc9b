// Throughput of canonical JSON and chain entry hashing over audit-like payloads, each
// next to a reference measured in the same run:
//   Canonicalize      vs nlohmann::json parse + dump (sorted keys) of the same texts
//   Entry::Hash       vs plain SHA-256 of the same payload bytes
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_report.h"
#include "chain/entry.h"
#include "verify/canonical_json.h"

namespace {

using velmarine::bench::Clock;
using velmarine::bench::SecondsSince;
using velmarine::chain::Entry;
using velmarine::verify::Canonicalize;

// Payloads shaped like audit records: unsorted keys, text with escapes and non-ASCII,
// counts, fractions and a nested object.
std::vector<std::string> MakePayloads(size_t count) {
  std::mt19937_64 rng(42);
  const char* words[] = {"ls -la /var/log",
                         "sudo systemctl restart nginx",
                         "caf\\u00e9 \xe2\x82\xac",
                         "tail -f app.log | grep \\\"ERROR\\\"",
                         "df -h\\n",
                         "\xf0\x9f\x94\x91 [REDACTED]"};
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string p = "{\"session_id\":\"2f1c6a0e-9d7b-4c1e-8a3f-";
    p += std::to_string(rng() % 1000000000000);
    p += "\",\"tab_id\":\"ssh:" + std::to_string(rng() % 100000) + "\",\"text\":\"";
    for (int w = 0; w < 8; ++w) {
      p += words[rng() % std::size(words)];
      p += ' ';
    }
    p += "\",\"redactions\":{\"jwt\":" + std::to_string(rng() % 5) + ",\"aws_key\":" + std::to_string(rng() % 3) +
         ",\"custom\":" + std::to_string(rng() % 7) + "},\"latency\":" + std::to_string((rng() % 100000) / 1000.0) +
         ",\"tokens\":[" + std::to_string(rng() % 4000) + "," + std::to_string(rng() % 4000) +
         "],\"model\":\"gpt-4o-mini\",\"ok\":true,\"error\":null,\"at\":" + std::to_string(1.7e12 + rng() % 100000) +
         "}";
    out.push_back(std::move(p));
  }
  return out;
}

// Best of several runs of each, in seconds. The two alternate, so that both see the same
// load on a shared machine.
std::pair<double, double> TimePair(const std::function<void()>& ours, const std::function<void()>& reference) {
  auto once = [](const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return SecondsSince(start);
  };
  double best_ours = 1e9, best_reference = 1e9;
  for (int i = 0; i < 7; ++i) {
    best_ours = std::min(best_ours, once(ours));
    best_reference = std::min(best_reference, once(reference));
  }
  return {best_ours, best_reference};
}

void Report(const char* name, double bytes, double seconds, const char* reference, double ref_seconds) {
  velmarine::bench::PrintRatio({.what = name,
                                .ours = {bytes / seconds / 1e6, "MB/s"},
                                .reference = reference,
                                .theirs = {bytes / ref_seconds / 1e6, "MB/s"}});
}

}  // namespace

int main() {
  const auto payloads = MakePayloads(40000);
  double bytes = 0;
  for (const auto& p : payloads) bytes += static_cast<double>(p.size());

  size_t sink = 0;
  const auto [canon, nlohmann] = TimePair(
      [&] {
        for (const auto& p : payloads) sink += Canonicalize(p)->size();
      },
      [&] {
        for (const auto& p : payloads) sink += nlohmann::json::parse(p).dump().size();
      });
  Report("Canonicalize", bytes, canon, "nlohmann parse+dump", nlohmann);

  std::vector<Entry> entries;
  std::string prev(32, 'x');
  for (const auto& p : payloads) entries.push_back(Entry{"user_message", *Canonicalize(p), prev});
  double payload_bytes = 0;
  for (const auto& e : entries) payload_bytes += static_cast<double>(e.payload->size());
  const auto [hash, sha] = TimePair(
      [&] {
        for (const auto& e : entries) sink += (*e.Hash())[0];
      },
      [&] {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        for (const auto& e : entries) {
          EVP_Digest(e.payload->data(), e.payload->size(), md, &size, EVP_sha256(), nullptr);
          sink += md[0];
        }
      });
  Report("Entry::Hash", payload_bytes, hash, "SHA-256 of the payload", sha);
  std::printf("(%zu payloads, %.1f MB; checksum %zu)\n", payloads.size(), bytes / 1e6, sink % 10);
  return 0;
}
