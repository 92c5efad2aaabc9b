#include "services/terminal/winrm/winrm_messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "base/base64.h"
#include "base/format.h"

namespace velmarine::services::winrm {

namespace {

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node FindFirst(const pugi::xml_node& root, std::string_view local) {
  return root.find_node(
      [&](const pugi::xml_node& n) { return n.type() == pugi::node_element && LocalName(n) == local; });
}

// An rsp:Stream's text: standard, padded Base64, white space allowed anywhere, trailing
// bits ignored. A wrong length is reported before a bad character.
Result<std::string> DecodeStream(std::string_view text) {
  auto bytes = Base64Decode(
      text, {.skip_whitespace = true, .ignore_trailing_bits = true, .error_order = Base64ErrorOrder::kLengthFirst});
  if (bytes.has_value()) return bytes;
  if (bytes.error().As<Base64Error>()->problem() == Base64Error::Problem::kLength) {
    return Fail("malformed response: base64 length");
  }
  return Fail("malformed response: bad base64");
}

Result<pugi::xml_document> Load(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return Fail(Sprintf("malformed response: %s", parsed.description()));
  return doc;
}

}  // namespace

std::string BuildEnvelope(const Envelope& e) {
  std::string options;
  if (!e.options.empty()) {
    options = "<wsman:OptionSet>";
    for (const auto& [name, value] : e.options) {
      options += "<wsman:Option Name=\"" + Escape(name) + "\">" + Escape(value) + "</wsman:Option>";
    }
    options += "</wsman:OptionSet>";
  }
  std::string selector;
  if (!e.shell_id.empty()) {
    selector = "<wsman:SelectorSet><wsman:Selector Name=\"ShellId\">" + Escape(e.shell_id) +
               "</wsman:Selector></wsman:SelectorSet>";
  }
  return Sprintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:wsman=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" "
      "xmlns:p=\"http://schemas.microsoft.com/wbem/wsman/1/wsman.xsd\" "
      "xmlns:rsp=\"http://schemas.microsoft.com/wbem/wsman/1/windows/shell\">"
      "<s:Header>"
      "<wsa:To>%s</wsa:To>"
      "<wsa:ReplyTo><wsa:Address s:mustUnderstand=\"true\">"
      "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address></wsa:ReplyTo>"
      "<wsa:Action s:mustUnderstand=\"true\">%s</wsa:Action>"
      "<wsa:MessageID>%s</wsa:MessageID>"
      "<wsman:ResourceURI s:mustUnderstand=\"true\">http://schemas.microsoft.com/wbem/wsman/1/windows/shell/cmd"
      "</wsman:ResourceURI>"
      "<wsman:MaxEnvelopeSize s:mustUnderstand=\"true\">%d</wsman:MaxEnvelopeSize>"
      "<wsman:Locale xml:lang=\"%s\" s:mustUnderstand=\"false\"/>"
      "<p:DataLocale xml:lang=\"%s\" s:mustUnderstand=\"false\"/>"
      "<wsman:OperationTimeout>%s</wsman:OperationTimeout>"
      "%s%s"
      "</s:Header>"
      "<s:Body>%s</s:Body>"
      "</s:Envelope>",
      Escape(e.endpoint), e.action, Escape(e.message_id), kMaxEnvelopeSize, kLocale, kLocale,
      OperationTimeoutText(e.operation_timeout), selector, options, e.body);
}

std::string OperationTimeoutText(std::chrono::milliseconds timeout) {
  const long long ms = std::max<long long>(timeout.count(), 1);
  if (ms % 1000 == 0) return Sprintf("PT%dS", ms / 1000);
  const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);  // three digits
  return Sprintf("PT%d.%sS", ms / 1000, fraction);
}

std::string CreateShellBody() {
  return "<rsp:Shell><rsp:InputStreams>stdin</rsp:InputStreams><rsp:OutputStreams>stdout stderr</rsp:OutputStreams>"
         "</rsp:Shell>";
}

std::string CommandBody(std::string_view command) {
  return "<rsp:CommandLine><rsp:Command>" + Escape(command) + "</rsp:Command></rsp:CommandLine>";
}

std::string SendBody(std::string_view command_id, std::string_view bytes, bool end) {
  return "<rsp:Send><rsp:Stream Name=\"stdin\" CommandId=\"" + Escape(command_id) + "\"" +
         (end ? " End=\"true\"" : "") + ">" + Base64Encode(bytes) + "</rsp:Stream></rsp:Send>";
}

std::string ReceiveBody(std::string_view command_id) {
  return "<rsp:Receive><rsp:DesiredStream CommandId=\"" + Escape(command_id) +
         "\">stdout stderr</rsp:DesiredStream></rsp:Receive>";
}

std::string SignalBody(std::string_view command_id, std::string_view code) {
  return "<rsp:Signal CommandId=\"" + Escape(command_id) + "\"><rsp:Code>" + Escape(code) + "</rsp:Code></rsp:Signal>";
}

Result<std::string> ParseShellId(std::string_view xml) {
  ASSIGN_OR_RETURN(pugi::xml_document doc, Load(xml));
  // The selector of the returned reference first, then an rsp:ShellId in the body.
  for (pugi::xml_node n = FindFirst(doc, "Selector"); n; n = n.next_sibling()) {
    if (LocalName(n) == "Selector" && std::strcmp(n.attribute("Name").value(), "ShellId") == 0 &&
        *n.child_value() != '\0') {
      return std::string(n.child_value());
    }
  }
  const pugi::xml_node id = FindFirst(doc, "ShellId");
  if (id && *id.child_value() != '\0') return std::string(id.child_value());
  return Fail("malformed response: no ShellId");
}

Result<std::string> ParseCommandId(std::string_view xml) {
  ASSIGN_OR_RETURN(pugi::xml_document doc, Load(xml));
  const pugi::xml_node id = FindFirst(doc, "CommandId");
  if (!id || *id.child_value() == '\0') return Fail("malformed response: no CommandId");
  return std::string(id.child_value());
}

Result<ReceiveResult> ParseReceive(std::string_view xml) {
  ASSIGN_OR_RETURN(pugi::xml_document doc, Load(xml));
  const pugi::xml_node response = FindFirst(doc, "ReceiveResponse");
  if (!response) return Fail("malformed response: no ReceiveResponse");
  ReceiveResult out;
  for (const pugi::xml_node& n : response.children()) {
    if (n.type() != pugi::node_element) continue;
    if (LocalName(n) == "Stream") {
      ASSIGN_OR_RETURN(std::string data, DecodeStream(n.child_value()));
      out.chunks.push_back({.name = n.attribute("Name").value(),
                            .data = std::move(data),
                            .end = std::strcmp(n.attribute("End").value(), "true") == 0});
    } else if (LocalName(n) == "CommandState") {
      out.done = std::string_view(n.attribute("State").value()) == kCommandStateDone;
      const pugi::xml_node code = FindFirst(n, "ExitCode");
      if (code) out.exit_code = std::atoi(code.child_value());
    }
  }
  return out;
}

std::optional<Fault> ParseFault(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
  const pugi::xml_node fault = FindFirst(doc, "Fault");
  if (!fault) return std::nullopt;
  Fault out;
  const pugi::xml_node detail = FindFirst(fault, "WSManFault");
  if (detail) {
    out.code = std::strtoull(detail.attribute("Code").value(), nullptr, 10);
    const pugi::xml_node message = FindFirst(detail, "Message");
    if (message) out.message = message.text().get();
  }
  if (out.message.empty()) {
    const pugi::xml_node reason = FindFirst(fault, "Text");
    if (reason) out.message = reason.text().get();
  }
  if (out.message.empty()) out.message = "SOAP fault";
  return out;
}

}  // namespace velmarine::services::winrm
