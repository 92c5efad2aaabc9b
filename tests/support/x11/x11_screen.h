// Looking at a real X display from a test: find a top-level window by title, close it as
// a window manager would (WM_DELETE_WINDOW), and take a screenshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarine::testing {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3

  // How many different colours the picture holds (a blank window has one or two).
  size_t DistinctColours() const;
  // Writes the picture as a PNG file.
  bool SavePng(const std::string& path) const;
};

class X11Screen {
 public:
  // Connects to $DISPLAY.
  X11Screen();
  ~X11Screen();
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The first top-level window whose title is exactly title.
  std::optional<unsigned long> FindWindow(const std::string& title);
  // Asks the window to close, as a click on its close button does.
  bool RequestClose(unsigned long window);
  // The window's size and contents.
  std::optional<Screenshot> Capture(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace velmarine::testing
