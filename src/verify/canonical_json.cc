// A strict JSON parser (RFC 8259) that writes the canonical form while it reads.
//
// Scalars are written straight into the output buffer. An object's members are written in
// input order and remembered as byte ranges together with their decoded keys; when the
// object closes and its keys were not already strictly ascending, the members are sorted,
// duplicates dropped (the last one wins) and the ranges moved into place. Nesting is kept
// on an explicit stack rather than the call stack, so deep input cannot overflow it.
// A number outside the double range fails the call only if its member survives: the
// value written last for a key is the one that counts.
#include "verify/canonical_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace velmarine::verify {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr char kMarker = '\x01';
constexpr char kMarkerEnd = '\x02';

// Bytes that a canonical string holds as themselves: printable ASCII other than the
// quote and the backslash. Bytes from 0x80 are handled by UTF-8 validation.
constexpr bool IsPlainAscii(unsigned char b) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// The length of the run of plain ASCII bytes at the start of data[0, size). Strings are
// mostly such runs (Base64 payloads entirely), so it tests eight bytes at a time.
size_t PlainRun(const unsigned char* data, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  size_t n = 0;
  for (; n + 8 <= size; n += 8) {
    uint64_t w;
    std::memcpy(&w, data + n, 8);
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    // The lowest byte below 0x20, or equal to the quote or the backslash (zero after the
    // xor), sets its high bit in a difference, since no borrow reaches it from below; a
    // byte from 0x80 has its own. Other high bits appear only beside such bytes, so a
    // clean word is all plain and a flagged one goes to the byte loop.
    const uint64_t special = (w - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes) | w;
    if ((special & kHighs) != 0) break;
  }
  while (n < size && IsPlainAscii(data[n])) ++n;
  return n;
}

// Appends a code point below 0x80 that is not plain, in its canonical escaped form.
void AppendEscapedAscii(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (b < 0x20) {
    const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
    out.append(esc, sizeof esc);
  } else {
    out += static_cast<char>(b);  // U+007F
  }
}

void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    if (IsPlainAscii(static_cast<unsigned char>(cp))) {
      out += static_cast<char>(cp);
    } else {
      AppendEscapedAscii(out, static_cast<unsigned char>(cp));
    }
  } else {
    AppendUtf8(out, cp);
  }
}

// The UTF-16 order of a code point's first unit, widened so that code points compare by
// it: supplementary characters (lead units D800-DBFF) sort before U+E000..U+FFFF.
// Supplementary characters sharing a lead unit compare by their trail unit, which
// follows code point order.
constexpr uint32_t Utf16Rank(char32_t cp) {
  return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x110000 : cp;
}

// Compares two valid UTF-8 texts as sequences of UTF-16 code units.
int CompareUtf16(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  if (i == common) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  // Back up to the start of the differing code point; the bytes before it are shared.
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  const char32_t ca = DecodeUtf8(a.substr(i)).code_point;
  const char32_t cb = DecodeUtf8(b.substr(i)).code_point;
  return Utf16Rank(ca) < Utf16Rank(cb) ? -1 : 1;
}

std::string HexByte(unsigned char b) {
  return {kHex[b >> 4], kHex[b & 0xF]};
}

bool StartsValue(char c) {
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

enum class Kind : uint8_t { kArray, kObject };
struct Frame {
  Kind kind;
  size_t body_start;   // output offset just after the opening bracket
  size_t member_base;  // first index in members of this object
  size_t key_base;     // first byte in keys of this object
  bool sorted = true;  // keys so far strictly ascending
};
struct Member {
  size_t key_offset;  // decoded key in keys
  size_t key_size;
  size_t start;  // output range of `"key":value`
  size_t end;
};

// The buffers of one call besides its output. Each thread keeps one between calls, so
// the many small documents of an audit file cost no allocations beyond their output.
struct Workspace {
  std::vector<Frame> stack;
  std::vector<Member> members;
  std::string keys;
  std::string scratch;
  std::vector<size_t> order;
  // Numbers outside the double range, as input ranges. Each is written as a marker
  // (kMarker, its index, kMarkerEnd) and fails the call only if it survives: a member
  // dropped as a duplicate takes its marker with it.
  std::vector<std::pair<size_t, size_t>> bad_numbers;

  void Clear() {
    stack.clear();
    members.clear();
    keys.clear();
    scratch.clear();
    order.clear();
    bad_numbers.clear();
  }
  // Gives back what one large document made the buffers grow to.
  void Trim() {
    constexpr size_t kKeep = size_t{1} << 20;
    if (keys.capacity() > kKeep) std::string().swap(keys);
    if (scratch.capacity() > kKeep) std::string().swap(scratch);
    if (members.capacity() * sizeof(Member) > kKeep) std::vector<Member>().swap(members);
    if (order.capacity() * sizeof(size_t) > kKeep) std::vector<size_t>().swap(order);
    if (stack.capacity() * sizeof(Frame) > kKeep) std::vector<Frame>().swap(stack);
    if (bad_numbers.capacity() > 1024) std::vector<std::pair<size_t, size_t>>().swap(bad_numbers);
  }
};

class Canonicalizer {
 public:
  Canonicalizer(std::string_view in, Workspace& work)
      : in_(in),
        stack_(work.stack),
        members_(work.members),
        keys_(work.keys),
        scratch_(work.scratch),
        order_(work.order),
        bad_numbers_(work.bad_numbers) {
    out_.reserve(in.size() + 16);
  }

  Result<std::string> Run();

 private:
  Status Value(bool* need_value);
  Status AfterValue(bool* done);
  Status BeginMember(Frame& frame);
  void CloseObject(const Frame& frame);
  template <bool kKeepDecoded>
  Status String();
  Status Escape(size_t* pos, char32_t* cp);
  Status Number();
  int64_t DecimalMagnitude(size_t int_start, size_t int_end, size_t mantissa_end, size_t end) const;
  Status Literal(std::string_view word);
  Status Push(Kind kind);

  void SkipSpace() {
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  // What stands at offset `at`, for error texts.
  std::string Found(size_t at) const {
    if (at >= in_.size()) return "end of input";
    const auto b = static_cast<unsigned char>(in_[at]);
    if (b > 0x20 && b < 0x7F) return Sprintf("character '%s'", in_.substr(at, 1));
    return "byte 0x" + HexByte(b);
  }
  static Error Syntax(size_t at, std::string_view what) { return Errorf("invalid JSON at byte %d: %s", at, what); }
  Error Expected(std::string_view what) const {
    return Syntax(pos_, Sprintf("expected %s, found %s", what, Found(pos_)));
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<Frame>& stack_;
  std::vector<Member>& members_;
  std::string& keys_;
  std::string& scratch_;
  std::vector<size_t>& order_;
  std::vector<std::pair<size_t, size_t>>& bad_numbers_;
};

Result<std::string> Canonicalizer::Run() {
  SkipSpace();
  for (bool done = false; !done;) {
    bool need_value = false;
    RETURN_IF_ERROR(Value(&need_value));
    if (!need_value) RETURN_IF_ERROR(AfterValue(&done));
  }
  SkipSpace();
  if (pos_ < in_.size()) {
    if (StartsValue(in_[pos_])) return Fail("multiple JSON values");
    return Fail(Expected("end of input after the JSON value"));
  }
  if (!bad_numbers_.empty()) {
    // Report the first surviving one in input order. Canonical text holds no raw control
    // characters, so the markers are unambiguous.
    size_t first = bad_numbers_.size();
    for (size_t at = out_.find(kMarker); at != std::string::npos; at = out_.find(kMarker, at + 1)) {
      size_t index = 0;
      std::from_chars(out_.data() + at + 1, out_.data() + out_.size(), index);
      first = std::min(first, index);
    }
    if (first < bad_numbers_.size()) {
      const auto [offset, size] = bad_numbers_[first];
      return Fail(Errorf("number %q is not representable as finite IEEE-754", in_.substr(offset, size)));
    }
  }
  return std::move(out_);
}

// Reads one value at pos_. A container only has its opening (and, for an object, its
// first key) read and its frame pushed; *need_value then says whether its first element
// follows, else it is empty and AfterValue closes it.
Status Canonicalizer::Value(bool* need_value) {
  SkipSpace();
  if (pos_ >= in_.size()) return Fail(Expected("a value"));
  switch (in_[pos_]) {
    case '{': {
      RETURN_IF_ERROR(Push(Kind::kObject));
      SkipSpace();
      if (pos_ < in_.size() && in_[pos_] == '}') return Ok();
      *need_value = true;
      return BeginMember(stack_.back());
    }
    case '[': {
      RETURN_IF_ERROR(Push(Kind::kArray));
      SkipSpace();
      *need_value = pos_ >= in_.size() || in_[pos_] != ']';
      return Ok();
    }
    case '"': return String<false>();
    case 't': return Literal("true");
    case 'f': return Literal("false");
    case 'n': return Literal("null");
    default: break;
  }
  const char c = in_[pos_];
  if (c == '-' || (c >= '0' && c <= '9')) return Number();
  return Fail(Expected("a value"));
}

Status Canonicalizer::Push(Kind kind) {
  if (stack_.size() >= static_cast<size_t>(kMaxNestingDepth)) {
    return Fail(Syntax(pos_, Sprintf("nesting deeper than %d levels", kMaxNestingDepth)));
  }
  ++pos_;
  out_ += kind == Kind::kObject ? '{' : '[';
  stack_.push_back(Frame{kind, out_.size(), members_.size(), keys_.size()});
  return Ok();
}

// After a complete value: closes every container that ends here and, when a container
// continues with another element, positions pos_ at that element. Sets *done once the
// top-level value is complete.
Status Canonicalizer::AfterValue(bool* done) {
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    SkipSpace();
    const bool is_object = frame.kind == Kind::kObject;
    if (is_object && members_.size() > frame.member_base) members_.back().end = out_.size();
    const char close = is_object ? '}' : ']';
    if (pos_ < in_.size() && in_[pos_] == close) {
      ++pos_;
      if (is_object) CloseObject(frame);
      out_ += close;
      stack_.pop_back();
      continue;
    }
    // A container just opened and found empty was handled above; here an element ended.
    if (pos_ < in_.size() && in_[pos_] == ',') {
      ++pos_;
      out_ += ',';
      if (is_object) {
        SkipSpace();
        return BeginMember(frame);
      }
      return Ok();
    }
    return Fail(Expected(is_object ? "',' or '}' after an object member" : "',' or ']' after an array element"));
  }
  *done = true;
  return Ok();
}

// Reads `"key" :` at pos_, writing the canonical key and remembering the member.
Status Canonicalizer::BeginMember(Frame& frame) {
  if (pos_ >= in_.size() || in_[pos_] != '"') return Fail(Expected("a string key"));
  const size_t start = out_.size();
  const size_t key_offset = keys_.size();
  RETURN_IF_ERROR(String<true>());
  const std::string_view key(keys_.data() + key_offset, keys_.size() - key_offset);
  if (frame.sorted && members_.size() > frame.member_base) {
    const Member& last = members_.back();
    if (CompareUtf16(std::string_view(keys_.data() + last.key_offset, last.key_size), key) >= 0) frame.sorted = false;
  }
  members_.push_back(Member{key_offset, key.size(), start, start});
  SkipSpace();
  if (pos_ >= in_.size() || in_[pos_] != ':') return Fail(Expected("':' after an object key"));
  ++pos_;
  out_ += ':';
  return Ok();
}

// Puts the members of a just-closed object in key order, dropping all but the last of
// equal keys. The output then holds exactly the object's body after its '{'.
void Canonicalizer::CloseObject(const Frame& frame) {
  const size_t first = frame.member_base;
  const size_t count = members_.size() - first;
  if (!frame.sorted) {
    auto key_of = [this](const Member& m) { return std::string_view(keys_.data() + m.key_offset, m.key_size); };
    order_.resize(count);
    for (size_t i = 0; i < count; ++i) order_[i] = first + i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t x, size_t y) { return CompareUtf16(key_of(members_[x]), key_of(members_[y])) < 0; });
    scratch_.assign(out_, frame.body_start, std::string::npos);
    out_.resize(frame.body_start);
    bool first_written = true;
    for (size_t i = 0; i < count; ++i) {
      const Member& m = members_[order_[i]];
      // Equal keys are adjacent and in input order: keep the last of each run.
      if (i + 1 < count && CompareUtf16(key_of(m), key_of(members_[order_[i + 1]])) == 0) continue;
      if (!first_written) out_ += ',';
      first_written = false;
      out_.append(scratch_, m.start - frame.body_start, m.end - m.start);
    }
  }
  members_.resize(first);
  keys_.resize(frame.key_base);
}

// Reads the string at pos_ (on its opening quote) and writes it canonically. With
// kKeepDecoded the decoded text is also appended to keys_, for sorting.
template <bool kKeepDecoded>
Status Canonicalizer::String() {
  const size_t open = pos_;
  size_t pos = pos_ + 1;
  out_ += '"';
  const auto* data = reinterpret_cast<const unsigned char*>(in_.data());
  const size_t size = in_.size();
  for (;;) {
    const size_t run = pos;
    pos += PlainRun(data + pos, size - pos);
    if (pos > run) {
      out_.append(in_.data() + run, pos - run);
      if constexpr (kKeepDecoded) keys_.append(in_.data() + run, pos - run);
    }
    if (pos >= size) return Fail(Syntax(open, "unterminated string"));
    const unsigned char b = data[pos];
    if (b == '"') break;
    if (b == '\\') {
      char32_t cp = 0;
      RETURN_IF_ERROR(Escape(&pos, &cp));
      AppendCodePoint(out_, cp);
      if constexpr (kKeepDecoded) AppendUtf8(keys_, cp);
      continue;
    }
    if (b < 0x20) {
      return Fail(Syntax(pos, "control character U+00" + HexByte(b) + " in a string must be escaped"));
    }
    const DecodedRune rune = DecodeUtf8(in_.substr(pos));
    if (rune.valid) {
      out_.append(in_.data() + pos, rune.length);
      if constexpr (kKeepDecoded) keys_.append(in_.data() + pos, rune.length);
    } else {
      out_ += kReplacement;
      if constexpr (kKeepDecoded) keys_ += kReplacement;
    }
    pos += rune.length;
  }
  out_ += '"';
  pos_ = pos + 1;
  return Ok();
}

// Decodes the escape at *pos (on its backslash) into *cp and moves past it. A surrogate
// pair written as two \u escapes is one code point; a lone surrogate becomes U+FFFD.
Status Canonicalizer::Escape(size_t* pos, char32_t* cp) {
  const size_t at = *pos;
  auto read_hex4 = [this](size_t from, char32_t* unit) {
    if (from + 4 > in_.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
      const int h = HexDigitValue(in_[from + i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    *unit = v;
    return true;
  };
  if (at + 1 >= in_.size()) return Fail(Syntax(at, "unterminated string"));
  switch (in_[at + 1]) {
    case '"': *cp = '"'; break;
    case '\\': *cp = '\\'; break;
    case '/': *cp = '/'; break;
    case 'b': *cp = '\b'; break;
    case 'f': *cp = '\f'; break;
    case 'n': *cp = '\n'; break;
    case 'r': *cp = '\r'; break;
    case 't': *cp = '\t'; break;
    case 'u': {
      char32_t unit = 0;
      if (!read_hex4(at + 2, &unit)) return Fail(Syntax(at, "invalid \\u escape: expected four hexadecimal digits"));
      *pos = at + 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        char32_t trail = 0;
        if (*pos + 1 < in_.size() && in_[*pos] == '\\' && in_[*pos + 1] == 'u' && read_hex4(*pos + 2, &trail) &&
            trail >= 0xDC00 && trail <= 0xDFFF) {
          *cp = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
          *pos += 6;
          return Ok();
        }
        *cp = 0xFFFD;  // lone lead surrogate; what follows is read on its own
        return Ok();
      }
      *cp = unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit;
      return Ok();
    }
    default: return Fail(Syntax(at, Sprintf("invalid escape %s in a string", Found(at + 1))));
  }
  *pos = at + 2;
  return Ok();
}

// Reads a number (RFC 8259 grammar) and writes its ECMAScript spelling.
Status Canonicalizer::Number() {
  const size_t start = pos_;
  size_t pos = pos_;
  auto is_digit = [this](size_t at) { return at < in_.size() && in_[at] >= '0' && in_[at] <= '9'; };
  auto expect_digits = [&](std::string_view where) -> Status {
    if (!is_digit(pos)) return Fail(Syntax(pos, Sprintf("expected a digit %s, found %s", where, Found(pos))));
    while (is_digit(pos)) ++pos;
    return Ok();
  };
  if (in_[pos] == '-') ++pos;
  const size_t int_start = pos;
  if (is_digit(pos) && in_[pos] == '0') {
    ++pos;
    if (is_digit(pos)) return Fail(Syntax(start, "invalid number: leading zero"));
  } else {
    RETURN_IF_ERROR(expect_digits("in number"));
  }
  const size_t int_end = pos;
  if (pos < in_.size() && in_[pos] == '.') {
    ++pos;
    RETURN_IF_ERROR(expect_digits("after the decimal point"));
  }
  const size_t mantissa_end = pos;
  if (pos < in_.size() && (in_[pos] == 'e' || in_[pos] == 'E')) {
    ++pos;
    if (pos < in_.size() && (in_[pos] == '+' || in_[pos] == '-')) ++pos;
    RETURN_IF_ERROR(expect_digits("in the exponent"));
  }
  pos_ = pos;
  const std::string_view text = in_.substr(start, pos - start);

  // Integers of up to 15 digits are exact doubles and already spelled canonically.
  if (mantissa_end == int_end && mantissa_end == pos && int_end - int_start <= 15) {
    out_ += text == "-0" ? std::string_view("0") : text;
    return Ok();
  }
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range && DecimalMagnitude(int_start, int_end, mantissa_end, pos) < 0) {
    out_ += '0';  // too small for a subnormal: rounds to zero, of either sign
    return Ok();
  }
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    out_ += kMarker;
    out_ += std::to_string(bad_numbers_.size());
    out_ += kMarkerEnd;
    bad_numbers_.emplace_back(start, text.size());
    return Ok();
  }
  out_ += FormatNumber(value);
  return Ok();
}

// The decimal exponent of the first significant digit of a number already checked
// against the grammar: [int_start, int_end) integer digits, up to mantissa_end the
// fraction, up to end the exponent. Out-of-range results lie above 1.7e308 or below
// 2.5e-324, so the sign of this tells overflow from underflow.
int64_t Canonicalizer::DecimalMagnitude(size_t int_start, size_t int_end, size_t mantissa_end, size_t end) const {
  int64_t magnitude = static_cast<int64_t>(int_end - int_start) - 1;
  for (size_t i = int_start; i < mantissa_end && (in_[i] == '0' || in_[i] == '.'); ++i) {
    if (in_[i] == '0') --magnitude;
  }
  if (mantissa_end < end) {
    size_t i = mantissa_end + 1;
    const bool negative = in_[i] == '-';
    if (in_[i] == '+' || in_[i] == '-') ++i;
    int64_t exponent = 0;
    // Saturate: any exponent this large decides the sign on its own.
    for (; i < end && exponent < (int64_t{1} << 50); ++i) exponent = exponent * 10 + (in_[i] - '0');
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

Status Canonicalizer::Literal(std::string_view word) {
  if (in_.substr(pos_, word.size()) != word) {
    return Fail(Syntax(pos_, Sprintf("invalid literal, expected '%s'", word)));
  }
  pos_ += word.size();
  out_ += word;
  return Ok();
}

}  // namespace

Result<std::string> Canonicalize(std::string_view json_text) {
  thread_local Workspace work;
  work.Clear();
  auto result = Canonicalizer(json_text, work).Run();
  work.Trim();
  return result;
}

void AppendCanonicalString(std::string& out, std::string_view text) {
  out += '"';
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t run = pos;
    pos += PlainRun(data + pos, text.size() - pos);
    out.append(text.data() + run, pos - run);
    if (pos >= text.size()) break;
    if (data[pos] < 0x80) {
      AppendEscapedAscii(out, data[pos]);
      ++pos;
      continue;
    }
    const DecodedRune rune = DecodeUtf8(text.substr(pos));
    if (rune.valid) {
      out.append(text.data() + pos, rune.length);
    } else {
      out += kReplacement;
    }
    pos += rune.length;
  }
  out += '"';
}

}  // namespace velmarine::verify
