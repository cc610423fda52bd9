#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <tuple>

#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"
#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"
#include "synth/cm64/pdsp/pdsp_program_templates.hpp"
#include "synth/cm64/pdsp/pdsp_unit.hpp"

namespace cm32p_kit {
namespace {

constexpr size_t kSystemArea = 0x4802;
constexpr size_t kPartRecords = 0x4816;
constexpr size_t kPartRecordSize = 21;
constexpr size_t kDspProgram = 0x9644;
constexpr size_t kSampleHeaders = 256;
constexpr size_t kToneTable = 0x1000;
constexpr size_t kToneSize = 80;

void name_tone(std::vector<uint8_t>& image, size_t table, uint8_t number, const char* prefix) {
    char name[16];
    std::snprintf(name, sizeof name, "%s %03u  ", prefix, unsigned(number));
    for (size_t k = 0; k < 10; ++k) image[table + kToneSize * number + k] = uint8_t(name[k]);
}

// The defaults of a part record.
constexpr uint8_t kDefaultRecord[kPartRecordSize] = {0, 0, 12, 64, 2, 0, 127, 0, 0,  0,  60,
                                                     0, 0, 0,  0,  0, 0, 0,   0, 64, 100};

constexpr size_t kPitchTable = 34352;
constexpr size_t kPitchSlope = 34608;
constexpr size_t kKeyPitch = 35228;
constexpr size_t kVelocityCurves = 35484;
constexpr size_t kVelocityRate = 36508;
constexpr size_t kAttackLevels = 36636;
constexpr size_t kKeyFollowLevels = 36764;
constexpr size_t kAttackRateLimits = 37020;
constexpr size_t kAttenuationToLevel = 37532;
constexpr size_t kVolumeCurve = 37788;
constexpr size_t kVolumeToAttenuation = 37916;
constexpr size_t kPanB = 38017;
constexpr size_t kPanA = 38145;
constexpr size_t kLevelA = 38273;
constexpr size_t kLevelB = 38305;
constexpr size_t kRouteT = 38337;
constexpr size_t kRouteA = 38369;
constexpr size_t kRouteS1 = 38401;
constexpr size_t kRouteS2 = 38433;
constexpr size_t kPrograms = 46164;
constexpr size_t kCardDefaults = 47382;
constexpr size_t kPartLimits = 22460;
constexpr size_t kSystemLimits = 22917;
constexpr size_t kOutputLevels = 22934;

// The highest value each system-area byte takes: tune, effect mode, time and level, six reserves, six channels,
// output level index.
constexpr uint8_t kSystemLimit[17] = {127, 3, 7, 7, 32, 32, 32, 32, 32, 32, 15, 15, 15, 15, 15, 15, 10};

// Each input channel's two sends in the unit's fixed step pipeline: the step whose coefficient scales the input,
// the step whose register the sum adds to, and the step that receives the sum. Channel 28 has one send (its
// second names steps that add nothing); channel 31's sums land at the next sample's steps 0 and 1.
struct Send {
    uint8_t level, read, target;
};
constexpr std::array<std::array<Send, 2>, 32> kSends = {{
    {{{4, 4, 6}, {5, 5, 7}}},
    {{{12, 12, 14}, {13, 13, 15}}},
    {{{21, 21, 23}, {22, 22, 24}}},
    {{{32, 32, 34}, {33, 33, 35}}},
    {{{36, 36, 38}, {37, 37, 39}}},
    {{{42, 42, 44}, {43, 43, 45}}},
    {{{52, 52, 54}, {53, 53, 55}}},
    {{{62, 62, 64}, {64, 63, 66}}},
    {{{68, 68, 70}, {69, 69, 71}}},
    {{{76, 75, 78}, {80, 80, 82}}},
    {{{85, 85, 87}, {86, 86, 88}}},
    {{{94, 94, 96}, {96, 95, 98}}},
    {{{100, 100, 102}, {101, 101, 103}}},
    {{{113, 112, 115}, {114, 114, 116}}},
    {{{118, 118, 120}, {119, 119, 121}}},
    {{{125, 125, 127}, {126, 126, 128}}},
    {{{133, 133, 135}, {137, 137, 139}}},
    {{{140, 140, 142}, {143, 143, 145}}},
    {{{147, 147, 149}, {150, 150, 152}}},
    {{{157, 157, 159}, {158, 158, 160}}},
    {{{164, 163, 166}, {167, 167, 169}}},
    {{{171, 171, 173}, {172, 172, 174}}},
    {{{179, 179, 181}, {180, 180, 182}}},
    {{{191, 191, 193}, {192, 192, 194}}},
    {{{195, 195, 197}, {196, 196, 198}}},
    {{{205, 205, 207}, {206, 206, 208}}},
    {{{215, 215, 217}, {216, 216, 218}}},
    {{{223, 223, 225}, {224, 224, 226}}},
    {{{230, 227, 234}, {229, 229, 231}}},
    {{{239, 239, 241}, {240, 240, 242}}},
    {{{245, 245, 247}, {246, 246, 248}}},
    {{{254, 254, 0}, {255, 255, 1}}},
}};

}  // namespace

// Codes below 32 are themselves, each further group of sixteen doubles the step; codes 128 and up mirror 127
// and down, one step further from zero.
int32_t code_delta(int code) {
    const auto positive = [](int b) { return b < 32 ? b : (16 + (b & 15)) << ((b >> 4) - 1); };
    const auto step = [](int b) { return b < 32 ? 1 : 1 << ((b >> 4) - 1); };
    return code < 128 ? positive(code) : -(positive(255 - code) + step(255 - code));
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    return bytes;
}

std::vector<uint8_t> scramble_wave_rom(const std::vector<uint8_t>& natural) {
    std::array<uint8_t, 256> inverseData{};
    for (int b = 0; b < 256; ++b) {
        uint8_t out = 0;
        for (int bit = 0; bit < 8; ++bit) out |= uint8_t(((b >> bit) & 1) << kWaveDataSource[bit]);
        inverseData[b] = out;
    }
    std::vector<uint8_t> dump(kCm32pWaveRomSize, 0xFF);
    for (uint32_t i = 0; i < kCm32pWaveRomSize; ++i) {
        uint32_t source = 0;
        for (int k = 0; k < 19; ++k) {
            if (i >> k & 1) source |= uint32_t(1) << kWaveAddressSource[k];
        }
        dump[source] = inverseData[i < natural.size() ? natural[i] : 0xFF];
    }
    return dump;
}

ScopedCardDigests::ScopedCardDigests(const std::vector<std::vector<uint8_t>>& cards) {
    std::array<Cm64Digest, kCm32pCardDigestCount> digests{};
    for (size_t c = 0; c < cards.size() && c < digests.size(); ++c) digests[c] = cm64_sha256(cards[c]);
    cm32p_override_card_digests(&digests);
}

ScopedCardDigests::~ScopedCardDigests() {
    cm32p_override_card_digests(nullptr);
}

uint32_t dsp_step(int coefficient, bool shift4, uint8_t selector, uint8_t nibble) {
    return uint32_t(uint8_t(int8_t(coefficient))) | (shift4 ? 0x100u : 0u) | uint32_t(selector & 31) << 9 |
           uint32_t(nibble & 15) << 14;
}

std::array<uint32_t, 256> pass_through_program() {
    constexpr uint8_t kUnused = 31;
    std::array<uint32_t, 256> words{};
    words.fill(dsp_step(0, false, kUnused));
    // Channel 0's first send (step 4) lands in the register step 6 selects; output 2 adds the register step 90
    // selects, times the unity coefficient the set-up gives step 92.
    words[4] = dsp_step(8, false, kUnused);
    words[6] = dsp_step(0, false, 10);
    words[90] = dsp_step(0, false, 10);
    // Channel 1's first send (step 12) lands where step 14 selects; output 0 adds the register of step 25.
    words[12] = dsp_step(8, false, kUnused);
    words[14] = dsp_step(0, false, 11);
    words[25] = dsp_step(0, false, 11);
    return words;
}

ProgramRomBuilder::ProgramRomBuilder() : rom_(kCm32pProgramRomSize, 0x00) {
    system_byte(0, 64);
    system_byte(16, 10);  // full output level
    for (int p = 0; p < 6; ++p) {
        system_byte(10 + size_t(p), uint8_t(p));
        for (size_t k = 0; k < kPartRecordSize; ++k) part_record(p, k, kDefaultRecord[k]);
        part_record(p, 1, uint8_t(p));
    }
    dsp_program(pass_through_program());
    firmware_tables();
}

void ProgramRomBuilder::le16(size_t offset, uint16_t value) {
    byte(offset, uint8_t(value));
    byte(offset + 1, uint8_t(value >> 8));
}

void ProgramRomBuilder::firmware_tables() {
    std::array<double, 25> reg{};
    for (int k = 0; k < 25; ++k) reg[size_t(k)] = 16384.0 * std::pow(2.0, k / 12.0);
    for (int k = 0; k < 24; ++k) {
        le16(kPitchTable + 2 * size_t(k), uint16_t(std::lround(reg[size_t(k)])));
        // The slope times the word's low byte over 4096 spans one semitone across its 256 steps.
        le16(kPitchSlope + 2 * size_t(k), uint16_t(std::lround((reg[size_t(k + 1)] - reg[size_t(k)]) * 16)));
    }
    for (int n = 0; n < 128; ++n) le16(kKeyPitch + 2 * size_t(n), uint16_t(256 * n));
    // Each table within its own span: the firmware's tables lie back to back.
    for (int u = 0; u < 128; ++u) {
        byte(kVelocityCurves + size_t(u), uint8_t(std::min(255, 2 * u + 1)));
        byte(kVelocityRate + size_t(u), 143);
        byte(kAttackLevels + size_t(u), uint8_t(std::min(255, 128 + u)));
        byte(kVolumeCurve + size_t(u), uint8_t((u * 100 + 63) / 127));
        byte(kPanA + size_t(u), uint8_t(std::max(0, 255 - 2 * u)));
        byte(kPanB + size_t(u), uint8_t(std::min(255, 2 * u + 1)));
    }
    for (int i = 0; i < 256; ++i) {
        byte(kKeyFollowLevels + size_t(i), 64);
        byte(kAttackRateLimits + size_t(i), 127);
        byte(kAttenuationToLevel + size_t(i), uint8_t(std::max(0, 127 - i)));
    }
    // Volume and expression levels run 0 to 100.
    for (int x = 0; x <= 100; ++x) byte(kVolumeToAttenuation + size_t(x), uint8_t((x * 127 + 50) / 100));
    for (int d = 0; d < 32; ++d) {
        const Send& a = kSends[size_t(d)][0];
        const Send& b = kSends[size_t(d)][1];
        byte(kRouteS1 + size_t(d), a.read);
        byte(kRouteT + size_t(d), a.target);
        byte(kRouteS2 + size_t(d), b.read);
        byte(kRouteA + size_t(d), b.target);
        byte(kLevelA + size_t(d), a.level);
        byte(kLevelB + size_t(d), b.level);
    }
    for (int prog = 0; prog < 64; ++prog) {
        for (size_t k = 0; k < 19; ++k) byte(kPrograms + 19 * size_t(prog) + k, kDefaultRecord[k]);
        byte(kPrograms + 19 * size_t(prog) + 1, uint8_t(prog));
    }
    for (size_t k = 0; k < 17; ++k) byte(kCardDefaults + k, kDefaultRecord[2 + k]);
    for (size_t k = 0; k < kPartRecordSize; ++k) byte(kPartLimits + k, 127);
    for (size_t k = 0; k < 17; ++k) byte(kSystemLimits + k, kSystemLimit[k]);
    for (int i = 0; i <= 10; ++i) byte(kOutputLevels + size_t(i), uint8_t(25 * (10 - i)));
}

std::array<uint32_t, 256> mixing_program() {
    constexpr uint8_t kUnused = 31;
    std::array<uint32_t, 256> words{};
    words.fill(dsp_step(0, false, kUnused));
    for (const auto& sends : kSends) {
        for (const Send& send : sends) words[send.level] = dsp_step(0, true, kUnused);
    }
    // Output 0 reads register 16 at step 25, output 2 register 18 at step 90; each register is cleared right
    // after its read (steps 27 and 91 write zero sums), so every sample hears each send once.
    words[25] = dsp_step(0, false, 16);
    words[27] = dsp_step(0, false, 16);
    words[90] = dsp_step(0, false, 18);
    words[91] = dsp_step(0, false, 18);
    return words;
}

std::array<uint16_t, 64> effect_delay_offsets() {
    // The word step 251 clears, far from every other entry. The base falls by one per sample, so a word written
    // at entry 15 meets the higher offsets on its way to taps 0 and 5: every other written entry lies below it.
    constexpr uint16_t kCleared = 0x0F80;
    std::array<uint16_t, 64> offsets{};
    for (size_t g = 0; g < offsets.size(); ++g) offsets[g] = uint16_t(256 * g);
    offsets[0] = offsets[5] = 0;
    offsets[15] = uint16_t(kPdspDelayWords - kEchoDelay);  // read by taps 0 and 5 kEchoDelay samples later
    for (size_t g : {13, 20, 21, 24, 28, 31, 36, 37, 38, 39, 43, 44, 53}) offsets[g] = kCleared;
    return offsets;
}

std::array<uint32_t, 256> effect_program(int program) {
    constexpr uint8_t kUnused = 31;
    const PdspProgramTemplate& t = pdsp_program_templates()[size_t(program)];
    const std::array<uint16_t, 64> offsets = effect_delay_offsets();
    std::array<uint32_t, 256> words{};
    for (int k = 0; k < 256; ++k) {
        const uint8_t selector = t.selector[size_t(k)] == kPdspAnySelector ? kUnused : t.selector[size_t(k)];
        int coefficient = 0;
        bool shift4 = t.shift[size_t(k)] == 4;
        if (t.coefficient_class[size_t(k)] == kPdspClassNegate) {
            coefficient = -128;
            shift4 = true;
        } else if (t.coefficient_class[size_t(k)] == kPdspClassPass) {
            coefficient = 8;
            shift4 = false;
        }
        const uint8_t nibble = uint8_t(offsets[size_t(k / 4)] >> (12 - 4 * (k % 4)) & 15);
        words[size_t(k)] = dsp_step(coefficient, shift4, selector, nibble);
    }
    // Taps 0 and 5 at 127/128, through the unity gains of steps 18 and 38.
    for (auto [step, coefficient, shift4] :
         {std::tuple{7, 127, true}, {18, 8, false}, {27, 127, true}, {38, 8, false}}) {
        words[size_t(step)] = (words[size_t(step)] & ~0x1FFu) | (dsp_step(coefficient, shift4, 0) & 0x1FF);
    }
    return words;
}

ToneSpec simple_tone(uint8_t sample) {
    ToneSpec spec;
    for (int p = 0; p < 2; ++p) {
        spec.upper_keys[size_t(p)].fill(127);
        spec.samples[size_t(p)].fill(sample);
        // Attack to level 255 at once; decays that stay at full level.
        spec.envelopes[size_t(p)] = {127, 127, 127, 64, 127, 64, 0, 64, 0};
    }
    return spec;
}

std::array<uint8_t, 80> tone_record(const char* name, const ToneSpec& spec) {
    std::array<uint8_t, 80> r{};
    r.fill(0);
    for (size_t k = 0; k < 10; ++k) r[k] = ' ';
    for (size_t k = 0; k < 10 && name[k]; ++k) r[k] = uint8_t(name[k]);
    r[10] = spec.structure;
    r[12] = spec.crossfade;
    r[13] = spec.switch_point;
    r[14] = spec.curves[0];
    r[15] = spec.curves[1];
    for (size_t p = 0; p < 2; ++p) {
        const size_t block = 16 + 32 * p;
        std::copy(spec.upper_keys[p].begin(), spec.upper_keys[p].end(), r.begin() + ptrdiff_t(block));
        std::copy(spec.samples[p].begin(), spec.samples[p].end(), r.begin() + ptrdiff_t(block + 11));
        std::copy(spec.envelopes[p].begin(), spec.envelopes[p].end(), r.begin() + ptrdiff_t(block + 23));
    }
    return r;
}

ProgramRomBuilder& ProgramRomBuilder::byte(size_t offset, uint8_t value) {
    if (offset < rom_.size()) rom_[offset] = value;
    return *this;
}

ProgramRomBuilder& ProgramRomBuilder::system_byte(size_t index, uint8_t value) {
    return byte(kSystemArea + index, value);
}

ProgramRomBuilder& ProgramRomBuilder::part_record(int part, size_t index, uint8_t value) {
    return byte(kPartRecords + kPartRecordSize * size_t(part) + index, value);
}

ProgramRomBuilder& ProgramRomBuilder::dsp_program(const std::array<uint32_t, 256>& words) {
    for (size_t s = 0; s < words.size(); ++s) {
        byte(kDspProgram + 3 * s, uint8_t(words[s] >> 16));
        byte(kDspProgram + 3 * s + 1, uint8_t(words[s] >> 8));
        byte(kDspProgram + 3 * s + 2, uint8_t(words[s]));
    }
    return *this;
}

ProgramRomBuilder& ProgramRomBuilder::effect(int program) {
    constexpr size_t kLongCodes = 50000;  // free space of the image
    constexpr size_t kValues = 50100;
    constexpr size_t kModeLongCount = 29;
    constexpr size_t kModeCoefficientCount = 31;
    constexpr size_t kClearingGroups = 40;
    constexpr size_t kClearingSteps = 33;
    constexpr uint8_t kLongGroups[kModeLongCount] = {0,  5,  15, 11, 12, 17, 22, 25, 26, 27, 29, 30, 13, 20, 21,
                                                     24, 28, 31, 36, 37, 38, 39, 43, 44, 53, 16, 18, 19, 1};
    const std::array<uint32_t, 256> words = effect_program(program);
    const std::array<uint16_t, 64> offsets = effect_delay_offsets();
    dsp_program(words);
    // Every time of modes 0-2 loads the same network.
    for (size_t index = 0; index < 24; ++index) {
        le16(cm32p_table::kModeLongPointers + 2 * index, uint16_t(kLongCodes));
        le16(cm32p_table::kModeCoefficientPointers + 2 * index, uint16_t(kValues));
    }
    for (size_t i = 0; i < kModeLongCount; ++i) {
        byte(cm32p_table::kModeLongSteps + i, uint8_t(4 * kLongGroups[i]));
        le16(kLongCodes + 2 * i, offsets[kLongGroups[i]]);
    }
    for (size_t i = 0; i < kModeCoefficientCount; ++i) {
        constexpr uint8_t kGains[] = {7, 18, 27, 38};
        const uint8_t step = kGains[i % 4];
        byte(cm32p_table::kModeCoefficientSteps + i, step);
        le16(kValues + 2 * i, uint16_t(words[step] & 0x1FF));
    }
    for (size_t g = 0; g < kClearingGroups; ++g) le16(cm32p_table::kClearingCodes + 2 * g, offsets[g]);
    // The clearing pass closes the feed (steps 50 and 57) until the fade-in opens it again.
    for (size_t i = 0; i < kClearingSteps; ++i) byte(cm32p_table::kClearingSteps + i, i % 2 ? 57 : 50);
    for (size_t level = 0; level < 8; ++level) le16(cm32p_table::kTargetOutputLevels + 16 + 2 * level, 8);
    system_byte(3, 4);
    // Voice 9: the second send takes the first's place in the routing and level tables.
    const Send& a = kSends[9][0];
    const Send& b = kSends[9][1];
    byte(kRouteS1 + 9, b.read);
    byte(kRouteT + 9, b.target);
    byte(kRouteS2 + 9, a.read);
    byte(kRouteA + 9, a.target);
    byte(kLevelA + 9, b.level);
    byte(kLevelB + 9, a.level);
    // Voice 28 enters the recognised programs through register 4 at unity, on steps the template fixes: its
    // routing and levels go to step 41, which no part of the program reads.
    for (size_t table : {kRouteS1, kRouteT, kRouteS2, kRouteA, kLevelA, kLevelB}) byte(table + 28, 41);
    return *this;
}

ProgramRomBuilder& ProgramRomBuilder::sample_header(int number, const SampleHeader& h) {
    const size_t at = kSampleHeaders + 10 * size_t(number);
    byte(at + 0, uint8_t(h.start));
    byte(at + 1, uint8_t(h.start >> 8));
    byte(at + 2,
         uint8_t((h.start >> 16 & 3) | (h.bank & 15) << 2 | (h.one_shot ? 0x40 : 0) | (h.seam_doubling ? 0x80 : 0)));
    byte(at + 3, uint8_t(h.length));
    byte(at + 4, uint8_t(h.length >> 8));
    byte(at + 5, uint8_t(h.loop_length));
    byte(at + 6, uint8_t(h.loop_length >> 8));
    byte(at + 7, uint8_t(h.coarse + 64));
    byte(at + 8, h.root);
    byte(at + 9, uint8_t(h.fine + 64));
    return *this;
}

std::vector<uint8_t> triangle_codes(int period, int slope) {
    int up = 0, down = 0;
    for (int code = 0; code < 256; ++code) {
        if (code_delta(code) == slope) up = code;
        if (code_delta(code) == -slope) down = code;
    }
    std::vector<uint8_t> codes(static_cast<size_t>(period));
    for (int k = 0; k < period; ++k) {
        codes[size_t(k)] = uint8_t(k < period / 4 || k >= 3 * period / 4 ? up : down);
    }
    return codes;
}

WaveRomBuilder::WaveRomBuilder() {
    for (std::vector<uint8_t>& image : images_) image.assign(kCm32pWaveRomSize, 0xFF);
    for (int t = 0; t < 256; ++t) name_tone(images_[0], kToneTable, uint8_t(t), "TONE");
}

WaveRomBuilder& WaveRomBuilder::put(uint32_t bank, uint32_t address, std::span<const uint8_t> bytes) {
    // Banks 0-1 are the first image, 4-5 the second, 8-9 the third.
    std::vector<uint8_t>& image = images_[(bank >> 2) % 3];
    const size_t base = size_t(bank & 1) * 0x40000;
    for (size_t k = 0; k < bytes.size(); ++k) image[base + ((address + k) & 0x3FFFF)] = bytes[k];
    return *this;
}

WaveRomBuilder& WaveRomBuilder::tone(uint8_t number, const std::array<uint8_t, 80>& record) {
    std::copy(record.begin(), record.end(), images_[0].begin() + ptrdiff_t(kToneTable + kToneSize * number));
    return *this;
}

WaveRomBuilder& WaveRomBuilder::blank_tone(uint8_t number) {
    std::fill_n(images_[0].begin() + ptrdiff_t(kToneTable + kToneSize * number), 10, uint8_t(0x20));
    return *this;
}

std::array<std::vector<uint8_t>, 3> WaveRomBuilder::scrambled() const {
    return {scramble_wave_rom(images_[0]), scramble_wave_rom(images_[1]), scramble_wave_rom(images_[2])};
}

std::vector<uint8_t> card_image(size_t size, uint32_t seed) {
    std::vector<uint8_t> image = random_bytes(size, seed);
    for (int t = 0; t < 64 && kToneTable + kToneSize * size_t(t + 1) <= size; ++t)
        name_tone(image, kToneTable, uint8_t(t), "CARD");
    return image;
}

Cm32pSlotImages slot_images(const std::vector<uint8_t>& program, const std::array<std::vector<uint8_t>, 3>& waves) {
    Cm32pSlotImages slots;
    slots[kCm32pSlotProgram] = program;
    for (size_t k = 0; k < 3; ++k) slots[size_t(kCm32pSlotWaves[k])] = waves[k];
    return slots;
}

}  // namespace cm32p_kit
