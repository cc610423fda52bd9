#pragma once
// A client of an X server that acts as a player would: finds a top-level window by its title, gives it the
// keyboard and the pointer, presses keys through the server's input path (XTEST) and reads the window's pixels
// back. Xlib stays inside its source: its macros (None, True, Bool) would clash with the code that includes this.

#include <string>

struct _XDisplay;

namespace frontend::test {

// The X keysym of the A key (XK_a).
inline constexpr unsigned long kKeyA = 0x61;

class XWindowProbe {
public:
    // Null display() when the server cannot be reached or has no XTEST.
    explicit XWindowProbe(const std::string& display_name);
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    _XDisplay* display() const { return display_; }

    // Looks for a mapped window of that title; true once there is one, which later calls then use.
    bool find(const char* title);
    int width() const { return width_; }
    int height() const { return height_; }

    // The keyboard focus and the pointer at (x, y), where a player's hand would put them.
    void take_focus(int x, int y);
    // A key by its X keysym.
    void key(unsigned long keysym, bool press);
    // 0xRRGGBB; 0 when it cannot be read.
    unsigned long pixel(int x, int y) const;

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace frontend::test
