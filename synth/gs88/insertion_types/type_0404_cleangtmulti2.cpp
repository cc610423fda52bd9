/*
 * Runs a mono chain one sample at a time: the two inputs are summed, a wah is mixed with or
 * replaces the dry signal, and an equaliser, a pair of modulated taps and a feedback delay follow,
 * with separate left and right paths from the taps on. Program::sample calls the stages in signal
 * order and keeps in its registers what the next call needs, while the delay lines live in the
 * DelayMemory passed in. WahControl turns an envelope and an LFO into one smoothed value that both
 * drives and tunes the wah filter. Coefficients are looked up by name at compile time and
 * rewritten by the step groups when a parameter changes, so the audio path only reads them.
 */
#include "synth/gs88/insertion_types/type_0404_cleangtmulti2.hpp"

#include <algorithm>

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"
#include "synth/gs88/insertion_types/modulation_steps.hpp"
#include "synth/gs88/insertion_types/peaking_equaliser.hpp"
#include "synth/gs88/insertion_types/swept_wah_filter.hpp"

namespace gs88::insertion_types::type_0404_CleanGtMulti2 {
namespace {

using namespace gs88::descriptor;

// Start values, before any parameter step has run. A byte's scale depends on the helper that
// applies it: 32 is a gain of one under a shift of 5, and 64 is a half under a shift of 7. Entries
// with a Low twin form one 16-bit value. Both gains of mix_3 and the gain of gain_6 start at 0, so
// nothing reaches the taps until the groups of P1, P6 and P11 have written them.
constexpr auto kCoefficients = withWrapper(std::array{coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("gain_1.gain", 127),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", 192),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_1.k", 255),
                                                      coef("dcBlocker_1.kLow", 128),
                                                      coef("gain_2.gain", 32),
                                                      coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 0),
                                                      coef("lfo_1.rateLow", 0),
                                                      coef("lfo_1.gain", 128),
                                                      coef("lfo_1.gain2", 0),
                                                      coef("lfo_1.gain2Low", 0),
                                                      coef("iir1_1.b0", 91),
                                                      coef("iir1_1.b1", 165),
                                                      coef("iir1_1.a1", 53),
                                                      coef("iir1_2.b1", 165),
                                                      coef("iir1_2.a1", 53),
                                                      coef("iir1_2.b0", 91),
                                                      coef("gainChain_1.gain", 127),
                                                      coef("gainChain_1.gain2", 0),
                                                      coef("rectifier_1.gain", 128),
                                                      coef("envelope_1.gain", 243),
                                                      coef("envelope_1.gainLow", 51),
                                                      coef("envelope_1.gain2", 127),
                                                      coef("envelope_1.gain2Low", 240),
                                                      coef("envelope_1.gain3", 64),
                                                      coef("envelope_1.offset", 2),
                                                      coef("envelope_1.gain4", 66),
                                                      coef("envelope_1.gain4Low", 88),
                                                      coef("piecewise_1.gain", 128),
                                                      coef("piecewise_1.offset", 230),
                                                      coef("piecewise_1.offsetLow", 102),
                                                      coef("piecewise_1.gain2", 40),
                                                      coef("piecewise_1.gain3", 127),
                                                      coef("piecewise_1.gain4", 71),
                                                      coef("piecewise_1.gain4Low", 28),
                                                      coef("piecewise_1.offset2", 113),
                                                      coef("piecewise_1.offset2Low", 200),
                                                      coef("piecewise_2.offset", 0),
                                                      coef("piecewise_2.offset2", 0),
                                                      coef("piecewise_2.gain", 127),
                                                      coef("piecewise_2.offset3", 230),
                                                      coef("piecewise_2.offset3Low", 102),
                                                      coef("piecewise_2.gain2", 127),
                                                      coef("piecewise_2.offset4", 192),
                                                      coef("piecewise_2.gain3", 32),
                                                      coef("piecewise_2.offset5", 64),
                                                      coef("piecewise_2.gain4", 32),
                                                      coef("piecewise_2.gain5", 127),
                                                      coef("piecewise_2.offset6", 128),
                                                      coef("piecewise_2.gain6", 37),
                                                      coef("piecewise_2.gain6Low", 179),
                                                      coef("piecewise_2.offset7", 3),
                                                      coef("piecewise_2.offset7Low", 36),
                                                      coef("piecewise_2.gain7", 37),
                                                      coef("piecewise_2.gain7Low", 179),
                                                      coef("piecewise_2.offset8", 230),
                                                      coef("piecewise_2.offset8Low", 222),
                                                      coef("iir1_3.b0", 0),
                                                      coef("iir1_3.b0Low", 128),
                                                      coef("iir1_3.a1", 127),
                                                      coef("iir1_3.a1Low", 128),
                                                      coef("gain_3.gain", 80),
                                                      coef("offset_1.gain", 51),
                                                      coef("offset_1.gainLow", 51),
                                                      coef("offset_1.offset", 185),
                                                      coef("offset_1.offsetLow", 154),
                                                      coef("offset_2.gain", 0),
                                                      coef("offset_2.offset", 0),
                                                      coef("offset_2.offsetLow", 0),
                                                      coef("gain_4.gain", 0),
                                                      coef("gain_4.gainLow", 0),
                                                      coef("svf2_1.gain", 32),
                                                      coef("svf2_1.gain2", 32),
                                                      coef("svf2_1.gain3", 0),
                                                      coef("svf2_1.gain3Low", 0),
                                                      coef("svf2_1.gain4", 128),
                                                      coef("svf2_1.gain5", 32),
                                                      coef("svf2_1.gain6", 32),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 0),
                                                      coef("gain_5.gain", 127),
                                                      coef("mix_3.gain", 0),
                                                      coef("mix_3.gain2", 0),
                                                      coef("shelfPair_1.b1", 0),
                                                      coef("shelfPair_1.b1Low", 0),
                                                      coef("shelfPair_1.b0", 0),
                                                      coef("shelfPair_1.b0Low", 0),
                                                      coef("shelfPair_1.a1", 0),
                                                      coef("shelfPair_1.a1Low", 0),
                                                      coef("shelfPair_1.b12", 0),
                                                      coef("shelfPair_1.b12Low", 0),
                                                      coef("shelfPair_1.b02", 0),
                                                      coef("shelfPair_1.b02Low", 0),
                                                      coef("shelfPair_1.a12", 0),
                                                      coef("shelfPair_1.a12Low", 0),
                                                      coef("svf2_2.gain", 0),
                                                      coef("svf2_2.gain2", 0),
                                                      coef("svf2_2.k", 0),
                                                      coef("svf2_2.unity", 32),
                                                      coef("svf2_2.gain3", 0),
                                                      coef("svf2_2.gain4", 0),
                                                      coef("svf2_2.gain5", 32),
                                                      coef("svf2_2.unity2", 32),
                                                      coef("svf2_2.k2", 0),
                                                      coef("mix_4.gain", 32),
                                                      coef("mix_4.gain2", 0),
                                                      coef("gain_6.gain", 0),
                                                      coef("gain_7.gain", 32),
                                                      coef("gain_8.gain", 0),
                                                      coef("mix_5.gain", 127),
                                                      coef("mix_5.gain2", 0),
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", 192),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", 255),
                                                      coef("dcBlocker_2.kLow", 128),
                                                      coef("delayWrite_1.gain", 32),
                                                      coef("lfo_2.unity", 32),
                                                      coef("lfo_2.rate", 0),
                                                      coef("lfo_2.rateLow", 0),
                                                      coef("lfo_2.gain", 128),
                                                      coef("lfo_2.gain2", 0),
                                                      coef("lfo_2.gain3", 0),
                                                      coef("interpTap_1.offset", 16),
                                                      coef("interpTap_1.gain", 0),
                                                      coef("interpTap_1.gainLow", 0),
                                                      coef("interpTap_1.gain2", 32),
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 0),
                                                      coef("lfo_2.value", 64),
                                                      coef("lfo_2.valueLow", 0),
                                                      coef("lfo_2.gain4", 32),
                                                      coef("lfo_2.gain5", 0),
                                                      coef("lfo_2.gain6", 128),
                                                      coef("lfo_2.gain7", 0),
                                                      coef("lfo_2.gain8", 0),
                                                      coef("interpTap_2.offset", 16),
                                                      coef("interpTap_2.gain", 0),
                                                      coef("interpTap_2.gainLow", 0),
                                                      coef("interpTap_2.gain2", 32),
                                                      coef("mix_7.gain", 127),
                                                      coef("mix_7.gain2", 0),
                                                      coef("mix_8.gain", 0),
                                                      coef("mix_8.gain2", 64),
                                                      coef("mix_8.gain3", 64),
                                                      coef("dcBlocker_3.gain", 32),
                                                      coef("dcBlocker_3.gain2", 127),
                                                      coef("dcBlocker_3.gain2Low", 192),
                                                      coef("dcBlocker_3.unity", 32),
                                                      coef("dcBlocker_3.k", 255),
                                                      coef("dcBlocker_3.kLow", 128),
                                                      coef("delayWrite_2.gain", 32),
                                                      coef("iir1_4.b0", 127),
                                                      coef("iir1_4.b0Low", 0),
                                                      coef("iir1_4.a1", 0),
                                                      coef("iir1_4.a1Low", 0),
                                                      coef("mix_9.gain", 127),
                                                      coef("mix_9.gain2", 0),
                                                      coef("mix_10.gain", 127),
                                                      coef("mix_10.gain2", 0)});
// Two lines share one memory: the modulation line is written at 0 and the feedback delay at 16384.
// The start tap lies 17344 - 16384 = 960 positions past its write. Group g22 later replaces that
// tap and has to add the same 16384, so moving the second line means changing both places.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayTap_1.tapPosition", 17344},
                                                            {"delayWrite_2.writePosition", 16384}}};

// Being consteval, the name lookups finish during compilation, and the audio path sees plain
// constant indices.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// For values split over two bytes; the result carries the index of the high byte and of the low
// byte.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}
// Indexes kDelayOffsets, not kCoefficients; the two index spaces must not be mixed, although both
// are int16_t.
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// The three DC blockers share one routine and differ only in coefficients and in the integrator
// passed with them. Each needs its own integrator register, since sharing one would mix the state
// of different points in the chain.
constexpr DcBlockerIndex kInputDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr DcBlockerIndex kModulationDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
constexpr DcBlockerIndex kDelayDc = dcBlockerIndex(kCoefficients, "dcBlocker_3");
// The equaliser is spread over three named nodes: the shelves in shelfPair_1, the band in svf2_2
// and the mix in mix_4.
constexpr PeakingEqualiserIndex kEqualiser = peakingEqualiserIndex(kCoefficients, "shelfPair_1", "svf2_2", "mix_4");
// One LFO, lfo_2, serves both taps. The first tap feeds the left path and the flanger feedback,
// the second only the right path.
constexpr ModulationPairIndex kModulation =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_2", "interpTap_1", "interpTap_2");
constexpr SweptWahFilterIndex kWahFilter = sweptWahFilterIndex(kCoefficients, "svf2_1");

// Joins the bytes of a pair. The low byte is added as stored, and the sign comes from the high
// byte alone: 230 and 102 give -26 * 256 + 102 = -6554 with the high byte read as signed. Callers
// scale the result themselves, by 128 or by 512.
int64_t pairValue(const CoefficientBlock& b, CoefficientPair p) {
    return coef(b, p.high) * 256 + b.coefficients[p.low];
}
// Puts a single byte at the top of the 24-bit range: 64 becomes 8388608, and 192, read as -64,
// becomes -8388608.
int64_t offset17(const CoefficientBlock& b, int16_t i) {
    return static_cast<int64_t>(coef(b, i)) << 17;
}
// The magnitude of a full negative value is one more than the largest positive sample, so it is
// capped before it goes on as a sample.
int32_t clippedMagnitude(int32_t c, int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(mag7(c, v), kSampleMax));
}

// The wah's control: an envelope of the rectified input and the LFO's triangle, shaped and smoothed into sm. All
// three registers run free, so a silent input (rr = 0) keeps moving sm.
class WahControl {
public:
    // Call exactly once per sample, silent ones included, or the LFO and the smoothing fall out of
    // step with time. The new envelope and phase are stored before they are shaped, so the result
    // already reflects this sample's input.
    int32_t advance(const CoefficientBlock& b, int64_t rr) {
        envelope_ = nextEnvelope(b, rr);
        phase_ = lfoPhase(phase_, coef(b, at("lfo_1", "unity")), coef(b, at("lfo_1", "rate")),
                          b.coefficients[at("lfo_1", "rateLow")]);
        // Taking the magnitude of the phase folds its ramp into a triangle that is never negative.
        // The depth, lfo_1.gain2, is 0 until P5's group writes it, and the LFO then adds nothing.
        const Signal24 ol =
            sat(w15(b, pairAt("lfo_1", "gain2"), clippedMagnitude(coef(b, at("lfo_1", "gain")), phase_)));
        const Signal24 s4 = shaped(b, envelopeLevel(b), ol);
        // One-pole smoothing. The table's pairs are 128 and 32640, which sum to 32768, so a steady
        // input is reached without gain or loss while each sample moves only 1/256 of the way.
        smoothed_ = sat(w15(b, pairAt("iir1_3", "b0"), s4) + w15(b, pairAt("iir1_3", "a1"), smoothed_));
        return smoothed_;
    }

    int32_t smoothed() const { return smoothed_; }

private:
    // Decays by gain2 while the input stays below the envelope's threshold, else rises towards it.
    Signal24 nextEnvelope(const CoefficientBlock& b, int64_t rr) const {
        // The envelope gain is negative: 243 and 51 make -3277, about a tenth of 32768. The
        // envelope therefore decays while the input is below roughly a tenth of it. At an envelope
        // of 0 the sum cannot be negative, so the other branch runs even in silence.
        if (rr + w15(b, pairAt("envelope_1", "gain"), envelope_) < 0) {
            return sat(w15(b, pairAt("envelope_1", "gain2"), envelope_));
        }
        // The rise does not depend on the size of the input. With the table values each step
        // multiplies by 64/128 and then by 16984/8192, about 1.037 in all, and adds 2. That small
        // offset is what lets the envelope leave 0: from 0 the next value is 2.
        return sat(
            coef(b, at("envelope_1", "offset")) +
            w13(b, pairAt("envelope_1", "gain4"), clippedMagnitude(coef(b, at("envelope_1", "gain3")), envelope_)));
    }

    // piecewise_1: the envelope above a threshold, or a scaled copy of it below.
    Signal24 envelopeLevel(const CoefficientBlock& b) const {
        // The threshold is -6554 * 128 = -838912, a tenth of full scale, so the lower branch is
        // taken for envelopes under about 838912. There the two gains, 40/32 and 127/32, make a
        // steep slope of nearly 5.
        const int64_t pa = mag7(b, at("piecewise_1", "gain"), envelope_);
        const Signal24 p1 = sat(q5(b, at("piecewise_1", "gain2"), envelope_));
        if (pa + pairValue(b, pairAt("piecewise_1", "offset")) * 128 < 0) {
            return sat(q5(b, at("piecewise_1", "gain3"), p1));
        }
        // The upper line is flatter, 18204/32768, and starts from 29128 * 128 = 3728384. At the
        // threshold it gives about 4194400 against 4161800 from the lower line, so the two almost
        // meet, and a full-scale envelope comes out at full scale. Change the gains and offsets of
        // both lines together, or a jump appears at the threshold.
        return sat(w15(b, pairAt("piecewise_1", "gain4"), envelope_) +
                   pairValue(b, pairAt("piecewise_1", "offset2")) * 128);
    }

    // piecewise_2: envelope and LFO around the base position, then a curve with two slopes by a threshold.
    static Signal24 shaped(const CoefficientBlock& b, int32_t q1, int32_t ol) {
        // P2 writes the same table value to both offsets, so the base is twice one byte. Two bytes
        // of 55 give 110 << 15 = 3604480, and two of 127 give 8323072, just under full scale,
        // which a single byte at this shift could not reach.
        const int64_t base =
            (static_cast<int64_t>(coef(b, at("piecewise_2", "offset"))) + coef(b, at("piecewise_2", "offset2"))) << 15;
        const Signal24 s1 = sat(q7(b, at("piecewise_2", "gain2"), q1) + q7(b, at("piecewise_2", "gain"), ol) + base +
                                pairValue(b, pairAt("piecewise_2", "offset3")) * 128);
        // Together with the next line this clips negative values to 0. With the table values s2 is
        // s1 - 8388608, which saturates if s1 is negative, and s3 adds 8388608 back. An s1 of
        // -1000 ends as 0, while 3000000 comes back as 3000000. The saturation between the two
        // sums does the work, so they must not be merged.
        const Signal24 s2 = sat(offset17(b, at("piecewise_2", "offset4")) + q5(b, at("piecewise_2", "gain3"), s1));
        const Signal24 s3 = sat(offset17(b, at("piecewise_2", "offset5")) + q5(b, at("piecewise_2", "gain4"), s2));
        // The offset byte 128 reads as -128, or -4194304 after the shift, so the curve bends at
        // about half of full scale.
        const int64_t k = mag7(b, at("piecewise_2", "gain5"), s3) +
                          (static_cast<int64_t>(coef(b, at("piecewise_2", "offset6"))) << 15);
        if (k < 0) {
            // Lower slope: 9651/32768, about 0.29, plus 804 * 512 = 411648. An s3 of 4194304 would
            // give 1646976.
            return sat(w15(b, pairAt("piecewise_2", "gain6"), s3) +
                       pairValue(b, pairAt("piecewise_2", "offset7")) * 512);
        }
        // The same 9651 is applied through w13 and so is four times as steep, about 1.18, with an
        // offset of -6434 * 512 = -3294208. An s3 of 4194304 gives 1647104, only 128 away from the
        // lower line, so the curve has a bend but no audible step.
        return sat(w13(b, pairAt("piecewise_2", "gain7"), s3) + pairValue(b, pairAt("piecewise_2", "offset8")) * 512);
    }

    int32_t envelope_ = 0;
    int32_t phase_ = 0;
    int32_t smoothed_ = 0;
};

// Maps the smoothed control to the filter's tuning through a chain of gains and offsets, each step
// saturating. P1's group chooses the line used by offset_2, and P3's value scales the result
// through gain_4 in one of the two modes.
Signal24 wahTuning(const CoefficientBlock& b, int32_t sm) {
    // The table's 80 is a gain of 2.5, so g stops rising once sm passes about 3355443, which fixes
    // the upper end of the sweep.
    const Signal24 g = sat(q5(b, at("gain_3", "gain"), sm));
    // Here 13107/32768 is about 0.4 and undoes the 2.5 above, and the offset is -18022 * 512 =
    // -9227264. An sm of 2000000 gives about -7227000; an sm under roughly 839000 saturates at the
    // bottom, which fixes the lower end.
    const Signal24 o1 = sat(w15(b, pairAt("offset_1", "gain"), g) + pairValue(b, pairAt("offset_1", "offset")) * 512);
    // offset_2 drops the product's low 5 bits before the sum.
    const Signal24 o2 =
        sat(((coef(b, at("offset_2", "gain")) * int64_t{o1}) >> 5) + pairValue(b, pairAt("offset_2", "offset")) * 512);
    // In the mode where P3 acts elsewhere, the steps set this gain to 8192, which is one under
    // w13.
    return sat(w13(b, pairAt("gain_4", "gain"), o2));
}

// The wah: its filter tuned by sm, its drive weighted by the tuning that sm gives; band and low outputs mixed.
Signal24 wahOutput(const CoefficientBlock& b, SweptWahFilter& filter, int32_t sm, int32_t xin) {
    // process has to run first, because band() and low() are then read as its results for this
    // sample.
    filter.process(b, kWahFilter, sm, wahTuning(b, sm), xin);
    return sat(q5(b, at("mix_2", "gain"), filter.band()) + q7(b, at("mix_2", "gain2"), filter.low()));
}

// The nodes whose coefficients the type fixes or that take a single byte of a parameter: any block the type's
// steps write keeps them in range.
constexpr auto kBoundedNodes = joinNodes(
    wrapperBoundedNodes(kWrapper.left), wrapperBoundedNodes(kWrapper.right),
    std::array{boundedNode(byteTerm(at("mix_1", "gain"), 7), byteTerm(at("mix_1", "gain2"), 7)),
               boundedNode(byteTerm(at("gain_1", "gain"), 7)), boundedNode(byteTerm(at("gain_2", "gain"), 5)),
               boundedNode(byteTerm(at("gain_6", "gain"), 7)), boundedNode(byteTerm(at("gain_7", "gain"), 5)),
               boundedNode(byteTerm(at("delayWrite_1", "gain"), 5)),
               boundedNode(byteTerm(at("delayWrite_2", "gain"), 5))});

// Holds the state of one running effect. Each boundedSat in sample belongs to a node listed in
// kBoundedNodes, whose gains cannot push the result out of range: mix_1 adds two halves, and
// gain_6 moves between 0 and 127 under a shift of 7. If a step starts to write larger values to
// such a node, drop it from the list and use sat in its place.
class Program final : public DirectRunProgram<Program, kBoundedNodes> {
public:
    // The modulation line and the feedback delay, in the order a sample writes them.
    static constexpr std::array<int16_t, 2> kDelayWrites = {offsetAt("delayWrite_1", "writePosition"),
                                                            offsetAt("delayWrite_2", "writePosition")};

    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // Handles one sample without calling prepareRun, so the SingleSample context must not rely on
    // anything prepared for a run.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Only the modulation has values to prepare for a run; the other stages read their
    // coefficients from the block for each sample.
    void prepareRun(const CoefficientBlock& b) { modulation_.prepareRun(b, kModulation); }

    // Context is handed on to the wrapper, the bounded nodes, the delay writes and the modulation.
    // The order of the statements is part of the result, because several registers are read with
    // the previous call's value before they are overwritten.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        const Signal24 r = wrapperInput<Context>(b, kWrapper.right, rightInput(packedInput));
        // The new left input is only kept for the next call. The mix below pairs the previous left
        // sample with the current right one, so leftIn_ may be replaced only after that mix.
        const Signal24 nextLeft = wrapperInput<Context>(b, kWrapper.left, leftInput(packedInput));
        // Uses the first tap's output from the previous call, since this call's taps are read only
        // after the line has been written.
        const Signal24 fb8 = sat(q5(b, at("gain_8", "gain"), flangerFeedback_));
        const Signal24 x = boundedSat<Context>(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // The DC-blocked signal feeds the wah and its control, while the dry path takes x from
        // before the blocker.
        const Signal24 e =
            dcBlocker(b, kInputDc, inputIntegrator_, boundedSat<Context>(q7(b, at("gain_1", "gain"), x)));
        // The control advances before the filter runs, so the filter is tuned by the current
        // sample.
        const int32_t sm = control_.advance(b, rectified(b, e));
        const Signal24 wah = wahOutput(b, filter_, sm, boundedSat<Context>(q5(b, at("gain_2", "gain"), e)));
        // P6 sets the balance of dry signal and wah through the two gains of mix_3. While P1
        // changes the wah mode, its group ramps them to 32 and 0, so that only the dry signal is
        // heard.
        const Signal24 n =
            sat(q5(b, at("mix_3", "gain"), x) + q5(b, at("mix_3", "gain2"), sat(q5(b, at("gain_5", "gain"), wah))));
        const Signal24 g6 =
            boundedSat<Context>(q7(b, at("gain_6", "gain"), peakingEqualiser(b, kEqualiser, equaliser_, n)));
        // g6 goes to the left mix, g7 to the right mix and the modulation line. With gain_7 at 32
        // the two carry the same level.
        const Signal24 g7 = boundedSat<Context>(q5(b, at("gain_7", "gain"), g6));
        const Signal24 z0 = sat(q7(b, at("mix_5", "gain"), g7) + q7(b, at("mix_5", "gain2"), fb8));
        // The line is written before modulation_.process reads its taps, so this sample is already
        // in memory when they are evaluated.
        delayWrite<Context>(
            memory, delayOffset(b, offsetAt("delayWrite_1", "writePosition")),
            boundedSat<Context>(
                q5(b, at("delayWrite_1", "gain"), dcBlocker(b, kModulationDc, modulationIntegrator_, z0))));
        const ModulationPairOutput y = modulation_.process<Context>(b, kModulation, memory);
        // The raw tap output is stored, before mix_6 scales it, so P16's level does not change the
        // amount of feedback.
        flangerFeedback_ = y.first;
        // Read before the delay's own write further down. Were the tap offset equal to the write
        // position, this order would still return the old content and not this call's sample.
        const Signal24 t = delayRead(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        const Signal24 cr = sat(q7(b, at("mix_7", "gain"), g7) + q7(b, at("mix_7", "gain2"), y.second));
        const Signal24 cl = sat(q7(b, at("mix_6", "gain"), g6) + q7(b, at("mix_6", "gain2"), y.first));
        // Left and right join here into one mono delay input. feedback_ still holds the previous
        // call's value, which closes the loop; its gain is P18's.
        const Signal24 dv = sat(q7(b, at("mix_8", "gain"), feedback_) + q7(b, at("mix_8", "gain2"), cl) +
                                q7(b, at("mix_8", "gain3"), cr));
        delayWrite<Context>(memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
                            boundedSat<Context>(
                                q5(b, at("delayWrite_2", "gain"), dcBlocker(b, kDelayDc, delayIntegrator_, dv))));
        // Updated only after the delay input has been written. With the table's a1 of 0 it just
        // scales the tap by 32512/32768; a nonzero a1 would make it a one-pole filter inside the
        // loop.
        feedback_ = sat(w15(b, pairAt("iir1_4", "b0"), t) + w15(b, pairAt("iir1_4", "a1"), feedback_));
        // Both outputs add the same feedback_, already updated by this call. P18 does not scale it
        // here, so the first echo is heard even with no repeats, at the level set by P19.
        out[0] = wrapperOutput<Context>(
            b, kWrapper.left, sat(q7(b, at("mix_9", "gain"), cl) + q7(b, at("mix_9", "gain2"), feedback_)));
        // Sends the value that the previous call computed, then the next line replaces it.
        // Swapping the two would remove the one-sample delay of the right output.
        out[1] = wrapperOutput<Context>(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_10", "gain"), cr) + q7(b, at("mix_10", "gain2"), feedback_));
        leftIn_ = nextLeft;
    }

    // Joining the registers with OR gives 0 only if every one of them is 0, whatever their signs.
    // nonZeroCount covers the echoes still held in memory. control_ and modulation_ are left out
    // because they keep moving in silence and would prevent idling for good.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 &&
               (leftIn_ | rightOut_ | inputIntegrator_ | dcIn_ | stage1_ | stage2_ | modulationIntegrator_ |
                delayIntegrator_ | flangerFeedback_ | feedback_) == 0 &&
               filter_.isSilent() && equaliser_.isSilent() && memory.nonZeroCount == 0;
    }

    // Matches what sample would do once isIdle holds: with e, dcIn_, stage1_ and stage2_ all 0,
    // rectified returns 0, which is the value passed here. The memory needs no write, since it
    // holds only zeros.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        control_.advance(b, 0);
        modulation_.advance(b, kModulation);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the signal path but leaves control_ and modulation_ where they are, so their LFOs run
    // on across a reset. The delay memory belongs to the caller and is not touched.
    void reset() override {
        leftIn_ = rightOut_ = Signal24{};
        inputIntegrator_ = dcIn_ = stage1_ = stage2_ = 0;
        modulationIntegrator_ = delayIntegrator_ = flangerFeedback_ = feedback_ = 0;
        filter_.reset();
        equaliser_ = PeakingEqualiserState{};
    }

private:
    // The envelope's input: the DC-blocked signal through two first-order sections and two gains, rectified.
    int64_t rectified(const CoefficientBlock& b, int32_t e) {
        // The table's b0 of 91 and b1 of 165, read as -91, cancel for a steady input, so each
        // section is a high-pass. Low notes therefore count less in the envelope.
        const Signal24 a =
            sat(q7(b, at("iir1_1", "b0"), e) + q7(b, at("iir1_1", "b1"), dcIn_) + q7(b, at("iir1_1", "a1"), stage1_));
        const Signal24 c2 =
            sat(q7(b, at("iir1_2", "b0"), a) + q7(b, at("iir1_2", "b1"), stage1_) + q7(b, at("iir1_2", "a1"), stage2_));
        // The registers change only after both sections are computed, because c2 needs the
        // previous stage1_ as its input history.
        dcIn_ = e;
        stage1_ = a;
        stage2_ = c2;
        // While gainChain_1.gain2 is at its table value of 0, c and the returned level are 0, and
        // only the envelope's own idle movement, the LFO and the base position shape the wah.
        const Signal24 c = sat(q5(b, at("gainChain_1", "gain2"), sat(q5(b, at("gainChain_1", "gain"), c2))));
        return mag7(b, at("rectifier_1", "gain"), c);
    }

    // The left input of the previous call, mixed with the right input of the current one.
    Signal24 leftIn_;
    Signal24 rightOut_;  // the right output of the next call
    // State of dcBlocker_1; the blockers before the two delay writes have their own registers
    // below.
    int32_t inputIntegrator_ = 0;
    int32_t dcIn_ = 0;    // iir1_1's previous input
    int32_t stage1_ = 0;  // iir1_1's previous output, iir1_2's previous input
    // iir1_2's previous output
    int32_t stage2_ = 0;
    // Runs free: neither reset nor isIdle looks at it.
    WahControl control_;
    SweptWahFilter filter_;
    PeakingEqualiserState equaliser_;
    // State of dcBlocker_2, in front of the modulation line
    int32_t modulationIntegrator_ = 0;
    // State of dcBlocker_3, in front of the feedback delay
    int32_t delayIntegrator_ = 0;
    int32_t flangerFeedback_ = 0;  // the previous interpTap_1 output
    int32_t feedback_ = 0;         // the delay's
    // Holds the taps' modulation state and, like control_, advances in silence and survives reset.
    ModulationPair modulation_;
};

// Short names for the step table, which writes the same coefficients that peakingEqualiser reads.
constexpr PeakingBandIndex kBand = kEqualiser.band;
constexpr ShelfPairIndex kShelf = kEqualiser.shelf;
// Index in kOperands of the first entry after the band bases, so it must equal their count. P3's
// group selects by P1 from here: 0 leads to g2, where P3 sets svf2_1.gain3, and 1 to g3, where it
// sets gain_4. Each of them also puts the other coefficient back to a fixed value, so a change of
// mode leaves nothing behind.
constexpr int kModeSelect = 17;  // operands: the band bases, then the groups of P1's mode, then of P12's setting
// Equals 17 + 6, past the six entries of the first table. P15's group selects by P12 from here: 0
// leads to the empty g4, so mix_5.gain2 stays at the 0 that g16 ramps it to, and 1 leads to g18,
// which writes the feedback.
constexpr int kVoiceSelect = 23;

// A group's number is its position in this list, and call, loadAndCall, kOperands and kParameters
// all refer to it, so inserting or removing a group means renumbering them. Groups that change a
// setting abruptly first ramp the affected gains to 0 and then restore them by calling the groups
// that own them: g22 mutes both levels and mix_8.gain, moves the tap, then reloads P18 and P20.
// Leaving out such a reload would leave that path muted.
constexpr auto kSteps = stepProgram(
    group(rampTo(at("mix_3", "gain2"), 0), rampTo(at("mix_3", "gain"), 32), rampFromTable(at("mix_2", "gain"), 9),
          rampFromTable(at("mix_2", "gain2"), 8), rampFromTable(at("offset_2", "gain"), 10),
          ramp16FromTable(pairAt("offset_2", "offset"), 11), loadAndCall(P(3), 1),
          loadAndCall(P(6), 5)),                                                                   // g0: P1 wah mode
    group(switchOver(P(1), V, kModeSelect, 6)),                                                    // g1: P3 sensitivity
    group(set16(pairAt("gain_4", "gain"), 8192), ramp16FromTable(pairAt("svf2_1", "gain3"), 15)),  // g2
    group(set16(pairAt("svf2_1", "gain3"), 32768), ramp16FromTable(pairAt("gain_4", "gain"), 7)),  // g3
    group(),                                                                                       // g4
    group(rampFromTable(at("mix_3", "gain2"), 106), rampFromTable(at("mix_3", "gain"), 105)),      // g5: P6 wah on
    group(rampFromTable(at("piecewise_2", "offset"), 217),
          rampFromTable(at("piecewise_2", "offset2"), 217)),  // g6: P2 base position
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),      // g7: P4 rate
    group(ramp16FromTable(pairAt("lfo_1", "gain2"), 180)),    // g8: P5 depth
    group(ramp16FromTable(kShelf.b0, 198), ramp16FromTable(kShelf.b1, 202),
          ramp16FromTable(kShelf.a1, 194)),  // g9: P7 low gain
    peakingBandSteps(kBand, 8, 11),          // g10: P8 band
    peakingShapeSteps(kBand, 8, 9, 10, 0),   // g11
    group(call(11)),                         // g12: P9 width
    group(call(11)),                         // g13: P10 boost
    group(rampTo(at("gain_6", "gain"), 0), ramp16FromTable(kShelf.b02, 200), ramp16FromTable(kShelf.b12, 204),
          ramp16FromTable(kShelf.a12, 196), rampTo(at("gain_6", "gain"), 127)),  // g14: P11 high gain
    join(std::array{call(16)}, modulationSettingSteps(kCoefficients, "lfo_2", "gain_8"),
         std::array{loadAndCall(P(15), 17), loadAndCall(P(16), 19)}),  // g15: P12 flanger or chorus
    group(rampTo(at("mix_6", "gain2"), 0), rampTo(at("mix_7", "gain2"), 0), rampTo(at("mix_5", "gain2"), 0)),  // g16
    group(switchOver(P(12), V, kVoiceSelect, 6)),                                               // g17: P15 feedback
    group(rampFromTable(at("mix_5", "gain2"), 214)),                                            // g18
    group(rampFromTable(at("mix_6", "gain2"), 217), rampFromTable(at("mix_7", "gain2"), 217)),  // g19: P16 level
    group(ramp16FromTable(pairAt("lfo_2", "rate"), 78)),                                        // g20: P13 rate
    join(std::array{call(16)}, tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2"),
         std::array{loadAndCall(P(15), 17), loadAndCall(P(16), 19)}),  // g21: P14 depth
    group(rampTo(kWrapper.right.level, 0), rampTo(kWrapper.left.level, 0), rampTo(at("mix_8", "gain"), 0),
          plus(setDelayOffsetFromTable(offsetAt("delayTap_1", "tapPosition"), 64), 16384), loadAndCall(P(18), 23),
          loadAndCall(P(20), 24)),                                                                // g22: P17 time
    group(rampFromTable(at("mix_8", "gain"), 184)),                                               // g23: P18
    levelSteps(kWrapper),                                                                         // g24: P20
    group(rampFromTable(at("mix_9", "gain2"), 217), rampFromTable(at("mix_10", "gain2"), 217)));  // g25: P19

// Two tables of six follow the band bases. P1 and P12 take only 0 and 1, so the other four entries
// are not reached; they point to the empty g4.
constexpr auto kOperands =
    join(kPeakingBandBases, std::array<int32_t, 6>{2, 3, 4, 4, 4, 4}, std::array<int32_t, 6>{4, 18, 4, 4, 4, 4});

// Each entry gives the range, the start value and, last, the group that runs on a change: P1
// covers 0 to 1, starts at 1 and runs g0. Groups missing here, such as g16 and g18, are reached
// only from other groups.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 1, 0)},       NumberedParameter{2, parameter(0, 127, 55, 6)},
               NumberedParameter{3, parameter(0, 127, 40, 1)},    NumberedParameter{4, parameter(0, 127, 29, 7)},
               NumberedParameter{5, parameter(0, 127, 80, 8)},    NumberedParameter{6, parameter(0, 1, 1, 5)},
               NumberedParameter{7, parameter(0, 127, 76, 9)},    NumberedParameter{8, parameter(0, 127, 72, 10)},
               NumberedParameter{9, parameter(0, 4, 0, 12)},      NumberedParameter{10, parameter(0, 127, 64, 13)},
               NumberedParameter{11, parameter(0, 127, 64, 14)},  NumberedParameter{12, parameter(0, 1, 0, 15)},
               NumberedParameter{13, parameter(0, 127, 8, 20)},   NumberedParameter{14, parameter(0, 127, 20, 21)},
               NumberedParameter{15, parameter(0, 127, 102, 17)}, NumberedParameter{16, parameter(0, 127, 100, 19)},
               NumberedParameter{17, parameter(0, 127, 6, 22)},   NumberedParameter{18, parameter(0, 127, 15, 23)},
               NumberedParameter{19, parameter(0, 127, 80, 25)},  NumberedParameter{20, parameter(0, 127, 76, 24)}});

}  // namespace

// Binds the tables to the factory. They must be passed as one set, since the steps hold indices
// into the coefficients, the delay offsets and the operands.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x04, "CleanGtMulti2", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0404_CleanGtMulti2
