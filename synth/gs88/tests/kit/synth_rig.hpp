#pragma once
// A whole engine on synthetic ROMs: `gs88::Synth` built from a control ROM whose maps 1..3 hold a one-partial tone
// (programs 0, 1 and 5 of bank 0; tone B at program 3), a layered instrument (program 2: layer A program 0, layer
// B program 3, hold threshold `kLayerHold` ticks) and a drum set 0 whose keys 35..81 play the tone, and a wave ROM
// with a looped 64-sample sine: key 60 sounds at 500 Hz. Helpers render float frames and send messages.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"
#include "synth/gs88/tests/kit/wave_rom_builder.hpp"

namespace gs88::testkit {

struct SynthRomSet {
    static constexpr uint32_t tone = 0x50000;
    static constexpr uint32_t toneB = 0x50400;
    static constexpr uint32_t layered = 0x50800;
    static constexpr uint32_t drumSet = 0x51000;
    static constexpr uint32_t waveGroup = 0x60000;
    static constexpr uint32_t sample = 0x70000;
    static constexpr uint8_t kLayerHold = 4;
};

// The control ROM of the rig, for tests that change it before building a synth.
ControlRomBuilder synthControlRom();
// A complete GS DT1 message (F0 .. F7) to `address` with its checksum; `model` 42h for the sound source, 45h for the
// display.
std::vector<uint8_t> dt1Message(uint32_t address, std::span<const uint8_t> data, uint8_t model = 0x42);

// The rig's control ROM with working system effects and insertion tables: every reverb character a small hall
// (four diffusers, two cross-coupled damped tanks, a loop gain well below 1) and every insertion table the
// identity of its index (bytes held at 127, words 256 a step), so that levels follow their parameters.
ControlRomBuilder synthEffectsControlRom();
// The wave image of the rig, `banks` MiB long (20 for the whole wave image the three wave ROMs make).
WaveRomBuilder synthWaves(uint32_t banks = 2);
// The ROM images of the rig from a control ROM.
RomImages synthRomImages(const ControlRomBuilder& controlRom);

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
};

class SynthRig {
public:
    explicit SynthRig(const ControlRomBuilder& controlRom = synthControlRom(), int voiceLimit = 64);
    Synth& synth() { return *synth_; }
    // Renders `frames` frames in calls of `chunk`.
    Rendered render(int frames, int chunk = 64);
    // A complete SysEx message: F0, the bytes, F7.
    void sysex(std::initializer_list<uint8_t> body, int port = 0);
    // A GS DT1 message to `address` with its checksum.
    void gsWrite(uint32_t address, std::initializer_list<uint8_t> data, int port = 0);

private:
    std::unique_ptr<Synth> synth_;
};

}  // namespace gs88::testkit
