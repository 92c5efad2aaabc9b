#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace velmarine::testing {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  if (const char* h = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  if (const char* x = std::getenv("XDG_DATA_HOME")) {
    had_xdg_ = true;
    old_xdg_ = x;
  }
  setenv("HOME", path_.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
}

TempHome::~TempHome() {
  if (had_home_) {
    setenv("HOME", old_home_.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  if (had_xdg_) {
    setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmarine::testing
