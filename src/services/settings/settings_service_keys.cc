// SettingsService: the operations that reach the credential store — API keys, the
// master password and the connection test, which may use a stored key.
#include <sodium.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/format.h"
#include "services/config/config_file.h"
#include "services/llm/catalog/catalog.h"
#include "services/llm/llm_config.h"
#include "services/llm/policy/policy.h"
#include "services/llm/providers/ollama_provider.h"
#include "services/llm/providers/resolve_provider.h"
#include "services/settings/settings_service.h"

namespace velmarine::services {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// The outcomes of a test of another server than the configured one, to which no saved
// key is sent.
constexpr std::string_view kConnectedWithoutSavedKey =
    "Connected without a saved API key: saved keys are sent only to the configured server";
constexpr std::string_view kSavedKeyNotSent =
    "no saved API key was sent: saved keys are sent only to the configured server; enter the key to test this one";

// Overwrites a copy of a secret before its memory is released.
void Wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// A copy of a secret that is overwritten however the scope is left.
struct SecretCopy {
  std::string value;
  SecretCopy() = default;
  SecretCopy(const SecretCopy&) = delete;
  SecretCopy& operator=(const SecretCopy&) = delete;
  ~SecretCopy() { Wipe(value); }
};

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The settings a connection test builds its provider from: the environment's keys, the
// local server addresses from config.yaml (else the environment), and host for the local
// server of the provider under test.
llm::Config TestSettings(const std::string& provider_id, const std::string& model, const std::string& host) {
  llm::Config env = llm::LoadConfig();
  llm::Config settings{.provider = provider_id,
                       .model = model,
                       .openai_key = env.openai_key,
                       .anthropic_key = env.anthropic_key,
                       .openrouter_key = env.openrouter_key,
                       .ollama_host = env.ollama_host,
                       .ollama_key = env.ollama_key,
                       .lmstudio_host = env.lmstudio_host};
  if (auto file = config::LoadAppConfig(); file.has_value()) {
    if (!file->ollama_host.empty()) settings.ollama_host = file->ollama_host;
    if (!file->lmstudio_host.empty()) settings.lmstudio_host = file->lmstudio_host;
  }
  if (!host.empty() && provider_id == "ollama") settings.ollama_host = host;
  if (!host.empty() && provider_id == "lmstudio") settings.lmstudio_host = host;
  return settings;
}

// The server a test of provider_id reaches under settings, for the one provider that
// sends a key to a server the settings choose: Ollama. LM Studio is sent no key at all,
// and every other provider's endpoint is fixed by the catalogue (the host argument is
// ignored for them), so for those the text is empty. Compared without letter case or
// trailing slashes.
std::string KeyedServer(const std::string& provider_id, const llm::Config& settings) {
  if (provider_id != "ollama") return {};
  std::string server = settings.ollama_host.empty() ? llm::kOllamaDefaultHost : settings.ollama_host;
  while (!server.empty() && server.back() == '/') server.pop_back();
  for (char& c : server) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return server;
}

// True when a hosted provider would be called with no key at all: listed, needing a key,
// with no other way to authenticate and nothing in its environment variable.
bool LacksRequiredKey(const std::string& provider_id) {
  for (const llm::catalog::Provider& entry : llm::catalog::ListProviders()) {
    if (entry.id != provider_id) continue;
    if (!entry.needs_key || !entry.auth_method.empty()) return false;
    const char* value = entry.env_key.empty() ? nullptr : std::getenv(entry.env_key.c_str());
    return value == nullptr || *value == '\0';
  }
  return false;
}

}  // namespace

Status SettingsService::HandKeyToChat(LLMService* chat, const std::string& provider_id, const std::string& key) {
  ASSIGN_OR_RETURN(platform::SealedSecret sealed, options_.memory->Seal(key));
  chat->SetAPIKeyEnclave(provider_id, std::move(sealed));
  return Ok();
}

Result<std::string> SettingsService::GetAPIKeyStatus(const std::string& provider_id) {
  SecretCopy key;
  ASSIGN_OR_RETURN(key.value, keychain_->Get(provider_id));
  return std::string(key.value.empty() ? "" : "stored");
}

Status SettingsService::SaveAPIKey(const std::string& provider_id, const std::string& key) {
  if (key.empty()) return keychain_->Remove(provider_id);
  RETURN_IF_ERROR(keychain_->Set(provider_id, key));
  LLMService* chat = llm();
  if (chat == nullptr) return Ok();
  RETURN_IF_ERROR(HandKeyToChat(chat, provider_id, key));
  chat->RebuildProvider();
  return Ok();
}

Status SettingsService::LoadAPIKeys() {
  LLMService* chat = llm();
  std::string failures;
  auto record = [&](std::string_view provider_id, const Error& error) {
    if (!failures.empty()) failures += '\n';
    failures += Errorf("load %s API key: %w", provider_id, error).message();
  };
  for (std::string_view id : llm::catalog::kStoredKeyProviders) {
    const std::string provider_id(id);
    SecretCopy key;
    if (Result<std::string> read = keychain_->Get(provider_id); read.has_value()) {
      key.value = std::move(*read);
    } else {
      record(provider_id, read.error());
      continue;
    }
    if (key.value.empty() || chat == nullptr) continue;
    if (Status handed = HandKeyToChat(chat, provider_id, key.value); !handed.has_value()) {
      record(provider_id, handed.error());
    }
  }
  if (chat != nullptr) chat->RebuildProvider();
  if (!failures.empty()) return Fail(std::move(failures));
  return Ok();
}

Result<bool> SettingsService::NeedsMasterPassword() {
  return keychain_->NeedsMasterPassword();
}

bool SettingsService::HasMasterPassword() {
  return keychain_->HasMasterPassword();
}

Status SettingsService::SetMasterPassword(const std::string& password) {
  return keychain_->SetMasterPassword(password);
}

Result<bool> SettingsService::VerifyMasterPassword(const std::string& password) {
  return keychain_->VerifyMasterPassword(password);
}

Status SettingsService::ChangeMasterPassword(const std::string& old_password, const std::string& new_password) {
  return keychain_->ChangeMasterPassword(old_password, new_password);
}

Result<std::string> SettingsService::TestConnection(const std::string& provider_id, const std::string& model,
                                                    const std::string& host, const std::string& key) {
  return RunConnectionTest(root_, provider_id, model, host, key);
}

Result<std::string> SettingsService::TestConnectionWithId(const std::string& test_id, const std::string& provider_id,
                                                          const std::string& model, const std::string& host,
                                                          const std::string& key) {
  const ContextPtr ctx = Context::WithCancel(root_);
  {
    std::lock_guard lock(mu_);
    tests_[test_id] = ctx;
  }
  Result<std::string> result = RunConnectionTest(ctx, provider_id, model, host, key);
  {
    std::lock_guard lock(mu_);
    auto it = tests_.find(test_id);
    if (it != tests_.end() && it->second == ctx) tests_.erase(it);
  }
  ctx->Cancel();  // releases its link to root_
  return result;
}

void SettingsService::CancelTestConnection(const std::string& test_id) {
  ContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    auto it = tests_.find(test_id);
    if (it != tests_.end()) ctx = it->second;
  }
  if (ctx) ctx->Cancel();
}

// One connection test under parent, given up after the configured time-out.
Result<std::string> SettingsService::RunConnectionTest(const ContextPtr& parent, const std::string& provider_id,
                                                       const std::string& model, const std::string& host,
                                                       const std::string& key) {
  RETURN_IF_ERROR(llm::policy::CheckRequest(provider_id, model));
  llm::Config settings = TestSettings(provider_id, model, host);
  // A saved key (and the environment's) belongs to the server the settings name; a test
  // of another server, typed in before it is saved, goes without them, so a key never
  // reaches a server it was not given for. A key typed in for the test is sent as given.
  const bool other_server = key.empty() && KeyedServer(provider_id, settings) !=
                                               KeyedServer(provider_id, TestSettings(provider_id, model, ""));
  SecretCopy api_key;
  api_key.value = key;
  if (other_server) {
    settings.ollama_key.clear();
  } else if (api_key.value.empty()) {
    Result<std::string> stored = keychain_->Get(provider_id);
    if (!stored.has_value()) return Fail(Errorf("failed to retrieve API key: %w", stored.error()));
    api_key.value = std::move(*stored);
  }
  if (api_key.value.empty() && LacksRequiredKey(provider_id)) {
    return Fail(Sprintf("No API key saved for %s — enter one to test it", provider_id));
  }
  std::unique_ptr<llm::Provider> provider =
      llm::ResolveProvider([&api_key](const std::string& /*id*/) { return api_key.value; }, settings);
  if (provider == nullptr) return Fail(Sprintf("unsupported or unconfigured provider: %s", provider_id));
  const ContextPtr ctx = Context::WithTimeout(parent, options_.test_connection_timeout);
  Status tested = provider->TestConnection(ctx);
  const std::optional<Error> ended = ctx->Err();
  ctx->Cancel();  // releases its link to parent
  if (tested.has_value()) return std::string(other_server ? kConnectedWithoutSavedKey : "Connected");
  // A test cut short says so, rather than with whatever the transport made of it.
  if (ended.has_value() && ended->Is(kDeadlineExceeded)) {
    return Fail(Sprintf("connection test timed out after %s", FormatDuration(options_.test_connection_timeout)));
  }
  if (ended.has_value()) return Fail("connection test cancelled");
  if (other_server) return Fail(Errorf("%w (%s)", tested.error(), kSavedKeyNotSent));
  const std::string& message = tested.error().message();
  if (api_key.value.empty() || message.find(api_key.value) == std::string::npos) return Fail(std::move(tested).error());
  return Fail(ReplaceAll(message, api_key.value, kRedacted));
}

}  // namespace velmarine::services
