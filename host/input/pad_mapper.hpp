#pragma once
// Game pads as X68000 input. In the mapping mode every control of up to 8 pads acts through the mapping as a key,
// a mouse button or (the sticks as wholes) mouse motion; in the joystick mode pads 0 and 1 drive the machine's two
// joystick ports. SELECT+START on any pad switches the mode. Every switch, new mapping and release-all first
// resets: nothing stays held across it, and a control held then acts again only after it has been released.

#include <array>
#include <cstdint>

#include "host/input/pad_mapping.hpp"

namespace mac::input {

// Where the pad mapper's input goes; the machine in the running program.
class PadSink {
public:
    virtual void key(uint8_t code, bool down) = 0;
    virtual void mouse(int32_t dx, int32_t dy, bool left, bool right) = 0;
    // Bit 0 up, 1 down, 2 left, 3 right, 4 A, 5 B; 1 = pressed.
    virtual void joystick(int32_t port, int32_t value) = 0;
    virtual ~PadSink() = default;
};

class PadMapper {
public:
    static constexpr int32_t kPads = 8;
    static constexpr uint8_t kJoystickMode = 0;
    static constexpr uint8_t kMappingMode = 1;

    explicit PadMapper(PadSink& sink) : sink_(sink), mapping_(PadMapping::defaults()) {}

    // Controls 0-15; the sticks come through stick().
    void button(int32_t pad, int32_t control, bool down);
    // Positions -1..1, y positive downwards.
    void stick(int32_t pad, int32_t stick, float x, float y);
    void hat(int32_t pad, float x, float y);
    void trigger(int32_t pad, int32_t trigger, float value);
    void reset();
    void releaseAll();
    void setMode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    void install(const PadMapping& mapping);
    const PadMapping& mapping() const { return mapping_; }
    // Mouse motion from the sticks bound to it, at 480 units a second at full deflection.
    void tick(float dt);

private:
    struct StickPosition {
        float x;
        float y;
    };

    void change(int32_t pad, int32_t control, bool state);
    void apply(const PadBinding& binding, bool down);
    void countHold(uint8_t& holds, bool down, bool& changed);
    void updatePort(int32_t pad);
    bool active(int32_t pad, PadControl control) const;
    void directions(int32_t pad, int32_t first, float x, float y);

    PadSink& sink_;
    PadMapping mapping_;
    uint8_t mode_ = kJoystickMode;
    std::array<std::array<uint8_t, kPadControlCount>, kPads> pressed_{};
    std::array<std::array<uint8_t, kPadControlCount>, kPads> suppressed_{};
    std::array<std::array<StickPosition, 2>, kPads> sticks_{};
    std::array<uint32_t, 2> portValue_{};
    std::array<uint8_t, 128> keyHolds_{};
    std::array<uint8_t, 2> mouseHolds_{};
    float remainderX_ = 0;
    float remainderY_ = 0;
};

}  // namespace mac::input
