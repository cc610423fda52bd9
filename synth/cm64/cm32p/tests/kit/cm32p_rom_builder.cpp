#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"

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
    for (int p = 0; p < 6; ++p) {
        system_byte(10 + size_t(p), uint8_t(p));
        const uint8_t record[kPartRecordSize] = {0, uint8_t(p), 12, 64, 2, 0, 127, 0, 0, 0, 0,
                                                 0, 0,          0,  0,  0, 0, 0,   0, 64, 100};
        for (size_t k = 0; k < kPartRecordSize; ++k) part_record(p, k, record[k]);
    }
    dsp_program(pass_through_program());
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

ProgramRomBuilder& ProgramRomBuilder::sample_header(int number, const SampleHeader& h) {
    const size_t at = kSampleHeaders + 10 * size_t(number);
    byte(at + 0, uint8_t(h.start));
    byte(at + 1, uint8_t(h.start >> 8));
    byte(at + 2, uint8_t((h.start >> 16 & 3) | (h.bank & 15) << 2 | (h.one_shot ? 0x40 : 0) | (h.seam_doubling ? 0x80 : 0)));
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
    for (int t = 0; t < 64 && kToneTable + kToneSize * size_t(t + 1) <= size; ++t) name_tone(image, kToneTable, uint8_t(t), "CARD");
    return image;
}

Cm32pSlotImages slot_images(const std::vector<uint8_t>& program, const std::array<std::vector<uint8_t>, 3>& waves) {
    Cm32pSlotImages slots;
    slots[kCm32pSlotProgram] = program;
    for (size_t k = 0; k < 3; ++k) slots[size_t(kCm32pSlotWaves[k])] = waves[k];
    return slots;
}

}  // namespace cm32p_kit
