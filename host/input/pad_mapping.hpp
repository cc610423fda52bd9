#pragma once
// What each of a game pad's 26 controls does in the mapping mode: nothing, an X68000 key, a mouse button, or, for
// the two sticks as wholes, mouse motion. The mapping is stored in settings as text, one NAME=VALUE item per
// control joined by ",", and edited through a picker whose choices are listed here.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mac::input {

enum class PadControl : uint8_t {
    Up,
    Down,
    Left,
    Right,
    A,
    B,
    X,
    Y,
    L1,
    R1,
    L2,
    R2,
    L3,
    R3,
    Select,
    Start,
    LsUp,
    LsDown,
    LsLeft,
    LsRight,
    RsUp,
    RsDown,
    RsLeft,
    RsRight,
    Ls,
    Rs,
};

inline constexpr int32_t kPadControlCount = 26;

enum class BindingKind : uint8_t { None = 0, Key = 1, MouseLeft = 2, MouseRight = 3, MouseMove = 4 };

struct PadBinding {
    BindingKind kind;
    uint8_t key;  // X68000 key code for BindingKind::Key

    bool operator==(const PadBinding&) const = default;
};

static_assert(sizeof(PadBinding) == 2);

struct PadMapping {
    std::array<PadBinding, kPadControlCount> bindings;

    // The cursor keys on the D-pad and the left stick, RETURN on A, ESC on B.
    static PadMapping defaults();
    // Starts from the defaults (null gives them); items with other names or values are skipped and a later item
    // for a control wins.
    static PadMapping parse(const char* text);
    // The text form with its NUL; its length, or -1 when it does not fit.
    int format(char* buffer, std::size_t size) const;

    const PadBinding& operator[](PadControl control) const { return bindings[static_cast<std::size_t>(control)]; }
    bool operator==(const PadMapping&) const = default;
};

static_assert(sizeof(PadMapping) == 52);

// "UP", "LS_RIGHT", ...; "" above 25.
const char* pad_control_name(int32_t control);
// The picker: none, mouse left, mouse right, mouse move for the sticks as wholes, then every key of the key
// table. 115 choices, 116 for LS and RS; 0 above 25.
int32_t pad_choice_count(int32_t control);
// The binding of a choice; valid only for 0 <= choice < pad_choice_count(control).
PadBinding pad_choice_value(int32_t control, int32_t choice);
// "NONE", "MOUSE LEFT", "MOUSE RIGHT", "MOUSE MOVE", a key's name, or "?" for a code the keyboard lacks.
const char* pad_binding_name(const PadBinding& binding);

}  // namespace mac::input
