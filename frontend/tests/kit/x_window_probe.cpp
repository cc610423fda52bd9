/*
 * Walks an X server's window tree for a viewable window with an exact title, then gives it focus,
 * sends keys through XTEST and reads its pixels. The constructor opens the connection, which the
 * later calls need to be non-null. A successful find comes next, as it stores the window that
 * take_focus and pixel use. Keys name no window and go where the focus is, so take_focus precedes
 * them.
 */
#include "frontend/tests/kit/x_window_probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <optional>

namespace frontend::test {
namespace {

// A window may go between listing it and asking about it (SDL makes and drops windows as it starts).
int ignore_error(Display*, XErrorEvent*) {
    // Returning lets the failed request report zero to its caller; Xlib's default handler would
    // end the process.
    return 0;
}

bool is_mapped_window_titled(Display* display, Window window, const char* title) {
    char* name = nullptr;
    bool match = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
    if (name) XFree(name);
    if (!match) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::optional<Window> search(Display* display, Window parent, const char* title) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (is_mapped_window_titled(display, children[i], title)) found = children[i];
        // Depth first, because a window manager may reparent a top-level window into a frame,
        // below the root's direct children.
        if (!found) found = search(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

XWindowProbe::XWindowProbe(const std::string& display_name) {
    XSetErrorHandler(ignore_error);
    display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XWindowProbe::~XWindowProbe() {
    if (display_) XCloseDisplay(display_);
}

bool XWindowProbe::find(const char* title) {
    // 0 is no valid window id, so it stands for "not found"; a failed search also drops the window
    // found earlier.
    window_ = search(display_, DefaultRootWindow(display_), title).value_or(0);
    if (window_ == 0) return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    width_ = attributes.width;
    height_ = attributes.height;
    return true;
}

void XWindowProbe::take_focus(int x, int y) {
    XWarpPointer(display_, None, window_, 0, 0, 0, 0, x, y);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void XWindowProbe::key(unsigned long keysym, bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), press ? True : False, CurrentTime);
    // No reply is awaited, so without the flush the key could stay in Xlib's output buffer.
    XFlush(display_);
}

unsigned long XWindowProbe::pixel(int x, int y) const {
    XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    // Keeps the low 24 bits: 0xFF102030 becomes 0x102030.
    unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

}  // namespace frontend::test
