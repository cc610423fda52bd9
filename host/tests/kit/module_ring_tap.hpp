#pragma once
// What the host's threads do with each MIDI message on its way to a module, and what the module writes into the
// host's module audio ring, on one time line: the ring's frame index. Installed into one row of synth_backends
// and into the machine's MIDI-out slot while it lives, each step passed on to the real one.
//   - At the MIDI board's transmit event of a message's last byte (the emulation thread): the machine's clock,
//     the wire time of the message, and the module ring's write index at that moment.
//   - When the sound-module thread hands the message to the module: the ring's write index then, where the
//     module's next rendered frame goes.
//   - Every frame the module renders, by the ring index it is written at.

#include <cstdint>
#include <mutex>
#include <vector>

namespace mac::test {

struct TappedMessage {
    std::vector<uint8_t> bytes;
    uint64_t wire_ps = 0;           // the machine's clock when the last byte left the board
    uint32_t ring_at_wire = 0;      // the module ring's write index then
    uint32_t ring_at_delivery = 0;  // and when the module was given the message
};

class ModuleRingTap {
public:
    explicit ModuleRingTap(int32_t kind);
    ~ModuleRingTap();
    ModuleRingTap(const ModuleRingTap&) = delete;
    ModuleRingTap& operator=(const ModuleRingTap&) = delete;

    // The messages in the order the board sent them; a message not yet given to the module has no delivery.
    std::vector<TappedMessage> messages() const;
    // The ring index of the module's first rendered frame, and the left samples of all it rendered from there.
    uint32_t first_frame() const;
    std::vector<double> left() const;

private:
    static void midi_out(const uint8_t* bytes, int32_t length);
    static void midi_in(const unsigned char* bytes, int length);
    static void render(int16_t* out, int frames);

    static inline ModuleRingTap* active_ = nullptr;
    int32_t kind_;
    void (*saved_midi_out_)(const uint8_t*, int32_t);
    void (*saved_midi_in_)(const unsigned char*, int);
    void (*saved_render_)(int16_t*, int);
    mutable std::mutex mutex_;
    std::vector<TappedMessage> messages_;
    size_t delivered_ = 0;
    bool rendered_ = false;
    uint32_t first_frame_ = 0;
    std::vector<double> left_;
};

}  // namespace mac::test
