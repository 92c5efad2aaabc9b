#include "support/x11/x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

X11Screen::X11Screen() : display_(XOpenDisplay(nullptr)) {}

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
  Display* display = D(display_);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Screenshot shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.rgb.reserve(static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      shot.rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> 16));
      shot.rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> 8));
      shot.rgb.push_back(static_cast<uint8_t>(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  return shot;
}

}  // namespace velmarine::testing
