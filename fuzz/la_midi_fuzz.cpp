// Fuzz target of the CM-64 LA part's MIDI input: channel messages and SysEx to every area, through the
// controller and the generator, on a synthetic control ROM.

#include <cstddef>
#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"
#include "synth/cm64/la/la_part.hpp"
#include "synth/cm64/la/tests/kit/la_control_rom_builder.hpp"
#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const LaSlotImages slots = [] {
        LaSlotImages s;
        s[kLaSlotCm32lControl] = la_kit::ControlRomBuilder().build();
        s[kLaSlotCm32lPcm].assign(1 << 12, 0x5A);
        return s;
    }();
    LaPart part;
    if (!la_part_build(part, slots, false)) return 0;
    la_set_partial_count(*part.controller, 32);
    la_kit::drive_midi(part, data, size);
    la_part_destroy(part);
    return 0;
}
