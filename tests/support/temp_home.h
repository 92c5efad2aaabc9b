// A test's private HOME and XDG_DATA_HOME, removed afterwards, so no test touches the
// developer's own data directory.
#pragma once

#include <string>

namespace velmarine::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_home_;
  std::string old_xdg_;
  bool had_home_ = false;
  bool had_xdg_ = false;
};

}  // namespace velmarine::testing
