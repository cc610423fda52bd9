/*
 * Fills the controller's memory with its defaults and queues the commands that bring the generator
 * into the matching state. la_part_memory_create allocates and then runs la_part_memory_reset,
 * which rebuilds the state through la_state_reset before it queues anything. The order counts:
 * timbres are read by the patches just set, part records take their reserve from the system area,
 * and the gain command needs the master volume.
 */
#include "synth/cm64/la/la_part_memory.hpp"

#include <cstring>

namespace {

constexpr uint8_t kResetReverbImage[3] = {0x0D, 0x01, 0x00};  // mode 0, time 5, level 3

uint8_t imageByte(const LaControlRomMap& map, size_t offset) {
    // An address beyond the image reads as 0, so a short image yields zero entries.
    return offset < map.image.size() ? map.image[offset] : 0;
}

LaSynthCommand makeCommand(uint8_t alternative, std::initializer_list<uint8_t> payload) {
    LaSynthCommand c{};
    size_t i = 0;
    for (uint8_t b : payload) c.payload[i++] = b;
    c.alternative = alternative;
    return c;
}

LaPatchTemp patchTemp(uint8_t timbreByte, uint8_t panpot) {
    LaPatchTemp p{};
    // The top two bits are the group, the rest the number: 0x45 is group 1, timbre 5.
    p.timbre_group = timbreByte >> 6;
    p.timbre_number = timbreByte & 63;
    p.key_shift = 24;
    p.fine_tune = 50;
    p.bender_range = 12;
    p.assign_mode = 0;
    p.reverb_switch = 1;
    p.output_level = 80;
    p.panpot = panpot;
    p.extra[1] = 127;
    return p;
}

void rhythmSetupDefaults(LaControllerState& state, const LaControlRomMap& map) {
    const uint32_t at = map.addresses.words[kLaWordDefaultRhythmSetup];
    const uint32_t count = map.addresses.words[kLaWordDefaultRhythmSetupCount];
    for (uint32_t j = 0; j < uint32_t(kLaRhythmKeys); ++j) {
        LaRhythmKey& key = state.rhythm_setup[j];
        if (j >= count) {
            // Keys past the ROM's table get output level 0 and the middle panpot of 0..14.
            key = {0x7F, 0, 7, 0};
            continue;
        }
        const size_t entry = at + 4 * size_t(j);
        key = {imageByte(map, entry), imageByte(map, entry + 1), imageByte(map, entry + 2), imageByte(map, entry + 3)};
    }
}

}  // namespace

void la_queue_push(LaCommandQueue& queue, const LaSynthCommand& command) {
    if (queue.count >= kLaCommandQueueCapacity) {
        ++queue.dropped;
        return;
    }
    queue.commands[queue.count++] = command;
}

LaSynthCommand la_pitch_command(int partial, uint16_t pitch) {
    // The pitch goes out low byte first: partial 5 at 0x1234 gives 5, 0, 0x34, 0x12.
    return makeCommand(kLaCommandPitch, {uint8_t(partial & 63), 0, uint8_t(pitch & 0xFF), uint8_t(pitch >> 8)});
}

LaSynthCommand la_master_gain_command(uint8_t attenuation) {
    return makeCommand(kLaCommandMasterGain, {attenuation});
}

LaSynthCommand la_reverb_command(const uint8_t (&image)[3]) {
    // The fields are spread over the three bytes. For the reset image 0D 01 00, mode takes two
    // clear bits and is 0, time is 0x0D & 7 = 5, and level joins 1 << 1 with bit 3 of 0x0D to give
    // 3.
    const uint8_t mode = uint8_t((image[2] & 2) | ((image[1] >> 2) & 1));
    const uint8_t time = image[0] & 7;
    const uint8_t level = uint8_t((image[1] & 3) << 1 | ((image[0] >> 3) & 1));
    return makeCommand(kLaCommandReverbSetting, {mode, time, level});
}

uint8_t la_master_attenuation(const LaControlRomMap& map, const LaControllerState& state) {
    return la_map_entry(map.master_volume_gain, state.master_volume);
}

void la_part_memory_create(LaPartMemory& memory, const LaControlRomMap& map) {
    memory.map = &map;
    memory.state = std::make_unique<LaControllerState>();
    std::memset(memory.state.get(), 0, sizeof(LaControllerState));
    // Set before the reset, which reads the count for the list lengths and the generator's setup
    // but does not change it.
    memory.state->partial_count = 32;
    memory.queue = std::make_unique<LaCommandQueue>();
    std::memset(memory.queue.get(), 0, sizeof(LaCommandQueue));
    std::memcpy(memory.reverb_image, kResetReverbImage, sizeof kResetReverbImage);
    la_part_memory_reset(memory);
}

void la_part_memory_reset(LaPartMemory& memory) {
    la_state_reset(*memory.state, *memory.map);
    std::memcpy(memory.reverb_image, kResetReverbImage, sizeof kResetReverbImage);
    // Commands still waiting belong to the old state and are discarded; the dropped count carries
    // on.
    memory.queue->count = 0;
    la_queue_generator_init(*memory.state, *memory.queue);
    la_queue_push(*memory.queue, la_reverb_command(memory.reverb_image));
    la_queue_push(*memory.queue, la_master_gain_command(la_master_attenuation(*memory.map, *memory.state)));
}

void la_state_reset(LaControllerState& state, const LaControlRomMap& map) {
    std::memset(&state.partial, 0, sizeof state.partial);
    std::memset(&state.notes, 0, sizeof state.notes);
    std::memset(&state.links, 0, sizeof state.links);
    // 0 is a valid partial number, so an empty slot needs the end mark instead.
    std::memset(state.notes.first_partial, kLaListEnd, sizeof state.notes.first_partial);
    la_memory_defaults(state, map, false);
    for (int part = 0; part < kLaMelodicParts; ++part) {
        const LaPatchTemp& patch = state.patch_temp[part];
        // The rhythm part has no temporary timbre of its own, so the loop covers the melodic parts
        // only.
        la_map_read_timbre(map, state.timbre_temp[part], patch.timbre_group, patch.timbre_number);
    }
    la_lists_reset(state);
}

void la_memory_defaults(LaControllerState& state, const LaControlRomMap& map, bool keep_volume) {
    const auto& limits = map.parameter_limits;
    for (int part = 0; part < kLaMelodicParts; ++part) {
        state.patch_temp[part] = patchTemp(limits[kLaDefaultTimbresAt + part], limits[kLaDefaultPanpotsAt + part]);
    }
    state.patch_temp[kLaRhythmPart] = patchTemp(0, limits[kLaDefaultPanpotsAt + kLaRhythmPart]);
    rhythmSetupDefaults(state, map);
    // The index splits like a timbre byte: patch 70 gets group 1, timbre 6.
    for (int i = 0; i < 128; ++i) state.patch_memory[i] = {uint8_t(i >> 6), uint8_t(i & 63), 24, 50, 12, 0, 1, 0};
    std::memset(state.timbre_memory, 0, sizeof state.timbre_memory);
    state.master_tune_offset = 0;
    LaSystemArea& system = state.system;
    system.master_tune = 0x4A;
    system.reverb_mode = 0;
    system.reverb_time = 5;
    system.reverb_level = 3;
    for (int part = 0; part < kLaPartCount; ++part) {
        system.partial_reserve[part] = limits[kLaDefaultPartialReserveAt + part];
        // Channel values count from 0, so the first part listens on MIDI channel 2 and the rhythm
        // part on channel 10.
        system.midi_channel[part] = uint8_t(part + 1);
    }
    // With keep_volume the system area's volume survives, and the copy in the state is refreshed
    // from it either way.
    if (!keep_volume) system.master_volume = 100;
    state.master_volume = system.master_volume;
}

void la_lists_reset(LaControllerState& state) {
    // partial_count must be even, since the partials are linked in pairs, and
    // system.partial_reserve must be set already.
    const int n = state.partial_count;
    LaNoteSlots& notes = state.notes;
    for (int i = 0; i < n; ++i) {
        notes.next[i] = i + 1 < n ? uint8_t(i + 1) : kLaListEnd;
        notes.previous[i] = i > 0 ? uint8_t(i - 1) : kLaListEnd;
    }
    notes.free_head = 0;

    LaPartialLinks& links = state.links;
    std::memset(links.state, kLaLinkFree, sizeof links.state);
    // Free pairs: each pair's first partial links to its second, the second on to the next pair.
    for (int first = 0; first < n; first += 2) {
        // With 32 partials, next[0] = 2 and next[2] = 0x84, the flagged position of the next pair,
        // until next[62] ends the list. At 64 partials the largest link is 0xFC, clear of
        // kLaChainStart and kLaListEnd.
        const int x = 2 * first;
        links.next[x] = uint8_t(x + 2);
        links.next[x + 2] = first + 2 < n ? uint8_t(kLaPairFlag | (x + 4)) : kLaListEnd;
    }
    // The flag alone stands for the pair at position 0.
    links.free_head = kLaPairFlag;
    links.free_count = uint8_t(n);

    for (int part = 0; part < kLaPartCount; ++part) {
        LaPartRuntime& run = state.part[part];
        run = LaPartRuntime{};
        run.second_level = 100;
        run.expression = 100;
        run.note_head = kLaListEnd;
        run.partial_reserve = state.system.partial_reserve[part];
        // 0xFF lies outside the range of a MIDI data byte, so it matches no parameter number.
        run.rpn_lsb = run.rpn_msb = 0xFF;
    }
}

void la_queue_generator_init(const LaControllerState& state, LaCommandQueue& queue) {
    const int n = state.partial_count;
    la_queue_push(queue, makeCommand(kLaCommandControlWrite, {2, 0}));
    la_queue_push(queue, makeCommand(kLaCommandControlWrite, {3, 0}));
    la_queue_push(queue, makeCommand(kLaCommandControlWrite, {0, 0}));
    la_queue_push(queue, makeCommand(kLaCommandControlWrite, {1, 0xC0}));
    for (int p = 0; p < n; ++p) la_queue_push(queue, la_pitch_command(p, 0xFFFF));
    // Eight partials share a group and a partly filled one counts: 32 partials give 4 groups, 36
    // give 5. Even 64 partials queue just 92 commands here, far below the queue's capacity.
    for (int g = 0; g < (n + 7) / 8; ++g) {
        la_queue_push(queue, makeCommand(kLaCommandGroupWrite, {uint8_t(g), 0, 0x00, 0x00}));
        la_queue_push(queue, makeCommand(kLaCommandGroupWrite, {uint8_t(g), 1, 0x00, 0x80}));
        la_queue_push(queue, makeCommand(kLaCommandGroupWrite, {uint8_t(g), 2, 0xFF, 0xFF}));
    }
}
