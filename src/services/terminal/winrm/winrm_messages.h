// The WS-Management messages of a Windows remote shell: the SOAP envelopes the client
// sends and the parts of the responses it reads.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::services::winrm {

// How long the server may hold a request (a Receive with no output yet) before it answers
// with the operation time-out fault.
inline constexpr std::chrono::milliseconds kDefaultOperationTimeout{60'000};
inline constexpr std::string_view kLocale = "en-US";
inline constexpr int kMaxEnvelopeSize = 153600;

inline constexpr std::string_view kActionCreate = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Create";
inline constexpr std::string_view kActionDelete = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Delete";
inline constexpr std::string_view kActionCommand = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Command";
inline constexpr std::string_view kActionSend = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Send";
inline constexpr std::string_view kActionReceive = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Receive";
inline constexpr std::string_view kActionSignal = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Signal";
inline constexpr std::string_view kSignalTerminate =
    "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/signal/terminate";
inline constexpr std::string_view kCommandStateDone =
    "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/CommandState/Done";

// A request envelope. shell_id is empty for Create; body is the s:Body's inner XML.
struct Envelope {
  std::string endpoint;
  std::string_view action;
  std::string message_id;  // "uuid:..."
  std::string shell_id;
  std::vector<std::pair<std::string, std::string>> options;  // wsman:OptionSet
  std::string body;
  std::chrono::milliseconds operation_timeout = kDefaultOperationTimeout;
};
std::string BuildEnvelope(const Envelope& envelope);

// An xs:duration of whole seconds ("PT60S") or with milliseconds ("PT0.250S").
std::string OperationTimeoutText(std::chrono::milliseconds timeout);

std::string CreateShellBody();
std::string CommandBody(std::string_view command);
std::string SendBody(std::string_view command_id, std::string_view bytes, bool end);
std::string ReceiveBody(std::string_view command_id);
std::string SignalBody(std::string_view command_id, std::string_view code);

// One decoded rsp:Stream element.
struct StreamChunk {
  std::string name;  // "stdout" or "stderr"
  std::string data;  // decoded bytes
  bool end = false;
};
struct ReceiveResult {
  std::vector<StreamChunk> chunks;
  bool done = false;  // CommandState Done
  int exit_code = 0;
};

// A response body: the shell id of a CreateResponse, the command id of a
// CommandResponse, the streams of a ReceiveResponse. Errors: "malformed response: ...".
Result<std::string> ParseShellId(std::string_view xml);
Result<std::string> ParseCommandId(std::string_view xml);
Result<ReceiveResult> ParseReceive(std::string_view xml);

// A SOAP fault: its WSManFault code (0 when none) and message text.
struct Fault {
  unsigned long long code = 0;
  std::string message;
};
// nullopt when xml is not a fault.
std::optional<Fault> ParseFault(std::string_view xml);
// The code WinRM sends when a Receive found no output within the operation time-out.
inline constexpr unsigned long long kOperationTimedOutCode = 2150858793ULL;

}  // namespace velmarine::services::winrm
