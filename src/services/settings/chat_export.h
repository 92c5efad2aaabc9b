// The two file formats a chat is exported in: "txt" (each message as "[role]: content"
// followed by a blank line) and "json" (an array of {"role", "content"} objects,
// indented by two spaces, no final newline, with the string escapes of Go's standard
// encoder: <, > and & as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, and each
// byte of invalid UTF-8 as \ufffd, so the file is safe to embed in a web page).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/settings/settings_views.h"

namespace velmarine::services {

// The file content; any other format fails with "unsupported format: %q (use json or txt)".
Result<std::string> FormatChatExport(std::string_view format, const std::vector<ExportMessage>& messages);

// Appends text as a JSON string (quotes included) with the escapes above.
void AppendExportJsonString(std::string& out, std::string_view text);

}  // namespace velmarine::services
