#include "services/llm/policy/evaluate.h"

#include <gtest/gtest.h>

namespace velmarine::llm::policy {
namespace {

TEST(MatchWildcard, Cases) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      {"openai/*", "openai/gpt-4.1", true},
      {"openai/*", "openai", false},
      {"openai/*", "openai/", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a*b*c", "abc", true},
      {"*", "*abc", true},
      {"a*", "*abc", false},  // the text's star is an ordinary byte
      {"*c", "abcbc", true},  // needs backtracking past the first c
      {"**", "x", true},
      {"openai", "OpenAI", false},
      {"open*i", "openai", true},
      {"*/*", "openrouter/openai/gpt-5.6-luna", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.want) << '"' << c.pattern << "\" vs \"" << c.text << '"';
  }
}

TEST(ParseEffect, OnlyDenyDenies) {
  EXPECT_EQ(ParseEffect("  DENY \t"), Effect::kDeny);
  EXPECT_EQ(ParseEffect("deny"), Effect::kDeny);
  EXPECT_EQ(ParseEffect("\u00a0Deny\u3000"), Effect::kDeny);
  EXPECT_EQ(ParseEffect("block"), Effect::kAllow);
  EXPECT_EQ(ParseEffect(""), Effect::kAllow);
  EXPECT_EQ(ParseEffect("denied"), Effect::kAllow);
  EXPECT_EQ(EffectName(Effect::kDeny), "deny");
  EXPECT_EQ(EffectName(Effect::kAllow), "allow");
}

TEST(Evaluate, WithoutBundleAllowsUnmatched) {
  const Evaluation e = Evaluate(nullptr, "provider.use", "openai");
  EXPECT_EQ(e.effect, Effect::kAllow);
  EXPECT_FALSE(e.matched);
}

TEST(Evaluate, LastMatchingStatementWins) {
  PolicyBundle bundle{.default_allow = "deny"};
  bundle.statements = {
      {"provider.use", "deny", "*"},
      {"provider.use", "allow", "openai"},
      {"model.use", "allow", "*"},
  };
  Evaluation openai = Evaluate(&bundle, "provider.use", "openai");
  EXPECT_EQ(openai.effect, Effect::kAllow);
  EXPECT_TRUE(openai.matched);
  EXPECT_EQ(Evaluate(&bundle, "provider.use", "anthropic").effect, Effect::kDeny);

  // The reverse order lets the catch-all deny win.
  std::swap(bundle.statements[0], bundle.statements[1]);
  EXPECT_EQ(Evaluate(&bundle, "provider.use", "openai").effect, Effect::kDeny);
}

TEST(Evaluate, FallsBackToParsedDefaultWhenNothingMatches) {
  PolicyBundle bundle{.default_allow = " Deny "};
  bundle.statements = {{"model.*", "allow", "openai/*"}};
  Evaluation e = Evaluate(&bundle, "provider.use", "openai");  // action does not match
  EXPECT_EQ(e.effect, Effect::kDeny);
  EXPECT_FALSE(e.matched);
  EXPECT_TRUE(Evaluate(&bundle, "model.use", "openai/gpt-4.1").matched);

  bundle.default_allow = "";
  EXPECT_EQ(Evaluate(&bundle, "provider.use", "openai").effect, Effect::kAllow);
}

}  // namespace
}  // namespace velmarine::llm::policy
