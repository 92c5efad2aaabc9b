// The reference for the footprint benchmark: a bare WebKitGTK window showing a blank
// page, nothing more. It is configured as the Velmarine window is (the same web-view
// environment, the same sandbox decision, the same size and cache model), so the
// difference measured is what Velmarine's page and services add. The page is blank but
// coloured, so the benchmark can see the moment the web process drew it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "platform/web_sandbox.h"
#include "platform/web_view_environment.h"

int main(int argc, char** argv) {
  velmarine::platform::SetWebViewEnvironment();
  gtk_init(&argc, &argv);
  std::string why;
  bool sandbox = velmarine::platform::WebSandboxCanStart(&why);
  if (!sandbox) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  GtkWidget* view = webkit_web_view_new_with_context(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Blank");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html style=\"background:#2a6f97\"></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
