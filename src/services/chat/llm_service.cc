/*
 * Implements LLMService, which checks, redacts and audits a chat request, then hands it to
 * StartChatTurn. The configuration and provider live together in an immutable Snapshot that
 * RebuildProvider replaces whole under snapshot_mu_, so each request reads one matching pair
 * through CurrentSnapshot. The shared TurnHost holds the window, the audit target and the turns,
 * and the destructor ends it. Key secrets and brokered credentials sit under keys_mu_, the filter
 * rebuilder under rebuilder_mu_, and each lock covers only its copy step.
 */
#include "services/chat/llm_service.h"

#include <algorithm>
#include <utility>

#include "services/chat/filter_text.h"
#include "services/chat/system_prompt.h"
#include "services/llm/build_messages.h"
#include "services/llm/filter/custom_filter_pipeline.h"
#include "services/llm/filter/redaction.h"
#include "services/llm/policy/policy.h"
#include "services/llm/policy/policy_denial_error.h"
#include "services/llm/providers/resolve_provider.h"

namespace velmarine::services {
namespace {

// Lines of the excerpt as the audit record counts them: none for an empty text,
// otherwise one more than its line feeds (a trailing line feed opens an empty line).
int64_t ContextLines(std::string_view context) {
  if (context.empty()) return 0;
  // "a\nb" gives 2, "a\nb\n" gives 3 and "" gives 0.
  return static_cast<int64_t>(std::count(context.begin(), context.end(), '\n')) + 1;
}

std::map<std::string, int64_t> Counts(const std::map<std::string, int>& counts) {
  // Widens each int count to int64_t for the audit record.
  return {counts.begin(), counts.end()};
}

}  // namespace

// The unique_ptr provider becomes the snapshot's shared_ptr, so turns can share it.
LLMService::LLMService(llm::Config cfg, platform::EmitFn emit, std::unique_ptr<llm::Provider> provider,
                       LLMServiceOptions options)
    : options_(options),
      host_(std::make_shared<TurnHost>(std::move(emit))),
      snapshot_(std::make_shared<const Snapshot>(Snapshot{std::move(cfg), std::move(provider)})) {}

LLMService::~LLMService() {
  // Turn threads capture their own shared_ptr to the host, so the host can outlive the service
  // while End waits up to shutdown_wait.
  host_->End(options_.shutdown_wait);
}

std::shared_ptr<const LLMService::Snapshot> LLMService::CurrentSnapshot() const {
  std::lock_guard lock(snapshot_mu_);
  // Hands out a shared_ptr copy, so the caller's snapshot stays alive even if RebuildProvider
  // swaps in another.
  return snapshot_;
}

llm::Config LLMService::config() const {
  return CurrentSnapshot()->cfg;
}

Status LLMService::SendMessage(const std::string& tab_id, const std::string& question, const std::string& context) {
  const std::shared_ptr<const Snapshot> snapshot = CurrentSnapshot();
  const llm::Config& cfg = snapshot->cfg;
  // Provider "disabled" gives kAssistantDisabled. Any other configuration without a built provider
  // gives kNoProvider.
  if (!snapshot->provider) return Fail(cfg.provider == "disabled" ? kAssistantDisabled : kNoProvider);

  // No identity check is installed, so the scope decision is always the configured
  // provider and model, allowed.
  const AuditTarget audit = host_->Audit();
  if (Status allowed = llm::policy::CheckRequest(cfg.provider, cfg.model); !allowed.has_value()) {
    if (audit) {
      audit::AuditEntry denied{
          .event = "llm_policy_denied", .terminal_id = tab_id, .content = allowed.error().message()};
      // The bundle, key, org and resource fields are filled only when the error is a
      // PolicyDenialError.
      if (const auto* denial = allowed.error().As<llm::policy::PolicyDenialError>()) {
        denied.bundle_version = denial->bundle_version;
        denied.key_id = denial->key_id;
        denied.org = denial->org;
        denied.resource = denial->resource;
      }
      audit.Write(std::move(denied));
    }
    // Returns the denial status itself, so the caller sees the policy message.
    return allowed;
  }

  // Patterns that cannot be applied refuse the turn: the text they were meant to hide
  // would reach the model.
  ASSIGN_OR_RETURN(std::shared_ptr<llm::filter::Pipeline> custom, llm::filter::CustomFilterPipeline());
  llm::filter::Redaction redaction = llm::filter::NewChatRedaction(std::move(custom));
  // A filter error still leaves usable output; the built-in filters never fail.
  const std::string redacted = redaction.pipeline->Apply(context).text;
  // Read before the same pipeline is applied to the question for the audit copy below, so nothing
  // that later application counts is included.
  const std::map<std::string, int> context_counts = redaction.credentials->MatchCounts();

  // The question goes to the model as typed; only its audit copy is redacted.
  std::vector<llm::Message> messages = llm::BuildMessages(kSystemPrompt, redacted, question);

  if (audit) {
    // context_lines and context_bytes measure the unredacted context, while content is the
    // redacted question.
    audit.Write({.event = "user_message",
                 .terminal_id = tab_id,
                 .content = redaction.pipeline->Apply(question).text,
                 .context_lines = ContextLines(context),
                 .context_bytes = static_cast<int64_t>(context.size()),
                 .redactions = Counts(context_counts),
                 .scope_provider = cfg.provider,
                 .scope_model = cfg.model,
                 .scope_decision = "allowed"});
  }
  // The turn gets the snapshot's provider shared_ptr, which keeps that provider alive through a
  // later RebuildProvider.
  return StartChatTurn(host_, ChatTurn{tab_id, std::move(messages), snapshot->provider}, options_.timing);
}

bool LLMService::StopMessage(const std::string& tab_id) {
  // Returns whatever the host's StopTurns reports for the tab.
  return host_->StopTurns(tab_id);
}

ActiveModelView LLMService::GetActiveModel() const {
  std::shared_ptr<const Snapshot> snapshot = CurrentSnapshot();
  return {.provider = snapshot->cfg.provider, .model = snapshot->cfg.model};
}

void LLMService::RebuildProvider() {
  // Loading and building happen outside the lock, and only the swap below is locked, so readers
  // never wait for a build.
  llm::Config cfg = llm::LoadConfigWithFile();
  std::shared_ptr<llm::Provider> provider =
      llm::buildProvider([this](const std::string& id) { return getAPIKeyString(id); }, cfg);
  auto snapshot = std::make_shared<const Snapshot>(Snapshot{std::move(cfg), std::move(provider)});
  std::lock_guard lock(snapshot_mu_);
  snapshot_ = std::move(snapshot);
}

void LLMService::Startup(platform::WindowContextPtr ctx) {
  host_->SetWindow(std::move(ctx));
}

void LLMService::SetAuditLogger(std::shared_ptr<audit::AuditLogger> logger, std::string session_id) {
  host_->SetAudit(std::move(logger), std::move(session_id));
}

void LLMService::SetCaptureManager(FilterPipelineRebuilder rebuilder) {
  std::lock_guard lock(rebuilder_mu_);
  rebuilder_ = std::move(rebuilder);
}

void LLMService::SetAPIKeyEnclave(const std::string& provider_id, platform::SealedSecret secret) {
  std::lock_guard lock(keys_mu_);
  // Replaces any earlier secret for the same provider id.
  api_key_enclaves_[provider_id] = std::move(secret);
}

void LLMService::SetBrokeredRef(const std::string& provider_id, llm::Credential credential) {
  std::lock_guard lock(keys_mu_);
  // Replaces any earlier credential for the same provider id.
  brokered_creds_[provider_id] = std::move(credential);
}

Result<std::string> LLMService::FilterText(const std::string& text) const {
  return services::FilterText(text);
}

Result<std::string> LLMService::FilterCommand(const std::string& line) const {
  FilterPipelineRebuilder rebuilder;
  {
    std::lock_guard lock(rebuilder_mu_);
    // Copied under the lock and called outside it, so rebuilder_mu_ is not held while the command
    // loads, saves and rebuilds.
    rebuilder = rebuilder_;
  }
  return services::FilterCommand(line, rebuilder);
}

std::string LLMService::getAPIKeyString(const std::string& provider_id) const {
  platform::SealedSecret sealed;
  {
    std::lock_guard lock(keys_mu_);
    auto it = api_key_enclaves_.find(provider_id);
    // An unknown provider id gives an empty key, as does a secret that fails to open below.
    if (it == api_key_enclaves_.end()) return {};
    sealed = it->second;
  }
  // The secret is copied under keys_mu_ and opened outside it, so a slow open does not block
  // SetAPIKeyEnclave.
  Result<std::unique_ptr<platform::LockedBuffer>> opened = options_.memory->Open(sealed);
  if (!opened.has_value()) return {};
  // The adapter keeps its key as ordinary text for its lifetime; the opened buffer
  // itself goes at once.
  std::string key((*opened)->view());
  (*opened)->Destroy();
  return key;
}

}  // namespace velmarine::services
