/*
 * Builds the synthetic controller data and drives a real controller with it. controller_rom sizes
 * the system record, fills its common bytes and 16 part entries, then adds the rhythm block,
 * presets and effect tables. The rig's constructor loads the sound data and hands everything to
 * the controller's init. After that, bytes go in through midi, dispatch applies them without
 * rendering, and run renders into the rig's own buffer. Much of the filler is computed from its
 * index, so a value read from the wrong place tends to show.
 */
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

#include <cstring>

#include "synth/sc55/controller/sc55_midi_input.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"

namespace sc55test {
namespace {

// Writes offsets 0 to 71, so the caller must have sized the record already.
void fillSystemBytes(std::vector<uint8_t>& s) {
    const uint8_t head[8] = {0x04, 0x00, 110, 84, 0, 64, 64, 0x77};
    std::memcpy(s.data(), head, sizeof head);
    // The text is exactly 16 characters, so no terminator is copied.
    std::memcpy(s.data() + 8, "Synthetic Patch ", 16);
    for (size_t p = 0; p < 16; ++p) s[24 + p] = 1;
    s[40] = 0;
    s[41] = 0x41;
    s[42] = 4;
    const uint8_t reverb[6] = {4, 0, 64, 64, 0, 0};
    std::memcpy(s.data() + 43, reverb, 6);
    s[49] = 0x49;
    s[50] = 2;
    const uint8_t chorus[7] = {0, 64, 8, 80, 3, 19, 0};
    std::memcpy(s.data() + 51, chorus, 7);
    for (size_t i = 58; i < 72; ++i) s[i] = uint8_t(i);
}

void fillPartEntry(std::vector<uint8_t>& s, size_t p) {
    uint8_t* e = s.data() + part_entry(p);
    e[0] = 0;
    e[1] = uint8_t(p);
    e[2] = 0x7F;
    e[3] = 0xFF;
    // Part 0 takes channel 9, parts 1 to 9 take 0 to 8, and parts 10 to 15 keep their own number,
    // so each of the 16 channels is used once.
    e[4] = p == 0 ? 9 : p <= 9 ? uint8_t(p - 1) : uint8_t(p);
    e[5] = p == 0 ? 0xB0 : 0x81;
    e[6] = 64;
    e[7] = 0x80;
    e[8] = uint8_t(90 + p);
    e[9] = 64;
    e[10] = e[11] = 64;
    e[12] = 0;
    e[13] = 127;
    e[14] = 0;
    e[15] = 40;
    std::memset(e + 16, 64, 8);
    e[24] = 0x24;
    e[25] = 0x25;
    std::memset(e + 26, 64, 12);
    e[38] = 16;
    e[39] = 17;
    // The largest value is 111 + 15 = 126, so the filler stays within seven bits.
    for (size_t i = 40; i < 112; ++i) e[i] = uint8_t(i + p);
}

std::vector<uint8_t> rhythmBlock() {
    std::vector<uint8_t> block(kSc55RhythmBlockSize, 0);
    // Entries 0, 16 and 24 name sets 0, 1 and 3; the rest of the 128 stay 0xFF.
    std::fill_n(block.begin(), 128, 0xFF);
    block[0] = 0;
    block[16] = 1;
    block[24] = 3;
    for (size_t set = 0; set < kSc55RhythmSets; ++set) {
        uint8_t* s = block.data() + 128 + kSc55RhythmSetSize * set;
        for (size_t k = 0; k < 128; ++k) {
            // Keys 35 to 81 get an instrument, and the rest get 0xFFFF. Key 36 of set 0 is 136,
            // stored high byte first as 00 88.
            const uint16_t instrument = k >= 35 && k <= 81 ? uint16_t(100 + set + k) : 0xFFFF;
            s[2 * k] = uint8_t(instrument >> 8);
            s[2 * k + 1] = uint8_t(instrument);
            s[256 + k] = 100;
            s[384 + k] = uint8_t(k);
            // Keys 42, 44 and 46 are the General MIDI hi-hats and share the value 1.
            s[512 + k] = k == 42 || k == 44 || k == 46 ? 1 : 0;
            s[640 + k] = 64;
            s[1024 + k] = 0x11;
        }
    }
    return block;
}

}  // namespace

std::vector<uint8_t> roland_dt1(uint8_t model, const std::vector<uint8_t>& body, uint8_t device) {
    // Seven bytes frame the body: five in front, then the checksum and F7.
    std::vector<uint8_t> out(body.size() + 7);
    out[0] = 0xF0;
    out[1] = 0x41;
    out[2] = device;
    out[3] = model;
    out[4] = 0x12;
    uint32_t sum = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        out[5 + i] = body[i];
        sum += body[i];
    }
    // Makes body and checksum add up to a multiple of 128. For 40 00 7F 00 the sum is 191, the
    // remainder 63 and the checksum 65, or 0x41. The outer remainder turns 128 into 0, since a
    // data byte must stay below 128.
    out[5 + body.size()] = uint8_t((128 - sum % 128) % 128);
    out[6 + body.size()] = 0xF7;
    return out;
}

std::vector<uint8_t> gs_dt1(std::initializer_list<uint8_t> body, uint8_t device) {
    return roland_dt1(0x42, std::vector<uint8_t>(body), device);
}

size_t part_entry(size_t part) {
    return kSc55SystemBytes + kSc55PartEntrySize * part;
}

ControllerRom controller_rom() {
    ControllerRom rom;
    rom.system.assign(kSc55SystemRecordSize, 0);
    fillSystemBytes(rom.system);
    for (size_t p = 0; p < 16; ++p) fillPartEntry(rom.system, p);
    rom.rhythm = rhythmBlock();
    // Indexed by bank * 128 + program, so bank 8 program 5 is entry 1029. Entries not set below
    // keep 0xFFFF.
    rom.presets.assign(kSc55MelodicPresets, 0xFFFF);
    for (uint16_t g = 0; g < 128; ++g) rom.presets[g] = g;
    rom.presets[8 * 128 + 5] = 200;
    rom.presets[3 * 128 + 6] = 201;
    rom.effects = Sc55EffectTables{};
    for (uint16_t i = 0; i < 8; ++i) {
        rom.effects.reverb_pre_lpf[i] = uint16_t(0x4010 + 0x100 * i + 4 * i);
        rom.effects.chorus_pre_lpf[i] = uint16_t(0x3020 + 0x100 * i + 3 * i);
        // Row 2, word 3 holds 0x0231; the added 1 keeps every word nonzero.
        for (uint16_t w = 0; w < 26; ++w) rom.effects.reverb_programs[i][w] = uint16_t(0x0100 * i + 0x10 * w + 1);
    }
    return rom;
}

ControllerRig::ControllerRig(const ControllerRom& rom, uint16_t sound_version)
    : controller_(std::make_unique<Sc55Controller>()) {
    // Loaded before init, which receives the addresses of this rig's sound data and generator.
    // Both are declared ahead of controller_, so they are destroyed after it.
    sc55_load_sound_data(sound_data_, sound_blob(sound_version));
    const Sc55ControllerRom pieces = {rom.system, rom.rhythm, rom.presets, &rom.effects};
    sc55_controller_init(*controller_, &sound_data_, &generator_.generator(), pieces);
}

uint64_t ControllerRig::midi(std::initializer_list<uint8_t> bytes) {
    return sc55_controller_midi_in(*controller_, bytes.begin(), bytes.size());
}

uint64_t ControllerRig::midi(const std::vector<uint8_t>& bytes) {
    return sc55_controller_midi_in(*controller_, bytes.data(), bytes.size());
}

void ControllerRig::dispatch(const std::vector<uint8_t>& bytes) {
    midi(bytes);
    sc55_controller_drain_events(*controller_);
}

uint64_t ControllerRig::run(uint64_t samples) {
    // Refilled for each run, so no frames of an earlier run remain. The result is the count the
    // controller reports, not the number requested.
    output_.assign(samples, Sc55Frame{});
    Sc55RunTarget target{output_.data(), 0};
    sc55_controller_run(*controller_, samples, target);
    return target.written;
}

}  // namespace sc55test

namespace sc55test {

std::vector<Sc55PartCommand> ControllerRig::commands() {
    std::vector<Sc55PartCommand> out;
    const Sc55VoiceControl& v = controller_->voice_control;
    // The queue is a ring of 128: with head 126 and four commands, slots 126, 127, 0 and 1 are
    // read. They are copied, so the queue itself is unchanged.
    for (uint64_t i = 0; i < v.command_count; ++i) out.push_back(v.commands[(v.command_head + i) % 128]);
    return out;
}

}  // namespace sc55test
