// How a terminal tab's session plugs into PTYService.
//
// Every kind of session (local pseudo-terminal, console fallback, SSH, WinRM) is one
// TerminalSession in the service's table, keyed by tab id. A remote kind is added by
// giving the service a RemoteOpener for its kind ("ssh", "winrm"):
//
//   class SshOpener : public RemoteOpener {
//     Result<std::string> Open(const std::string& tab_id, const RemoteConnectParams& params,
//                              SessionHost& host) override {
//       ... connect, start the shell ...
//       auto session = std::make_shared<SshSession>(...);
//       host.Register(tab_id, session);
//       // one task per output stream:
//       //   RunOutputPump(tab_id, [&](std::span<char> buf) { return stream.Read(buf); }, host);
//       //   then: if (host.Unregister(tab_id, session.get())) { session->Close(); host.EmitClosed(tab_id); }
//       return tab_id;
//     }
//   };
//   service.SetRemoteOpener("ssh", std::make_shared<SshOpener>(...));
//
// Release rule: whoever removes a session from the table (Unregister returns true, or
// CloseTerminal) calls its Close, exactly once; everyone else releases nothing. So a
// session's Close need not be idempotent, and a pump that finds its session gone stops
// silently.
//
// Output: RunOutputPump (services/terminal/output_pump.h) reads a stream in chunks of at most
// 4096 bytes and emits pty:output through the host with whole UTF-8 characters only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/terminal/remote_connect_params.h"

namespace velmarine::services {

// Thread safety: WriteInput and Resize may run concurrently with each other, with the
// session's output tasks and with Close; after Close they must fail or do nothing, never
// touch released resources.
class TerminalSession {
 public:
  virtual ~TerminalSession() = default;

  // Types data into the session (SSH: the shell's standard input; WinRM: its line
  // editor, which returns Ok). Sessions that are typed into through the capture manager
  // (the console fallback) return false from TakesInput and are never called here.
  virtual Status WriteInput(std::string_view data) = 0;
  virtual bool TakesInput() const { return true; }

  // New window size. A session that cannot be resized fails with "unsupported"; WinRM
  // returns Ok and does nothing.
  virtual Status Resize(int cols, int rows) = 0;

  // Releases everything the session holds: ends the child or connection so that its
  // output tasks' reads fail. Runs exactly once per session (see the release rule).
  virtual void Close() = 0;
};

// What PTYService offers to a session's opener and output tasks. Every member may be
// called from any thread; none may be called while holding the caller's own locks that
// the service's callers could also take.
class SessionHost {
 public:
  virtual ~SessionHost() = default;

  // Stores session under tab_id. An existing entry under that id is replaced, not closed.
  virtual void Register(const std::string& tab_id, std::shared_ptr<TerminalSession> session) = 0;

  // Removes the entry of tab_id when it is still this session. True when it was: the
  // caller now owns the release (Close) and, for a session that ended by itself, sends
  // EmitClosed. False: someone else (CloseTerminal, another pump) got there first.
  virtual bool Unregister(const std::string& tab_id, const TerminalSession* session) = 0;

  // pty:output with {tabId, data}. data must be valid UTF-8 (RunOutputPump sees to it).
  virtual void EmitOutput(const std::string& tab_id, std::string data) = 0;
  // pty:closed with {tabId}.
  virtual void EmitClosed(const std::string& tab_id) = 0;
};

// Opens one remote kind of session. Open runs on the caller's (bridge) thread, may block
// while connecting, registers the session through host and starts its output tasks; it
// returns the tab id used. Thread safety: Open may run for several tabs at once.
class RemoteOpener {
 public:
  virtual ~RemoteOpener() = default;
  virtual Result<std::string> Open(const std::string& tab_id, const RemoteConnectParams& params, SessionHost& host) = 0;
};

}  // namespace velmarine::services
