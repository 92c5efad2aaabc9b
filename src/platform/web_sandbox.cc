#include "platform/web_sandbox.h"

#include <glib.h>

namespace velmarine::platform {

bool WebSandboxCanStart(std::string* why) {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap == nullptr) {
    *why = "bubblewrap (bwrap) is not installed";
    return false;
  }
  const gchar* argv[] = {
      bwrap,           "--ro-bind",         "/",         "/",    "--unshare-pid", "--unshare-ipc", "--unshare-uts",
      "--unshare-net", "--die-with-parent", "/bin/true", nullptr};
  gint status = -1;
  gchar* err = nullptr;
  GError* error = nullptr;
  bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                              nullptr, &err, &status, &error);
  bool ok = spawned && g_spawn_check_wait_status(status, nullptr);
  if (!ok) {
    if (error != nullptr) {
      *why = error->message;
    } else if (err != nullptr) {
      *why = g_strstrip(err);
    }
    if (why->empty()) *why = "bubblewrap cannot create the sandbox's namespaces";
  }
  g_clear_error(&error);
  g_free(err);
  g_free(bwrap);
  return ok;
}

}  // namespace velmarine::platform
