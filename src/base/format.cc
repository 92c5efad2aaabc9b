#include "base/format.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "base/utf8.h"

namespace velmarine {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kPrintable[] = {
#include "base/printable_ranges.inc"
};

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendUnsigned(std::string& out, uint64_t value, int base) {
  char buf[32];
  auto res = std::to_chars(std::begin(buf), std::end(buf), value, base);
  out.append(buf, res.ptr);
}

void AppendSigned(std::string& out, int64_t value, int base) {
  char buf[32];
  auto res = std::to_chars(std::begin(buf), std::end(buf), value, base);
  out.append(buf, res.ptr);
}

void AppendFloat(std::string& out, double value) {
  char buf[64];
  auto res = std::to_chars(std::begin(buf), std::end(buf), value);
  out.append(buf, res.ptr);
}

void AppendPlain(std::string& out, const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kText: out += arg.text(); break;
    case FormatArg::Kind::kSigned: AppendSigned(out, arg.signed_value(), 10); break;
    case FormatArg::Kind::kUnsigned: AppendUnsigned(out, arg.unsigned_value(), 10); break;
    case FormatArg::Kind::kFloat: AppendFloat(out, arg.float_value()); break;
    case FormatArg::Kind::kBool: out += arg.unsigned_value() ? "true" : "false"; break;
    case FormatArg::Kind::kError: out += arg.error()->message(); break;
  }
}

void AppendHexVerb(std::string& out, const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kSigned: {
      int64_t v = arg.signed_value();
      if (v < 0) {
        out += '-';
        AppendUnsigned(out, 0 - static_cast<uint64_t>(v), 16);
      } else {
        AppendUnsigned(out, static_cast<uint64_t>(v), 16);
      }
      break;
    }
    case FormatArg::Kind::kUnsigned: AppendUnsigned(out, arg.unsigned_value(), 16); break;
    case FormatArg::Kind::kText:
    case FormatArg::Kind::kError: {
      std::string_view bytes =
          arg.kind() == FormatArg::Kind::kText ? arg.text() : std::string_view(arg.error()->message());
      for (unsigned char c : bytes) AppendHex(out, c, 2);
      break;
    }
    default: AppendPlain(out, arg); break;
  }
}

}  // namespace

bool IsPrintable(char32_t cp) {
  if (cp == U' ') return true;
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), cp,
                             [](char32_t value, const Range& r) { return value < r.first; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return cp <= it->last;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    auto decoded = DecodeUtf8(text.substr(i));
    if (!decoded.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    char32_t cp = decoded.code_point;
    std::string_view raw = text.substr(i, decoded.length);
    i += decoded.length;
    switch (cp) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\a': out += "\\a"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(cp)) {
      out += raw;
    } else if (cp < 0x80) {
      out += "\\x";
      AppendHex(out, cp, 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      AppendHex(out, cp, 4);
    } else {
      out += "\\U";
      AppendHex(out, cp, 8);
    }
  }
  out += '"';
  return out;
}

namespace internal {

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args, int* wrapped_index) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  if (wrapped_index != nullptr) *wrapped_index = -1;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next];
    switch (verb) {
      case 's':
      case 'v':
      case 'd': AppendPlain(out, arg); break;
      case 'w':
        AppendPlain(out, arg);
        if (wrapped_index != nullptr && *wrapped_index < 0 && arg.kind() == FormatArg::Kind::kError) {
          *wrapped_index = static_cast<int>(next);
        }
        break;
      case 'q':
        if (arg.kind() == FormatArg::Kind::kText) {
          out += Quote(arg.text());
        } else if (arg.kind() == FormatArg::Kind::kError) {
          out += Quote(arg.error()->message());
        } else {
          AppendPlain(out, arg);
        }
        break;
      case 'x': AppendHexVerb(out, arg); break;
      default:
        out += "%!";
        out += verb;
        out += '(';
        AppendPlain(out, arg);
        out += ')';
        break;
    }
    ++next;
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      AppendPlain(out, args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace internal
}  // namespace velmarine
