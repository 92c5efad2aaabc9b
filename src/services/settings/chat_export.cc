/*
 * Turns chat messages into export file text: FormatChatExport picks the txt or json layout, and
 * the json layout writes every role and content through AppendExportJsonString, which escapes one
 * string at a time into the caller's buffer.
 */
#include "services/settings/chat_export.h"

#include "base/format.h"
#include "base/utf8.h"

namespace velmarine::services {

void AppendExportJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // Bytes of 0x80 and above go through the UTF-8 decoder; a valid sequence is copied as its
    // original bytes, and i advances by whatever length the decoder reports, valid or not.
    DecodedRune rune = DecodeUtf8(text.substr(i));
    if (!rune.valid) {
      out += "\\ufffd";
    } else if (rune.code_point == U'\u2028') {
      out += "\\u2028";
    } else if (rune.code_point == U'\u2029') {
      out += "\\u2029";
    } else {
      out.append(text.substr(i, rune.length));
    }
    i += rune.length;
  }
  out += '"';
}

Result<std::string> FormatChatExport(std::string_view format, const std::vector<ExportMessage>& messages) {
  std::string out;
  if (format == "txt") {
    for (const ExportMessage& m : messages) out += Sprintf("[%s]: %s\n\n", m.role, m.content);
    return out;
  }
  if (format == "json") {
    if (messages.empty()) return std::string("[]");
    out = "[\n";
    for (size_t i = 0; i < messages.size(); ++i) {
      out += "  {\n    \"role\": ";
      AppendExportJsonString(out, messages[i].role);
      out += ",\n    \"content\": ";
      AppendExportJsonString(out, messages[i].content);
      // Only the last object lacks the trailing comma.
      out += i + 1 < messages.size() ? "\n  },\n" : "\n  }\n";
    }
    out += "]";
    return out;
  }
  return Fail(Sprintf("unsupported format: %q (use json or txt)", format));
}

}  // namespace velmarine::services
