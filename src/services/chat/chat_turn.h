// The streaming task of one chat turn: it reads the provider's stream, coalesces the
// pieces into "llm:chunk" events on a fixed tick, records the answer in the audit log
// and ends with one "llm:done" or "llm:error".
//
// Thread safety: each turn runs on its own thread with its own copies of what it needs;
// it shares only the host (see turn_host.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "services/chat/turn_host.h"
#include "services/llm/message.h"
#include "services/llm/provider.h"

namespace velmarine::services {

// The text of the "llm:error" of a turn that ran out of time.
inline constexpr const char* kTurnTimedOut = "the assistant did not finish its answer within 300 seconds";

struct ChatTurn {
  std::string tab_id;  // carried in every event and recorded as terminal_id
  std::vector<llm::Message> messages;
  std::shared_ptr<llm::Provider> provider;
};

struct TurnTiming {
  // How long a turn may stream before it is cut off.
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(300);
  // How often pending pieces go out as one "llm:chunk".
  std::chrono::steady_clock::duration tick = std::chrono::milliseconds(50);
};

// Starts the turn on a background thread and returns once it runs. Events, in order:
// "llm:chunk" with seq 0, 1, ... (each the pieces gathered since the last one), then
//  - stream complete (done chunk, or the queue closing without a verdict): the
//    "ai_response" record (the answer through the response-audit filter), then
//    "llm:done" with seq = the number of chunk events;
//  - stream failed: pending text flushed, then "llm:error" with the failure text;
//  - deadline passed: pending text flushed, then "llm:error" with kTurnTimedOut;
//  - host ended: nothing more.
// Fails (and nothing runs) when the host has ended or no thread can be started.
Status StartChatTurn(const std::shared_ptr<TurnHost>& host, ChatTurn turn, TurnTiming timing = {});

}  // namespace velmarine::services
