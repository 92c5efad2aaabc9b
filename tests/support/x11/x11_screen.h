// Looking at a real X display from a test: find a top-level window by title, close it as
// a window manager would (WM_DELETE_WINDOW), take a screenshot, and press keys as a
// user would (XTest).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
  // A rectangle of the window; negative x or y count from its right or bottom edge.
  std::optional<Screenshot> Capture(unsigned long window, int x, int y, int width, int height);
  // Moves the pointer into the window (focus follows it without a window manager) and
  // presses a chord: modifiers held, the last key pressed and released. Keys are X key
  // symbol names ("Control_L", "Shift_L", "n", "Return").
  bool PressChord(unsigned long window, const std::vector<std::string>& keys);
  // Types text key by key (Shift where the character needs it); "\n" presses Return.
  // Characters without a key on the layout fail the call before anything is typed.
  bool TypeText(unsigned long window, const std::string& text);
  // A left click at a point of the window.
  bool Click(unsigned long window, int x, int y);

 private:
  // Moves the pointer to a point of the window (its middle when none is given); false
  // without the XTest extension or the window.
  bool PointInto(unsigned long window, std::optional<std::pair<int, int>> point);

  void* display_ = nullptr;
};

}  // namespace velmarine::testing
