#include "main/application.h"

#include <gtest/gtest.h>

#include "main/probe_service.h"

namespace velmarine::main {
namespace {

TEST(Application, RegistryListsEveryBoundOperation) {
  auto application = Application::Create();
  ASSERT_TRUE(application.has_value()) << application.error().message();
  EXPECT_EQ((*application)->registry().Names(),
            (std::vector<std::string>{"main.App.GetVersion", "scanner.ScanService.Start", "scanner.ScanService.Stop"}));
}

TEST(Application, TestBuildAddsTheProbeAfterTheApplicationsOwn) {
  ProbeService probe;
  auto application = Application::Create({.extras = {&probe}});
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ((*application)->registry().Names(),
            (std::vector<std::string>{"main.App.GetVersion", "scanner.ScanService.Start", "scanner.ScanService.Stop",
                                      "testing.Probe.Emit", "testing.Probe.Flood", "testing.Probe.Noop",
                                      "testing.Probe.Write", "testing.Probe.Written"}));
}

}  // namespace
}  // namespace velmarine::main
