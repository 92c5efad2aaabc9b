#include "services/chat/chat_turn.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "services/llm/filter/redaction.h"

namespace velmarine::services {
namespace {

using Clock = std::chrono::steady_clock;

class TurnRunner {
 public:
  TurnRunner(TurnHost& host, const ChatTurn& turn, const TurnTiming& timing, ContextPtr stop)
      : host_(host), turn_(turn), timing_(timing), stop_(std::move(stop)) {}

  void Run() {
    const ContextPtr request = Context::WithTimeout(stop_, timing_.deadline);
    Stream(request);
    request->Cancel();  // the adapter's task stops reading if it still runs
  }

  // Reports a failure that escaped the turn, after what was already delivered.
  void Panic(std::string_view what) {
    Flush();
    EmitError(Sprintf("chat stream panic: %s", what));
  }

 private:
  void Stream(const ContextPtr& request) {
    Result<llm::ChunkQueuePtr> started = turn_.provider->Stream(request, turn_.messages);
    if (!started.has_value()) {
      EmitError(started.error().message());
      return;
    }
    const llm::ChunkQueuePtr queue = std::move(started).value();
    Clock::time_point next_tick = Clock::now() + timing_.tick;
    while (true) {
      // One waiting context per tick, not per piece: a fast stream takes many pieces
      // under the same one.
      const ContextPtr until_tick = Context::WithDeadline(request, next_tick);
      while (true) {
        std::optional<llm::StreamChunk> chunk = queue->Receive(until_tick);
        if (!chunk.has_value()) break;
        if (chunk->error.has_value()) {
          Flush();
          EmitError(chunk->error->message());
          return;
        }
        if (chunk->done) {
          Complete();
          return;
        }
        pending_ += chunk->text;
        answer_ += chunk->text;
      }
      if (request->Done()) {
        // A turn ended with its service is silent; a stopped one ends as the user asked,
        // with what arrived so far; one that ran out of time says so.
        if (host_.context()->Done()) return;
        Flush();
        if (stop_->Done()) {
          Emit("llm:done", ChatTokenEvent{.seq = seq_, .done = true, .stopped = true});
        } else {
          EmitError(kTurnTimedOut);
        }
        return;
      }
      if (!until_tick->Done()) {  // the queue closed without a verdict
        Complete();
        return;
      }
      Flush();
      next_tick += timing_.tick;
      const Clock::time_point now = Clock::now();
      if (next_tick <= now) next_tick = now + timing_.tick;  // ticks missed while emitting are dropped
    }
  }

  void Flush() {
    if (pending_.empty()) return;
    Emit("llm:chunk", ChatTokenEvent{.seq = seq_, .text = std::move(pending_)});
    pending_.clear();
    ++seq_;
  }

  void Complete() {
    Flush();
    if (AuditTarget audit = host_.Audit()) {
      llm::filter::Redaction response = llm::filter::NewResponseAudit();
      audit.Write(
          {.event = "ai_response", .terminal_id = turn_.tab_id, .content = response.pipeline->Apply(answer_).text});
    }
    Emit("llm:done", ChatTokenEvent{.seq = seq_, .done = true});
  }

  void EmitError(std::string text) {
    Emit("llm:error", ChatTokenEvent{.seq = seq_, .done = true, .error = std::move(text)});
  }

  void Emit(std::string_view name, ChatTokenEvent event) {
    event.tab_id = turn_.tab_id;
    host_.Emit(name, event);
  }

  TurnHost& host_;
  const ChatTurn& turn_;
  const TurnTiming& timing_;
  const ContextPtr stop_;  // cancelled by StopTurns
  std::string pending_;    // text since the last chunk event
  std::string answer_;     // the whole answer so far
  int64_t seq_ = 0;
};

}  // namespace

Status StartChatTurn(const std::shared_ptr<TurnHost>& host, ChatTurn turn, TurnTiming timing) {
  ContextPtr stop = host->BeginTurn(turn.tab_id);
  if (!stop) return Fail("the chat service has shut down");
  const std::string tab_id = turn.tab_id;
  try {
    std::thread([host, turn = std::move(turn), timing, stop] {
      TurnRunner runner(*host, turn, timing, stop);
      try {
        runner.Run();
      } catch (const std::exception& e) {
        runner.Panic(e.what());
      } catch (...) {
        runner.Panic("unknown failure");
      }
      host->EndTurn(turn.tab_id, stop);
    }).detach();
  } catch (const std::system_error& e) {
    host->EndTurn(tab_id, stop);
    return Fail(Sprintf("cannot start the chat turn: %s", e.what()));
  }
  return Ok();
}

}  // namespace velmarine::services
