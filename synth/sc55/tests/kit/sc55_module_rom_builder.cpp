/*
 * Writes neutral, predictable sound parameters and controller tables over the sound ROM builder's
 * images, then derives from the finished bytes what the tests need. Control data comes from the
 * controller rig, while instruments and curves are flattened so that little besides the sample
 * shapes the sound. Wave images are generated in chip order and scrambled into dump order. Digests
 * and the expected blob are computed last, because any later change to an image would make them
 * stale.
 */
#include "synth/sc55/tests/kit/sc55_module_rom_builder.hpp"

#include <algorithm>
#include <cmath>

#include "synth/sc55/sound_data/sc55_control_rom_tables.hpp"
#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"
#include "synth/sc55/tests/kit/sc55_sound_rom_builder.hpp"

namespace sc55test {
namespace {

constexpr size_t kReverbProgramsAt = 0x0100;

void copyInto(std::vector<uint8_t>& rom, size_t at, const uint8_t* from, size_t count) {
    std::copy_n(from, count, rom.begin() + std::ptrdiff_t(at));
}

// The fixed-size tables follow one another without gaps: 8 x 6 bytes from 0x10 end at 0x40, and 8
// x 7 bytes from there end at 0x78. Reverb programs are reached through the pointers at 0x78; each
// takes 26 words, so program 2 lies at 0x100 + 104 = 0x168.
void putEffects(std::vector<uint8_t>& c, const Sc55EffectTables& effects) {
    for (size_t j = 0; j < 8; ++j) {
        copyInto(c, 0x10 + 6 * j, effects.reverb_macros[j].data(), 6);
        copyInto(c, 0x40 + 7 * j, effects.chorus_macros[j].data(), 7);
        const size_t program = kReverbProgramsAt + 52 * j;
        put_be16(c, 0x78 + 2 * j, uint16_t(program));
        put_be16(c, 0x88 + 2 * j, effects.reverb_pre_lpf[j]);
        put_be16(c, 0x98 + 2 * j, effects.chorus_pre_lpf[j]);
        for (size_t w = 0; w < 26; ++w) put_be16(c, program + 2 * w, effects.reverb_programs[j][w]);
    }
}

void putControllerTables(std::vector<uint8_t>& c, const ControllerRom& rom) {
    for (size_t i = 0; i < rom.presets.size(); ++i) put_be16(c, 0x30000 + 2 * i, rom.presets[i]);
    // The rhythm block is one run in memory but is split in the ROM: the leading 128 bytes and the
    // sets are adjacent, while the closing 128 bytes go to 0x3D168. The source must hold 256 bytes
    // more than the sets.
    const size_t sets = kSc55RhythmSets * kSc55RhythmSetSize;
    copyInto(c, 0x38000, rom.rhythm.data(), 128);
    copyInto(c, 0x38080, rom.rhythm.data() + 128, sets);
    copyInto(c, 0x3D168, rom.rhythm.data() + 128 + sets, 128);
    copyInto(c, 0x3CA00, rom.system.data(), rom.system.size());
    putEffects(c, rom.effects);
}

// Neutral partials like the voice rig's (instant attack, filter off, full level at every velocity, a short
// release), keeping the sample group that the sound ROM builder gave each.
void neutralPartial(std::vector<uint8_t>& c, size_t at) {
    uint8_t* raw = c.data() + at;
    // The group bytes are saved first because the fill covers the whole 92-byte partial, including
    // them.
    const uint8_t group[2] = {raw[2], raw[3]};
    std::fill_n(raw, 92, uint8_t{64});
    raw[0] = 0;
    raw[2] = group[0], raw[3] = group[1];
    raw[12] = 0;
    raw[13] = 74;
    raw[16] = raw[17] = 0;
    std::fill_n(raw + 23, 5, uint8_t{0});
    raw[30] = raw[31] = 0;
    raw[36] = 0;
    raw[39] = 2;
    raw[64] = raw[65] = raw[66] = 0, raw[67] = raw[68] = raw[69] = 127, raw[70] = 0;
    raw[72] = raw[73] = 0;
    std::fill_n(raw + 74, 4, uint8_t{127});
    std::fill_n(raw + 78, 4, uint8_t{0});
    raw[82] = 10;
    raw[85] = raw[86] = 0;
}

void neutralInstruments(std::vector<uint8_t>& c) {
    for (uint32_t r = 0; r < 386; ++r) {
        // Records of 216 bytes lie in two runs: 0..223 from 0x10000 and 224..385 from 0x20000, so
        // record 225 is at 0x200D8. Within a record, 20 common bytes start at 12 and the partials
        // at 32 and 124.
        const size_t at = r < 224 ? 0x10000 + 216 * r : 0x20000 + 216 * (r - 224);
        uint8_t* common = c.data() + at + 12;
        std::fill_n(common, 20, uint8_t{0});
        common[0] = 127;
        common[3] = 64;
        std::fill_n(common + 8, 6, uint8_t{0xFF});
        for (size_t partial = 0; partial < 2; ++partial) {
            // A high group byte of 0xFF marks an unused partial; it is left as it is and its bit
            // in common[6] stays clear. With both partials in use the byte becomes 3.
            if (c[at + 32 + 92 * partial + 2] == 0xFF) continue;
            neutralPartial(c, at + 32 + 92 * partial);
            common[6] |= uint8_t(1u << partial);  // the partials that sound
        }
    }
}

// Tables like the voice rig's: linear envelope times, 6 dB per 16 steps of amplitude, flat key curves, unity
// pitch-key tables (every bank-3 curve pointer names one of two flat runs) and level curves that keep the
// velocity, everything else zero.
void neutralTables(std::vector<uint8_t>& t, std::vector<uint8_t>& c) {
    // The range is cleared first, since most of the tables below are written inside it.
    std::fill(t.begin() + 0x6700, t.begin() + 0x7B00, uint8_t{0});
    for (size_t i = 0; i < 128; ++i) put_be16(t, 0x6F12 + 2 * i, uint16_t(50 * i));
    for (size_t k = 0; k < 128; ++k) t[0x6B0F + k] = uint8_t(2 * (127 - k));
    // Halves every 16 steps down from 255: index 239 gives 127.5, rounded to 128.
    for (size_t i = 0; i < 256; ++i) t[0x6B8F + i] = uint8_t(std::lround(255.0 * std::exp2((double(i) - 255.0) / 16)));
    for (size_t i = 0; i < 256; ++i) put_be16(t, 0x67C6 + 2 * i, 256);
    for (size_t p = 0; p <= 128; ++p) t[0x6C8F + p] = uint8_t(p);
    for (size_t i = 0; i < 256; ++i) put_be16(t, 0x7012 + 2 * i, uint16_t(41 * i));
    std::fill_n(c.begin() + 0x3D200, 256, uint8_t{128});
    for (size_t i = 0; i < 256; ++i) put_be16(c, 0x3D400 + 2 * i, 0x8000);
    // The pointers are 16-bit offsets within bank 3, so 0xD200 means the byte run at 0x3D200 and
    // 0xD400 the word run at 0x3D400. Entries from 0x3DD32 on need the word run.
    for (size_t at = 0x3DC72; at < 0x3DDC2; at += 2) put_be16(c, at, at >= 0x3DD32 ? 0xD400 : 0xD200);
    // Every level curve keeps the velocity: index i reads i.
    for (size_t i = 0; i < 256; ++i) c[0x3D600 + i] = uint8_t(i);
    for (size_t i = 0; i < 16; ++i) put_be16(t, 0x111A + 2 * i, 0xD600);
}

std::vector<uint8_t> waveChipOrder(uint32_t seed) {
    std::vector<uint8_t> image(kSc55WaveRomSize);
    // The shift binds before the xor: with seed 1, index 10 gives (40 >> 3) ^ 1 = 4. The seed also
    // changes the multiplier, so the images differ by more than a constant.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * (seed + 3)) >> 3 ^ seed);
    return image;
}

}  // namespace

ModuleRoms build_module_roms() {
    SoundRoms sound = build_sound_roms();
    putControllerTables(sound.control, controller_rom());
    neutralInstruments(sound.control);
    neutralTables(sound.table, sound.control);
    ModuleRoms roms;
    roms.images[kSc55TableRom] = sound.table;
    roms.images[kSc55ControlRom] = sound.control;
    for (uint32_t k = 0; k < 3; ++k) roms.images[kSc55WaveRomA + k] = scramble_wave_rom(waveChipOrder(k));
    // The digest is taken of the scrambled image, the form in which a wave ROM is presented for
    // recognition.
    for (uint32_t slot = 0; slot < kSc55RomSlots; ++slot) roms.known[slot] = {digest_of(roms.images[slot]), slot};
    roms.generated_blob = expected_sound_blob(sound);
    return roms;
}

Sc55RomSet module_rom_set(const ModuleRoms& roms, std::initializer_list<uint32_t> slots) {
    Sc55RomSet set;
    for (uint32_t slot : slots) set.slots[slot] = roms.images[slot];
    return set;
}

}  // namespace sc55test
