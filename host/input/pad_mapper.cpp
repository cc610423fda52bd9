/*
 * Buttons, hats, sticks and triggers become on/off controls that pass through change, which drops
 * repeats and suppressed presses. From there a control acts through its binding in the mapping
 * mode, or through updatePort in the joystick mode. Stick positions are also stored, and tick
 * turns them into mouse motion over time. reset releases what the sink was told is held, and runs
 * before the mode or the mapping changes.
 */
#include "host/input/pad_mapper.hpp"

#include <algorithm>
#include <cmath>

namespace mac::input {

namespace {

constexpr float kDirectionThreshold = 0.5f;
constexpr float kTriggerThreshold = 0.5f;
constexpr float kDeadZone = 0.2f;
constexpr float kMouseUnitsPerSecond = 480.0f;

constexpr int32_t index(PadControl control) {
    return static_cast<int32_t>(control);
}

bool valid_pad(int32_t pad) {
    return pad >= 0 && pad < PadMapper::kPads;
}

// The stick's own binding decides whether its directions act: bound to mouse motion, they do not.
PadControl whole_stick_of(int32_t control) {
    // Relies on the left stick's four directions being numbered before the right stick's; meant
    // for stick directions only.
    return control <= index(PadControl::LsRight) ? PadControl::Ls : PadControl::Rs;
}

bool is_stick_direction(int32_t control) {
    return control >= index(PadControl::LsUp) && control <= index(PadControl::RsRight);
}

float shaped(float v) {
    const float magnitude = std::fabs(v);
    if (magnitude <= kDeadZone) return 0.0f;
    return std::copysign((std::min(magnitude, 1.0f) - kDeadZone) / (1.0f - kDeadZone), v);
}

}  // namespace

void PadMapper::button(int32_t pad, int32_t control, bool down) {
    if (!valid_pad(pad) || control < 0 || control >= index(PadControl::LsUp)) return;
    const bool isSelect = control == index(PadControl::Select);
    if (down && (isSelect || control == index(PadControl::Start))) {
        const int32_t other = isSelect ? index(PadControl::Start) : index(PadControl::Select);
        const std::size_t p = static_cast<std::size_t>(pad);
        // A suppressed partner does not count. After a switch with both held, SELECT must be let
        // go before a new START press can switch again.
        if (pressed_[p][static_cast<std::size_t>(other)] && !suppressed_[p][static_cast<std::size_t>(other)]) {
            // Marked as pressed before reset, so that reset suppresses this press too and its
            // later release does nothing.
            pressed_[p][static_cast<std::size_t>(control)] = 1;
            reset();
            mode_ = static_cast<uint8_t>(1 - mode_);
            return;
        }
    }
    change(pad, control, down);
}

void PadMapper::stick(int32_t pad, int32_t stick, float x, float y) {
    if (!valid_pad(pad) || stick < 0 || stick > 1) return;
    sticks_[static_cast<std::size_t>(pad)][static_cast<std::size_t>(stick)] = {x, y};
    directions(pad, stick == 0 ? index(PadControl::LsUp) : index(PadControl::RsUp), x, y);
}

void PadMapper::hat(int32_t pad, float x, float y) {
    if (!valid_pad(pad)) return;
    directions(pad, index(PadControl::Up), x, y);
}

// Up, down, left and right are four consecutive controls from first.
void PadMapper::directions(int32_t pad, int32_t first, float x, float y) {
    // All four directions are updated on each report, so a stick back at the centre releases
    // whatever it held, and a diagonal can hold two.
    change(pad, first, y < -kDirectionThreshold);
    change(pad, first + 1, y > kDirectionThreshold);
    change(pad, first + 2, x < -kDirectionThreshold);
    change(pad, first + 3, x > kDirectionThreshold);
}

void PadMapper::trigger(int32_t pad, int32_t trigger, float value) {
    if (!valid_pad(pad) || trigger < 0 || trigger > 1) return;
    change(pad, trigger == 0 ? index(PadControl::L2) : index(PadControl::R2), value > kTriggerThreshold);
}

// Records a control's new state and acts on it only if it differs from the last one. The callers
// have already checked pad and control, which index the arrays directly.
void PadMapper::change(int32_t pad, int32_t control, bool state) {
    const std::size_t p = static_cast<std::size_t>(pad);
    const std::size_t c = static_cast<std::size_t>(control);
    const uint8_t value = state ? 1 : 0;
    if (pressed_[p][c] == value) return;
    pressed_[p][c] = value;
    // The release that ends a suppression is swallowed as well, because reset has already released
    // the key or button.
    if (suppressed_[p][c]) {
        if (!state) suppressed_[p][c] = 0;
        return;
    }
    if (mode_ == kMappingMode) {
        if (is_stick_direction(control) && mapping_[whole_stick_of(control)].kind == BindingKind::MouseMove) return;
        apply(mapping_.bindings[c], state);
    } else if (pad < 2) {
        // Pads from 2 up have no joystick port, so here only their state is recorded.
        updatePort(pad);
    }
}

// Counts how many controls hold one key or button, and reports a change only at the first press
// and the last release. By default Up and LsUp share a key: pressing both counts 1, 2 and sends
// one press; releasing both counts 1, 0 and sends one release.
void PadMapper::countHold(uint8_t& holds, bool down, bool& changed) {
    changed = false;
    if (down) {
        changed = holds == 0;
        if (holds < 255) ++holds;
        return;
    }
    if (holds == 0) return;
    --holds;
    changed = holds == 0;
}

void PadMapper::apply(const PadBinding& binding, bool down) {
    bool changed = false;
    switch (binding.kind) {
        case BindingKind::Key:
            countHold(keyHolds_[binding.key & 0x7F], down, changed);
            if (changed) sink_.key(binding.key, down);
            return;
        case BindingKind::MouseLeft:
        case BindingKind::MouseRight:
            countHold(mouseHolds_[binding.kind == BindingKind::MouseLeft ? 0 : 1], down, changed);
            // The sink takes both button states at once, so the other button's state goes along
            // unchanged.
            if (changed) sink_.mouse(0, 0, mouseHolds_[0] != 0, mouseHolds_[1] != 0);
            return;
        case BindingKind::None:
        case BindingKind::MouseMove:
            return;
    }
}

bool PadMapper::active(int32_t pad, PadControl control) const {
    const std::size_t p = static_cast<std::size_t>(pad);
    const std::size_t c = static_cast<std::size_t>(control);
    return pressed_[p][c] && !suppressed_[p][c];
}

// Rebuilds the whole port value from the controls in force and sends it only when it differs. Up
// with A gives 0x01 | 0x10 = 0x11. The d-pad and the left stick share the direction bits, so
// letting go of one keeps the direction while the other holds it.
void PadMapper::updatePort(int32_t pad) {
    const uint32_t value = (active(pad, PadControl::Up) || active(pad, PadControl::LsUp) ? 0x01u : 0u) |
                           (active(pad, PadControl::Down) || active(pad, PadControl::LsDown) ? 0x02u : 0u) |
                           (active(pad, PadControl::Left) || active(pad, PadControl::LsLeft) ? 0x04u : 0u) |
                           (active(pad, PadControl::Right) || active(pad, PadControl::LsRight) ? 0x08u : 0u) |
                           (active(pad, PadControl::A) ? 0x10u : 0u) | (active(pad, PadControl::B) ? 0x20u : 0u);
    uint32_t& port = portValue_[static_cast<std::size_t>(pad)];
    if (value == port) return;
    port = value;
    sink_.joystick(pad, static_cast<int32_t>(value));
}

// Releases held keys and mouse buttons and zeroes both ports. pressed_ is kept, so that change
// still sees the release that lifts each suppression; sticks_ is kept too, so a deflected stick
// goes on moving the mouse if the mode and mapping allow it.
void PadMapper::reset() {
    for (std::size_t p = 0; p < pressed_.size(); ++p) {
        for (std::size_t c = 0; c < pressed_[p].size(); ++c) {
            if (pressed_[p][c]) suppressed_[p][c] = 1;
        }
    }
    for (std::size_t code = 0; code < keyHolds_.size(); ++code) {
        if (keyHolds_[code] == 0) continue;
        keyHolds_[code] = 0;
        sink_.key(static_cast<uint8_t>(code), false);
    }
    if (mouseHolds_[0] || mouseHolds_[1]) {
        mouseHolds_ = {};
        sink_.mouse(0, 0, false, false);
    }
    portValue_ = {};
    sink_.joystick(0, 0);
    sink_.joystick(1, 0);
    remainderX_ = 0;
    remainderY_ = 0;
}

void PadMapper::setMode(uint8_t mode) {
    reset();
    mode_ = mode;
}

void PadMapper::install(const PadMapping& mapping) {
    reset();
    // Replaced only after reset: no key pressed under the old mapping is left for the new one to
    // release.
    mapping_ = mapping;
}

void PadMapper::releaseAll() {
    reset();
    sticks_ = {};
    // Cleared after reset, which has just set suppressions for held controls; without them the
    // next press acts at once.
    pressed_ = {};
    suppressed_ = {};
}

void PadMapper::tick(float dt) {
    if (mode_ != kMappingMode) return;
    float vx = 0;
    float vy = 0;
    for (const auto& padSticks : sticks_) {
        for (std::size_t k = 0; k < 2; ++k) {
            if (mapping_[k == 0 ? PadControl::Ls : PadControl::Rs].kind != BindingKind::MouseMove) continue;
            vx += shaped(padSticks[k].x);
            vy += shaped(padSticks[k].y);
        }
    }
    if (vx == 0 && vy == 0) return;
    // The speeds of all bound sticks add up. One stick at full deflection for 1/60 s gives 480 /
    // 60 = 8 units.
    const float rx = vx * kMouseUnitsPerSecond * dt + remainderX_;
    const float ry = vy * kMouseUnitsPerSecond * dt + remainderY_;
    const float ix = std::trunc(rx);
    const float iy = std::trunc(ry);
    // Carries the fraction into the next tick, or slow motion would be lost: steps of 0.48 send
    // nothing twice, then 1.44 sends 1 and keeps 0.44.
    remainderX_ = rx - ix;
    remainderY_ = ry - iy;
    if (ix != 0 || iy != 0) {
        // Sends the held buttons with the motion, so that moving does not release them during a
        // drag.
        sink_.mouse(static_cast<int32_t>(ix), static_cast<int32_t>(iy), mouseHolds_[0] != 0, mouseHolds_[1] != 0);
    }
}

}  // namespace mac::input
