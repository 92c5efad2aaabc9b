#include "services/llm/providers/resolve_provider.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "base/context.h"
#include "services/llm/catalog/catalog.h"
#include "services/llm/providers/gemini_provider.h"
#include "services/llm/providers/ollama_provider.h"
#include "services/llm/providers/openai_provider.h"
#include "tests/support/scoped_env.h"

namespace velmarine::llm {
namespace {

catalog::Provider Entry(std::string_view id) {
  for (catalog::Provider& p : catalog::ListProviders()) {
    if (p.id == id) return p;
  }
  ADD_FAILURE() << "no catalogue entry " << id;
  return {};
}

KeyLookup StoreWith(std::string id, std::string key) {
  return [id = std::move(id), key = std::move(key)](const std::string& asked) { return asked == id ? key : ""; };
}

class ResolveProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLLMEnvironment(env_); }
  ScopedEnv env_;
};

TEST_F(ResolveProviderTest, NothingToResolveYieldsNull) {
  for (const char* id : {"", "disabled", "unknown", "OpenAI", " openai"}) {
    EXPECT_EQ(ResolveProvider(nullptr, Config{.provider = id}), nullptr) << '"' << id << '"';
  }
}

TEST_F(ResolveProviderTest, RejectedOllamaHostYieldsNull) {
  for (const char* host : {"ftp://127.0.0.1:11434", "127.0.0.1:11434"}) {
    EXPECT_EQ(ResolveProvider(nullptr, Config{.provider = "ollama", .ollama_host = host}), nullptr) << host;
  }
}

TEST_F(ResolveProviderTest, EachEntryBuildsTheAdapterItNames) {
  for (const catalog::Provider& entry : catalog::ListProviders()) {
    std::unique_ptr<Provider> p = ResolveProvider(nullptr, Config{.provider = entry.id, .model = "m"});
    ASSERT_NE(p, nullptr) << entry.id;
    EXPECT_EQ(p->Name(), entry.adapter) << entry.id;
    if (auto* openai = dynamic_cast<OpenAIProvider*>(p.get())) {
      EXPECT_EQ(openai->base_url(), entry.base_url) << entry.id;
      EXPECT_EQ(openai->model(), "m");
    }
  }
}

TEST_F(ResolveProviderTest, UnlistedModelIdIsPassedOn) {
  std::unique_ptr<Provider> p = ResolveProvider(nullptr, Config{.provider = "google", .model = "gemini-next-preview"});
  auto* gemini = dynamic_cast<GeminiProvider*>(p.get());
  ASSERT_NE(gemini, nullptr);
  EXPECT_EQ(gemini->model(), "gemini-next-preview");
}

TEST_F(ResolveProviderTest, OllamaUsesTheHostSettingOrTheLocalDefault) {
  auto host_of = [](const Config& cfg) {
    std::unique_ptr<Provider> p = ResolveProvider(nullptr, cfg);
    auto* ollama = dynamic_cast<OllamaProvider*>(p.get());
    return ollama == nullptr ? std::string("<none>") : ollama->host();
  };
  EXPECT_EQ(host_of(Config{.provider = "ollama"}), kOllamaDefaultHost);
  EXPECT_EQ(host_of(Config{.provider = "ollama", .ollama_host = "http://127.0.0.1:9/"}), "http://127.0.0.1:9");
}

TEST_F(ResolveProviderTest, LMStudioTargetsPort1234UnlessAHostIsSet) {
  auto base_of = [](const Config& cfg) {
    std::unique_ptr<Provider> p = ResolveProvider(nullptr, cfg);
    auto* openai = dynamic_cast<OpenAIProvider*>(p.get());
    return openai == nullptr ? std::string("<none>") : openai->base_url();
  };
  EXPECT_EQ(base_of(Config{.provider = "lmstudio"}), "http://localhost:1234/v1");
  // The setting is the whole base URL; nothing is appended.
  EXPECT_EQ(base_of(Config{.provider = "lmstudio", .lmstudio_host = "http://127.0.0.1:5000"}), "http://127.0.0.1:5000");
}

TEST_F(ResolveProviderTest, ResolveKeyPrecedence) {
  env_.Set("OPENAI_API_KEY", "env-openai");
  env_.Set("GOOGLE_API_KEY", "env-google");
  const Config settings{.openai_key = "cfg-openai", .anthropic_key = "cfg-anthropic", .ollama_key = "cfg-ollama"};
  const Config no_keys{};
  struct Case {
    const char* name;
    const char* entry;
    KeyLookup lookup;
    Config settings;
    std::string want;
  };
  const Case cases[] = {
      {"lmstudio never sends a key", "lmstudio", StoreWith("lmstudio", "stored"), settings, ""},
      {"a stored key wins", "openai", StoreWith("openai", "stored-openai"), settings, "stored-openai"},
      {"an empty stored key falls through", "openai", StoreWith("openai", ""), settings, "cfg-openai"},
      {"without a store the settings apply", "anthropic", nullptr, settings, "cfg-anthropic"},
      {"ollama takes its token", "ollama", nullptr, settings, "cfg-ollama"},
      {"openrouter falls back to the OpenAI key", "openrouter", nullptr, settings, "cfg-openai"},
      {"openrouter prefers its own key", "openrouter", nullptr,
       Config{.openai_key = "cfg-openai", .openrouter_key = "cfg-or"}, "cfg-or"},
      // The four settings-backed providers never read their variable directly.
      {"openai stays empty without a setting", "openai", nullptr, no_keys, ""},
      {"google from the store", "google", StoreWith("google", "stored-google"), settings, "stored-google"},
      {"google from its variable", "google", StoreWith("openai", "x"), settings, "env-google"},
      {"an unset variable is empty", "mistral", nullptr, settings, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveKey(c.lookup, Entry(c.entry), c.settings), c.want) << c.name;
  }
}

// A loopback HTTP server that records the Authorization header of each request.
class FakeServer {
 public:
  FakeServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res, const char* body) {
      {
        std::lock_guard lock(mutex_);
        authorization_ = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<absent>";
        path_ = req.path;
      }
      res.set_content(body, "application/json");
    };
    server_.Get("/api/tags", [record](const auto& req, auto& res) { record(req, res, R"({"models":[]})"); });
    server_.Post("/v1/chat/completions", [record](const auto& req, auto& res) {
      record(req, res,
             R"({"id":"x","object":"chat.completion","choices":[{"index":0,"message":)"
             R"({"role":"assistant","content":"ok"},"finish_reason":"stop"}]})");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string path() {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string authorization_ = "<no request>";
  std::string path_;
};

TEST_F(ResolveProviderTest, LMStudioIsCalledWithoutAKeyEvenWhenKeysExist) {
  FakeServer server;
  env_.Set("OPENAI_API_KEY", "sk-env");
  const Config cfg{
      .provider = "lmstudio", .model = "local-model", .openai_key = "sk-cfg", .lmstudio_host = server.url() + "/v1"};
  std::unique_ptr<Provider> p = ResolveProvider([](const std::string&) { return "sk-stored"; }, cfg);
  ASSERT_NE(p, nullptr);
  Status st = p->TestConnection(Context::Background());
  EXPECT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(server.path(), "/v1/chat/completions");
  // "Bearer " with no key; the server's parser trims the trailing space of the value.
  EXPECT_EQ(server.authorization(), "Bearer");
}

TEST_F(ResolveProviderTest, OllamaSendsTheStoredTokenBeforeTheSetting) {
  FakeServer server;
  const Config cfg{.provider = "ollama", .ollama_host = server.url(), .ollama_key = "cfg-token"};

  std::unique_ptr<Provider> from_settings = ResolveProvider(nullptr, cfg);
  ASSERT_NE(from_settings, nullptr);
  Status st = from_settings->TestConnection(Context::Background());
  EXPECT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(server.authorization(), "Bearer cfg-token");

  std::unique_ptr<Provider> from_store = buildProvider(StoreWith("ollama", "stored-token"), cfg);
  ASSERT_NE(from_store, nullptr);
  st = from_store->TestConnection(Context::Background());
  EXPECT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(server.authorization(), "Bearer stored-token");
}

}  // namespace
}  // namespace velmarine::llm
