#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/synthetic_voices.hpp"

namespace smu2000::testing {

// Everything the tone generator puts on the buses as the engine mixes, frame by frame: all rows summed, and the
// dry bus's left and right rows (the sends do not pan); and the time of each dispatched event.
class bus_recorder final : public render_probe {
public:
    void dispatched(const timed_event&, uint64_t now) override { event_times.push_back(now); }
    void mixing(native_engine& engine, int32_t frames) override;

    std::vector<float> signal;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<uint64_t> event_times;
};

// An engine playing synthetic voices over a looped one-cycle sine: wave 0 has one zone (root key 60) whose loop is
// `cycle` samples of a 16-bit sine, so its root key sounds at 44100 / cycle Hz. Part 0 plays the voice record at
// first_voice_record. Tests change the program ROM before start().
class note_rig {
public:
    static constexpr uint32_t sine_word = 0x1000;
    static constexpr int32_t cycle = 64;
    static constexpr double rate = 44100.0;

    explicit note_rig(std::span<const element_bytes> elements);

    synthetic_rom_set& roms() { return roms_; }
    synthetic_wave_memory& waves() { return waves_; }
    // Builds the engine from the ROMs as they are now, part 0 on the voice record.
    void start();

    native_engine& engine() { return **engine_; }
    void send(std::initializer_list<uint8_t> bytes);
    void render(int32_t frames);
    std::span<const float> recorded(size_t from, size_t count) const;
    size_t frames_recorded() const { return recorder_.signal.size(); }
    const bus_recorder& recorder() const { return recorder_; }

private:
    synthetic_rom_set roms_;
    synthetic_wave_memory waves_;
    std::unique_ptr<loaded_engine> engine_;
    bus_recorder recorder_;
};

}  // namespace smu2000::testing
