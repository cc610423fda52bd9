/*
 * Degrades a mono mix of the input by limiting, filtering, coarse requantising and
 * sample-and-hold, then blends it with the undegraded mono signal. Each sample runs limit on the
 * undelayed signal, preFilter on the copy from 32 samples earlier, and finish for everything from
 * the requantiser to the two outputs. State is split by how it behaves in silence: PreChain dies
 * away and is cleared by a reset, PostChain keeps running. The step groups rewrite the
 * coefficients these methods read whenever a parameter changes.
 */
#include "synth/gs88/insertion_types/type_0172_lo_fi_1.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/first_order_section.hpp"
#include "synth/gs88/insertion_types/standard_entries.hpp"

namespace gs88::insertion_types::type_0172_Lo_Fi_1 {
namespace {

using namespace gs88::descriptor;

// Lays the entries out as b0, b1, a1. The iir1_4 and iir1_5 entries stand in the order b1, a1, b0
// and are therefore written out by hand.
#define GS88_SECTION(iir, b0, b1, a1) coef(iir ".b0", b0), coef(iir ".b1", b1), coef(iir ".a1", a1)
// unity, gain5 and unity2 are fixed at 0x20, so the arguments cover just the values that differ
// between the two filters.
#define GS88_SVF(svf, g1, g2, k, g3, g4, k2)                                                                 \
    coef(svf ".gain", g1), coef(svf ".gain2", g2), coef(svf ".k", k), coef(svf ".unity", 0x20),              \
        coef(svf ".gain3", g3), coef(svf ".gain4", g4), coef(svf ".gain5", 0x20), coef(svf ".unity2", 0x20), \
        coef(svf ".k2", k2)

// Starting values, many of which the step groups overwrite. envelope_1.gain3 and gain_2 hold the
// same pair, 0x1D78, so the limiter measures the signal at the scale at which it is passed on;
// change one and the other has to follow.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 0x40),
                                                      coef("mix_1.gain2", 0x40),
                                                      coef("gain_1.gain", 0x7F),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_1"),
                                                      coef("delayWrite_1.gain", 0x20),
                                                      coef("envelope_1.gain", 0x20),
                                                      coef("envelope_1.gain2", 0x80),
                                                      coef("envelope_1.gain3", 0x1D),
                                                      coef("envelope_1.gain3Low", 0x78),
                                                      coef("envelope_1.gain4", 0x7F),
                                                      coef("envelope_1.offset", 0xFD),
                                                      coef("envelope_1.offsetLow", 0xF9),
                                                      coef("envelope_1.offset2", 0x40),
                                                      coef("envelope_1.gain5", 0x80),
                                                      coef("envelope_1.gain6", 0x80),
                                                      coef("envelope_1.offset3", 0x04),
                                                      coef("envelope_1.offset3Low", 0x90),
                                                      coef("iir1_1.b0", 0x2A),
                                                      coef("iir1_1.a1", 0x56),
                                                      coef("gain_2.gain", 0x1D),
                                                      coef("gain_2.gainLow", 0x78),
                                                      coef("fir_1.gain", 0x40),
                                                      coef("fir_1.gain2", 0x40),
                                                      coef("gainChain_1.gain", 0x20),
                                                      coef("gainChain_1.gain2", 0x40),
                                                      coef("mix_2.gain", 0x00),
                                                      coef("mix_2.gain2", 0x20),
                                                      GS88_SECTION("iir1_2", 0x7F, 0x00, 0x00),
                                                      coef("gain_3.gain", 0x20),
                                                      GS88_SECTION("iir1_3", 0x7F, 0x00, 0x00),
                                                      coef("gain_4.gain", 0x20),
                                                      GS88_SVF("svf2_1", 0x00, 0x00, 0x00, 0x00, 0x00, 0x28),
                                                      coef("mix_3.gain", 0x20),
                                                      coef("mix_3.gain2", 0x00),
                                                      coef("gainChain_2.gain", 0x00),
                                                      coef("gainChain_2.gainLow", 0x04),
                                                      coef("gainChain_2.gain2", 0x80),
                                                      coef("gainChain_2.gain3", 0x80),
                                                      coef("gainChain_2.gain4", 0x80),
                                                      coef("gainChain_2.gain5", 0x80),
                                                      coef("gainChain_2.gain6", 0x80),
                                                      coef("gainChain_2.gain7", 0x80),
                                                      coef("gainChain_2.gain8", 0x80),
                                                      coef("gainChain_2.gain9", 0x40),
                                                      coef("gainChain_2.gain10", 0x20),
                                                      coef("offset_1.offset", 0x04),
                                                      coef("offset_1.offsetLow", 0x00),
                                                      coef("offset_1.gain", 0x20),
                                                      GS88_DC_BLOCKER_ENTRIES("dcBlocker_2"),
                                                      coef("envelope_2.gain2", 0x20),
                                                      coef("envelope_3.gain", 0x20),
                                                      coef("envelope_2.gain3", 0x00),
                                                      coef("gain_5.gain", 0x20),
                                                      coef("const_1.value", 0x20),
                                                      coef("const_1.value2", 0x40),
                                                      coef("envelope_2.gain4", 0x20),
                                                      coef("envelope_2.offset", 0xC0),
                                                      coef("gain_6.gain", 0x20),
                                                      coef("fir_2.gain", 0x40),
                                                      coef("fir_2.gain2", 0x40),
                                                      coef("iir1_4.b1", 0x00),
                                                      coef("iir1_4.a1", 0x00),
                                                      coef("iir1_4.b0", 0x7F),
                                                      coef("gain_7.gain", 0x20),
                                                      coef("iir1_5.b1", 0x87),
                                                      coef("iir1_5.a1", 0x71),
                                                      coef("iir1_5.b0", 0x79),
                                                      coef("gain_8.gain", 0x20),
                                                      GS88_SVF("svf2_2", 0x2E, 0x2E, 0xEA, 0xC7, 0xC7, 0x19),
                                                      coef("mix_4.gain", 0x20),
                                                      coef("mix_4.gain2", 0xE2),
                                                      coef("gain_9.gain", 0x5E),
                                                      coef("gain_10.gain", 0x5E),
                                                      coef("gain_11.gain", 0x5E),
                                                      coef("mix_5.gain", 0x00),
                                                      coef("mix_5.gain2", 0x7F),
                                                      coef("gain_12.gain", 0x5E),
                                                      coef("mix_6.gain", 0x00),
                                                      coef("mix_6.gain2", 0x7F),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_1"),
                                                      GS88_FLAT_SHELF_ENTRIES_FROM_B1("shelfPair_2")});

#undef GS88_SVF
#undef GS88_SECTION

// The look-ahead: the limiter's gain meets the signal 32 samples late.
constexpr std::array<DelayOffsetEntry, 2> kDelayOffsets = {
    {{"delayTap_1.tapPosition", 32}, {"delayWrite_1.writePosition", 0}}};

// Resolved at compile time, so the per-sample code works with fixed indices and needs no name
// lookup.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// For values spread over a high and a low entry; both indices travel together so the halves cannot
// be mixed up.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kRequantisedDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
constexpr ShelfPairIndex kLeftShelf = shelfPairIndex(kCoefficients, "shelfPair_1");
constexpr ShelfPairIndex kRightShelf = shelfPairIndex(kCoefficients, "shelfPair_2");

// A 16-bit pair as a signed value times 128.
int64_t pairTimes128(const CoefficientBlock& b, CoefficientPair p) {
    // The high entry carries the sign and the low one counts as unsigned. The starting
    // envelope_1.offset of 0xFD, 0xF9 gives (-3 * 256 + 249) * 128 = -519 * 128 = -66432.
    return (static_cast<int64_t>(coef(b, p.high)) << 15) + (static_cast<int64_t>(b.coefficients[p.low]) << 7);
}

// The two-state filter; the terms on the old second state shift by 5 when their shift flags are set.
struct SvfIndex {
    int16_t gain, gain2, k, unity, gain3, gain4, gain5, unity2, k2;
};
struct SvfState {
    int32_t s1 = 0, s2 = 0, x1 = 0;
};

consteval SvfIndex svfIndex(const char* svf) {
    return {at(svf, "gain"),  at(svf, "gain2"), at(svf, "k"),      at(svf, "unity"), at(svf, "gain3"),
            at(svf, "gain4"), at(svf, "gain5"), at(svf, "unity2"), at(svf, "k2")};
}

// Two coupled states updated in turn: s1 takes in the old s2, then s2 takes in a drive made from
// the new s1, the old s2 and the present and previous input. Each update saturates, so the order
// of terms and steps affects the result on loud signals.
int32_t svf(const CoefficientBlock& b, const SvfIndex& k, SvfState& s, int32_t x) {
    // Has to run before drive, which expects the new s1 but the old s2.
    s.s1 = sat(q5(b, k.unity, s.s1) + q7(b, k.k, s.s2));
    // The old s2 enters twice, through gain3 and gain4. The P3 steps load both from table 147 and
    // both shift flags from table 148, so they have to be changed as a pair; gain and gain2
    // likewise share table 146.
    const Signal24 drive = sat(q5(b, k.gain2, x) + q5(b, k.gain5, s.s1) + qf(b, k.gain4, s.s2) + qf(b, k.gain3, s.s2) +
                               q5(b, k.gain, s.x1));
    s.s2 = sat(q5(b, k.unity2, s.s2) + q7(b, k.k2, drive));
    s.x1 = x;
    return s.s2;
}

constexpr SectionIndex kPreSection1 = sectionIndex(kCoefficients, "iir1_2");
constexpr SectionIndex kPreSection2 = sectionIndex(kCoefficients, "iir1_3");
constexpr SectionIndex kPostSection1 = sectionIndex(kCoefficients, "iir1_4");
constexpr SectionIndex kPostSection2 = sectionIndex(kCoefficients, "iir1_5");
constexpr SvfIndex kPreSvf = svfIndex("svf2_1");
constexpr SvfIndex kPostSvf = svfIndex("svf2_2");
// Stage i is gainChain_2.gain(i + 3), so stage 2 is gain5. The P2 steps address stages by this
// position, and gain2 is missing because finish applies it separately through q7.
constexpr std::array<int16_t, 8> kRequantiserStages = {
    at("gainChain_2", "gain3"), at("gainChain_2", "gain4"), at("gainChain_2", "gain5"), at("gainChain_2", "gain6"),
    at("gainChain_2", "gain7"), at("gainChain_2", "gain8"), at("gainChain_2", "gain9"), at("gainChain_2", "gain10")};

// Everything before the requantiser: signal registers, cleared by a reset.
struct PreChain {
    int32_t integrator = 0;
    int32_t limited = 0;  // z2 of the previous sample
    SectionState section1, section2;
    SvfState svf;
    // Has to cover each register of the struct: one left out could let the program go idle while a
    // filter is still ringing.
    bool isSilent() const {
        return (integrator | limited | section1.x1 | section1.y1 | section2.x1 | section2.y1 | svf.s1 | svf.s2 |
                svf.x1) == 0;
    }
};

// The limiter's gain and everything after the requantiser: control registers, fed on through silence.
struct PostChain {
    // Starts at 0, so a new instance is muted until limit has raised it step by step. It sits here
    // although it acts before the requantiser, because a reset must leave it alone and silence
    // must let it recover.
    int32_t envelope = 0;  // E
    int32_t smoothed = 0;  // G
    int32_t integrator = 0;
    int32_t held = 0;
    int32_t counter = 0;
    int32_t filtered = 0;  // g6 of the previous sample
    SectionState fir, section1, section2;
    SvfState svf;
    ShelfPairState leftShelf, rightShelf;  // rightShelf.y1 is the right output of the next sample
};

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The right input is used at once and the left a sample later from leftIn_; finish then
        // gives out the right side a sample late, which evens the two out.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // The literal indices follow the order of kDelayOffsets: 0 is the tap 32 samples back, 1
        // the write position.
        const Signal24 lookAhead = delayRead(memory, delayOffset(b, 0));
        const Signal24 mono = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        const Signal24 y = dcBlocker(b, kInputDc, pre_.integrator, sat(q7(b, at("gain_1", "gain"), mono)));
        delayWrite<Context>(memory, delayOffset(b, 1), sat(q5(b, at("delayWrite_1", "gain"), y)));
        // Must precede preFilter, which multiplies by the smoothed gain updated here. Because the
        // gain comes from the undelayed y, it starts to fall 32 samples before the loud sample
        // reaches the multiplication.
        limit(b, y);
        // y goes in as the dry signal, so that path bypasses the limiter and the look-ahead delay.
        finish(out, b, y, preFilter(b, y, lookAhead));
        leftIn_ = nextLeft;
    }

    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        // post_ is deliberately not tested: its offset and counter keep it moving in silence, and
        // processSilence runs it on. The delay line has to be empty as well, or up to 32 samples
        // of signal would be lost.
        return packedInput == 0 && leftIn_ == 0 && pre_.isSilent() && memory.nonZeroCount == 0;
    }

    // A zero input with zero signal registers: the limiter recovers and the requantiser's offset flows on.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // Same order as in sample. preFilter can be skipped because, with its registers and the
        // delay line at zero, it would return 0, which is what finish receives as p.
        limit(b, 0);
        finish(out, b, 0, 0);
    }

    void reset() override {
        // post_ is left as it is, so the limiter gain, the hold counter and the filters behind the
        // requantiser continue without a jump.
        pre_ = PreChain{};
        leftIn_ = 0;
    }

private:
    // The limiter's gain from the undelayed signal: a loud sample scales it down at once, a quiet one lets it
    // recover by a fixed step; then its smoothed copy.
    void limit(const CoefficientBlock& b, int32_t y) {
        int32_t& e = post_.envelope;
        const Signal24 g0 = sat(q5(b, at("envelope_1", "gain"), e));
        // The detector looks at y already scaled by the current gain, so the loop settles on the
        // limited level and not on the input level.
        const Signal24 m = sat(mag7(b, at("envelope_1", "gain2"), sat(m24(g0, y))));
        const Signal24 u = sat(w13(b, pairAt("envelope_1", "gain3"), m));
        // d is the amount by which the scaled magnitude exceeds the threshold; the offset is
        // negative, so a quiet sample gives d < 0. With e at 0 the product vanishes and d is
        // negative, which is how a fresh envelope begins to climb.
        const int64_t d = q5(b, at("envelope_1", "gain4"), u) + pairTimes128(b, pairAt("envelope_1", "offset"));
        if (d < 0) {
            const CoefficientPair step = pairAt("envelope_1", "offset3");
            // At the starting entries 0x04, 0x90 this is (4 * 256 + 144) >> 3 = 1168 >> 3 = 146
            // for each quiet sample, whatever the present gain. The sat around the sum keeps the
            // gain from climbing past the top of the range.
            const int64_t recovery = ((coef(b, step.high) * 256) + b.coefficients[step.low]) >> 3;
            e = sat(mag7(b, at("envelope_1", "gain6"), e) + recovery);
        } else {
            // The offset is 0x40 << 17 = 8388608, full scale for 24 bits, and gain5 is negative
            // (0x80), so h is full scale less the excess d. A larger overshoot gives a smaller h.
            const Signal24 h = sat(q7(b, at("envelope_1", "gain5"), sat(d)) +
                                   (static_cast<int64_t>(coef(b, at("envelope_1", "offset2"))) << 17));
            // Multiplying by h makes the drop proportional to the gain, and it repeats on each
            // sample that is still too loud.
            e = sat(m24(h, e));
        }
        // The two weights, 0x2A and 0x56, are 42 and 86 and add up to 128. Under q7 a steady
        // envelope therefore passes at its own level while sudden drops are rounded off.
        post_.smoothed = sat(q7(b, at("iir1_1", "b0"), e) + q7(b, at("iir1_1", "a1"), post_.smoothed));
    }

    // The delayed signal under the limiter's gain, the pre-filter sections and its two-state filter.
    Signal24 preFilter(const CoefficientBlock& b, int32_t y, int32_t lookAhead) {
        const Signal24 z = sat(m22(post_.smoothed, lookAhead));
        const Signal24 z2 = sat(w13(b, pairAt("gain_2", "gain"), z));
        // Sums the present and the previous limited sample, so pre_.limited may be overwritten
        // only after this line.
        const Signal24 f = sat(q5(b, at("fir_1", "gain"), pre_.limited) + q5(b, at("fir_1", "gain2"), z2));
        pre_.limited = z2;
        const Signal24 c = sat(q5(b, at("gainChain_1", "gain2"), sat(q5(b, at("gainChain_1", "gain"), f))));
        // P1 sets both weights: gain belongs to the undelayed, unlimited y and gain2 to the
        // limited chain. At the starting 0x00 and 0x20 just the limited chain gets through.
        const Signal24 w = sat(q5(b, at("mix_2", "gain"), y) + q5(b, at("mix_2", "gain2"), c));
        const Signal24 g3 = sat(q5(b, at("gain_3", "gain"), section(b, kPreSection1, pre_.section1, w)));
        const Signal24 g4 = sat(q5(b, at("gain_4", "gain"), section(b, kPreSection2, pre_.section2, g3)));
        const int32_t s2 = svf(b, kPreSvf, pre_.svf, g4);
        return sat(q5(b, at("mix_3", "gain"), g4) + q7(b, at("mix_3", "gain2"), s2));
    }

    // Requantiser, second DC blocker, sample-and-hold, post-filter, the mixes and the equalisers.
    void finish(int32_t out[2], const CoefficientBlock& b, int32_t dry, int32_t p) {
        // Scaling down first and back up afterwards is what coarsens the signal: the low bits lost
        // here do not return. If q5, q7 and w15 divide by 32, 128 and 32768, the starting pair
        // 0x0004 gives 1/8192, gain2 gives -1, six stages of 0x80 give -4 each (4096 together),
        // and the last two give 2 and 1. The total is -1: the level is kept, the sign turned and
        // the fine steps are gone.
        int32_t q = sat(w15(b, pairAt("gainChain_2", "gain"), p));
        q = sat(q7(b, at("gainChain_2", "gain2"), q));
        // One stage after another, as a single 8-bit gain could not make up the whole factor; each
        // stage saturates by itself.
        for (const int16_t stage : kRequantiserStages) q = sat(q5(b, stage, q));
        // The offset is added outside the gain, so it stays when the P2 steps take the gain to 0.
        // It also flows through silence, where q is 0.
        const Signal24 o = sat(q5(b, at("offset_1", "gain"), q) + pairTimes128(b, pairAt("offset_1", "offset")));
        const Signal24 y2 = dcBlocker(b, kRequantisedDc, post_.integrator, o);
        // Has to follow the DC blocker, since it takes y2 and also reads the integrator that
        // blocker works on.
        sampleAndHold(b, y2);
        const Signal24 g6 = sat(q5(b, at("gain_6", "gain"), post_.held));
        const Signal24 f2 = sat(q7(b, at("fir_2", "gain"), post_.filtered) + q7(b, at("fir_2", "gain2"), g6));
        post_.filtered = g6;
        const Signal24 g7 = sat(q5(b, at("gain_7", "gain"), section(b, kPostSection1, post_.section1, f2)));
        const Signal24 g8 = sat(q5(b, at("gain_8", "gain"), section(b, kPostSection2, post_.section2, g7)));
        const int32_t s2 = svf(b, kPostSvf, post_.svf, g8);
        const Signal24 w4 = sat(q5(b, at("mix_4", "gain"), g8) + q7(b, at("mix_4", "gain2"), s2));
        // Dry and degraded signal each pass a side gain set by P19 (gain_9 and gain_10 here,
        // gain_11 and gain_12 for the right) and then a balance weight set by P16.
        const Signal24 mL = sat(q7(b, at("mix_5", "gain"), sat(q7(b, at("gain_9", "gain"), dry))) +
                                q7(b, at("mix_5", "gain2"), sat(q7(b, at("gain_10", "gain"), w4))));
        out[0] = wrapperOutput(b, kWrapper.left, shelfPair(b, kLeftShelf, post_.leftShelf, mL));
        // Read before the right shelf runs below, so this is last sample's result; swapping the
        // two would shift the right side against the left.
        out[1] = wrapperOutput(b, kWrapper.right, post_.rightShelf.y1);
        shelfPair(b, kRightShelf, post_.rightShelf,
                  sat(q7(b, at("mix_6", "gain"), sat(q7(b, at("gain_11", "gain"), dry))) +
                      q7(b, at("mix_6", "gain2"), sat(q7(b, at("gain_12", "gain"), w4)))));
    }

    // The counter runs down while it is not negative; then a new value is taken and it restarts.
    void sampleAndHold(const CoefficientBlock& b, int32_t y2) {
        const int64_t c = q5(b, at("envelope_2", "gain2"), post_.counter);
        // Zero still counts as holding. The integrator's share is weighted by gain3, which starts
        // at 0x00, so at first the counter alone decides.
        const bool hold = c + q7(b, at("envelope_2", "gain3"), post_.integrator) >= 0;
        post_.held = hold ? sat(q5(b, at("envelope_3", "gain"), post_.held)) : sat(q5(b, at("gain_5", "gain"), y2));
        // The restart value is (0x40 << 15) + (0x20 << 17) = 6291456 at the starting entries. P2
        // changes the second term through const_1.value and with it the length of the hold.
        const int32_t x = hold ? sat(c)
                               : sat((static_cast<int64_t>(coef(b, at("const_1", "value2"))) << 15) +
                                     (static_cast<int64_t>(coef(b, at("const_1", "value"))) << 17));
        // The offset 0xC0 is -64, so each pass takes off 64 << 15 = 2097152. With 0x20 as unity
        // under q5, the counter goes 4194304, 2097152, 0, -2097152, and the negative value makes
        // the next call take a new sample: one in every four.
        post_.counter = sat((static_cast<int64_t>(coef(b, at("envelope_2", "offset"))) << 15) +
                            q5(b, at("envelope_2", "gain4"), x));
    }

    PreChain pre_;
    PostChain post_;
    int32_t leftIn_ = 0;
};

constexpr std::array kShelves = {kLeftShelf, kRightShelf};

// Groups are known by position, and loadAndCall(P(20), 3) and highGainSteps both rely on level
// being group 3. P2 takes offset_1.gain to 0 before altering the requantiser and brings it back
// afterwards, so half-changed gains are not heard. P3 does the same with the output levels,
// restoring them by running group 3 with P20. P19 loads the left gains from table 188 and the
// right ones from table 189, which makes it a pan.
constexpr auto kSteps = stepProgram(
    std::array{rampFromTable(at("gainChain_1", "gain"), 125), rampFromTable(at("gainChain_1", "gain2"), 126),
               rampFromTable(at("mix_2", "gain"), 141), rampFromTable(at("mix_2", "gain2"), 142),
               rampFromTable(kPreSection1.b0, 136), rampFromTable(kPreSection1.b1, 137),
               rampFromTable(kPreSection1.a1, 135)},  // G0: P1 pre-filter
    std::array{rampTo(at("offset_1", "gain"), 0), rampFromTable(at("const_1", "value"), 124),
               ramp16FromTable(pairAt("gainChain_2", "gain"), 127), rampFromTable(at("gainChain_2", "gain2"), 129),
               rampFromTable(kRequantiserStages[2], 130), rampFromTable(kRequantiserStages[3], 131),
               rampFromTable(kRequantiserStages[4], 132), rampFromTable(kRequantiserStages[5], 133),
               rampFromTable(kRequantiserStages[6], 134), rampFromTable(kRequantiserStages[7], 128),
               rampFromTable(at("offset_1", "gain"), 144),
               ramp16FromTable(pairAt("offset_1", "offset"), 145)},  // G1: P2 degradation
    std::array{rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampFromTable(kPostSection2.b0, 139),
               rampFromTable(kPostSection2.b1, 140), rampFromTable(kPostSection2.a1, 138),
               rampFromTable(kPostSvf.k2, 150), rampFromTable(kPostSvf.gain2, 146), rampFromTable(kPostSvf.gain, 146),
               rampFromTable(kPostSvf.gain3, 147), rampFromTable(kPostSvf.gain4, 147), rampFromTable(kPostSvf.k, 149),
               rampFromTable(at("mix_4", "gain2"), 143), setShiftFlagFromTable(kPostSvf.gain3, 148),
               setShiftFlagFromTable(kPostSvf.gain4, 148), loadAndCall(P(20), 3)},  // G2: P3 post-filter
    levelSteps(kWrapper),                                                           // G3: P20
    std::array{rampFromTable(at("mix_5", "gain2"), 189), rampFromTable(at("mix_6", "gain2"), 189),
               rampFromTable(at("mix_5", "gain"), 188), rampFromTable(at("mix_6", "gain"), 188)},  // G4: P16
    lowGainSteps(kShelves),                                                                        // G5: P17
    highGainSteps(kWrapper, kShelves, 3),                                                          // G6: P18
    std::array{rampFromTable(at("gain_9", "gain"), 188), rampFromTable(at("gain_10", "gain"), 188),
               rampFromTable(at("gain_11", "gain"), 189), rampFromTable(at("gain_12", "gain"), 189)});  // G7: P19

// The last number is the step group and does not follow the parameter order: P20 uses group 3,
// ahead of P16 in group 4.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 5, 1, 0)}, NumberedParameter{2, parameter(0, 8, 5, 1)},
               NumberedParameter{3, parameter(0, 5, 1, 2)}, NumberedParameter{16, parameter(0, 127, 127, 4)},
               NumberedParameter{17, parameter(0, 127, 64, 5)}, NumberedParameter{18, parameter(0, 127, 64, 6)},
               NumberedParameter{19, parameter(0, 127, 64, 7)}, NumberedParameter{20, parameter(0, 127, 127, 3)}});

}  // namespace

// The empty list and the -1 mean that there are no switchOver groups and no init group.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x01, 0x72, "Lo-Fi 1", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups, {}, -1,
             &Program::create);

}  // namespace gs88::insertion_types::type_0172_Lo_Fi_1
