#include "synth/cm64/pdsp/pdsp_fast_blocks.hpp"

#include <algorithm>
#include <cstring>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_chunk_eval.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"
#include "synth/cm64/pdsp/pdsp_register4_scratch.hpp"

namespace {

using Row = int32_t[kPdspMaxRun];
using ShiftedRow = int32_t[kPdspMaxRun + 1];

PDSP_BODY int32_t sat(int32_t x) {
    return pdsp_saturate(x);
}

// Only the upper bound: a shift-4 term of a 24-bit value passes it only as 0x800000 (-128 times -0x800000).
PDSP_BODY int32_t top(int32_t x) {
    return std::min(x, kPdspMax);
}

constexpr int32_t kRegister5 = 5;
constexpr int32_t kRegister6 = 6;
constexpr int32_t kRegister16 = 16;
constexpr int32_t kRegister18 = 18;

struct Run {
    PdspUnit& unit;
    uint32_t n;
    uint16_t base;  // before the run
    bool ch31;
    int32_t* memory;

    [[gnu::always_inline]] int32_t p(int step, int32_t x) const {
        return pdsp_product(unit.coefficients[size_t(step)], unit.shifts[size_t(step)], x);
    }
    [[gnu::always_inline]] uint32_t offset(int entry) const { return unit.address_words[size_t(entry)]; }
    // Word of address word `entry` at sample i: the base falls by one per sample, so a run is a descending
    // stretch of the mirrored memory that never wraps.
    [[gnu::always_inline]] void tap(int entry, Row out) const {
        const int32_t* start = memory + (((base + kPdspDelayMask + offset(entry)) & kPdspDelayMask) + kPdspDelayWords);
        for (uint32_t i = 0; i < n; ++i) out[i] = start[-int32_t(i)];
    }
    [[gnu::always_inline]] uint32_t index(int entry, uint32_t i) const {
        return (base - 1 - i + offset(entry)) & kPdspDelayMask;
    }
    [[gnu::always_inline]] int32_t word(int entry, uint32_t i) const { return memory[index(entry, i)]; }
    [[gnu::always_inline]] void put(int entry, uint32_t i, int32_t v) const {
        const uint32_t at = index(entry, i);
        memory[at] = v;
        memory[at + kPdspDelayWords] = v;
    }
    [[gnu::always_inline]] void put_row(int entry, const Row v) const {
        for (uint32_t i = 0; i < n; ++i) put(entry, i, v[i]);
    }

    // A register as the next sample reads it: its value before the run, then the node's values a sample late,
    // with channel 31's product where step 254 or 255 sends it there. Whole rows shift in lanes, so that the
    // node's stores and the base's loads meet in whole vectors.
    [[gnu::always_inline]] void shifted(int reg, const int32_t* node, ShiftedRow out) const {
        const uint8_t r254 = unit.selectors[254];
        const uint8_t r255 = unit.selectors[255];
        const int row = !ch31 ? -1 : r254 == reg ? 0 : r255 == reg ? 1 : -1;
        if (row < 0) {
            shift_lanes(unit.registers[size_t(reg)], node, out);  // whole rows: what lies past the run is never read
            return;
        }
        out[0] = unit.registers[size_t(reg)];
        const int32_t* product = unit.ch31_products[size_t(row)].data();
        for (uint32_t i = 0; i + 1 < n; ++i) out[i + 1] = sat(product[i] + node[i]);
    }

    // out[0] = first, out[i + 1] = node[i] for the whole row.
    [[gnu::always_inline]] static void shift_lanes(int32_t first, const int32_t* node, ShiftedRow out) {
        using Lanes = int32_t __attribute__((vector_size(32)));
        Lanes last = {0, 0, 0, 0, 0, 0, 0, first};
        for (int k = 0; k < kPdspMaxRun; k += 8) {
            Lanes v;
            std::memcpy(&v, node + k, sizeof v);
            const Lanes shifted = __builtin_shuffle(v, last, Lanes{15, 0, 1, 2, 3, 4, 5, 6});
            std::memcpy(out + k, &shifted, sizeof shifted);
            last = v;
        }
        out[kPdspMaxRun] = node[kPdspMaxRun - 1];
    }
};

// What the frame gathers before the network: rows of the run's nodes, of the bases or of the room beside them.
struct Inputs {
    const int32_t *n4, *n3, *n6, *n5, *n9, *n7, *n1;
    alignas(32) ShiftedRow b3, b5, b7;
    alignas(32) Row r4, r3, r6, r5, r9, r7, r1;
};

PDSP_BODY void gather_inputs(const PdspChunk& chunk, const Run& run, Inputs& in) {
    using pdsp_chunk_eval::eval_row;
    in.n4 = eval_row(chunk, 4, nullptr, in.r4);
    run.shifted(kRegister6, in.n4, in.b3);
    in.n3 = eval_row(chunk, 3, in.b3, in.r3);
    in.n6 = eval_row(chunk, 6, nullptr, in.r6);
    run.shifted(kRegister5, in.n6, in.b5);
    in.n5 = eval_row(chunk, 5, in.b5, in.r5);
    in.n9 = eval_row(chunk, 9, nullptr, in.r9);
    run.shifted(kRegister18, in.n9, in.b7);
    in.n7 = eval_row(chunk, 7, in.b7, in.r7);
    in.n1 = eval_row(chunk, 1, nullptr, in.r1);
}

// The two output sums, W0 on the left and W2 on the right, before their late nodes.
struct Sums {
    Row w0, w2;
};

PDSP_BODY void silent_network(const Run& run, const Inputs& in, Sums& s) {
    for (uint32_t i = 0; i < run.n; ++i) {
        s.w0[i] = sat(in.n1[i] + in.n3[i]);
        s.w2[i] = sat(in.n5[i] + in.n7[i]);
    }
}

PDSP_BODY void join_output_sums(const Run& run, const Inputs& in, const Row left, const Row right, Sums& s) {
    for (uint32_t i = 0; i < run.n; ++i) {
        s.w0[i] = sat(sat(run.p(46, left[i]) + in.n1[i]) + in.n3[i]);
        s.w2[i] = sat(sat(sat(run.p(56, right[i])) + in.n5[i]) + in.n7[i]);
    }
}

// The feed of both inputs into the network, written at entry 15 each sample.
PDSP_BODY void feed(const Run& run, const Inputs& in, Row f) {
    for (uint32_t i = 0; i < run.n; ++i) f[i] = sat(top(run.p(50, in.n3[i])) + run.p(57, in.n5[i]));
}

// Entries 12 and 11 with the feed into entry 17.
PDSP_BODY void recirculate(const Run& run, uint32_t i, int32_t f) {
    int32_t a = top(run.p(63, run.word(12, i)));
    a = sat(a + run.p(65, run.word(11, i)));
    run.put(15, i, f);
    a = sat(a + run.p(67, f));
    run.put(17, i, a);
}

// An output's weighted sum of five taps from `entry`, with a gain step between the third and the fourth.
PDSP_BODY void five_tap_sum(const Run& run, int entry, const int (&steps)[6], Row out) {
    Row t[5];
    for (int k = 0; k < 5; ++k) run.tap(entry + k, t[k]);
    for (uint32_t i = 0; i < run.n; ++i) {
        int32_t x = sat(run.p(steps[0], t[0][i]));
        x = sat(x + run.p(steps[1], t[1][i]));
        x = sat(x + run.p(steps[2], t[2][i]));
        x = sat(run.p(steps[3], x));
        x = sat(x + run.p(steps[4], t[3][i]));
        out[i] = sat(x + run.p(steps[5], t[4][i]));
    }
}

PDSP_BODY void full_network(const Run& run, const Inputs& in, Sums& s) {
    const uint32_t n = run.n;
    Row t0, t1, t2, t3, left, right;
    five_tap_sum(run, 0, {7, 11, 15, 18, 20, 26}, left);
    five_tap_sum(run, 5, {27, 31, 35, 38, 40, 44}, right);
    join_output_sums(run, in, left, right, s);
    Row f, k, side;
    feed(run, in, f);
    run.tap(26, t0);
    for (uint32_t i = 0; i < n; ++i) k[i] = top(run.p(112, t0[i]));
    for (uint32_t i = 0; i < n; ++i) {
        recirculate(run, i, f[i]);
        int32_t w = top(run.p(107, run.word(25, i)));
        w = sat(w + run.p(115, k[i]));
        side[i] = w;
        run.put(29, i, w);
        run.put(53, i, 0);
    }
    // First diffusion: taps 16, 18 and 19 into entries 20 and 21, then tap 22 into entry 24.
    Row d1, d2, u, v;
    run.tap(16, t0);
    run.tap(18, t1);
    run.tap(19, t2);
    for (uint32_t i = 0; i < n; ++i) {
        u[i] = sat(run.p(79, t1[i]) + t0[i]);
        v[i] = sat(sat(run.p(82, u[i]) + t1[i]) + run.p(84, t2[i]));
        d1[i] = sat(run.p(93, v[i]) + t2[i]);
    }
    run.put_row(20, u);
    run.put_row(21, v);
    run.tap(22, t0);
    for (uint32_t i = 0; i < n; ++i) {
        u[i] = sat(run.p(95, t0[i]) + d1[i]);
        d2[i] = sat(run.p(98, u[i]) + t0[i]);
    }
    run.put_row(24, u);
    // The loop: tap 27 with the side value and the diffusion into entries 30 and 31.
    run.tap(27, t0);
    for (uint32_t i = 0; i < n; ++i) {
        u[i] = sat(sat(run.p(117, d2[i]) + side[i]) + run.p(120, t0[i]));
        v[i] = sat(run.p(123, u[i]) + t0[i]);
    }
    run.put_row(30, u);
    run.put_row(31, v);
    // Second diffusion: taps 32 to 35 into entries 36 to 39.
    run.tap(32, t0);
    run.tap(33, t1);
    run.tap(34, t2);
    run.tap(35, t3);
    Row w1, w2;
    for (uint32_t i = 0; i < n; ++i) {
        u[i] = sat(run.p(138, t0[i]) + t1[i]);
        v[i] = sat(run.p(141, u[i]) + t0[i]);
        w1[i] = sat(run.p(148, t2[i]) + t3[i]);
        w2[i] = sat(run.p(152, w1[i]) + t2[i]);
    }
    run.put_row(36, v);
    run.put_row(37, w1);
    run.put_row(38, w2);
    run.put_row(39, u);
}

// With the optional coefficients zero the first taps alone make the output sums, and the sections they scale
// copy words that the per-sample clear of entry 53 overwrites.
PDSP_BODY void reduced_network(const Run& run, const Inputs& in, Sums& s) {
    const uint32_t n = run.n;
    Row t0, t5, left, right, f, side;
    run.tap(0, t0);
    for (uint32_t i = 0; i < n; ++i) left[i] = sat(run.p(18, sat(run.p(7, t0[i]))));
    run.tap(5, t5);
    for (uint32_t i = 0; i < n; ++i) right[i] = sat(run.p(38, sat(run.p(27, t5[i]))));
    join_output_sums(run, in, left, right, s);
    feed(run, in, f);
    run.tap(26, t0);
    for (uint32_t i = 0; i < n; ++i) side[i] = sat(run.p(115, top(run.p(112, t0[i]))));
    for (uint32_t i = 0; i < n; ++i) {
        recirculate(run, i, f[i]);
        const int32_t d22 = run.word(22, i);
        const int32_t d27 = run.word(27, i);
        run.put(29, i, side[i]);
        int32_t u = sat(side[i] + run.p(117, d22));
        u = sat(u + run.p(120, d27));
        run.put(30, i, u);
        run.put(53, i, 0);
    }
}

PDSP_BODY const int32_t* register_row(int reg, const Inputs& in, const int32_t* e) {
    switch (reg) {
        case kRegister5:
            return in.n6;
        case kRegister6:
            return in.n4;
        case kRegister16:
            return e;
        default:
            return in.n9;
    }
}

// Output words 0 and 2 of each sample, and the quiet count: the samples since the last one with input or with an
// output beyond +-1.
PDSP_BODY void write_outputs(PdspUnit& unit, uint32_t n, const int32_t* left, const int32_t* right,
                             const uint32_t* activity,
                             PdspOutputRecord* out) {
    const uint32_t mask = unit.mode & kPdspModeOutputsOn ? 0xFFFF : 0;
    uint32_t words[kPdspMaxRun];
    uint32_t loud[kPdspMaxRun];
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t l = sat(left[i]) >> 8;
        const int32_t r = sat(right[i]) >> 8;
        words[i] = (uint32_t(l) & mask) | (uint32_t(r) & mask) << 16;
        loud[i] = activity[i] | uint32_t(uint32_t(l + 1) > 2) | uint32_t(uint32_t(r + 1) > 2);
    }
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = PdspOutputRecord{int16_t(words[i]), 0, int16_t(words[i] >> 16), 0, 0, 0, 0, 0};
    }
    uint32_t last = n;
    while (last > 0 && !loud[last - 1]) --last;
    unit.quiet_count = last == 0 ? unit.quiet_count + n : n - last;
}

PDSP_BODY void close_run(const PdspChunk& chunk, const Run& run, const Inputs& in, const Sums& s, PdspOutputRecord* out,
                         const uint32_t* activity, bool state) {
    PdspUnit& unit = run.unit;
    const uint32_t n = run.n;
    alignas(32) Row right_room, e_room, left_room;
    alignas(32) ShiftedRow base;
    const int32_t* right = pdsp_chunk_eval::eval_row(chunk, 8, s.w2, right_room);
    const int32_t* e = pdsp_chunk_eval::eval_row(chunk, 2, s.w0, e_room);
    run.shifted(kRegister16, e, base);
    const int32_t* left = pdsp_chunk_eval::eval_row(chunk, 0, base, left_room);
    write_outputs(unit, n, left, right, activity, out);
    unit.registers[kRegister5] = in.n6[n - 1];
    unit.registers[kRegister6] = in.n4[n - 1];
    unit.registers[kRegister16] = e[n - 1];
    unit.registers[kRegister18] = in.n9[n - 1];
    if (state) unit.registers[4] = unit.reg4_series[n];
    if (unit.reg4_to_scratch) pdsp_close_register4_scratch(unit, state ? unit.reg4_series[n - 1] : 0);
    const uint8_t r254 = unit.selectors[254];
    const uint8_t r255 = unit.selectors[255];
    if (run.ch31) {
        const int32_t x = register_row(r254, in, e)[n - 1];
        const int32_t y = register_row(r255, in, e)[n - 1];
        unit.pending0 = sat(unit.ch31_products[0][n - 1] + x);
        unit.pending1 = sat(unit.ch31_products[1][n - 1] + y);
        unit.latch0 = y;
    } else {
        unit.pending0 = unit.registers[r254];
        unit.pending1 = unit.latch0 = unit.registers[r255];
    }
    unit.latch1 = 0;
    if (!unit.reg4_to_scratch) unit.latch2 = unit.latch3 = 0;
    unit.base = uint16_t(run.base - n);
    unit.latched_r0 = unit.selectors[0];
    unit.latched_h0 = unit.address_words[0] & 0xF000;
    unit.latched_a0 = uint16_t(unit.base + unit.address_words[63]);
    unit.running = 1;
    unit.samples_run += n;
}

template <PdspChunkVariant V>
PDSP_BODY void block_variant(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                             bool ch31) {
    PdspUnit& unit = chunk.unit;
    unit.registers[unit.latched_r0 & 31] = unit.pending0;
    unit.registers[unit.selectors[1]] = unit.pending1;
    const Run run{unit, chunk.count, unit.base, ch31, unit.delay_memory.data()};
    Inputs in;
    gather_inputs(chunk, run, in);
    Sums sums;
    if constexpr (V == kPdspVariantSilent) {
        silent_network(run, in, sums);
        unit.silent_samples += run.n;
    } else {
        if constexpr (V == kPdspVariantFull) {
            full_network(run, in, sums);
        } else {
            reduced_network(run, in, sums);
        }
        unit.memory_silent = 0;
        unit.block_samples += run.n;
    }
    close_run(chunk, run, in, sums, out, activity, state);
}

template <PdspChunkVariant V>
PDSP_AVX2 void block_wide(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                          bool ch31) {
    block_variant<V>(chunk, out, activity, state, ch31);
}

template <PdspChunkVariant V>
void block_base(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state, bool ch31) {
    block_variant<V>(chunk, out, activity, state, ch31);
}

template <PdspChunkVariant V>
void block_chosen(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state, bool ch31) {
    (pdsp_have_avx2() ? block_wide<V> : block_base<V>)(chunk, out, activity, state, ch31);
}

}  // namespace

void pdsp_fast_block_silent(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                            bool ch31) {
    block_chosen<kPdspVariantSilent>(chunk, out, activity, state, ch31);
}

void pdsp_fast_block_reduced(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                             bool ch31) {
    block_chosen<kPdspVariantReduced>(chunk, out, activity, state, ch31);
}

void pdsp_fast_block_full(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                          bool ch31) {
    block_chosen<kPdspVariantFull>(chunk, out, activity, state, ch31);
}
