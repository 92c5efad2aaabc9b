// Browser mode: the UI and the bridge over HTTP on 127.0.0.1, for a browser on this
// machine or at the far end of an SSH tunnel.
//
//   POST /bridge/call    {"id", "method", "args"} → 200 {"id", "result"} or {"id", "error"};
//                        400 only for a body that is not such an object, or whose
//                        arguments nest deeper than kMaxArgumentDepth
//   GET  /bridge/events  text/event-stream of {"name", "payload"} records, a comment line
//                        every 15 s; a second page while one is connected gets 409
//   POST /bridge/quit    200, then the close hook runs and Run returns
//   GET  anything else   the embedded UI ("/" is index.html)
//
// Every request passes request_guard.h first: a loopback Host; no Origin, or exactly
// this server's as the browser addressed it; the run's token (header X-Velmarine-Token
// or the cookie velmarine_session, which loading the page with ?token=TOKEN sets); and
// for a POST an application/json body of at most 8 MiB. A refused request is answered
// from its headers alone and its connection closed. Every response forbids framing and
// carries the page's Content-Security-Policy. Connections are bounded as
// bounded_http_server.h says: headers within 10 s, at most 32 connections waiting for a
// request.
//
// The first page's event stream counts as the window being ready. A page that connects
// after the previous page's stream has gone replaces that page (on_page_replaced). The
// page names itself with ?page=ID; a stream without one is a page of its own, refused
// while another page is connected, and replaces no page.
// SIGTERM ends the run as quitting does. The clipboard is the browser's own: the page
// uses the browser's Clipboard API, and the server refuses clipboard requests.
//
// Thread safety: Run blocks its caller, which runs the hooks; HTTP requests and calls
// are served on other threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "platform/shell.h"

namespace velmarine::platform {

struct BrowserShellConfig {
  int port = 0;  // 0: any free port
  // Called once the server listens, with the page's address
  // "http://127.0.0.1:PORT/?token=TOKEN".
  std::function<void(const std::string& url)> on_listening;
};

class BrowserShell final : public Shell {
 public:
  explicit BrowserShell(BrowserShellConfig config);
  ~BrowserShell() override;

  Status Run(const ShellOptions& options) override;

 private:
  BrowserShellConfig config_;
};

}  // namespace velmarine::platform
