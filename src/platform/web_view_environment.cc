#include "platform/web_view_environment.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace velmarine::platform {

void SetWebViewEnvironment() {
  for (const char* name :
       {"LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
    setenv(name, "1", 1);
  }
}

bool WebViewDrawsInSoftware() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  return software != nullptr && std::string_view(software) == "1";
}

}  // namespace velmarine::platform
