#pragma once
// The per-sample body of every fast-path step runner: one sample of a recognised program, step by step, with the
// template's routing folded in and the input channels' sends taken from the per-sample nodes. Each runner is this
// body specialised at build time for its program and handler bits, so the sample loop tests none of them:
// `State` runs register 4's channel-28 path, `Ch31` channel 31's products, `Live` the delay network (without it
// the memory holds zeros and is neither read nor written), `NetworkSends` the nodes of registers 5 and 6,
// `OutputSends` those of registers 16 and 18.

#include <array>
#include <cstdint>

#include "synth/cm64/pdsp/pdsp_arithmetic.hpp"
#include "synth/cm64/pdsp/pdsp_register4_scratch.hpp"
#include "synth/cm64/pdsp/pdsp_unit.hpp"

namespace pdsp_step_sample {

// Per program, the per-sample nodes at each place the sample applies one; -1 where the program has none.
struct NodePlaces {
    int r16_after_taps;  // window on register 16 once the first tap sum has joined it
    int r16_late;        // window on register 16 at the end of the sample
    int r18_direct;      // register 18 once output 2 is taken
    int r18_late;        // window on register 18 at the end of the sample
    int r5_late;         // direct: register 5 for the next sample
    int r6_late;
    int r5_late_window;  // window on register 5 after register 4's term
    int r6_late_window;
    bool reg4_into_network;  // steps 200 and 212 add register 4 into registers 6 and 5
    bool reg4_into_outputs;  // into registers 16 and 18
};

inline constexpr std::array<NodePlaces, kPdspFastPrograms> kNodePlaces = {{
    {-1, 10, 11, -1, 7, 6, 8, 9, true, false},
    {6, 10, 7, 11, 8, 9, -1, -1, false, true},
    {8, -1, 9, -1, 6, 7, -1, -1, false, false},
}};

// Step k's product term, its coefficient and shift taken once per call.
struct Term {
    int32_t coefficient;
    int32_t shift;
    int32_t operator()(int32_t x) const { return pdsp_round8((coefficient * x) >> shift); }
};

inline int32_t sat(int32_t x) {
    return pdsp_saturate(x);
}

// A shift-4 term of a 24-bit value passes only the upper bound (as 0x800000, -128 times -0x800000).
inline int32_t top(int32_t x) {
    return x < kPdspMax ? x : kPdspMax;
}

// Masks that route a register value by a step's selector without a branch.
struct Route {
    int32_t r5, r6, r16, r18;
    explicit Route(uint8_t selector)
        : r5(selector == 5 ? -1 : 0),
          r6(selector == 6 ? -1 : 0),
          r16(selector == 16 ? -1 : 0),
          r18(selector == 18 ? -1 : 0) {}
    int32_t read(int32_t v5, int32_t v6, int32_t v16, int32_t v18) const {
        return (v5 & r5) | (v6 & r6) | (v16 & r16) | (v18 & r18);
    }
    static int32_t blend(int32_t mask, int32_t to, int32_t old) { return (to & mask) | (old & ~mask); }
};

template <int Program, bool State, bool Ch31, bool Live, bool NetworkSends, bool OutputSends>
uint32_t run(PdspUnit& unit, uint32_t n, PdspOutputRecord* out) {
    constexpr NodePlaces places = kNodePlaces[Program];
    const auto& nodes = unit.sample_nodes;
    const auto window = [&](int k, uint32_t i, int32_t x) {
        const int32_t v = nodes[size_t(k)].sum[i] + x;
        const int32_t low = v > nodes[size_t(k)].lower[i] ? v : nodes[size_t(k)].lower[i];
        return low < nodes[size_t(k)].upper[i] ? low : nodes[size_t(k)].upper[i];
    };
    const auto sum = [&](int k, uint32_t i) { return nodes[size_t(k)].sum[i]; };
    const auto term = [&](int k) { return Term{unit.coefficients[size_t(k)], unit.shifts[size_t(k)]}; };

    // The pending results land first, as at the start of the generic runner's next sample.
    unit.registers[unit.latched_r0 & 31] = unit.pending0;
    unit.registers[unit.selectors[1]] = unit.pending1;
    int32_t r4 = unit.registers[4], r5 = unit.registers[5], r6 = unit.registers[6];
    int32_t r16 = unit.registers[16], r18 = unit.registers[18];
    std::array<uint32_t, kPdspSteps / 4> off;
    for (size_t g = 0; g < off.size(); ++g) off[g] = unit.address_words[g] & kPdspDelayMask;
    uint32_t off0 = ((unit.address_words[0] & 0x0FFF) | unit.latched_h0) & kPdspDelayMask;
    int32_t* const memory = unit.delay_memory.data();
    const int16_t mask = unit.mode & kPdspModeOutputsOn ? int16_t(-1) : int16_t(0);
    const uint8_t s254 = unit.selectors[254];
    const uint8_t s255 = unit.selectors[255];
    const Route route254(s254), route255(s255);
    const Term t7 = term(7), t11 = term(11), t15 = term(15), t18 = term(18), t20 = term(20), t26 = term(26);
    const Term t27 = term(27), t31 = term(31), t35 = term(35), t38 = term(38), t40 = term(40), t44 = term(44);
    const Term t46 = term(46), t50 = term(50), t56 = term(56), t57 = term(57), t63 = term(63), t65 = term(65);
    const Term t67 = term(67), t79 = term(79), t82 = term(82), t84 = term(84), t93 = term(93), t95 = term(95);
    const Term t98 = term(98), t107 = term(107), t112 = term(112), t115 = term(115), t117 = term(117);
    const Term t120 = term(120), t123 = term(123), t138 = term(138), t141 = term(141), t148 = term(148);
    const Term t152 = term(152), t200 = term(200), t212 = term(212);
    uint16_t base = unit.base;
    uint32_t quiet = unit.quiet_count;
    int32_t a31 = 0, c31 = 0, a31_after = 0, c31_after = 0;
    int32_t r4_read = r4;  // register 4 as the last sample's steps read it

    for (uint32_t i = 0; i < n; ++i) {
        base = uint16_t(base - 1);
        const uint32_t b = base & kPdspDelayMask;
        // The mirrored half lets b + offset (below 0x8000) be read without a wrap.
        const auto tap = [&](uint32_t offset) { return Live ? memory[b + offset] : 0; };
        const auto put = [&](int entry, int32_t v) {
            if constexpr (Live) {
                const uint32_t at = b + off[size_t(entry)];
                memory[at ^ kPdspDelayWords] = v;
                memory[at] = v;
            }
        };
        const int32_t out0 = OutputSends ? window(0, i, r16) : r16;
        r16 = OutputSends ? sum(1, i) : 0;
        int32_t h = r6;
        r6 = 0;
        if constexpr (NetworkSends) h = window(2, i, h);
        int32_t a = sat(t7(tap(off0)));
        off0 = off[0];
        a = sat(a + t11(tap(off[1])));
        a = sat(a + t15(tap(off[2])));
        a = sat(t18(a));
        a = sat(a + t20(tap(off[3])));
        a = sat(a + t26(tap(off[4])));
        r16 = sat(h + sat(r16 + t46(a)));
        if constexpr (OutputSends && places.r16_after_taps >= 0) r16 = window(places.r16_after_taps, i, r16);
        int32_t bb = r5;
        r5 = 0;
        if constexpr (NetworkSends) bb = window(3, i, bb);
        int32_t c = sat(t27(tap(off[5])));
        c = sat(c + t31(tap(off[6])));
        c = sat(c + t35(tap(off[7])));
        c = sat(t38(c));
        c = sat(c + t40(tap(off[8])));
        c = sat(c + t44(tap(off[9])));
        const int32_t j = sat(top(t63(tap(off[12]))) + t65(tap(off[11])));
        put(13, 0);
        const int32_t k = sat(top(t50(h)) + t57(bb));
        put(15, k);
        int32_t s18 = OutputSends ? window(4, i, r18) : r18;
        s18 = sat(s18 + sat(bb + sat(t56(c))));
        r18 = OutputSends ? window(5, i, s18) : s18;
        const int32_t x = tap(off[16]);
        put(17, sat(j + t67(k)));
        const int32_t out2 = r18;
        r18 = OutputSends ? sum(places.r18_direct, i) : 0;
        if constexpr (Live) {
            const int32_t y = tap(off[18]);
            const int32_t z = tap(off[19]);
            const int32_t u = sat(x + t79(y));
            const int32_t v = sat(sat(y + t82(u)) + t84(z));
            const int32_t w = sat(z + t93(v));
            put(20, u);
            put(21, v);
            const int32_t d = tap(off[22]);
            const int32_t e1 = sat(w + t95(d));
            const int32_t e2 = sat(d + t98(e1));
            put(24, e1);
            const int32_t xx = top(t112(tap(off[26])));
            const int32_t zz = sat(top(t107(tap(off[25]))) + t115(xx));
            const int32_t g = tap(off[27]);
            const int32_t f1 = sat(sat(zz + t117(e2)) + t120(g));
            const int32_t f2 = sat(g + t123(f1));
            put(28, xx);
            put(29, zz);
            put(30, f1);
            put(31, f2);
            const int32_t p = tap(off[32]);
            const int32_t q = tap(off[34]);
            const int32_t s1 = sat(t138(p) + tap(off[33]));
            const int32_t s2 = sat(p + t141(s1));
            const int32_t u1 = sat(t148(q) + tap(off[35]));
            const int32_t u2 = sat(q + t152(u1));
            put(36, s2);
            put(37, u1);
            put(38, u2);
            put(39, s1);
            put(43, 0);
            put(44, 0);
        }
        int32_t e6 = 0, e5 = 0;
        if constexpr (State) {
            // Register 4 as loaded in the previous sample; channel 28 reaches it only now.
            if constexpr (places.reg4_into_network && Live) {
                e6 = top(t200(r4));
                e5 = t212(r4);
            }
            if constexpr (places.reg4_into_outputs) {
                r16 = sat(r16 + top(t200(r4)));
                r18 = sat(r18 + t212(r4));
            }
            r4_read = r4;
            r4 = sat(unit.ch28_inputs[i]);
        }
        put(53, 0);
        if constexpr (NetworkSends) {
            if constexpr (places.r6_late_window >= 0) {
                r6 = window(places.r6_late_window, i, sat(sum(places.r6_late, i) + e6));
                r5 = window(places.r5_late_window, i, sat(sum(places.r5_late, i) + e5));
            } else {
                r5 = sum(places.r5_late, i);
                r6 = sum(places.r6_late, i);
            }
        } else if constexpr (State && places.reg4_into_network && Live) {
            r6 = sat(e6);
            r5 = sat(e5);
        }
        if constexpr (OutputSends && places.r16_late >= 0) r16 = window(places.r16_late, i, r16);
        if constexpr (OutputSends && places.r18_late >= 0) r18 = window(places.r18_late, i, r18);
        if constexpr (Ch31) {
            // Steps 254 and 255 land at steps 0 and 1, which select the same registers: apply them at once.
            a31 = route254.read(r5, r6, r16, r18);
            c31 = route255.read(r5, r6, r16, r18);
            a31_after = sat(a31 + unit.ch31_products[0][i]);
            c31_after = sat(c31 + unit.ch31_products[1][i]);
            r5 = Route::blend(route254.r5, a31_after, r5);
            r6 = Route::blend(route254.r6, a31_after, r6);
            r16 = Route::blend(route254.r16, a31_after, r16);
            r18 = Route::blend(route254.r18, a31_after, r18);
            r5 = Route::blend(route255.r5, c31_after, r5);
            r6 = Route::blend(route255.r6, c31_after, r6);
            r16 = Route::blend(route255.r16, c31_after, r16);
            r18 = Route::blend(route255.r18, c31_after, r18);
        }
        const int32_t l = out0 >> 8;
        const int32_t r = out2 >> 8;
        out[i] = PdspOutputRecord{int16_t(l & mask), 0, int16_t(r & mask), 0, 0, 0, 0, 0};
        const bool loud = unit.input_or[i] != 0 || l < -1 || l > 1 || r < -1 || r > 1;
        quiet = loud ? 0 : quiet + 1;
    }

    unit.registers[4] = r4;
    unit.registers[5] = r5;
    unit.registers[6] = r6;
    unit.registers[16] = r16;
    unit.registers[18] = r18;
    if (unit.reg4_to_scratch) pdsp_close_register4_scratch(unit, r4_read);
    if constexpr (Ch31) {
        // The registers keep the values before channel 31's products; the products wait as pending results.
        if (route254.r5 | route254.r6 | route254.r16 | route254.r18) unit.registers[s254] = a31;
        if (route255.r5 | route255.r6 | route255.r16 | route255.r18) unit.registers[s255] = c31;
        unit.pending0 = a31_after;
        unit.pending1 = c31_after;
        unit.latch0 = c31;
    } else {
        unit.pending0 = unit.registers[s254];
        unit.pending1 = unit.latch0 = unit.registers[s255];
    }
    unit.latch1 = 0;
    if (!unit.reg4_to_scratch) unit.latch2 = unit.latch3 = 0;
    unit.base = base;
    unit.latched_r0 = unit.selectors[0];
    unit.latched_h0 = unit.address_words[0] & 0xF000;
    unit.latched_a0 = uint16_t(base + unit.address_words[63]);
    unit.running = 1;
    unit.quiet_count = quiet;
    unit.samples_run += n;
    if constexpr (Live) {
        unit.memory_silent = 0;
        unit.block_samples += n;
    } else {
        unit.silent_samples += n;
    }
    return n;
}

// A silent block has no live send into registers 5 or 6, so entries 8-11 and 24-27 run those of 0-3 and 16-19.
constexpr int runner_index(int index) {
    return index & 4 ? index : index & ~8;
}

template <int Program, int Index>
uint32_t runner(PdspUnit& unit, uint32_t n, PdspOutputRecord* out) {
    static_assert(runner_index(Index) == Index);
    constexpr bool kState = Index & 1;
    constexpr bool kCh31 = Index & 2;
    constexpr bool kLive = Index & 4;
    constexpr bool kNetworkSends = Index & 8;
    constexpr bool kOutputSends = Index & 16;
    return run<Program, kState, kCh31, kLive, kNetworkSends, kOutputSends>(unit, n, out);
}

}  // namespace pdsp_step_sample
