// A network namespace of the test's own, with only a loopback interface (up): servers
// started inside it cannot be reached from the test's namespace, except through what the
// test connects from inside (Connect), so a test can prove that traffic took a route.
// Needs root (CAP_SYS_ADMIN); ok() is false otherwise.
//
// A socket keeps the namespace it was created in, so Connect creates its socket on a
// thread that entered the namespace (setns affects the calling thread only).
//
// Thread safety: Connect and RunInside may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace velmarine::testing {

class NetNamespace {
 public:
  NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool ok() const { return ok_; }
  // The namespace's handle (/proc/<pid>/ns/net), for nsenter --net=.
  const std::string& path() const { return path_; }
  // A socket connected to 127.0.0.1:port inside the namespace, or -1.
  int Connect(int port) const;
  // Runs fn on a thread inside the namespace and waits for it.
  void RunInside(const std::function<void()>& fn) const;

 private:
  std::unique_ptr<ChildProcess> holder_;  // keeps the namespace alive
  std::string path_;
  bool ok_ = false;
};

}  // namespace velmarine::testing
