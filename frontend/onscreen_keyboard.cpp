/*
 * Holds the key tables of the on-screen keyboard, the cursor and latch logic behind it, and its
 * drawing. Pad buttons enter through osk_pad_input, which moves the cursor or presses the key
 * under it; the resulting key codes leave through the callback given to the one shared Osk and
 * reach the machine as key events. An open flag, kept apart from that object, decides whether
 * draw_osk draws and whether osk_height reserves room. Drawing and height share one unit
 * calculation, so the space kept free matches the space covered.
 */
#include "frontend/onscreen_keyboard.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "host/control_api/control_api.hpp"
#include "platform/overlay_context.hpp"

namespace frontend {
namespace {

// The widths in each row must add up to kOskRowUnits, because drawing centres every row as if it
// had that width. Here 2 × 1.5 + 10 × 1 + 3 × 1.5 + 1.25 + 1.5 + 1.25 + 1.5 = 23.
constexpr std::array<OskKey, 19> kRow0 = {{{"BREAK", 0x61, 1.5f},
                                           {"COPY", 0x62, 1.5f},
                                           {"F1", 0x63, 1},
                                           {"F2", 0x64, 1},
                                           {"F3", 0x65, 1},
                                           {"F4", 0x66, 1},
                                           {"F5", 0x67, 1},
                                           {"F6", 0x68, 1},
                                           {"F7", 0x69, 1},
                                           {"F8", 0x6A, 1},
                                           {"F9", 0x6B, 1},
                                           {"F10", 0x6C, 1},
                                           {"かな", 0x5A, 1.5f},
                                           {"ローマ字", 0x5B, 1.5f},
                                           {"コード入力", 0x5C, 1.5f},
                                           {"CAPS", 0x5D, 1.25f},
                                           {"記号入力", 0x52, 1.5f},
                                           {"登録", 0x53, 1.25f},
                                           {"HELP", 0x54, 1.5f}}};
// Labels may repeat, as "-" does here with 0x0C and 0x42; the code alone tells the machine which
// key it is.
constexpr std::array<OskKey, 22> kRow1 = {
    {{"ESC", 0x01, 1}, {"1", 0x02, 1}, {"2", 0x03, 1},  {"3", 0x04, 1},    {"4", 0x05, 1},   {"5", 0x06, 1},
     {"6", 0x07, 1},   {"7", 0x08, 1}, {"8", 0x09, 1},  {"9", 0x0A, 1},    {"0", 0x0B, 1},   {"-", 0x0C, 1},
     {"^", 0x0D, 1},   {"¥", 0x0E, 1}, {"BS", 0x0F, 2}, {"HOME", 0x36, 1}, {"INS", 0x5E, 1}, {"DEL", 0x37, 1},
     {"CLR", 0x3F, 1}, {"/", 0x40, 1}, {"*", 0x41, 1},  {"-", 0x42, 1}}};
constexpr std::array<OskKey, 21> kRow2 = {
    {{"TAB", 0x10, 1.5f},    {"Q", 0x11, 1},    {"W", 0x12, 1}, {"E", 0x13, 1},      {"R", 0x14, 1},
     {"T", 0x15, 1},         {"Y", 0x16, 1},    {"U", 0x17, 1}, {"I", 0x18, 1},      {"O", 0x19, 1},
     {"P", 0x1A, 1},         {"@", 0x1B, 1},    {"[", 0x1C, 1}, {"RET", 0x1D, 2.5f}, {"ROLL UP", 0x38, 1},
     {"ROLL DOWN", 0x39, 1}, {"UNDO", 0x3A, 1}, {"7", 0x43, 1}, {"8", 0x44, 1},      {"9", 0x45, 1},
     {"+", 0x46, 1}}};
constexpr std::array<OskKey, 20> kRow3 = {
    {{"CTRL", 0x71, 1.75f}, {"A", 0x1E, 1}, {"S", 0x1F, 1}, {"D", 0x20, 1},     {"F", 0x21, 1},
     {"G", 0x22, 1},        {"H", 0x23, 1}, {"J", 0x24, 1}, {"K", 0x25, 1},     {"L", 0x26, 1},
     {";", 0x27, 1},        {":", 0x28, 1}, {"]", 0x29, 1}, {"←", 0x3B, 1.75f}, {"↑", 0x3C, 1.75f},
     {"→", 0x3D, 1.75f},    {"4", 0x47, 1}, {"5", 0x48, 1}, {"6", 0x49, 1},     {"=", 0x4A, 1}}};
// Both SHIFT keys carry the same code, so latching one lights both and pressing either lets it go
// again.
constexpr std::array<OskKey, 20> kRow4 = {
    {{"SHIFT", 0x70, 2.5f}, {"Z", 0x2A, 1}, {"X", 0x2B, 1},        {"C", 0x2C, 1}, {"V", 0x2D, 1},
     {"B", 0x2E, 1},        {"N", 0x2F, 1}, {"M", 0x30, 1},        {",", 0x31, 1}, {".", 0x32, 1},
     {"/", 0x33, 1},        {"_", 0x34, 1}, {"SHIFT", 0x70, 2.5f}, {"↓", 0x3E, 1}, {"OPT.1", 0x72, 1},
     {"OPT.2", 0x73, 1},    {"1", 0x4B, 1}, {"2", 0x4C, 1},        {"3", 0x4D, 1}, {"ENTER", 0x4E, 1}}};
constexpr std::array<OskKey, 11> kRow5 = {{{"ひらがな", 0x5F, 1.5f},
                                           {"XF1", 0x55, 1.5f},
                                           {"XF2", 0x56, 1.5f},
                                           {"SPACE", 0x35, 8.5f},
                                           {"XF3", 0x57, 1.5f},
                                           {"XF4", 0x58, 1.5f},
                                           {"XF5", 0x59, 1.5f},
                                           {"全角", 0x60, 1.5f},
                                           {"0", 0x4F, 2},
                                           {",", 0x50, 1},
                                           {".", 0x51, 1}}};

constexpr ImU32 kBackdrop = IM_COL32(20, 20, 22, 240);
constexpr ImU32 kKeyColour = IM_COL32(58, 58, 62, 255);
constexpr ImU32 kLatchedColour = IM_COL32(40, 90, 200, 255);
constexpr ImU32 kCursorColour = IM_COL32(255, 210, 60, 255);
constexpr ImU32 kLabelColour = IM_COL32(255, 255, 255, 255);

bool is_modifier(int code) {
    return code == kOskShift || code == kOskCtrl;
}

// The remainder of a negative number is negative in C++, hence the second step: wrap(-1, 6) gives
// -1, then 5, then 5, which is the last row.
int wrap(int value, int n) {
    return ((value % n) + n) % n;
}

float key_centre(const std::vector<OskKey>& row, int column) {
    float left = 0;
    for (int i = 0; i < column; ++i) left += row[static_cast<std::size_t>(i)].width;
    return left + row[static_cast<std::size_t>(column)].width * 0.5f;
}

bool& open_flag() {
    static bool open = false;
    return open;
}

// The smaller limit wins, so the keyboard covers at most half the height and never exceeds the
// width. At 1280 × 800 the limits are 66.7 and 55.7 pixels, so a key unit is 55.7.
float unit_for(float width, float height) {
    return std::min(height * 0.5f / kOskRows, width / kOskRowUnits);
}

void draw_key(ImDrawList* list, const OskKey& key, ImVec2 at, float unit, bool under_cursor) {
    const float pad = std::max(unit * 0.06f, 1.0f);
    const float rounding = unit * 0.12f;
    const float thickness = std::max(unit * 0.08f, 2.0f);
    const float kw = key.width * unit;
    const ImVec2 a(at.x + pad, at.y + pad);
    const ImVec2 b(at.x + kw - pad, at.y + unit - pad);
    list->AddRectFilled(a, b, osk().is_latched(key.code) ? kLatchedColour : kKeyColour, rounding);
    if (under_cursor) list->AddRect(a, b, kCursorColour, rounding, 0, thickness);
    ImFont* font = platform::large_print_font();
    float size = unit * 0.42f;
    ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0, key.label);
    // A label too wide for its key is shrunk in proportion and measured again, because the
    // centring below needs the final size.
    if (text.x > kw - 3 * pad) {
        size *= (kw - 3 * pad) / text.x;
        text = font->CalcTextSizeA(size, FLT_MAX, 0, key.label);
    }
    list->AddText(font, size, ImVec2(at.x + (kw - text.x) * 0.5f, at.y + (unit - text.y) * 0.5f), kLabelColour,
                  key.label);
}

template <std::size_t N>
std::vector<OskKey> row_of(const std::array<OskKey, N>& keys) {
    return std::vector<OskKey>(keys.begin(), keys.end());
}

}  // namespace

// Built once on first use and then shared, so references into it stay valid for the whole run.
const std::vector<std::vector<OskKey>>& osk_layout() {
    static const std::vector<std::vector<OskKey>> layout = {row_of(kRow0), row_of(kRow1), row_of(kRow2),
                                                            row_of(kRow3), row_of(kRow4), row_of(kRow5)};
    return layout;
}

std::string osk_label_glyphs() {
    std::string text;
    for (const auto& row : osk_layout()) {
        for (const OskKey& key : row) text += key.label;
    }
    return text;
}

// A vertical step goes to the key whose centre lies nearest the old one, since rows differ in
// their number of keys. From F1, centred at 3.5, a step down compares 0.5, 1.5, 2.5, 3.5 and so
// on, and lands on "3". The old column is not remembered, so a later step starts from the new
// key's centre. Rows and columns both wrap round.
void Osk::move_cursor(int dx, int dy) {
    const auto& layout = osk_layout();
    if (dy != 0) {
        const float centre = key_centre(layout[static_cast<std::size_t>(row_)], column_);
        row_ = wrap(row_ + dy, kOskRows);
        const std::vector<OskKey>& row = layout[static_cast<std::size_t>(row_)];
        int best = 0;
        float best_distance = std::fabs(key_centre(row, 0) - centre);
        for (int i = 1; i < static_cast<int>(row.size()); ++i) {
            const float distance = std::fabs(key_centre(row, i) - centre);
            // The strict comparison keeps the left key when two are equally near.
            if (distance < best_distance) {
                best = i;
                best_distance = distance;
            }
        }
        column_ = best;
    }
    column_ = wrap(column_ + dx, static_cast<int>(layout[static_cast<std::size_t>(row_)].size()));
}

// Each code sent down is followed by one sent up, at once for an ordinary key and later for a
// latched modifier. Pressing SHIFT then A sends 0x70 down, 0x1E down, 0x1E up, 0x70 up.
void Osk::press(bool down) {
    if (down) {
        // A second press while a key is held is ignored; it would overwrite pending_ and leave the
        // first key down in the machine.
        if (pending_ >= 0) return;
        const uint8_t code = osk_layout()[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)].code;
        auto latched = std::find(latched_.begin(), latched_.end(), code);
        // Pressing a latched modifier again cancels it. Nothing becomes pending, so the button's
        // release that follows has no effect.
        if (is_modifier(code) && latched != latched_.end()) {
            latched_.erase(latched);
            send_(code, false);
            return;
        }
        // The code is kept rather than the position, so the right key goes up even if the cursor
        // moves while the button is held.
        pending_ = code;
        pending_is_plain_ = !is_modifier(code);
        send_(code, true);
        return;
    }
    if (pending_ < 0) return;
    const auto code = static_cast<uint8_t>(pending_);
    pending_ = -1;
    // A modifier stays down in the machine and is only noted as latched. It cannot enter the list
    // twice, because a latched one never becomes pending.
    if (!pending_is_plain_) {
        latched_.push_back(code);
        return;
    }
    // The ordinary key goes up before the modifiers, so that they cover its whole stroke.
    send_(code, false);
    for (uint8_t m : latched_) send_(m, false);
    latched_.clear();
}

bool Osk::is_latched(uint8_t code) const {
    return std::find(latched_.begin(), latched_.end(), code) != latched_.end();
}

// Ends a held press without the usual effects of a release: a held modifier goes up instead of
// latching, and modifiers latched earlier stay down.
void Osk::release_pending() {
    if (pending_ < 0) return;
    send_(static_cast<uint8_t>(pending_), false);
    pending_ = -1;
}

void Osk::release_all() {
    release_pending();
    for (uint8_t m : latched_) send_(m, false);
    latched_.clear();
}

Osk& osk() {
    static Osk instance([](uint8_t code, bool pressed) { mac_x68k_key(code, pressed ? 1 : 0); });
    return instance;
}

bool osk_is_open() {
    return open_flag();
}

// Only a change from closed to open releases the pad's inputs. Closing sends up every key still
// held or latched, as nothing on screen could release it afterwards.
void osk_set_open(bool open) {
    // No joystick input stays held while the pad drives the keyboard.
    if (open && !open_flag()) mac_pad_release_all();
    if (!open) osk().release_all();
    open_flag() = open;
}

void osk_release_all() {
    osk().release_all();
}

void osk_release_pending() {
    osk().release_pending();
}

// Directions act on the press alone, one step each, while accept needs both edges, because the
// release is what sends the key up or latches it.
bool osk_pad_input(int button, bool pressed) {
    static constexpr int kSteps[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    if (button >= 0 && button <= 3) {
        if (pressed) osk().move_cursor(kSteps[button][0], kSteps[button][1]);
    } else if (button == 4) {
        osk().press(pressed);
    } else if (button == 5 && pressed) {
        osk().release_all();
        open_flag() = false;
    }
    return true;
}

float osk_height(float width, float height) {
    return open_flag() ? unit_for(width, height) * kOskRows : 0.0f;
}

void draw_osk() {
    if (!open_flag()) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 p = viewport->Pos;
    const ImVec2 s = viewport->Size;
    const float unit = unit_for(s.x, s.y);
    // When the height sets the unit, the rows are narrower than the screen and are centred over a
    // backdrop of full width. At 2560 × 1080 the unit is 90, the rows take 2070 pixels and start
    // 245 from the left.
    const float x0 = p.x + (s.x - kOskRowUnits * unit) * 0.5f;
    const float y0 = p.y + s.y - kOskRows * unit;
    ImDrawList* list = ImGui::GetForegroundDrawList();
    list->AddRectFilled(ImVec2(p.x, y0), ImVec2(p.x + s.x, p.y + s.y), kBackdrop);
    const auto& layout = osk_layout();
    for (int r = 0; r < kOskRows; ++r) {
        float x = x0;
        const float y = y0 + static_cast<float>(r) * unit;
        const std::vector<OskKey>& row = layout[static_cast<std::size_t>(r)];
        for (int c = 0; c < static_cast<int>(row.size()); ++c) {
            draw_key(list, row[static_cast<std::size_t>(c)], ImVec2(x, y), unit,
                     r == osk().row() && c == osk().column());
            x += row[static_cast<std::size_t>(c)].width * unit;
        }
    }
}

}  // namespace frontend
