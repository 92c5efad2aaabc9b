// LLMService: the bound chat service. SendMessage checks that an assistant is configured
// and allowed by the LLM policy, redacts the terminal excerpt, records the question in
// the audit log and starts a streaming turn (chat_turn.h) whose answer reaches the UI as
// "llm:chunk", "llm:done" and "llm:error" events. The service owns the active provider
// and rebuilds it when settings or keys change, holds the API keys sealed in locked
// memory for that rebuild, and runs the "/filter" command and the text preview of the
// redaction.
//
// Thread safety: every member may be called from any thread, concurrently; several
// turns may stream at once. snapshot_mu_ guards the settings-and-provider snapshot,
// which is replaced as a whole, so a turn always uses a provider built from the settings
// it was checked against; keys_mu_ guards the sealed keys and brokered references;
// rebuilder_mu_ guards the filter-pipeline rebuilder. No lock is held while a provider
// is built, an event is emitted, the audit log is written or the rebuilder runs.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/locked_memory.h"
#include "platform/sealed_secret.h"
#include "platform/window_context.h"
#include "services/audit/audit_logger.h"
#include "services/chat/active_model_view.h"
#include "services/chat/chat_turn.h"
#include "services/chat/filter_command.h"
#include "services/chat/retrieval_resources_view.h"
#include "services/chat/turn_host.h"
#include "services/llm/credential.h"
#include "services/llm/llm_config.h"
#include "services/llm/provider.h"

namespace velmarine::services {

// The refusals of SendMessage when no assistant can answer.
inline constexpr const char* kAssistantDisabled = "Velmarine LLM is disabled; re-enable it in Settings → LLM Config";
inline constexpr const char* kNoProvider = "no LLM provider configured; set VELMARINE_PROVIDER environment variable";

struct LLMServiceOptions {
  TurnTiming timing;
  // Where sealed API keys are opened.
  platform::LockedMemory* memory = &platform::LockedMemory::Process();
  // How long the destructor waits for running turns to leave.
  std::chrono::milliseconds shutdown_wait{5000};
};

class LLMService {
 public:
  // cfg: the settings provider was built from. provider may be null (none configured,
  // unknown or "disabled"). emit delivers events on the window context.
  LLMService(llm::Config cfg, platform::EmitFn emit, std::unique_ptr<llm::Provider> provider,
             LLMServiceOptions options = {});
  // Ends every running turn (they emit nothing more) and waits briefly for them.
  ~LLMService();
  LLMService(const LLMService&) = delete;
  LLMService& operator=(const LLMService&) = delete;

  // Starts one chat turn about the tab's terminal (context: its last lines, joined by
  // line feeds). Returns once the turn streams, or fails with kAssistantDisabled,
  // kNoProvider, the policy's denial (recorded as "llm_policy_denied"), "the LLM policy
  // could not be read: %v" or "custom redaction patterns are not applied: %v"; then
  // nothing is sent and nothing streams.
  Status SendMessage(const std::string& tab_id, const std::string& question, const std::string& context);

  // Stops the tab's answers still streaming: each flushes what arrived and ends with an
  // "llm:done" marked stopped. False when the tab had none running (its final event has
  // then already gone out).
  bool StopMessage(const std::string& tab_id);

  // The provider and model the next question goes to, wherever they were set.
  ActiveModelView GetActiveModel() const;

  // Reloads the LLM settings (environment, then config.yaml) and rebuilds the provider
  // with the sealed keys first in line.
  void RebuildProvider();

  // No retrieval resources exist in this build.
  RetrievalResourcesView GetRetrievalResources() const { return {}; }

  void Startup(platform::WindowContextPtr ctx);
  void SetAuditLogger(std::shared_ptr<audit::AuditLogger> logger, std::string session_id);
  // The capture manager's pipeline rebuild, run after "/filter" changes the patterns.
  void SetCaptureManager(FilterPipelineRebuilder rebuilder);
  void SetAPIKeyEnclave(const std::string& provider_id, platform::SealedSecret secret);
  // Kept for a credential broker; this build installs none, so nothing reads them.
  void SetBrokeredRef(const std::string& provider_id, llm::Credential credential);

  // The terminal text as the assistant would receive it (see filter_text.h).
  Result<std::string> FilterText(const std::string& text) const;
  // One "/filter ..." line (see filter_command.h).
  Result<std::string> FilterCommand(const std::string& line) const;

  // The key look-up of RebuildProvider: the sealed key of exactly that provider id,
  // opened for the moment it is copied out; empty when none is held or it cannot be
  // opened (its seal was wiped).
  std::string getAPIKeyString(const std::string& provider_id) const;

  // The settings the active provider was built from.
  llm::Config config() const;

 private:
  struct Snapshot {
    llm::Config cfg;
    std::shared_ptr<llm::Provider> provider;
  };

  std::shared_ptr<const Snapshot> CurrentSnapshot() const;

  const LLMServiceOptions options_;
  const std::shared_ptr<TurnHost> host_;

  mutable std::mutex snapshot_mu_;
  std::shared_ptr<const Snapshot> snapshot_;  // guarded by snapshot_mu_; never null

  mutable std::mutex keys_mu_;
  std::map<std::string, platform::SealedSecret> api_key_enclaves_;  // guarded by keys_mu_
  std::map<std::string, llm::Credential> brokered_creds_;           // guarded by keys_mu_

  mutable std::mutex rebuilder_mu_;
  FilterPipelineRebuilder rebuilder_;  // guarded by rebuilder_mu_
};

}  // namespace velmarine::services
