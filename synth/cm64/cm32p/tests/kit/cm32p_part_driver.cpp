/*
 * Builds the ROM contents that note tests play and runs a part block by block while collecting its
 * output. NoteRoms writes matching wave data, sample headers and tones, and slots() turns them
 * into the images that build_for_notes() loads. PartDriver then stamps messages with the part
 * clock, and run_blocks() moves that clock on, so messages must be sent before the blocks meant to
 * hear them.
 */
#include "synth/cm64/cm32p/tests/kit/cm32p_part_driver.hpp"

#include <algorithm>

#include "synth/cm64/cm32p/controller/cm32p_note_on.hpp"
#include "synth/cm64/cm32p/roms/cm32p_wave_rom.hpp"

namespace cm32p_kit {
namespace {

constexpr std::array<uint8_t, 5> kSampleBanks = {0, 1, 4, 5, 8};
constexpr int kPeriods = 40;
constexpr uint32_t kSampleStart = 0x8001;  // past the tone table; a loop start (4 x word + 1)
constexpr uint8_t kCardBank = 2;
constexpr uint8_t kCardSample = 5;
constexpr size_t kCardToneTable = 0x1000;

// A looping triangle of `period` samples, 40 periods long, from kSampleStart of its bank.
SampleHeader looping_triangle(int period, uint8_t bank) {
    // For period 64 the span is 2560. Start plus length is 35330, whose quarter rounds down to
    // word 8832, and 4 x 8832 + 1 = 35329 lies exactly one span past the start, so the loop holds
    // whole periods.
    const uint16_t span = uint16_t(period * kPeriods);
    SampleHeader h;
    h.start = kSampleStart;
    h.length = uint16_t(span + 1);
    h.loop_length = span;
    h.bank = bank;
    h.root = kNoteRoot;
    return h;
}

}  // namespace

NoteRoms::NoteRoms() {
    program.dsp_program(mixing_program());
    for (size_t n = 0; n < kNoteSamplePeriods.size(); ++n) {
        const int period = kNoteSamplePeriods[n];
        // The codes are steps of +32 and -32 in equal number, so each period ends where it began
        // and the copies join without a jump. Period 64 climbs 16 steps to 512, falls to -512 and
        // returns to 0.
        const std::vector<uint8_t> codes = triangle_codes(period, 32);
        for (int k = 0; k < kPeriods; ++k) waves.put(kSampleBanks[n], kSampleStart + uint32_t(period * k), codes);
        // The loop covers every period: start and length chosen so that the end word is (start + length) / 4.
        program.sample_header(int(n), looping_triangle(period, kSampleBanks[n]));
        waves.tone(uint8_t(n), tone_record("TRIANGLE", simple_tone(uint8_t(n))));
    }
    // The one-shot: 1024 samples of triangle before its loop.
    const std::vector<uint8_t> codes = triangle_codes(64, 32);
    // 20 periods give 1280 codes, more than the 1089 that the header's length spans.
    for (int k = 0; k < 20; ++k) waves.put(kSampleBanks[4], kSampleStart + uint32_t(64 * k), codes);
    SampleHeader once;
    once.start = kSampleStart;
    once.length = 1024 + 64 + 1;
    once.loop_length = 64;
    once.bank = kSampleBanks[4];
    once.one_shot = true;
    once.root = 60;
    program.sample_header(kOneShotSample, once);
    waves.tone(kOneShotSample, tone_record("ONESHOT", simple_tone(kOneShotSample)));
    // The card: bank 2 is its first 256 KiB.
    card.assign(kCm32pWaveRomSize, 0xFF);
    const std::vector<uint8_t> card_codes = triangle_codes(kCardSamplePeriod, 32);
    for (int k = 0; k < kPeriods; ++k) {
        // Bank 2 starts at the card's first byte, so addresses within the bank serve directly as
        // offsets here.
        std::copy(card_codes.begin(), card_codes.end(),
                  card.begin() + std::ptrdiff_t(kSampleStart + uint32_t(kCardSamplePeriod * k)));
    }
    program.sample_header(kCardSample, looping_triangle(kCardSamplePeriod, kCardBank));
    const auto record = tone_record("CARD TRI", simple_tone(kCardSample));
    std::copy(record.begin(), record.end(), card.begin() + std::ptrdiff_t(kCardToneTable));
}

std::vector<uint8_t> NoteRoms::card_dump() const {
    return scramble_wave_rom(card);
}

Cm32pSlotImages NoteRoms::slots() const {
    return slot_images(program.build(), waves.scrambled());
}

bool build_for_notes(Cm32pPart& part, const Cm32pSlotImages& slots) {
    // A failed build returns before part.state is used.
    if (!cm32p_part_build(part, slots, {})) return false;
    cm32p_set_voice_limit(*part.state, 32, part.sound->sample_clock * kCm32pUnitsPerSample);
    return true;
}

void settle_sequencers(Cm32pPart& part) {
    for (Cm32pDspControl& control : part.state->dsp_control) {
        control.seq_state = 0;
        control.seq_flags = 0;
    }
}

void PartDriver::send(std::initializer_list<uint8_t> bytes, uint32_t offset) {
    send(std::vector<uint8_t>(bytes), offset);
}

void PartDriver::send(const std::vector<uint8_t>& bytes, uint32_t offset) {
    // Sending does not move the clock, so messages sent between two runs with equal offsets share
    // one time.
    cm32p_midi_ring_append(*part_.midi_ring, part_.clock + offset, bytes);
}

void PartDriver::run_blocks(int blocks) {
    for (int b = 0; b < blocks; ++b) {
        cm32p_run_until(*part_.controller, part_.clock + kCm32pBlock);
        // Copied after every block, before later blocks can wrap round the ring and overwrite
        // these samples. The clock moves only afterwards, because the loop still counts from the
        // block's start.
        for (uint64_t t = part_.clock; t < part_.clock + kCm32pBlock; ++t) {
            left.push_back(part_.sound->ring_left[t & kCm32pRingMask]);
            right.push_back(part_.sound->ring_right[t & kCm32pRingMask]);
        }
        part_.clock += kCm32pBlock;
    }
}

void PartDriver::clear_output() {
    left.clear();
    right.clear();
}

}  // namespace cm32p_kit
