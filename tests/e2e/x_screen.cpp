#include "e2e/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>

namespace quillark::e2e {

namespace {

// Windows of other processes may go at any moment; a request about one that
// is gone fails, and the caller sees that from its result. Xlib's default
// handler would end the process instead.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}
XErrorHandler previous_handler = nullptr;

}  // namespace

XScreen::XScreen() : display_(XOpenDisplay(nullptr)) {
  previous_handler = XSetErrorHandler(ignore_x_error);
}

XScreen::~XScreen() {
  if (display_ != nullptr) XCloseDisplay(display_);
  XSetErrorHandler(previous_handler);
}

std::optional<unsigned long> XScreen::window_of(pid_t pid) {
  if (display_ == nullptr) return std::nullopt;
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  ::Window root = DefaultRootWindow(display_), parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<unsigned long> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes) ||
        attributes.map_state != IsViewable) {
      continue;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found = children[i];
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Snapshot> XScreen::picture(unsigned long window) {
  if (display_ == nullptr) return std::nullopt;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  const ::Window root = DefaultRootWindow(display_);
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
  // Read from the root window: the pixels on the screen, whatever drew them.
  XImage* image = XGetImage(display_, root, x, y, unsigned(attributes.width),
                            unsigned(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int j = 0; j < attributes.height; ++j) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + j * stride);
    for (int i = 0; i < attributes.width; ++i) {
      // The private server's 24-bit TrueColor: 0xRRGGBB, as cairo keeps it.
      row[i] = std::uint32_t(XGetPixel(image, i, j) & 0xffffff);
    }
  }
  cairo_surface_mark_dirty(surface);
  XDestroyImage(image);
  return Snapshot(surface);
}

}  // namespace quillark::e2e
