#pragma once
// A control layer on the kit's ROMs: a control ROM with tones placed by the test, a wave image with a looped wave
// for them, a voice generator and the layer, with helpers to give parts their tones and run blocks.

#include <memory>
#include <vector>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"
#include "synth/gs88/tests/kit/wave_rom_builder.hpp"

namespace gs88::testkit {

struct PartialSpec {
    uint8_t triggerByte = 0;
    uint8_t velocityLow = 1;
    uint8_t velocityHigh = 127;
    uint8_t startDelay = 0;  // byte 2 is also the start delay
};

class ControlRig {
public:
    // The wave group every placed partial uses: one range for all keys, a looped sine in wave bank 0.
    static constexpr uint32_t kWaveGroup = 0x60000;
    static constexpr uint32_t kSample = 0x70000;
    static constexpr uint32_t kSampleStart = 40000;
    static constexpr uint16_t kStartOffset = 16;
    static constexpr uint16_t kInitialAccumulator = 0x1234;

    explicit ControlRig(int voiceLimit = 64);

    ControlRomBuilder& rom() { return rom_; }
    // Places a tone at `address`; call `build` after the last one.
    void placeTone(uint32_t address, uint8_t switches, const PartialSpec& first, const PartialSpec& second = {});
    // Makes the generator, the ROM handle and the layer from what was placed.
    void build();

    ControlLayer& layer() { return *layer_; }
    VoiceGenerator& generator() { return *generator_; }
    const ControlRom& controlRom() const { return *controlRom_; }
    // Gives a melodic part the tone at `address`.
    void useTone(int part, uint32_t address);
    // Makes a part a rhythm part playing the drum set at `address`.
    void useDrumSet(int part, uint32_t address);
    // Renders `samples` samples, handling voice events after every block.
    void run(int samples);
    // Renders and polls the control tick for `ticks` x 256 samples (one tick each).
    void runTicks(int ticks);
    const std::vector<std::array<int32_t, kMixRows>>& lastCells() const { return cells_; }
    int soundingVoices() const;

private:
    ControlRomBuilder rom_;
    WaveRomBuilder waves_{2};
    int voiceLimit_;
    std::vector<uint8_t> image_;
    std::unique_ptr<ControlRom> controlRom_;
    std::unique_ptr<VoiceGenerator> generator_;
    std::unique_ptr<ControlLayer> layer_;
    std::vector<std::unique_ptr<DrumSetRecord>> drumSets_;
    std::vector<std::array<int32_t, kMixRows>> cells_;
};

}  // namespace gs88::testkit
