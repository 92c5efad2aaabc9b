#include "main/application.h"

#include <gtest/gtest.h>

#include "tests/support/probe/probe_service.h"

namespace velmarine::main {
namespace {

// The application's own bound operations, in the registry's (sorted) order.
const std::vector<std::string> kOwnOperations = {
    "capture.CaptureManager.AddAllowedPid",
    "capture.CaptureManager.ForceCapture",
    "capture.CaptureManager.GetAdapterStatus",
    "capture.CaptureManager.GetWindowsContent",
    "capture.CaptureManager.RebuildFilterPipeline",
    "capture.CaptureManager.RemoveAllowedPid",
    "capture.CaptureManager.WriteInput",
    "main.App.GetVersion",
    "scanner.ScanService.Start",
    "scanner.ScanService.Stop",
    "services.CommandService.CheckWayland",
    "services.CommandService.CopyToClipboard",
    "services.LLMService.FilterCommand",
    "services.LLMService.FilterText",
    "services.LLMService.GetActiveModel",
    "services.LLMService.GetRetrievalResources",
    "services.LLMService.RebuildProvider",
    "services.LLMService.SendMessage",
    "services.LLMService.StopMessage",
    "services.PTYService.CheckHostKeyTrust",
    "services.PTYService.CloseTerminal",
    "services.PTYService.GetWindowsContent",
    "services.PTYService.ListSshConfigHosts",
    "services.PTYService.OpenNewTerminal",
    "services.PTYService.OpenRemoteTerminal",
    "services.PTYService.ResizeTerminal",
    "services.PTYService.WriteInput",
    "services.RemoteService.ForgetRemoteHost",
    "services.RemoteService.ListRemoteHosts",
    "services.RemoteService.ListRemoteHostsWithStatus",
    "services.RemoteService.RenameRemoteHost",
    "services.RemoteService.SaveRemoteHost",
    "services.RemoteService.TouchRemoteHost",
    "services.SettingsService.CancelTestConnection",
    "services.SettingsService.ChangeMasterPassword",
    "services.SettingsService.ExportChat",
    "services.SettingsService.ForceRefresh",
    "services.SettingsService.GetAPIKeyStatus",
    "services.SettingsService.GetCurrentUsername",
    "services.SettingsService.GetForwardingSettings",
    "services.SettingsService.GetLLMCatalog",
    "services.SettingsService.GetLLMPolicyStatus",
    "services.SettingsService.GetProductID",
    "services.SettingsService.GetSettings",
    "services.SettingsService.GetVersion",
    "services.SettingsService.HasMasterPassword",
    "services.SettingsService.LoadAPIKeys",
    "services.SettingsService.NeedsMasterPassword",
    "services.SettingsService.RenameTab",
    "services.SettingsService.SaveAPIKey",
    "services.SettingsService.SavePinnedCommands",
    "services.SettingsService.SaveSettings",
    "services.SettingsService.SetContextLines",
    "services.SettingsService.SetForwarding",
    "services.SettingsService.SetMasterPassword",
    "services.SettingsService.SetModel",
    "services.SettingsService.TestConnection",
    "services.SettingsService.TestConnectionWithId",
    "services.SettingsService.VerifyMasterPassword",
};

TEST(Application, RegistryListsEveryBoundOperation) {
  auto application = Application::Create();
  ASSERT_TRUE(application.has_value()) << application.error().message();
  EXPECT_EQ((*application)->registry().Names(), kOwnOperations);
}

TEST(Application, TestBuildAddsTheProbeAfterTheApplicationsOwn) {
  ProbeService probe;
  auto application = Application::Create({.extras = {&probe}});
  ASSERT_TRUE(application.has_value());
  std::vector<std::string> want = kOwnOperations;
  for (const char* name : {"testing.Probe.Emit", "testing.Probe.Flood", "testing.Probe.Noop", "testing.Probe.Write",
                           "testing.Probe.Written"}) {
    want.emplace_back(name);
  }
  EXPECT_EQ((*application)->registry().Names(), want);
}

}  // namespace
}  // namespace velmarine::main
