#include "tests/support/x11/x11_screen.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <unordered_set>

namespace velmarine::testing {

namespace {

Display* D(void* p) {
  return static_cast<Display*>(p);
}

std::optional<Window> Search(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    bool match = title == name;
    XFree(name);
    if (match) return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) found = Search(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

// A window may not be viewable yet, or gone already: a failed request then makes its
// call fail instead of ending the process, as Xlib's default handler would.
int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

size_t Screenshot::DistinctColours() const {
  std::unordered_set<uint32_t> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) colours.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  return colours.size();
}

bool Screenshot::SavePng(const std::string& path) const {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != 0;
  g_object_unref(pixbuf);
  return saved;
}

X11Screen::X11Screen() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(IgnoreErrors);
}

X11Screen::~X11Screen() {
  if (display_ != nullptr) XCloseDisplay(D(display_));
}

std::optional<unsigned long> X11Screen::FindWindow(const std::string& title) {
  return Search(D(display_), DefaultRootWindow(D(display_)), title);
}

bool X11Screen::RequestClose(unsigned long window) {
  Display* display = D(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  return sent;
}

std::optional<Screenshot> X11Screen::Capture(unsigned long window) {
  return Capture(window, 0, 0, 0, 0);
}

std::optional<Screenshot> X11Screen::Capture(unsigned long window, int x, int y, int width, int height) {
  Display* display = D(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  if (width <= 0 || height <= 0) {
    width = attributes.width;
    height = attributes.height;
  }
  if (x < 0) x += attributes.width;
  if (y < 0) y += attributes.height;
  if (x < 0 || y < 0 || x + width > attributes.width || y + height > attributes.height) return std::nullopt;
  XImage* image =
      XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.rgb.reserve(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3);
  for (int row = 0; row < shot.height; ++row) {
    for (int column = 0; column < shot.width; ++column) {
      unsigned long pixel = XGetPixel(image, column, row);
      shot.rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> 16));
      shot.rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> 8));
      shot.rgb.push_back(static_cast<uint8_t>(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return shot;
}

bool X11Screen::PressChord(unsigned long window, const std::vector<std::string>& keys) {
  Display* display = D(display_);
  if (keys.empty() || !PointInto(window, std::nullopt)) return false;
  std::vector<unsigned int> codes;
  for (const auto& key : keys) {
    KeySym symbol = XStringToKeysym(key.c_str());
    KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) return false;
    codes.push_back(code);
  }
  for (unsigned int code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
  XSync(display, False);
  return true;
}

bool X11Screen::PointInto(unsigned long window, std::optional<std::pair<int, int>> point) {
  Display* display = D(display_);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  auto [x, y] = point.value_or(std::pair{attributes.width / 2, attributes.height / 2});
  XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
  XSync(display, False);
  return true;
}

bool X11Screen::TypeText(unsigned long window, const std::string& text) {
  Display* display = D(display_);
  KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  struct Stroke {
    KeyCode code;
    bool shifted;
  };
  std::vector<Stroke> strokes;
  for (unsigned char c : text) {
    KeySym symbol = c == '\n' ? XK_Return : static_cast<KeySym>(c);  // Latin-1 key symbols are their codes
    KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0) return false;
    strokes.push_back({code, XkbKeycodeToKeysym(display, code, 0, 0) != symbol});
  }
  if (!PointInto(window, std::nullopt)) return false;
  for (const auto& stroke : strokes) {
    if (stroke.shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
    XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
    if (stroke.shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  }
  XSync(display, False);
  return true;
}

bool X11Screen::Click(unsigned long window, int x, int y) {
  Display* display = D(display_);
  if (!PointInto(window, std::pair{x, y})) return false;
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  return true;
}

}  // namespace velmarine::testing
