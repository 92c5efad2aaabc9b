// A chat service as the application builds it, on a private HOME, talking to a fake
// OpenAI-compatible server over loopback (as LM Studio), with a real audit log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/window_context.h"
#include "services/audit/audit_logger.h"
#include "services/chat/llm_service.h"
#include "services/config/config_dir.h"
#include "services/llm/llm_config.h"
#include "services/llm/providers/resolve_provider.h"
#include "tests/support/audit_rows.h"
#include "tests/support/fake_model_servers.h"
#include "tests/support/recording_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace velmarine::services::testing {

using velmarine::testing::FakeModelServer;
using velmarine::testing::FakeReply;
using velmarine::testing::Vendor;

inline constexpr const char* kSession = "0f5e7c4a-1b2c-4d3e-8f90-a1b2c3d4e5f6";

class ChatFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    llm::ClearLLMEnvironment(env_);
    env_.Set("VELMARINE_PROVIDER", "lmstudio");
    env_.Set("VELMARINE_MODEL", "fake-model");
    env_.Set("LMSTUDIO_HOST", server_.BaseURL(Vendor::kOpenAI));
    auto logger = audit::NewAuditLogger(JoinPath(config::ConfigDir(), "logs"));
    ASSERT_TRUE(logger.has_value()) << logger.error().message();
    audit_ = std::move(*logger);
  }

  // The service with its first provider built from the settings as they stand, started
  // as the start hook does.
  std::unique_ptr<LLMService> NewService(LLMServiceOptions options = {}) {
    llm::Config cfg = llm::LoadConfigWithFile();
    auto provider = llm::buildProvider(nullptr, cfg);
    auto service = std::make_unique<LLMService>(cfg, platform::EmitEvent, std::move(provider), options);
    service->SetAuditLogger(audit_, kSession);
    service->Startup(window_);
    return service;
  }

  // The audit rows of one event, in file order.
  std::vector<nlohmann::json> Rows(const std::string& event) const {
    return velmarine::testing::AuditRowsOf(home_.path(), event);
  }

  velmarine::testing::TempHome home_;
  llm::ScopedEnv env_;
  FakeModelServer server_;
  std::shared_ptr<audit::AuditLogger> audit_;
  std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
};

// The chunk texts of a turn's events joined, after checking that chunks count up from
// seq 0 and that exactly one final event ends the list with the next seq.
inline std::string ChunkText(const std::vector<RecordedEvent>& events) {
  std::string text;
  int64_t seq = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const RecordedEvent& e = events[i];
    EXPECT_EQ(e.payload["seq"], seq) << e.name << " " << e.payload.dump();
    if (i + 1 < events.size()) {
      EXPECT_EQ(e.name, "llm:chunk");
      EXPECT_EQ(e.payload["done"], false);
      text += e.payload["text"].get<std::string>();
      ++seq;
    } else {
      EXPECT_NE(e.name, "llm:chunk");
      EXPECT_EQ(e.payload["done"], true);
      EXPECT_EQ(e.payload["text"], "");
    }
  }
  return text;
}

}  // namespace velmarine::services::testing
