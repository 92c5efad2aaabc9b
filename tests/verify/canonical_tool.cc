// Drives the canonical-JSON encoder from the cross-checks in tests/support/js, which
// compare its output with Node's own number spelling and an RFC 8785 implementation.
//
//   canonical_tool numbers       stdin: one IEEE-754 bit pattern per line (16 hex digits);
//                                stdout: FormatNumber of each, one per line.
//   canonical_tool canonicalize  stdin: records "<length>\n<bytes>"; stdout: per record
//                                "+<length>\n<canonical bytes>" or "-<length>\n<error text>".
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "verify/canonical_json.h"

namespace {

int Numbers(std::string_view input, std::string& out) {
  size_t pos = 0;
  while (pos < input.size()) {
    size_t eol = input.find('\n', pos);
    if (eol == std::string_view::npos) eol = input.size();
    const std::string_view line = input.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) continue;
    uint64_t bits = 0;
    auto res = std::from_chars(line.data(), line.data() + line.size(), bits, 16);
    if (res.ec != std::errc() || res.ptr != line.data() + line.size()) {
      std::cerr << "canonical_tool: bad bit pattern " << line << "\n";
      return 2;
    }
    out += velmarine::verify::FormatNumber(std::bit_cast<double>(bits));
    out += '\n';
  }
  return 0;
}

int Records(std::string_view input, std::string& out) {
  size_t pos = 0;
  while (pos < input.size()) {
    const size_t eol = input.find('\n', pos);
    size_t length = 0;
    if (eol == std::string_view::npos ||
        std::from_chars(input.data() + pos, input.data() + eol, length).ptr != input.data() + eol ||
        eol + 1 + length > input.size()) {
      std::cerr << "canonical_tool: bad record header at byte " << pos << "\n";
      return 2;
    }
    const std::string_view record = input.substr(eol + 1, length);
    pos = eol + 1 + length;
    auto canonical = velmarine::verify::Canonicalize(record);
    const std::string& body = canonical ? *canonical : canonical.error().message();
    out += canonical ? '+' : '-';
    out += std::to_string(body.size());
    out += '\n';
    out += body;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode != "numbers" && mode != "canonicalize") {
    std::cerr << "usage: canonical_tool numbers|canonicalize < input\n";
    return 2;
  }
  std::ostringstream buffer;
  buffer << std::cin.rdbuf();
  const std::string input = std::move(buffer).str();
  std::string out;
  const int rc = mode == "numbers" ? Numbers(input, out) : Records(input, out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return rc;
}
