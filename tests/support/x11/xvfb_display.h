// A private X server (Xvfb) for one test, with DISPLAY pointing at it while it lives.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmarine::testing {

class XvfbDisplay {
 public:
  XvfbDisplay(int width = 1600, int height = 1000);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0 && !name_.empty(); }
  // ":N"
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string old_display_;
  bool had_display_ = false;
};

}  // namespace velmarine::testing
