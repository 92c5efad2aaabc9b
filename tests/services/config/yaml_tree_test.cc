#include "services/config/yaml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::config {
namespace {

std::string ErrorOf(std::string_view text, const YamlLimits& limits = {}) {
  auto parsed = ParseYaml(text, limits);
  return parsed.has_value() ? "" : parsed.error().message();
}

TEST(ParseYaml, BoundsDepthNodesAndSize) {
  std::string deep_flow = std::string(300, '[') + std::string(300, ']');
  EXPECT_EQ(ErrorOf(deep_flow), "yaml: document nested deeper than 256 levels");
  std::string deep_block;
  for (int i = 0; i < 300; ++i) deep_block += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(ErrorOf(deep_block), "yaml: document nested deeper than 256 levels");
  EXPECT_EQ(ErrorOf(std::string(100000, '[')).substr(0, 12), "yaml: line 1") << "the parser's own guard";

  // Aliases count as the copies they expand into, including through depth.
  EXPECT_EQ(ErrorOf("a: &a [1, 2, 3]\nb: [*a, *a, *a]\n", {.max_nodes = 12}), "yaml: document has more than 12 nodes");
  EXPECT_EQ(ErrorOf("a: &a [[[1]]]\nb: [[*a]]\n", {.max_depth = 5}), "yaml: document nested deeper than 5 levels");
  EXPECT_EQ(ErrorOf("a: &a [1, *a]\n"), "yaml: line 1: alias refers to a node that contains it");
  EXPECT_EQ(ErrorOf("a: b\n", {.max_bytes = 3}), "yaml: document larger than 3 bytes");
  EXPECT_EQ(ErrorOf("a: \"\\ud800\"\n").substr(0, 13), "yaml: line 1:");
  EXPECT_EQ(ErrorOf(std::string("a: 1\nb\0c: 2\n", 12)), "yaml: line 2: control characters are not allowed");
  EXPECT_EQ(ErrorOf("a: \x1b[31m\n"), "yaml: line 1: control characters are not allowed");
  EXPECT_EQ(ErrorOf("a: \"\\0 and \\e are fine escaped\"\nb: \"tab\there\"\r\n"), "");
}

TEST(ParseYaml, ExpandsAliasesAndKeepsTagsAndLines) {
  auto doc = ParseYaml("base: &b {x: 1}\ncopy: *b\nquoted: \"7\"\nplain: 7\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_NE(doc->Find("copy"), nullptr);
  EXPECT_EQ(doc->Find("copy")->Find("x")->value, "1");
  EXPECT_EQ(doc->Find("quoted")->tag, "!");
  EXPECT_EQ(doc->Find("plain")->tag, "?");
  EXPECT_EQ(doc->Find("plain")->line, 4);

  // Anchors nested in anchors expand whole.
  std::string nested = "a: ";
  for (int i = 0; i < 40; ++i) nested += "&a" + std::to_string(i) + " [x, ";
  nested += "x" + std::string(40, ']') + "\nb: *a0\n";
  auto many = ParseYaml(nested);
  ASSERT_TRUE(many.has_value()) << many.error().message();
  const YamlNode* level = many->Find("b");
  for (int i = 0; i < 39; ++i) {
    ASSERT_EQ(level->items.size(), 2u);
    level = &level->items[1];
  }
  EXPECT_EQ(level->items[1].value, "x");
}

TEST(FoldKeys, LaterDuplicateWinsInTheEarlierPlace) {
  auto doc = ParseYaml("Theme: dark\nfont_size: 3\ntheme: light\nNested: {Inner: 1}\n");
  ASSERT_TRUE(doc.has_value());
  YamlNode top_only = *doc;
  FoldKeys(top_only, /*fold_nested=*/false);
  EXPECT_NE(top_only.Find("nested")->Find("Inner"), nullptr);

  FoldKeys(*doc);
  ASSERT_EQ(doc->entries.size(), 3u);
  EXPECT_EQ(doc->entries[0].key.value, "theme");
  EXPECT_EQ(doc->entries[0].value.value, "light");
  EXPECT_NE(doc->Find("nested")->Find("inner"), nullptr);
}

TEST(EmitYaml, WritesWhatParsesBackToTheSameTree) {
  YamlNode root = YamlNode::Mapping();
  root.Set("texts", YamlNode::Sequence());
  for (const char* text : {"", "~", "null", "true", "007", "1e3", "a: b", "#c", "- d", "\"q\"", "'s'", "line\nbreak",
                           " pad ", "\t", "\x01\x7f", "\u0085\u2028", "caf\u00e9"}) {
    root.entries.back().value.items.push_back(YamlNode::Text(text));
  }
  root.Set("[::1]:22", YamlNode::Plain("12"));
  root.Set("empty_list", YamlNode::Sequence());
  root.Set("empty_map", YamlNode::Mapping());
  root.Set("nothing", YamlNode());
  auto text = EmitYaml(root);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  auto back = ParseYaml(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << *text;
  const YamlNode* texts = back->Find("texts");
  ASSERT_EQ(texts->items.size(), root.Find("texts")->items.size()) << *text;
  for (size_t i = 0; i < texts->items.size(); ++i) {
    EXPECT_EQ(texts->items[i].value, root.Find("texts")->items[i].value) << i << "\n" << *text;
    EXPECT_EQ(texts->items[i].tag, "!") << i;
  }
  EXPECT_EQ(back->Find("[::1]:22")->value, "12");
  EXPECT_TRUE(back->Find("empty_list")->IsSequence());
  EXPECT_TRUE(back->Find("empty_map")->IsMapping());
  EXPECT_TRUE(back->Find("nothing")->IsNull());
}

}  // namespace
}  // namespace velmarine::config
