#include "services/audit/base64.h"

#include <openssl/evp.h>

#include <array>

#include "base/format.h"

namespace velmarine::audit {
namespace {

constexpr std::array<bool, 256> MakeAlphabet() {
  std::array<bool, 256> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = true;
  table['+'] = true;
  table['/'] = true;
  return table;
}
constexpr std::array<bool, 256> kAlphabet = MakeAlphabet();

Error Illegal(size_t at) {
  return Errorf("illegal base64 data at input byte %d", at);
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  // OpenSSL's decoder skips white space and ignores padding; check the strict form first.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!kAlphabet[static_cast<unsigned char>(text[i])]) return Fail(Illegal(i));
  }
  if (text.size() % 4 != 0) return Fail(Illegal(text.size() - text.size() % 4));
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return Fail(Illegal(0));
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}

}  // namespace velmarine::audit
