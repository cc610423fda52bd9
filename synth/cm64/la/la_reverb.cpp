/*
 * Builds the reverb from its ROM image. Each setting's 64-step microprogram is run once on linear
 * forms instead of numbers, which shows what every memory write and both outputs are made of in
 * terms of inputs, earlier words and writes of the same sample. la_reverb_build parses the
 * settings, sizes one work buffer for the largest of them, and then hands each to
 * la_reverb_compile. The sizes must be stored before compiling, because the row layout is derived
 * from them.
 */
#include "synth/cm64/la/la_reverb.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "synth/cm64/la/la_log.hpp"
#include "synth/cm64/la/la_reverb_compiler.hpp"

namespace {

constexpr size_t kProgramsAt = 0x4000;
constexpr int kSteps = 64;
constexpr int kOutput1Step = 56;
constexpr int kOutput2Step = 47;
constexpr uint32_t kNone = ~uint32_t(0);

using LinearForm = LaLinearForm;

uint32_t key(uint8_t kind, uint32_t index) {
    return uint32_t(kind) << 16 | index;
}
LinearForm single(uint8_t kind, uint32_t index) {
    return {{key(kind, index), 1.0}};
}

// Adds weights where a key is already present, which keeps the keys of a form distinct.
void merge(LinearForm& into, const LinearForm& from) {
    for (const auto& term : from) {
        const uint32_t k = term.first;
        auto it = std::find_if(into.begin(), into.end(), [k](const auto& pair) { return pair.first == k; });
        if (it != into.end()) {
            it->second += term.second;
        } else {
            into.emplace_back(k, term.second);
        }
    }
}

void scale(LinearForm& form, double factor) {
    for (auto& pair : form) pair.second *= factor;
}

// Builds a four-bit mask, with set0Bit as its lowest bit, and tests the bit chosen by time & 3:
// high 0x40 with set0Bit 0 gives mask 4, open for times 2 and 6.
bool gateOpen(uint8_t high, uint8_t set0Bit, uint32_t time) {
    return ((uint32_t(high >> 5) * 2 + set0Bit) & (1u << (time & 3))) != 0;
}

}  // namespace

uint32_t la_reverb_append_terms(const LaLinearForm& form, std::vector<LaReverbTerm>& terms) {
    LinearForm sorted = form;
    std::sort(sorted.begin(), sorted.end());
    uint32_t appended = 0;
    for (const auto& [k, w] : sorted) {
        if (w == 0.0) continue;
        terms.push_back({uint8_t(k >> 16), uint16_t(k & 0xFFFF), float(w)});
        ++appended;
    }
    return appended;
}

LaReverbSetting la_reverb_parse_setting(std::span<const uint8_t> image, uint32_t mode, uint32_t level, uint32_t time) {
    LaReverbSetting setting;
    if (image.size() != kLaReverbRomSize) return setting;
    // A program takes 256 bytes. Bit 2 of time selects between two programs, while its low two
    // bits act through the gates; the largest indices end exactly at the image's 32768 bytes.
    const size_t start = kProgramsAt + mode * 0x1000 + level * 0x200 + (time & 4) * 0x40;
    LinearForm acc;
    LinearForm reg;
    LinearForm out1;
    LinearForm out2;
    std::vector<uint32_t> writer(kLaReverbMemoryWords, kNone);
    std::vector<uint32_t> tapOf(kLaReverbMemoryWords, kNone);
    for (int n = 0; n < kSteps; ++n) {
        const size_t at = start + 4 * size_t(n);
        const uint8_t b0 = image[at], b1 = image[at + 1], b2 = image[at + 2], b3 = image[at + 3];
        const uint32_t address = uint32_t(b2 & 0x3F) << 8 | b0;
        // The outputs are taken before the step changes the accumulator.
        if (n == kOutput1Step) out1 = acc;
        if (n == kOutput2Step) out2 = acc;
        // The register is a serial multiplier: each further gate sees its value halved again.
        LinearForm cur = reg;
        scale(cur, 0.5);
        if (b1 & 0x02) {
            if (!(b1 & 0x04)) {
                // An address already written in this sample yields that write. Otherwise the word
                // dates from an earlier sample and becomes a tap, numbered when first read and
                // shared by later reads.
                if (writer[address] != kNone) {
                    cur = single(kLaTermWrite, writer[address]);
                } else {
                    if (tapOf[address] == kNone) {
                        tapOf[address] = uint32_t(setting.taps.size());
                        setting.taps.push_back(uint16_t(address));
                    }
                    cur = single(kLaTermTap, tapOf[address]);
                }
            }
        } else {
            // The stored value is captured before this step's gates alter the accumulator. Inputs
            // replace it when bit 0 is set, input 1 in the first 32 steps and input 0 after them.
            const LinearForm value = (b1 & 0x01) ? single(n < 32 ? kLaTermInput1 : kLaTermInput0, 0) : acc;
            const uint32_t number = uint32_t(setting.writes.size());
            const uint32_t first = uint32_t(setting.terms.size());
            const uint32_t count = la_reverb_append_terms(value, setting.terms);
            setting.writes.push_back({uint16_t(address), first, count});
            writer[address] = number;
            if (!(b1 & 0x04)) cur = single(kLaTermWrite, number);
        }
        if (!(b1 & 0x10)) acc.clear();
        if (gateOpen(b1, b2 >> 7, time)) merge(acc, reg);
        if (b1 & 0x08) scale(acc, -1.0);
        // The first gate above saw the old register; a value loaded in this step first reaches the
        // second gate. It counts 1 there, then 1/2 and 1/4 at the next step's two gates.
        reg = std::move(cur);
        if (!(b3 & 0x10)) acc.clear();
        if (!reg.empty() && gateOpen(b3, (b2 >> 6) & 1, time)) merge(acc, reg);
        if (b3 & 0x08) scale(acc, -1.0);
        scale(reg, 0.5);
    }
    setting.out_2_first = uint32_t(setting.terms.size());
    setting.out_2_count = la_reverb_append_terms(out2, setting.terms);
    setting.out_1_first = uint32_t(setting.terms.size());
    setting.out_1_count = la_reverb_append_terms(out1, setting.terms);
    return setting;
}

bool la_reverb_rom_parse(std::span<const uint8_t> image, std::vector<LaReverbSetting>& settings) {
    settings.clear();
    if (image.size() != kLaReverbRomSize) return false;
    for (uint32_t i = 0; i < kLaReverbSettingCount; ++i) {
        settings.push_back(la_reverb_parse_setting(image, i >> 6, (i >> 3) & 7, i & 7));
        if (settings.back().writes.empty()) return false;
    }
    return true;
}

bool la_reverb_build(LaReverb& reverb, std::span<const uint8_t> image) {
    std::vector<LaReverbSetting> settings;
    if (!la_reverb_rom_parse(image, settings)) return false;
    uint64_t maxTaps = 0;
    uint64_t maxWrites = 0;
    for (const LaReverbSetting& s : settings) {
        maxTaps = std::max<uint64_t>(maxTaps, s.taps.size());
        maxWrites = std::max<uint64_t>(maxWrites, s.writes.size());
    }
    reverb.max_taps = maxTaps;
    reverb.max_writes = maxWrites;
    // Matches LaReverbRows::work_size: 64 floats for the inputs, 32 for each tap and write, and 96
    // for the zero, discard and filler rows. Ten taps and six writes need 672.
    reverb.work.assign(uint32_t(maxTaps + maxWrites) * 32 + 160, 0.0f);
    reverb.programs.assign(kLaReverbSettingCount, LaReverbProgram{});
    for (size_t i = 0; i < kLaReverbSettingCount; ++i) {
        if (la_reverb_compile(reverb, settings[i], reverb.programs[i])) continue;
        // One setting the block compiler cannot run must not cost the whole part its reverb.
        reverb.programs[i] = LaReverbProgram{};
        char line[96];
        std::snprintf(line, sizeof line,
                      "LA reverb setting %zu (mode %zu, level %zu, time %zu) cannot be run: reverb off", i, i >> 6,
                      (i >> 3) & 7, i & 7);
        la_log(line);
    }
    la_reverb_reset(reverb);
    return true;
}

void la_reverb_reset(LaReverb& reverb) {
    std::fill(std::begin(reverb.memory), std::end(reverb.memory), 0.0f);
    reverb.position = 0;
    reverb.silent = 1;
    // Starting at the limit agrees with the silent flag and the cleared memory.
    reverb.quiet_samples = kLaReverbQuietLimit;
    reverb.setting = kLaReverbDefaultSetting;
}
