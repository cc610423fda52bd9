#pragma once
// The on-screen keyboard of handheld mode: the X68000 key layout drawn over the bottom of the screen, a cursor
// that a pad's direction buttons move from key to key, an accept button that presses the key under it and a back
// button that closes it. SHIFT and CTRL latch until the next ordinary key is released. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace frontend {

inline constexpr uint8_t kOskShift = 0x70;
inline constexpr uint8_t kOskCtrl = 0x71;
inline constexpr int kOskRows = 6;
inline constexpr float kOskRowUnits = 23.0f;

struct OskKey {
    const char* label;
    uint8_t code;
    float width;  // in key units
};

// Six rows of 23 key units each.
const std::vector<std::vector<OskKey>>& osk_layout();
// Every label's text, for the glyphs a font must carry.
std::string osk_label_glyphs();

class Osk {
public:
    explicit Osk(std::function<void(uint8_t code, bool pressed)> send) : send_(std::move(send)) {}

    void move_cursor(int dx, int dy);
    void press(bool down);
    bool is_latched(uint8_t code) const;
    void release_pending();
    void release_all();

    int32_t row() const { return row_; }
    int32_t column() const { return column_; }

private:
    std::function<void(uint8_t, bool)> send_;
    int32_t row_ = 0;
    int32_t column_ = 0;
    int32_t pending_ = -1;
    bool pending_is_plain_ = false;
    std::vector<uint8_t> latched_;
};

// The run's keyboard, whose keys go to the machine.
Osk& osk();
bool osk_is_open();
void osk_set_open(bool open);
void osk_release_all();
void osk_release_pending();
// Buttons 0 up, 1 down, 2 left, 3 right, 4 accept, 5 back; always consumed.
bool osk_pad_input(int button, bool pressed);
// The height the open keyboard takes in a viewport of that size; 0 while closed.
float osk_height(float width, float height);
void draw_osk();

}  // namespace frontend
