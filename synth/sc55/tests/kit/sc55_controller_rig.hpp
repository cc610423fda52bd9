#pragma once
// A controller built from a synthetic system record, rhythm block, preset map and effect tables over the
// small version 15 sound data, with a generator of its own; MIDI in, render, and direct access to the state.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_controller_clock.hpp"
#include "synth/sc55/tests/kit/sc55_generator_rig.hpp"

namespace sc55test {

struct ControllerRom {
    std::vector<uint8_t> system;  // 1896 bytes
    std::vector<uint8_t> rhythm;  // 16,552 bytes
    std::vector<uint16_t> presets;
    Sc55EffectTables effects;
};

// Part entry k: bank 0, program k, level 90 + k, pan 64, reverb 40, chorus 0, the default routing; the
// system bytes name master volume 110, reverb macro 4 with (4, 0, 64, 64, 0, 0), chorus (0, 64, 8, 80, 3, 19,
// 0). Bank 0 program g plays instrument g; bank 8 program 5 plays 200; bank 3 program 6 plays 201.
ControllerRom controller_rom();

// F0 41 <device> <model> 12 <body> <checksum> F7.
std::vector<uint8_t> roland_dt1(uint8_t model, const std::vector<uint8_t>& body, uint8_t device = 0x10);
// The same for the GS model, 42.
std::vector<uint8_t> gs_dt1(std::initializer_list<uint8_t> body, uint8_t device = 0x10);

// Offset of part entry `part` in the system record.
size_t part_entry(size_t part);

class ControllerRig {
public:
    explicit ControllerRig(const ControllerRom& rom = controller_rom(), uint16_t sound_version = 15);

    Sc55Controller& controller() { return *controller_; }
    Sc55Generator& generator() { return generator_.generator(); }
    uint64_t midi(std::initializer_list<uint8_t> bytes);
    uint64_t midi(const std::vector<uint8_t>& bytes);
    // Hands the bytes in and dispatches the due events without a tick, so that their part commands stay queued.
    void dispatch(const std::vector<uint8_t>& bytes);
    // Runs `samples` internal samples; returns the frames written.
    uint64_t run(uint64_t samples);
    // The queued part commands, oldest first.
    std::vector<Sc55PartCommand> commands();

private:
    std::unique_ptr<Sc55SoundData> sound_data_;
    GeneratorRig generator_;
    std::unique_ptr<Sc55Controller> controller_;
    std::vector<Sc55Frame> output_;
};

}  // namespace sc55test
