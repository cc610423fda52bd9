/*
 * Builds small made-up ROM records and tables for the variation effects and turns them into flow
 * cases that a test harness can run. Each record writer fills record 0 of one effect kind with
 * chosen gains and addresses, and the table fillers add the lookup data that some parameter sets
 * need. A case carries two steps: prepare_rom loads the standard tables, selects record 0 and then
 * runs the writer, and configure builds the effect context from the parameters and passes it to
 * the harness. The writers share no state except the ROM, so whatever is written last to an
 * address wins.
 */
#include "synth/mu2000/native_fx/tests/kit/variation_records.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/reflection_tables.hpp"
#include "synth/mu2000/native_fx/tempo_rate.hpp"
#include "synth/mu2000/native_fx/variation_reverb_params.hpp"

namespace smu2000::native_fx::testing {

// Parameter numbers count from 1, so {4, 12} writes params[3]. The array is taken by value, which
// lets the cases start from the shared constant centred without changing it. n must be 1 to 16:
// the index is unchecked, and n = 0 would turn into the largest size_t. If a number is listed
// twice, the later pair wins.
params_t with_params(params_t params, std::initializer_list<std::pair<int, uint16_t>> set) {
    for (const auto& [n, v] : set) params[size_t(n - 1)] = v;
    return params;
}

// Points the type index at record 0, the record that set_value and set_word write, so it pairs
// with any of the record writers below. Run it before them: it refills the shared tables and would
// undo single entries that a test had changed.
void prepare_variation_type(synthetic_program_rom& rom, int32_t kind, int32_t type_index) {
    rom.fill_standard_tables();
    rom.set_type_record_number(type_directory::variation, kind, type_index, 0);
    // Level 32: a wet word of the full curve value becomes a gain of about 1.
    rom.set_level(1, kind, type_index, 32);
}

// Takes v as a fraction of full scale, where one step is 1/32768, and writes it to record 0 only.
// A type that was given another record number would not see it.
void set_value(synthetic_program_rom& rom, int32_t kind, int32_t j, double v) {
    rom.set_type_value(type_directory::variation, kind, 0, j, v);
}

// Stores w as it is, for addresses and other whole words. k is a separate numbering from the j of
// set_value: the modulated delay record uses 20 in both, once for a gain and once for a write
// address.
void set_word(synthetic_program_rom& rom, int32_t kind, int32_t k, uint16_t w) {
    rom.set_type_word(type_directory::variation, kind, 0, k, w);
}

// The variant is set on the finished context because effect_context takes no variant argument.
// That lets a case combine a type index with whichever variant it wants to run.
effect_block_context variation_context(const flow_harness& harness, int32_t kind, int32_t type_index, int32_t variant,
                                       const params_t& params) {
    effect_block_context context = harness.effect_context(1, 0, kind, type_index, params);
    context.variant = variant;
    return context;
}

namespace {

void values(synthetic_program_rom& rom, int32_t kind, std::initializer_list<std::pair<int32_t, double>> set) {
    for (const auto& [j, v] : set) set_value(rom, kind, j, v);
}

void words(synthetic_program_rom& rom, int32_t kind, std::initializer_list<std::pair<int32_t, uint16_t>> set) {
    for (const auto& [k, w] : set) set_word(rom, kind, k, w);
}

// Gives the fraction whose Q15 word is the whole number n, so a length in samples can go through
// the value writers: samples(20) is 20/32768 and is stored as 20. n has to stay below 32768 to
// remain under 1.
constexpr double samples(int32_t n) {
    return n / 32768.0;
}

}  // namespace

// Writes two delay lines with two read taps each. The gains come in matching pairs, so both input
// chains are set alike; a change to one index of a pair needs the same change to its partner.
void write_modulated_delay_record(synthetic_program_rom& rom) {
    const int32_t k = modulated_delay_kind;
    // Unity input chains: gains, first-order, biquad and last stages pass the input.
    values(rom, k, {{10, 0.5}, {29, 0.5}, {15, 0.5}, {34, 0.5}, {20, 0.5}, {39, 0.5}, {25, 1.0 / 16}, {44, 1.0 / 16}});
    // Identity control shaping for the three shaped controls.
    values(rom, k, {{28, -0.5}, {68, 0.5}, {80, 1.0 / 32}, {81, 0}, {82, 0.5}});
    values(rom, k, {{66, -0.5}, {69, 0.5}, {5, 1.0 / 32}, {6, 0}, {7, 0.5}});
    values(rom, k, {{67, -0.5}, {70, 0.5}, {2, 1.0 / 32}, {3, 0}, {4, 0.5}});
    values(rom, k,
           {{0, samples(20)}, {1, samples(10)}, {8, samples(8)}, {9, samples(8)}, {26, samples(12)}, {27, samples(6)}});
    values(rom, k, {{49, 0.5}, {54, 0.5}, {47, 0}, {52, 0}});
    values(rom, k, {{55, 0.5}, {56, 0.5}, {57, 0.25}, {58, 0}, {59, 0.99}, {60, 0}, {61, 0.25}});
    values(rom, k, {{71, 0.5}, {72, 0.25}, {73, 0.25}, {85, 0.25}, {84, 0.25}, {83, 0.5}});
    values(rom, k, {{86, 0.125}, {89, 0.125}, {88, 0.125}, {91, 0.125}});
    words(rom, k, {{20, delay_write_a}, {21, delay_write_b}});
    // Tap addresses are built from the write address of their own line, so they follow if
    // delay_write_a or delay_write_b moves. The four offsets, 300, 500, 700 and 400, all differ,
    // so no two taps sit at the same distance from their write address.
    words(rom, k,
          {{2, delay_write_a + 300}, {4, delay_write_a + 500}, {6, delay_write_b + 700}, {10, delay_write_b + 400}});
}

// Uses the same gain values for its input chains as the modulated delay record, at other indices
// that lie 18 apart within a pair (23 and 41, 29 and 47, and so on).
void write_rotary_record(synthetic_program_rom& rom) {
    const int32_t k = rotary_kind;
    values(rom, k, {{23, 0.5}, {41, 0.5}, {29, 0.5}, {47, 0.5}, {34, 0.5}, {52, 0.5}, {39, 1.0 / 16}, {57, 1.0 / 16}});
    values(rom, k, {{59, 0.99}, {64, 0.99}});
    // The two lines start at 0x0100 and 0x8100, half of the 16-bit address range apart, and each
    // has two taps at most 350 words past its start, so they cannot run into each other.
    words(rom, k,
          {{21, 0x0100}, {22, 0x8100}, {1, 0x0100 + 200}, {4, 0x0100 + 300}, {6, 0x8100 + 250}, {8, 0x8100 + 350}});
    values(rom, k, {{0, samples(30)}, {7, samples(20)}, {13, samples(20)}, {21, samples(30)}});
    values(rom, k, {{9, -0.25}, {18, -0.25}, {61, -0.25}, {65, -0.25}});
    // Each row lists the value indices of one shaped control in the order offset -0.5, gain 0.5,
    // 1/32, 0, 0.5. These are the five values that the modulated delay record uses for identity
    // shaping. The order inside a row matters, since the loop below assigns by position: row 0
    // gives value 8 -0.5 and value 78 0.5.
    const std::array<std::array<int32_t, 5>, 4> shape = {
        {{8, 12, 76, 77, 78}, {80, 83, 1, 2, 3}, {81, 84, 4, 5, 6}, {79, 82, 15, 16, 17}}};
    for (const auto& s : shape) values(rom, k, {{s[0], -0.5}, {s[1], 0.5}, {s[2], 1.0 / 32}, {s[3], 0}, {s[4], 0.5}});
    values(rom, k, {{69, 0.5}, {70, 0.25}, {71, 0.25}, {73, 0.25}, {74, 0.25}, {75, 0.5}});
    values(rom, k, {{85, 0.125}, {87, 0.125}, {86, 0.125}, {88, 0.125}});
}

// The one record writer here that sets no words: they keep what the ROM already holds, which is
// zero in a new one. The first gains are paired 9 indices apart (3 and 12, 6 and 15, 9 and 18).
void write_phaser_record(synthetic_program_rom& rom) {
    const int32_t k = phaser_kind;
    values(rom, k, {{3, 0.5}, {12, 0.5}, {6, 0.5}, {15, 0.5}, {9, 0.25}, {18, 0.25}});
    values(rom, k, {{19, 0.5}, {21, 0.5}, {20, 0.3}, {22, 0.3}, {35, 0.2}, {41, 0.2}});
    values(rom, k, {{25, 0.5}, {32, 0.5}, {37, 0.5}, {43, 0.5}, {65, 0.5}, {45, 0.4}, {66, 0.4}});
    values(rom, k, {{86, 0.125}, {88, 0.125}, {87, 0.125}, {89, 0.125}});
}

// The short lines start at 0x0100, 0x0300, 0x0400, 0x0500, 0x0600 and 0x0700, each read at a prime
// offset from 7 to 53. Starts are at least 256 words apart, so a new offset has to stay below 256
// to keep out of the next line.
void write_early_reflection_record(synthetic_program_rom& rom) {
    const int32_t k = early_reflection_kind;
    const uint16_t w29 = reflection_write;
    values(rom, k, {{0, 0.25}, {1, 0.25}, {4, 0.5}, {9, 0.5}, {14, 0.25}});
    words(rom, k, {{13, 0x0100}, {9, 0x0100 + 37}, {23, 0x0300}, {10, 0x0300 + 53}});
    values(rom, k, {{34, 0.5}, {38, 0.5}, {33, 0.5}, {37, 0.5}, {32, 0.375}, {36, 0.375}, {31, -0.25}, {35, -0.25}});
    words(rom, k, {{29, w29}, {12, uint16_t(w29 + 1500)}});
    values(rom, k, {{41, 0.5}, {84, 0.9}, {85, 0.3}});
    // Nine taps for each of two sets, interleaved: the first set reads at 100, 200 up to 900 past
    // the write address, the second 50 later, from 150 to 950. The words used are 0 to 8 and 14 to
    // 22, which leaves 9 to 13 and 23 upwards for the other addresses. Gains fall as 0.3, 0.15,
    // 0.1 and so on, with the sign reversed in the second set; their magnitudes add up to about
    // 0.85 per set, which is below full scale.
    for (int32_t i = 0; i < 9; ++i) {
        set_word(rom, k, i, uint16_t(w29 + 100 * (i + 1)));
        set_word(rom, k, 14 + i, uint16_t(w29 + 100 * (i + 1) + 50));
        set_value(rom, k, 21 + i, 0.3 / (i + 1));
        set_value(rom, k, 63 + i, -0.3 / (i + 1));
    }
    words(rom, k, {{26, 0x0400}, {24, 0x0400 + 7}, {11, 0x0500}, {25, 0x0500 + 11}});
    values(rom, k, {{77, 0.25}, {80, 0.25}, {76, 0.9}, {79, 0.9}});
    words(rom, k, {{30, 0x0600}, {27, 0x0600 + 41}, {31, 0x0700}, {28, 0x0700 + 47}});
    values(rom, k, {{86, 0.5}, {87, 0.5}, {88, 0.375}, {89, -0.25}, {90, 0.5}, {91, 0.5}, {92, 0.375}, {93, -0.25}});
    values(rom, k, {{72, 0.125}, {74, 0.125}, {73, 0.25}, {75, 0.25}});
}

// Lays out all lines by hand in one address range: short ones at 0x0300 and 0x0400, four long ones
// at 0x1000 to 0x4000, and four short ones from 0x5000 in steps of 0x0800. Moving a start means
// moving the taps built on it as well.
void write_variation_reverb_record(synthetic_program_rom& rom) {
    const int32_t k = variation_reverb_kind;
    const uint16_t w29 = reflection_write;
    values(rom, k, {{0, 0.25}, {1, 0.25}, {4, 0.99}, {7, 0.5}, {83, 0.3}, {8, 0.5}, {11, 0.25}});
    words(rom, k, {{29, w29}, {0, uint16_t(w29 + 300)}});
    words(rom, k, {{6, 0x0300}, {1, 0x0300 + 61}, {7, 0x0400}, {2, 0x0400 + 89}});
    values(rom, k, {{15, 0.5}, {17, 0.5}, {16, 0.5}, {18, 0.5}, {13, 0.375}, {19, 0.375}, {14, -0.25}, {20, -0.25}});
    // The long lines are 0x1000, or 4096, words apart and read at 1201, 1409, 1601 and 1789, so
    // each read stays inside its own line. The lengths are different primes, so their echoes do
    // not fall together at short common multiples.
    words(rom, k, {{10, 0x1000}, {3, 0x1000 + 1201}, {11, 0x2000}, {4, 0x2000 + 1409}});
    words(rom, k, {{13, 0x3000}, {5, 0x3000 + 1601}, {28, 0x4000}, {8, 0x4000 + 1789}});
    values(rom, k, {{21, 0.4}, {24, 0.4}, {28, 0.4}, {32, 0.4}, {27, 0.5}, {31, 0.5}, {35, 0.5}, {82, 0.5}});
    // The first set of output taps, one on the reflection line and one on each long line. The
    // second set below reads the same five lines a little further on, 20 words on the first and 50
    // on the others, so the two sums differ.
    words(rom, k,
          {{9, uint16_t(w29 + 150)}, {12, 0x1000 + 400}, {14, 0x2000 + 500}, {15, 0x3000 + 600}, {16, 0x4000 + 700}});
    words(rom, k,
          {{19, uint16_t(w29 + 170)}, {20, 0x1000 + 450}, {23, 0x2000 + 550}, {24, 0x3000 + 650}, {25, 0x4000 + 750}});
    values(rom, k, {{49, 0.3}, {50, 0.2}, {51, 0.2}, {52, 0.2}, {53, 0.2}});
    values(rom, k, {{76, 0.3}, {77, 0.2}, {78, 0.2}, {79, 0.2}, {80, 0.2}});
    words(rom, k, {{21, 0x5000}, {17, 0x5000 + 37}, {22, 0x5800}, {18, 0x5800 + 43}});
    words(rom, k, {{30, 0x6000}, {26, 0x6000 + 47}, {31, 0x6800}, {27, 0x6800 + 53}});
    // Each stage owns four neighbouring indices, and the arrays list them by role. Stage 0 has 56
    // to 59, stage 1 has 60 to 63, stage 2 has 84 to 87 and stage 3 has 88 to 91. For s = 2 the
    // loop sets 87 and 86 to 0.5, 85 to 0.375 and 84 to -0.25.
    for (int32_t s : {0, 1, 2, 3}) {
        const std::array<int32_t, 4> wd = {59, 63, 87, 91}, wi = {58, 62, 86, 90}, od = {57, 61, 85, 89},
                                     oi = {56, 60, 84, 88};
        values(rom, k, {{wd[size_t(s)], 0.5}, {wi[size_t(s)], 0.5}, {od[size_t(s)], 0.375}, {oi[size_t(s)], -0.25}});
    }
    values(rom, k, {{92, 0.125}, {94, 0.125}, {93, 0.25}, {95, 0.25}});
}

// Two lines with two taps each, the right taps 50 words further out than the left ones: 350 and
// 450 against 300 and 400. The input gains repeat the values of the modulated delay record at
// other indices.
void write_chorus3_record(synthetic_program_rom& rom) {
    const int32_t k = chorus3_kind;
    values(rom, k, {{9, 0.5}, {29, 0.5}, {14, 0.5}, {34, 0.5}, {20, 0.5}, {39, 0.5}, {25, 1.0 / 16}, {44, 1.0 / 16}});
    values(rom, k, {{86, 0.125}, {89, 0.125}, {88, 0.125}, {91, 0.125}});
    words(rom, k,
          {{20, chorus_write_left},
           {21, chorus_write_right},
           {2, chorus_write_left + 300},
           {4, chorus_write_left + 400},
           {6, chorus_write_right + 350},
           {10, chorus_write_right + 450}});
    values(rom, k, {{0, samples(40)}, {8, samples(10)}, {15, samples(10)}, {26, samples(20)}});
    values(rom, k, {{55, 0.5}, {56, 0.5}, {57, 0.2}, {58, 0}, {59, 0.99}, {60, 0}, {61, 0.2}});
    values(rom, k, {{71, 0.5}, {72, 0.5}, {83, 0.5}, {84, 0.5}});
}

void write_dual_rotary_record(synthetic_program_rom& rom) {
    const int32_t k = dual_rotary_kind;
    values(rom, k,
           {{38, 0.25}, {39, 0.25}, {44, 0.5}, {49, 0.5}, {52, 1.0 / 16}, {66, 0.5}, {71, 0.5}, {74, 1.0 / 16}});
    values(rom, k, {{59, 0.49}, {79, 0.49}});
    // Four taps 30 words apart on the first line and, below, four taps 20 words apart on the
    // second. The first line's furthest tap is at 0x0100 + 290 = 546, well short of the second
    // line at 0x1000.
    words(rom, k, {{21, 0x0100}, {2, 0x0100 + 200}, {4, 0x0100 + 230}, {6, 0x0100 + 260}, {8, 0x0100 + 290}});
    words(rom, k, {{27, 0x1000}, {11, 0x1000 + 100}, {13, 0x1000 + 120}, {22, 0x1000 + 140}, {24, 0x1000 + 160}});
    for (int32_t j : {2, 4, 15, 16}) set_value(rom, k, j, samples(20));
    for (int32_t j : {30, 36, 60, 61}) set_value(rom, k, j, samples(10));
    for (int32_t j : {3, 25, 82, 83, 84, 85, 86, 87}) set_value(rom, k, j, -0.3);
    for (int32_t j : {5, 6, 17, 18, 53, 54, 75, 76}) set_value(rom, k, j, 0.5);
    // Covers values 7 to 12 and 19 to 24. The single values set above and below avoid these two
    // ranges, so the order of the statements does not matter.
    for (int32_t i = 0; i < 6; ++i) {
        set_value(rom, k, 7 + i, 0.3);
        set_value(rom, k, 19 + i, 0.3);
    }
    values(rom, k, {{90, 0.25}, {91, 0.25}, {0, -0.5}, {1, 0.5}, {28, -0.5}, {29, 0.5}});
}

void write_v_flanger_record(synthetic_program_rom& rom) {
    const int32_t k = v_flanger_kind;
    values(rom, k,
           {{4, 0.99}, {17, 0.99}, {7, 0.5}, {20, 0.5}, {10, 0.25}, {23, 0.25}, {15, 1.0 / 16}, {28, 1.0 / 16}});
    values(rom, k, {{31, -0.5}, {37, -0.5}, {36, 0.99}, {44, 0.99}, {0, 0.01}, {1, 0.01}});
    // 32767/32768 is the largest fraction that a signed Q15 word can hold; 1.0 itself does not
    // fit. The 64/32768 and 400/32768 further down are whole numbers written as fractions, as
    // samples() would give them.
    values(rom, k, {{54, 32767 / 32768.0}, {60, 32767 / 32768.0}, {66, 0.5}, {67, 0.5}, {64, 0.3}, {65, 0.3}});
    values(rom, k, {{42, 0.3}, {63, 0.3}, {41, 0.4}, {62, 0.4}, {75, 0.9}, {79, 0.9}});
    values(rom, k, {{2, 0.5}, {16, 64 / 32768.0}, {33, 0.25}, {45, 0.5}, {49, 400 / 32768.0}, {55, 400 / 32768.0}});
    values(rom, k, {{61, 0.2}, {91, 0.25}, {92, 0.125}});
    words(rom, k, {{20, 100}, {23, 200}});
}

void fill_v_flanger_tables(synthetic_program_rom& rom) {
    for (uint32_t p = 0; p < 128; ++p) {
        // The rate word grows by 256 per entry and ends at 127 x 256 = 32512, so it stays positive
        // when read as signed. The table's 128 words end at 1630948, where the smoothing words
        // start.
        rom.put_u16(1630692 + 2 * p, uint16_t(256 * p));  // rate
        rom.put_u16(1630948 + 2 * p, 8192);               // smoothing
    }
    // Eleven words take 22 bytes, which is exactly the distance to the next table: 1630670 + 22 is
    // the start of the rate words, 1631204 + 22 is 1631226, and 1631226 + 22 is 1631248. A twelfth
    // entry would overwrite the neighbour.
    for (uint32_t p = 0; p < 11; ++p) {
        rom.put_u16(1631204 + 2 * p, 0);      // all-pass offset
        rom.put_u16(1631226 + 2 * p, 0);      // all-pass scale
        rom.put_u16(1630670 + 2 * p, 32767);  // damping
    }
    for (uint32_t p = 0; p < 17; ++p) rom.put_u16(1630436 + 2 * p, 8192);  // sweep phase
    // The feedback words: 0 from 100 up, the negated words below 100 read the all-pass depths, here 0 too.
    for (uint32_t at = 1630270; at < 1630670; at += 2) rom.put_u16(at, 0);
    for (uint32_t at = 1631248; at < 1631248 + 0x800; at += 2) rom.put_u16(at, 20000);
    // A straight ramp in steps of 8. The last entry is 8 x 2143 = 17144, so the 16-bit cast loses
    // nothing.
    for (uint32_t i = 0; i < uint32_t(2144); ++i) rom.put_u16(test_sweep_table + 2 * i, uint16_t(8 * i));
}

void write_auto_pan2_record(synthetic_program_rom& rom) {
    const int32_t k = auto_pan2_kind;
    values(rom, k, {{1, 0.5}, {19, 0.5}, {6, 0.5}, {24, 0.5}, {11, 0.25}, {29, 0.25}, {16, 1.0 / 16}, {34, 1.0 / 16}});
    values(rom, k, {{59, 0.001}, {58, 0}, {35, 0.99}, {41, 0}, {47, 0.99}, {53, 0}, {39, 512 / 32768.0}});
    values(rom, k, {{69, 0}, {70, 0.5}, {73, 0.99}, {75, 0.99}, {74, 0}, {76, 0}, {78, 1.0 / 16}});
    values(rom, k, {{84, -0.5}, {85, -0.5}, {66, 0.99}, {65, 0}, {83, 0.99}, {91, 0.25}, {93, 0.25}});
    // Words 1 and 7 lie one past words 23 and 29, so each of these two lines has its tap at an
    // offset of a single word.
    words(rom, k,
          {{23, 0x0100}, {29, 0x0800}, {1, 0x0101}, {7, 0x0801}, {14, 20000}, {16, 21000}, {18, 22000}, {20, 23000}});
}

void fill_auto_pan2_tables(synthetic_program_rom& rom) {
    // A ramp with 1025 entries, both end points included. The last one would be 32 x 1024 = 32768,
    // which is negative as a signed word, hence the limit of 32767. The count is also exact in
    // space: 1622736 + 2 x 1025 is 1624786, the start of the other copy.
    for (uint32_t i = 0; i < 1025; ++i) {
        const auto word = uint16_t(std::min<uint32_t>(32 * i, 32767));
        rom.put_u16(1624786 + 2 * i, word);
        rom.put_u16(1622736 + 2 * i, word);
    }
    rom.put_u32(1622224, 0);
    rom.put_u32(1622224 + 4, 524288);
    rom.put_u32(1622224 + 8, 1048576);
    // The 29 words rise to 40 x 28 = 1120 and end at 1622224, right where the 32-bit entries
    // written above begin. One more entry would damage the first of them.
    for (uint32_t p = 0; p < 29; ++p) rom.put_u16(1622166 + 2 * p, uint16_t(40 * p));
}

// Fills the tables with simple ramps and constants, so that an expected delay or gain can be
// worked out by hand from the parameter.
void fill_reflection_tables(synthetic_program_rom& rom) {
    for (int32_t p = 0; p < 128; ++p) {
        rom.put_u16(initial_delay_table + 2 * uint32_t(p), uint16_t(10 * p));
        rom.put_u16(single_delay_table + 2 * uint32_t(p), uint16_t(10 * p));
        rom.put_u8(room_size_table + uint32_t(p), 10);
        rom.put_u8(cross_delay_table + uint32_t(p), uint8_t(p));
    }
    // The liveness and damping tables end where the next tables begin: 13 and 11 entries.
    for (uint32_t p = 0; p < 13; ++p) rom.put_u8(liveness_table + p, uint8_t(128 + p));
    for (uint32_t p = 0; p <= 10; ++p) rom.put_u8(damping_frequency_table + p, uint8_t(40 + 2 * p));
    // Flag index 0: every stage on; 1: every stage off.
    rom.put_u8(stage_enable_table, 0x0F);
    rom.put_u8(stage_enable_table + 2, 0x00);
    // Each entry is 4 bytes: a word that rises by 128 per step, up to 255 x 128 = 32640, and a
    // constant signed word of 16384, which is 0.5 in Q15.
    for (int32_t step = 0; step < 256; ++step) {
        rom.put_u16(reflection_gain_table + 4 * uint32_t(step), uint16_t(step * 128));
        rom.put_s16(reflection_gain_table + 4 * uint32_t(step) + 2, 16384);
    }
    // Pattern rows 0 to 9: tap i at (i + 1) ms with gain code 100 - 4i, the odd taps inverted.
    for (uint32_t row = 0; row < 10; ++row) {
        for (uint32_t i = 0; i < 18; ++i) {
            const uint32_t at = reflection_pattern_table + 72 * row + 4 * i;
            rom.put_u16(at, uint16_t(100 * (i + 1)));
            // The codes run 100, -96, 92 and so on to -32 at i = 17, so none of the 18 taps
            // reaches zero. A row is 18 x 4 = 72 bytes, which is the row stride used above.
            rom.put_s16(at + 2, int16_t(i % 2 == 0 ? 100 - 4 * int32_t(i) : -(100 - 4 * int32_t(i))));
        }
    }
    // Diffusion rows 0 to 3: stages of 1, 1.5, 2 and 2.5 ms, coefficient 0.5.
    for (uint32_t row = 0; row < 4; ++row) {
        for (uint32_t j = 0; j < 4; ++j) {
            rom.put_u16(diffusion_table + 16 * row + 4 * j, uint16_t(100 + 50 * j));
            rom.put_s16(diffusion_table + 16 * row + 4 * j + 2, 16384);
        }
    }
}

// Includes the reflection tables, so a reverb case needs only this one call after its record.
void fill_reverb_tables(synthetic_program_rom& rom) {
    fill_reflection_tables(rom);
    for (uint32_t i = 0; i < uint32_t(reverb_time_entries); ++i) {
        rom.put_float(reverb_time_table + 4 * i, 0.1f * float(i + 1));
        // The code fits a byte up to i = 77, where it is 254; the cast would wrap beyond that.
        rom.put_u8(decay_code_table + i, uint8_t(100 + 2 * i));
    }
    for (uint32_t t = 0; t < 35; ++t) {
        for (uint32_t k = 0; k < 6; ++k) rom.put_u16(comb_weight_table + 12 * t + 2 * k, 10);
    }
    // Gives the four combs different lengths in both columns: 2000, 2300, 2600 and 2900 in the
    // first, 2500, 2900, 3300 and 3700 in the second. The decay byte is the same for all four.
    for (uint32_t c = 0; c < 4; ++c) {
        rom.put_u8(comb_decay_table + c, 10);
        rom.put_u16(comb_table + 4 * c, uint16_t(2000 + 300 * c));
        rom.put_u16(comb_table + 4 * c + 2, uint16_t(2500 + 400 * c));
    }
    for (uint32_t s = 0; s < 6; ++s) {
        rom.put_u16(reverb_allpass_table + 4 * s, uint16_t(100 + 30 * s));
        rom.put_s16(reverb_allpass_table + 4 * s + 2, 16384);
    }
    // 0x3F has its six low bits set, as many as the all-pass entries written above; the byte two
    // further on has none set.
    rom.put_u8(reverb_stage_enable_table, 0x3F);
    rom.put_u8(reverb_stage_enable_table + 2, 0x00);
    rom.put_s16(early_gain_table, 16384);
    for (uint32_t p = 0; p < 128; ++p) rom.put_u16(comb_time_table + 2 * p, uint16_t(1000 + 50 * p));
}

void set_tempo_note(synthetic_program_rom& rom, int32_t p, float value) {
    rom.put_float(tempo_note_table + 4 * uint32_t(p), value);
}

namespace {

// Both lambdas copy what they use, because the case is run long after these arguments are gone.
// The record function comes after prepare_variation_type so that it can replace entries of the
// standard tables. The context is built only when configure is called, since it needs the harness.
flow_case effect_case(std::string name, int32_t kind, int32_t type_index, int32_t variant, params_t params,
                      std::function<void(synthetic_program_rom&)> record) {
    flow_case c;
    c.name = std::move(name);
    c.system = false;
    c.kind = kind;
    c.prepare_rom = [kind, type_index, record](synthetic_program_rom& rom) {
        prepare_variation_type(rom, kind, type_index);
        record(rom);
    };
    c.configure = [kind, type_index, variant, params](flow_harness& harness, effect_flow& flow) {
        harness.configure(flow, variation_context(harness, kind, type_index, variant, params));
    };
    return c;
}

// 64 is the middle of the range 0 to 127. Cases list only the parameters that differ from it.
constexpr params_t centred = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};

}  // namespace

// Appends to the list and leaves existing entries alone. The cases named RecordValues use type
// index 0, variant 0 and centred parameters, so they run on the record as written; the others use
// a higher type index and a non-zero variant, with some parameters moved.
void add_first_variation_cases(std::vector<flow_case>& cases) {
    cases.push_back(
        effect_case("ModulatedDelayRecordValues", modulated_delay_kind, 0, 0, centred, write_modulated_delay_record));
    // Stereo delay with feedback and a swept depth.
    cases.push_back(effect_case("ModulatedDelayVariant18", modulated_delay_kind, 1, 18,
                                with_params(centred, {{1, 20}, {2, 60}, {3, 90}, {4, 12}, {10, 64}, {13, 10}}),
                                write_modulated_delay_record));
    // A 4-sample feedback tap: sub-blocks of 4 frames.
    cases.push_back(effect_case("ModulatedDelayShortFeedback", modulated_delay_kind, 2, 21,
                                with_params(centred, {{1, 30}, {2, 50}, {3, 70}, {4, 1}, {5, 100}, {6, 3}, {7, 5}}),
                                [](synthetic_program_rom& rom) {
                                    write_modulated_delay_record(rom);
                                    // Changes a single float after prepare_variation_type has
                                    // filled the standard tables. Written any earlier, it could be
                                    // replaced by that fill.
                                    rom.put_float(1616024 + 4 * 3, 0.5f);
                                }));
    cases.push_back(effect_case("RotaryVariant27", rotary_kind, 1, 27,
                                with_params(centred, {{1, 40}, {2, 40}, {10, 90}, {13, 10}}), write_rotary_record));
    cases.push_back(effect_case("RotaryVariant30ShapedTaps", rotary_kind, 4, 30,
                                with_params(centred, {{1, 40}, {2, 100}, {3, 80}, {4, 3}, {13, 10}}),
                                write_rotary_record));
    cases.push_back(effect_case("PhaserVariant38", phaser_kind, 1, 38,
                                with_params(centred, {{1, 30}, {2, 100}, {3, 40}, {4, 100}, {11, 6}, {12, 1}}),
                                write_phaser_record));
    cases.push_back(effect_case("PhaserVariant39", phaser_kind, 2, 39,
                                with_params(centred, {{1, 30}, {2, 100}, {3, 40}, {4, 20}, {11, 5}, {13, 90}}),
                                write_phaser_record));
    cases.push_back(effect_case("EarlyReflectionRecordValues", early_reflection_kind, 0, 0, centred,
                                write_early_reflection_record));
    // Reflection pattern with feedback through the all-pass stages.
    cases.push_back(
        effect_case("EarlyReflectionPattern", early_reflection_kind, 1, 15,
                    with_params(centred, {{1, 2}, {2, 10}, {3, 5}, {4, 3}, {5, 90}, {11, 0}, {12, 0}, {13, 4}}),
                    [](synthetic_program_rom& rom) {
                        write_early_reflection_record(rom);
                        fill_reflection_tables(rom);
                    }));
    cases.push_back(effect_case("Chorus3VariationRecordValues", chorus3_kind, 0, 0, centred, write_chorus3_record));
    cases.push_back(effect_case("Chorus3VariationWithFeedback", chorus3_kind, 1, 32,
                                with_params(centred, {{1, 20}, {2, 40}, {3, 80}, {4, 2}, {13, 10}, {15, 0}}),
                                write_chorus3_record));
    // Delay time 0: taps one sample back feed back, sub-blocks of one frame.
    cases.push_back(effect_case("Chorus3VariationMonoShortestFeedback", chorus3_kind, 1, 32,
                                with_params(centred, {{1, 20}, {2, 40}, {3, 90}, {4, 0}, {13, 10}, {15, 1}}),
                                write_chorus3_record));
    cases.push_back(effect_case("DualRotaryRecordValues", dual_rotary_kind, 0, 0, centred, write_dual_rotary_record));
    cases.push_back(effect_case("DualRotaryVariant42", dual_rotary_kind, 1, 42,
                                with_params(centred, {{1, 30}, {2, 50}, {7, 20}, {8, 40}, {9, 64}, {15, 20}, {16, 0}}),
                                write_dual_rotary_record));
    cases.push_back(effect_case("DualRotaryVariant43", dual_rotary_kind, 2, 43,
                                with_params(centred, {{1, 30}, {2, 50}, {7, 50}, {8, 40}, {9, 100}, {16, 1}}),
                                write_dual_rotary_record));
    cases.push_back(effect_case("VFlangerRecordValues", v_flanger_kind, 0, 0, centred, write_v_flanger_record));
    // Without the sweep table's offset: the tap stands still at the delay of a table value of 0.
    cases.push_back(effect_case("VFlangerWithoutSweepTable", v_flanger_kind, 1, 51,
                                with_params(centred, {{1, 64}, {2, 100}, {3, 0}, {4, 0}, {5, 20}, {15, 0}, {16, 0}}),
                                [](synthetic_program_rom& rom) {
                                    write_v_flanger_record(rom);
                                    fill_v_flanger_tables(rom);
                                }));
    cases.push_back(effect_case("AutoPan2RecordValues", auto_pan2_kind, 0, 0, centred, write_auto_pan2_record));
    cases.push_back(effect_case("AutoPan2Variant57", auto_pan2_kind, 1, 57,
                                with_params(centred, {{1, 2}, {2, 100}, {4, 3}, {3, 60}, {5, 10}, {13, 10}}),
                                [](synthetic_program_rom& rom) {
                                    write_auto_pan2_record(rom);
                                    fill_auto_pan2_tables(rom);
                                }));
    cases.push_back(effect_case("VariationReverbRecordValues", variation_reverb_kind, 0, 0, centred,
                                write_variation_reverb_record));
    cases.push_back(effect_case(
        "VariationReverbTableCombs", variation_reverb_kind, 1, 40,
        with_params(centred, {{1, 20}, {2, 3}, {3, 5}, {4, 0}, {5, 60}, {11, 8}, {12, 0}, {13, 64}, {14, 5}, {15, 80}}),
        [](synthetic_program_rom& rom) {
            write_variation_reverb_record(rom);
            fill_reverb_tables(rom);
        }));
    cases.push_back(effect_case("VariationReverbTimedCombs", variation_reverb_kind, 2, 41,
                                with_params(centred, {{1, 30},
                                                      {2, 0},
                                                      {3, 5},
                                                      {4, 0},
                                                      {5, 60},
                                                      {6, 10},
                                                      {7, 20},
                                                      {8, 30},
                                                      {9, 5},
                                                      {11, 8},
                                                      {12, 0},
                                                      {13, 80},
                                                      {14, 5}}),
                                [](synthetic_program_rom& rom) {
                                    write_variation_reverb_record(rom);
                                    fill_reverb_tables(rom);
                                }));
}

}  // namespace smu2000::native_fx::testing
