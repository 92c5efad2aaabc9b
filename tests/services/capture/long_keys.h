// Fake API keys of today's long shapes, each longer than an 80-column row, and a check that
// no piece of one survived in a text. The keys come from a fixed seed so a failure is
// reproducible; each kind's pattern in the credential filter recognises its key on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmarine::testing {

struct LongKey {
  std::string kind;    // the credential filter's pattern name
  std::string secret;  // the key as a program prints it
};

inline std::string RandomChars(uint64_t& state, std::string_view alphabet, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;  // 64-bit LCG
    out += alphabet[(state >> 33) % alphabet.size()];
  }
  return out;
}

// An OpenAI project key (164 characters), an Anthropic key (108), a GitHub fine-grained
// token (93).
inline std::vector<LongKey> LongKeys(uint64_t seed = 20240611) {
  constexpr std::string_view kKeyChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  constexpr std::string_view kTokenChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  uint64_t state = seed;
  return {
      {"openai-api-key", "sk-proj-" + RandomChars(state, kKeyChars, 156)},
      {"anthropic-api-key", "sk-ant-api03-" + RandomChars(state, kKeyChars, 95)},
      {"github-token", "github_pat_" + RandomChars(state, kTokenChars, 82)},
  };
}

// The first piece of secret, `piece` characters long, that text contains, or "".
inline std::string LeakedPiece(std::string_view text, std::string_view secret, size_t piece = 20) {
  for (size_t at = 0; at + piece <= secret.size(); ++at) {
    if (text.find(secret.substr(at, piece)) != std::string_view::npos) return std::string(secret.substr(at, piece));
  }
  return "";
}

}  // namespace velmarine::testing
