#pragma once
// The host keyboard as the machine sees it: keys held per HID usage (so that a key repeat of the host is dropped
// and the two SHIFT keys act apart), keys held per X68000 code for keys chosen on screen, and the layout that
// decides the layout-dependent usages. A usage remembers the code its press sent and releases that code, so a
// layout switch while a key is held never leaves the machine's key down.

#include <array>
#include <cstdint>

namespace mac::input {

class HostKeys {
public:
    using KeySink = void (*)(int32_t code, int32_t down);

    explicit HostKeys(KeySink sink) : sink_(sink) {}

    void hostKey(uint8_t usage, bool pressed);
    void directKey(uint8_t code, bool pressed);
    // Releases every key that either kind of press holds.
    void releaseAll();
    void setUsLayout(bool us) { usLayout_ = us; }
    bool usLayout() const { return usLayout_; }

private:
    KeySink sink_;
    std::array<uint8_t, 256> codeByUsage_{};  // 0 = not held
    std::array<uint8_t, 128> pressedByCode_{};
    bool usLayout_ = false;
};

}  // namespace mac::input
