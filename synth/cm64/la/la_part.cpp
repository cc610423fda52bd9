/*
 * Builds the part in two stages. The ROM map and the generator are made as locals and move into
 * the part only once every image has been accepted; the memory and the controller are then created
 * on top of them. A failed build therefore leaves the part without synth, memory or controller.
 */
#include "synth/cm64/la/la_part.hpp"

#include "synth/cm64/la/la_synth_reset.hpp"

namespace {

struct Slots {
    int control;
    int pcm;
    int reverb;
};

Slots slotsFor(const LaSlotImages& images, bool mt32) {
    if (!mt32) return {kLaSlotCm32lControl, kLaSlotCm32lPcm, kLaSlotCm32lReverb};
    // An MT-32 without its own reverb ROM borrows the CM-32L's.
    return {kLaSlotMt32Control, kLaSlotMt32Pcm,
            images[kLaSlotMt32Reverb].empty() ? kLaSlotCm32lReverb : kLaSlotMt32Reverb};
}

}  // namespace

bool la_part_build(LaPart& part, const LaSlotImages& images, bool mt32) {
    part.controller.reset();
    part.memory.reset();
    part.synth.reset();
    const Slots slots = slotsFor(images, mt32);
    const std::vector<uint8_t>& control = images[size_t(slots.control)];
    const std::vector<uint8_t>& pcm = images[size_t(slots.pcm)];
    if (control.empty() || pcm.empty()) return false;

    auto map = std::make_unique<LaControlRomMap>();
    la_map_init(*map);
    auto synth = std::make_unique<LaSynth>();
    la_synth_init(*synth);
    if (!la_map_control_rom(*map, control, mt32)) return false;
    for (LaPartialBank& bank : synth->bank) la_pcm_rom_load(bank, pcm.data(), pcm.size());
    const std::vector<uint8_t>& reverb = images[size_t(slots.reverb)];
    if (!reverb.empty() && !la_reverb_build(synth->reverb, reverb)) return false;
    la_synth_reset(*synth);

    part.map = std::move(map);
    part.synth = std::move(synth);
    part.memory = std::make_unique<LaPartMemory>();
    // The memory keeps the map's address, so the map must already be in its final place and must
    // outlive the memory.
    la_part_memory_create(*part.memory, *part.map);
    part.controller = std::make_unique<LaController>();
    la_controller_create(*part.controller, *part.memory, *part.synth);

    // The synth and controller are new on each build, so the part's settings and hooks are handed
    // over again.
    for (LaPartialBank& bank : part.synth->bank) bank.pair_enable = part.pair_enable;
    part.controller->observer = part.observer ? &part.observer->controller : nullptr;
    part.synth->observer = part.observer ? &part.observer->synth : nullptr;
    part.controller->running_status_compression = part.controller_option;
    part.sample_clock = 0;
    part.last_event_time = 0;
    return true;
}

void la_part_destroy(LaPart& part) {
    // Torn down in reverse order of building, as the controller was created on the memory and
    // synth, and the memory points at the map.
    if (part.controller) la_controller_free(*part.controller);
    part.controller.reset();
    part.memory.reset();
    part.synth.reset();
    part.map.reset();
}
