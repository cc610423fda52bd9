#pragma once
// The LA part of the module: the control ROM map, the sound generator with its reverb, the part's working
// memory and the controller that models the firmware, built together from the model's ROM slots.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_control_rom_map.hpp"
#include "synth/cm64/la/la_controller.hpp"
#include "synth/cm64/la/la_part_memory.hpp"
#include "synth/cm64/la/la_synth.hpp"

// The module's ROM slots the LA part reads.
inline constexpr int kLaSlotCm32lControl = 0;
inline constexpr int kLaSlotCm32lPcm = 1;
inline constexpr int kLaSlotCm32lReverb = 2;
inline constexpr int kLaSlotMt32Control = 7;
inline constexpr int kLaSlotMt32Pcm = 8;
inline constexpr int kLaSlotMt32Reverb = 9;
using LaSlotImages = std::array<std::vector<uint8_t>, 10>;

// Optional hooks on the controller's bytes and events and the generator's commands.
struct LaPartObserver {
    LaControllerObserver controller;
    LaSynthObserver synth;
};

struct LaPart {
    std::unique_ptr<LaControlRomMap> map;
    std::unique_ptr<LaSynth> synth;
    std::unique_ptr<LaPartMemory> memory;
    std::unique_ptr<LaController> controller;
    LaPartObserver* observer = nullptr;  // null: nothing in the system sets one
    uint8_t pair_enable = 1;
    uint8_t controller_option = 1;
    uint64_t sample_clock = 0;     // 32 kHz samples the part has rendered
    uint64_t last_event_time = 0;  // samples: the last MIDI message handed to the controller
};

// Builds the part from the slots of a CM-32L (or the CM-64's LA part) or an MT-32; false for a missing or
// refused control or PCM image or a reverb ROM that does not build. A missing reverb ROM plays without reverb.
bool la_part_build(LaPart& part, const LaSlotImages& slots, bool mt32);
void la_part_destroy(LaPart& part);
