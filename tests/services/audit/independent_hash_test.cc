// The chain hashes recomputed from the file alone by a few lines of Node, sharing no
// code with the logger.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/process.h"
#include "services/audit/audit_logger.h"
#include "tests/support/audit_test_util.h"

namespace velmarine::audit {
namespace {

// Writes entries through the logger and records the head hash after each Write, then one Append. A
// Node script then reads the current file and must report the chain linked with the same hashes in
// the same order.
TEST(AuditChain, NodeRecomputesEveryEntryHashFromTheFile) {
  testing::LogDir logs;
  auto opened = logs.Open();
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  auto& logger = *opened;

  std::vector<AuditEntry> entries;
  entries.push_back(testing::Entry("session_start", ""));
  AuditEntry message = testing::Entry("user_message", "why does \"ls\" fail?\n\t<&> caf\xc3\xa9 \xf0\x9f\x98\x80");
  message.terminal_id = "ssh:9f2";
  message.context_lines = 200;
  message.context_bytes = 9007199254740993;  // beyond 2^53: hashed as the nearest double
  // Besides the UTF-16 versus code point order of the two non-ASCII keys, "Z" checks that an
  // uppercase key sorts before lowercase ones.
  message.redactions = {{"aws_access_key", 2}, {"\xef\xac\xb3", 1}, {"\xf0\x9d\x84\x9e", 4}, {"Z", 3}};
  message.scope_provider = "";
  message.scope_model = "llama3";
  message.scope_decision = "allowed";
  entries.push_back(message);
  AuditEntry denied = testing::Entry("llm_policy_denied", "provider not allowed");
  denied.bundle_version = "3";
  denied.key_id = "k";
  denied.org = "acme";
  denied.resource = "openai/gpt";
  // A control byte and an empty string inside the list, which is present.
  denied.sponsorship_scope = std::vector<std::string>{"a\x01", ""};
  denied.operator_id = "";
  entries.push_back(denied);
  // The explicit length keeps exactly the ten bytes written.
  entries.push_back(testing::Entry("ai_response", std::string("ctl \x1f\x7f end", 10)));
  // A payload comes alone: no member beside it escapes the hash.
  AuditEntry own;
  own.event = "custom";
  own.payload = "{\"k\":[1,2.5,\"\xe2\x80\xa8\"]}";  // U+2028 stays raw in canonical text
  entries.push_back(own);

  std::vector<std::string> ours;
  for (const auto& e : entries) {
    ASSERT_TRUE(logger->Write(e).has_value());
    // Head's result and the digest inside it must both exist before dereferencing.
    auto head = logger->Head();
    ASSERT_TRUE(head.has_value() && head->has_value());
    ours.push_back(testing::Hex(**head));
  }
  // Append returns the new entry's hash directly, which takes the last place in the list.
  auto appended = logger->Append("", R"({"z":null})");
  ASSERT_TRUE(appended.has_value());
  ours.push_back(testing::Hex(*appended));

  std::string script = std::string(std::getenv("VELMARINE_SOURCE_DIR")) + "/tests/support/audit_chain_check.mjs";
  auto run = RunProcess(Context::Background(), {"/usr/bin/node", script, logs.Path(logs.CurrentName())});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
  auto report = nlohmann::json::parse(run->stdout_text);
  // On failure the script's stated problem is printed.
  EXPECT_TRUE(report["linked"].get<bool>()) << report["problem"];
  // Both sides must render hashes in the same hex form for this comparison to hold.
  EXPECT_EQ(report["hashes"].get<std::vector<std::string>>(), ours);
}

}  // namespace
}  // namespace velmarine::audit
