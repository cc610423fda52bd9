/*
 * Converts a pad mapping to and from its text form, a comma-separated list of NAME=value items,
 * and supplies the picker's choices and names. parse lays the items over the defaults, while
 * format writes every control, so its output does not depend on them when read back. Both
 * directions share kControlNames and kBindingTexts, which keeps the spellings the same. Keys are
 * handled apart from the other bindings because their text carries a code.
 */
#include "host/input/pad_mapping.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/input/key_table.hpp"

namespace mac::input {

namespace {

// Indexed by control number, so the order must follow PadControl. The names are also the keys of
// the text form; renaming one makes parse ignore text that uses the old name.
constexpr std::array<const char*, kPadControlCount> kControlNames{
    "UP",      "DOWN",     "LEFT",  "RIGHT",   "A",       "B",        "X",     "Y",     "L1",
    "R1",      "L2",       "R2",    "L3",      "R3",      "SELECT",   "START", "LS_UP", "LS_DOWN",
    "LS_LEFT", "LS_RIGHT", "RS_UP", "RS_DOWN", "RS_LEFT", "RS_RIGHT", "LS",    "RS",
};

struct BindingText {
    BindingKind kind;
    const char* value;  // the text form
    const char* name;   // the picker's name
};

// pad_choice_value uses the position here as the choice number. MouseMove must stay last, since
// controls other than the whole sticks are offered just the first three.
constexpr std::array<BindingText, 4> kBindingTexts{{
    {BindingKind::None, "none", "NONE"},
    {BindingKind::MouseLeft, "mouse_left", "MOUSE LEFT"},
    {BindingKind::MouseRight, "mouse_right", "MOUSE RIGHT"},
    {BindingKind::MouseMove, "mouse_move", "MOUSE MOVE"},
}};

bool is_whole_stick(int32_t control) {
    return control == static_cast<int32_t>(PadControl::Ls) || control == static_cast<int32_t>(PadControl::Rs);
}

int32_t control_index(std::string_view name) {
    for (int32_t i = 0; i < kPadControlCount; ++i) {
        if (name == kControlNames[static_cast<std::size_t>(i)]) return i;
    }
    return -1;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "key:" and exactly two hexadecimal digits naming a code of 1 to 127.
bool parse_key(std::string_view value, PadBinding& out) {
    constexpr std::string_view kPrefix = "key:";
    // The length is checked first, so both digits read below exist.
    if (value.size() != kPrefix.size() + 2 || value.substr(0, kPrefix.size()) != kPrefix) return false;
    const int high = hex_digit(value[kPrefix.size()]);
    const int low = hex_digit(value[kPrefix.size() + 1]);
    if (high < 0 || low < 0) return false;
    // key:1d gives 1 * 16 + 13 = 29, which is 0x1D. The upper limit of 127 matches PadMapper's 128
    // key counters.
    const int code = high * 16 + low;
    if (code < 1 || code > 127) return false;
    out = {BindingKind::Key, static_cast<uint8_t>(code)};
    return true;
}

// Writes out only on success, so a rejected value leaves the control's earlier binding in place.
bool parse_value(int32_t control, std::string_view value, PadBinding& out) {
    if (parse_key(value, out)) return true;
    for (const BindingText& text : kBindingTexts) {
        if (value != text.value) continue;
        // Motion needs a stick position, which a single button or direction does not have.
        if (text.kind == BindingKind::MouseMove && !is_whole_stick(control)) return false;
        out = {text.kind, 0};
        return true;
    }
    return false;
}

// An item without an equals sign or with an unknown control name is skipped, and the items after
// it still count. Names must match exactly, including case and spaces.
void parse_item(std::string_view item, PadMapping& mapping) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return;
    const int32_t control = control_index(item.substr(0, equals));
    if (control < 0) return;
    parse_value(control, item.substr(equals + 1), mapping.bindings[static_cast<std::size_t>(control)]);
}

// The text form of one binding into a small buffer.
const char* value_text(const PadBinding& binding, char (&buffer)[8]) {
    // The key text takes six characters and a terminator, so it fits the buffer. The result may
    // point into that buffer and lasts only as long as it does.
    if (binding.kind == BindingKind::Key) {
        std::snprintf(buffer, sizeof buffer, "key:%02x", binding.key);
        return buffer;
    }
    for (const BindingText& text : kBindingTexts) {
        if (text.kind == binding.kind) return text.value;
    }
    return "none";
}

}  // namespace

PadMapping PadMapping::defaults() {
    PadMapping mapping{};
    const auto bind = [&mapping](PadControl control, uint8_t key) {
        mapping.bindings[static_cast<std::size_t>(control)] = {BindingKind::Key, key};
    };
    constexpr uint8_t kCursorUp = 0x3C, kCursorDown = 0x3E, kCursorLeft = 0x3B, kCursorRight = 0x3D;
    // The d-pad and the left stick get the same cursor keys; PadMapper's hold counts keep a key
    // down until both let go.
    bind(PadControl::Up, kCursorUp);
    bind(PadControl::Down, kCursorDown);
    bind(PadControl::Left, kCursorLeft);
    bind(PadControl::Right, kCursorRight);
    bind(PadControl::LsUp, kCursorUp);
    bind(PadControl::LsDown, kCursorDown);
    bind(PadControl::LsLeft, kCursorLeft);
    bind(PadControl::LsRight, kCursorRight);
    bind(PadControl::A, 0x1D);  // RETURN
    bind(PadControl::B, 0x01);  // ESC
    return mapping;
}

// Controls the text does not name keep their defaults, so unbinding one takes an explicit none. If
// a control appears twice, the last valid item wins. Null or empty text gives the plain defaults.
PadMapping PadMapping::parse(const char* text) {
    PadMapping mapping = defaults();
    if (!text) return mapping;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr takes the whole remainder, and the loop ends after this last
        // item.
        parse_item(rest.substr(0, comma), mapping);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return mapping;
}

// Returns the length without the terminator, or -1 for a null or zero-sized buffer or when the
// text does not fit. After a failure for lack of room the buffer holds cut-off text.
int PadMapping::format(char* buffer, std::size_t size) const {
    if (!buffer || size == 0) return -1;
    std::size_t length = 0;
    for (int32_t i = 0; i < kPadControlCount; ++i) {
        char scratch[8];
        const int n = std::snprintf(buffer + length, size - length, "%s%s=%s", i == 0 ? "" : ",",
                                    kControlNames[static_cast<std::size_t>(i)],
                                    value_text(bindings[static_cast<std::size_t>(i)], scratch));
        // snprintf reports the length it needed, so a value equal to the room left already means
        // that the last character gave way to the terminator.
        if (n < 0 || static_cast<std::size_t>(n) >= size - length) return -1;
        length += static_cast<std::size_t>(n);
    }
    return static_cast<int>(length);
}

const char* pad_control_name(int32_t control) {
    if (control < 0 || control >= kPadControlCount) return "";
    return kControlNames[static_cast<std::size_t>(control)];
}

int32_t pad_choice_count(int32_t control) {
    if (control < 0 || control >= kPadControlCount) return 0;
    // 3 + 112 = 115 choices, and 116 for a whole stick, which adds mouse motion.
    return static_cast<int32_t>(3 + kKeyCount) + (is_whole_stick(control) ? 1 : 0);
}

// Expects a control and choice within pad_choice_count. Choice 3 is the first key, ESC, for an
// ordinary control, but MouseMove for a whole stick, whose keys start at 4.
PadBinding pad_choice_value(int32_t control, int32_t choice) {
    const int32_t firstKey = is_whole_stick(control) ? 4 : 3;
    if (choice < firstKey) return {kBindingTexts[static_cast<std::size_t>(choice)].kind, 0};
    return {BindingKind::Key, key_table()[static_cast<std::size_t>(choice - firstKey)].code};
}

const char* pad_binding_name(const PadBinding& binding) {
    if (binding.kind == BindingKind::Key) {
        const char* name = key_name(binding.key);
        // A code from 1 to 127 can be parsed without being on the keyboard, such as 0x6D.
        return name ? name : "?";
    }
    for (const BindingText& text : kBindingTexts) {
        if (text.kind == binding.kind) return text.name;
    }
    return "?";
}

}  // namespace mac::input
