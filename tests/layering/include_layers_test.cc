#include "tests/layering/include_layers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmarine::layering {
namespace {

// Rules the architecture states by name, over and above the DEPS of each module.
const std::vector<ForbiddenEdge> kProductRules = {
    {"services/terminal", "services/chat"},  // a terminal knows nothing of the chat
    {"services/terminal", "services/llm"},   // nor of the model services
    {"services/chat", "services/terminal"},  // the chat reads terminals only through capture
    {"services", "main"},                    // services never see start-up
};

ModuleGraph ReadGraph(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  auto graph = ParseModuleGraph(in);
  EXPECT_TRUE(graph.has_value()) << (graph.has_value() ? "" : graph.error().message());
  return graph.value_or(ModuleGraph{});
}

std::vector<std::string> Texts(const std::vector<Violation>& violations) {
  std::vector<std::string> texts;
  for (const Violation& v : violations) texts.push_back(v.Text());
  return texts;
}

std::vector<Violation> Check(const std::filesystem::path& root, const ModuleGraph& graph,
                             const std::vector<ForbiddenEdge>& rules) {
  return CheckLayers(graph, rules, ListSourceFiles(root), ScanIncludes(root));
}

TEST(IncludeLayers, FixtureShowsEveryKindOfFault) {
  const std::string fixture = VELMARINE_LAYERING_FIXTURE;
  ModuleGraph graph = ReadGraph(fixture + "/module_graph.txt");
  std::vector<Violation> violations = Check(fixture + "/src", graph, {{"high", "low"}});
  EXPECT_EQ(Texts(violations),
            (std::vector<std::string>{
                "stray/stray.cc:0: lies in stray/, which is no module's folder",
                "high/high.cc:3: includes \"low/low.h\": high/ must not include low/",
                "high/high.h:4: includes \"nowhere/missing.h\": no module holds nowhere/",
                "mid/mid.cc:3: includes \"high/high.h\": runs upward: high is listed above mid",
                "mid/mid.cc:5: includes \"side/side.h\": side is not among the DEPS that mid reaches",
            }));
}

TEST(IncludeLayers, ReachThroughDepsIsAllowed) {
  // high reaches low through mid; without a rule against it, that include is fine.
  const std::string fixture = VELMARINE_LAYERING_FIXTURE;
  ModuleGraph graph = ReadGraph(fixture + "/module_graph.txt");
  for (const Violation& v : Check(fixture + "/src", graph, {})) {
    EXPECT_NE(v.file, "high/high.cc") << v.Text();
  }
}

TEST(IncludeLayers, GraphWithoutFolderIsRefused) {
  std::istringstream in("base base\nlonely\n");
  auto graph = ParseModuleGraph(in);
  ASSERT_FALSE(graph.has_value());
  EXPECT_EQ(graph.error().message(), "module graph line 2 names no folder");
}

TEST(IncludeLayers, ProductSourcesKeepTheirLayers) {
  ModuleGraph graph = ReadGraph(VELMARINE_MODULE_GRAPH);
  ASSERT_GT(graph.modules.size(), 10U);
  std::vector<Violation> violations = Check(VELMARINE_SOURCE_ROOT, graph, kProductRules);
  std::string report;
  for (const Violation& v : violations) report += "src/" + v.Text() + "\n";
  EXPECT_TRUE(violations.empty()) << report;
}

}  // namespace
}  // namespace velmarine::layering
