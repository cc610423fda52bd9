/*
 * Runs a stereo input through one mono guitar chain, sample by sample: wah, clipping drive,
 * shelving tone, amplifier simulation, then two swept delay taps and a single echo.
 * Program::sample passes the signal through Drive, ToneStage and Amplifier, whose members keep the
 * filter memories between calls, while both delay lines share one DelayMemory. The coefficient
 * block it reads starts from the byte table here and is then changed by numbered step groups that
 * the parameters start. Those groups refer to one another by position, so the step, operand and
 * parameter lists must change together.
 */
#include "synth/gs88/insertion_types/type_0402_gtr_multi_3.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <tuple>

#include "synth/gs88/insertion_types/drive_steps.hpp"
#include "synth/gs88/insertion_types/guitar_multi_entries.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"
#include "synth/gs88/insertion_types/modulation_steps.hpp"
#include "synth/gs88/insertion_types/swept_wah_filter.hpp"
#include "synth/gs88/insertion_types/wah_control.hpp"

namespace gs88::insertion_types::type_0402_GTR_Multi_3 {
namespace {

using namespace gs88::descriptor;

// Starting bytes of the coefficient block. Entries are found by name because members of like
// sections do not share an order: iir1_1 lists b0, b1, a1 while iir1_2 lists a1, b1, b0. A member
// followed by its Low twin forms one 16-bit value, high byte first, so control_1.gain4 with 37 and
// 179 is 37 * 256 + 179 = 9651. Both gains of mix_3 and of mix_5 start at 0, so the chain carries
// no signal past them until step groups have raised them.
constexpr auto kCoefficients = withWrapper(std::array{coef("control_1.value", 230),
                                                      coef("control_1.valueLow", 102),
                                                      coef("control_1.value2", 0),
                                                      coef("control_1.value3", 0),
                                                      coef("control_1.gain", 32),
                                                      coef("control_1.offset", 192),
                                                      coef("control_1.offset2", 64),
                                                      coef("control_1.gain2", 32),
                                                      coef("control_1.gain3", 127),
                                                      coef("control_1.offset3", 128),
                                                      coef("control_1.gain4", 37),
                                                      coef("control_1.gain4Low", 179),
                                                      coef("control_1.offset4", 3),
                                                      coef("control_1.offset4Low", 36),
                                                      coef("control_1.gain5", 37),
                                                      coef("control_1.gain5Low", 179),
                                                      coef("control_1.offset5", 230),
                                                      coef("control_1.offset5Low", 222),
                                                      coef("control_1.b0", 0),
                                                      coef("control_1.b0Low", 128),
                                                      coef("control_1.a1", 127),
                                                      coef("control_1.a1Low", 128),
                                                      coef("control_1.gain6", 80),
                                                      coef("control_1.gain7", 51),
                                                      coef("control_1.gain7Low", 51),
                                                      coef("control_1.offset6", 185),
                                                      coef("control_1.offset6Low", 154),
                                                      coef("control_1.gain8", 0),
                                                      coef("control_1.offset7", 0),
                                                      coef("control_1.offset7Low", 0),
                                                      coef("mix_1.gain", 64),
                                                      coef("mix_1.gain2", 64),
                                                      coef("control_1.gain9", 0),
                                                      coef("control_1.gain9Low", 0),
                                                      coef("gainChain_1.gain", 127),
                                                      coef("gainChain_1.gain2", 32),
                                                      coef("svf2_1.gain", 32),
                                                      coef("svf2_1.gain2", 32),
                                                      coef("svf2_1.gain3", 0),
                                                      coef("svf2_1.gain3Low", 0),
                                                      coef("svf2_1.gain4", 128),
                                                      coef("svf2_1.gain5", 32),
                                                      coef("svf2_1.gain6", 32),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 0),
                                                      coef("gain_1.gain", 127),
                                                      coef("mix_3.gain", 0),
                                                      coef("mix_3.gain2", 0),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", 192),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_1.k", 255),
                                                      coef("dcBlocker_1.kLow", 128),
                                                      coef("iir1_1.b0", 0),
                                                      coef("iir1_1.b1", 0),
                                                      coef("iir1_1.a1", 0),
                                                      coef("iir1_2.a1", 0),
                                                      coef("iir1_2.b1", 0),
                                                      coef("iir1_2.b0", 0),
                                                      coef("iir1_3.a1", 0),
                                                      coef("iir1_3.b1", 0),
                                                      coef("iir1_3.b0", 0),
                                                      coef("gainChain_2.gain", 0),
                                                      coef("gainChain_2.gain2", 128),
                                                      coef("gainChain_2.gain3", 128),
                                                      coef("gainChain_2.gain4", 128),
                                                      coef("gainChain_2.gain5", 0),
                                                      coef("gainChain_2.gain6", 0),
                                                      coef("piecewise_1.gain", 127),
                                                      coef("piecewise_1.offset", 192),
                                                      coef("piecewise_1.value", 0),
                                                      coef("offset_1.gain", 64),
                                                      coef("offset_1.offset", 32),
                                                      coef("offset_2.offset", 64),
                                                      coef("offset_2.gain", 128),
                                                      coef("iir1_4.a1", 0),
                                                      coef("iir1_4.b1", 0),
                                                      coef("iir1_4.b0", 0),
                                                      coef("biquad_1.b2", 0),
                                                      coef("biquad_1.b1", 0),
                                                      coef("biquad_1.b0", 0),
                                                      coef("biquad_1.a1", 0),
                                                      coef("biquad_1.a2", 0),
                                                      coef("gain_2.gain", 0),
                                                      coef("iir1_5.b1", 0),
                                                      coef("iir1_5.b1Low", 0),
                                                      coef("iir1_5.b0", 0),
                                                      coef("iir1_5.b0Low", 0),
                                                      coef("iir1_5.a1", 0),
                                                      coef("iir1_5.a1Low", 0),
                                                      coef("fir_1.gain", 0),
                                                      coef("fir_1.gainLow", 0),
                                                      coef("fir_1.gain2", 0),
                                                      coef("fir_1.gain2Low", 0),
                                                      coef("fir_1.gain3", 0),
                                                      coef("fir_1.gain3Low", 0),
                                                      coef("gain_3.gain", 0),
                                                      coef("iir1_6.b1", 0),
                                                      coef("iir1_6.b1Low", 0),
                                                      coef("iir1_6.b0", 0),
                                                      coef("iir1_6.b02", 0),
                                                      coef("iir1_6.b02Low", 0),
                                                      coef("iir1_6.a1", 0),
                                                      coef("iir1_6.a1Low", 0),
                                                      coef("svf2_2.k", 0),
                                                      coef("svf2_2.kLow", 0),
                                                      coef("svf2_2.unity", 32),
                                                      coef("svf2_2.gain", 32),
                                                      coef("svf2_2.gain2", 128),
                                                      coef("svf2_2.gain3", 128),
                                                      coef("svf2_2.gain4", 0),
                                                      coef("svf2_2.unity2", 32),
                                                      coef("svf2_2.k2", 0),
                                                      coef("svf2_2.k2Low", 0),
                                                      coef("biquad_2.b0", 0),
                                                      coef("biquad_2.b0Low", 0),
                                                      coef("biquad_2.sideGain", 0),
                                                      coef("biquad_2.b1", 0),
                                                      coef("biquad_2.b1Low", 0),
                                                      coef("biquad_2.b2", 0),
                                                      coef("biquad_2.b2Low", 0),
                                                      coef("biquad_2.a1", 0),
                                                      coef("biquad_2.a1Low", 0),
                                                      coef("biquad_2.a2", 0),
                                                      coef("biquad_2.a2Low", 0),
                                                      coef("svf2_3.k", 0),
                                                      coef("svf2_3.kLow", 0),
                                                      coef("svf2_3.unity", 32),
                                                      coef("svf2_3.gain", 0),
                                                      coef("svf2_3.gain2", 128),
                                                      coef("svf2_3.gain3", 128),
                                                      coef("svf2_3.gain4", 0),
                                                      coef("svf2_3.unity2", 32),
                                                      coef("svf2_3.k2", 0),
                                                      coef("svf2_3.k2Low", 0),
                                                      coef("fir_2.gain", 0),
                                                      coef("fir_2.gainLow", 0),
                                                      coef("fir_2.gain2", 0),
                                                      coef("fir_2.gain3", 0),
                                                      coef("fir_2.gain3Low", 0),
                                                      coef("mix_4.gain", 0),
                                                      coef("mix_4.gain2", 0),
                                                      coef("mix_5.gain", 0),
                                                      coef("mix_5.gain2", 0),
                                                      coef("gain_4.gain", 94),
                                                      coef("gain_5.gain", 0),
                                                      coef("mix_6.gain", 127),
                                                      coef("mix_6.gain2", 0),
                                                      coef("dcBlocker_2.gain", 32),
                                                      coef("dcBlocker_2.gain2", 127),
                                                      coef("dcBlocker_2.gain2Low", 192),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("dcBlocker_2.k", 255),
                                                      coef("dcBlocker_2.kLow", 128),
                                                      coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 0),
                                                      coef("lfo_1.rateLow", 0),
                                                      coef("gain_6.gain", 32),
                                                      coef("lfo_1.gain", 128),
                                                      coef("lfo_1.gain2", 0),
                                                      coef("lfo_1.gain3", 0),
                                                      coef("interpTap_1.offset", 16),
                                                      coef("interpTap_1.gain", 0),
                                                      coef("interpTap_1.gainLow", 0),
                                                      coef("interpTap_1.gain2", 32),
                                                      coef("lfo_1.value", 64),
                                                      coef("lfo_1.valueLow", 0),
                                                      coef("mix_7.gain", 127),
                                                      coef("mix_7.gain2", 0),
                                                      GS88_GUITAR_MULTI_SECOND_TAP_ENTRIES,
                                                      coef("mix_8.gain", 127),
                                                      coef("mix_8.gain2", 0),
                                                      coef("inert.cell1", 0),
                                                      coef("gain_7.gain", 32),
                                                      coef("mix_9.gain", 127),
                                                      coef("mix_9.gain2", 0),
                                                      coef("mix_10.gain", 127),
                                                      coef("mix_10.gain2", 0)});

// Both lines lie in one ring: the modulation line is written at offset 0 and the echo line at
// 16384. The echo tap starts at 21504, which is 21504 - 16384 = 5120 words past its line's write
// position. The two modulation taps have equal bases, so they start from the same place and differ
// through the modulation alone.
constexpr std::array<DelayOffsetEntry, 7> kDelayOffsets = {{{"delayWrite_2.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0},
                                                            {"delayTap_1.tapPosition", 21504},
                                                            {"delayWrite_3.writePosition", 16384}}};

// Being consteval, the search by name happens while compiling, and the audio path contains just
// the resulting index.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}

// For members stored as a high and a Low entry. The 16-bit helpers w13, w15, set16 and
// ramp16FromTable take this pair, whereas q5, q7 and rampTo take the single index from at.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

// Indexes kDelayOffsets, a separate numbering from at: the result belongs in delayOffset or in a
// step that sets a delay offset, not in a coefficient read.
consteval int16_t offsetAt(const char* instance, const char* member) {
    return delayOffsetIndex(kDelayOffsets, instance, member);
}

// The index sets from here on hold positions in kCoefficients, not values. The steps can therefore
// change the coefficient block between calls without these constants going stale.
constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
constexpr WahControlIndex kControl = wahControlIndex(kCoefficients, "control_1");
constexpr SweptWahFilterIndex kWah = sweptWahFilterIndex(kCoefficients, "svf2_1");
constexpr DcBlockerIndex kDriveDc = dcBlockerIndex(kCoefficients, "dcBlocker_1");
constexpr Iir1Index kPre1 = iir1Index(kCoefficients, "iir1_1");
constexpr Iir1Index kPre2 = iir1Index(kCoefficients, "iir1_2");
constexpr Iir1Index kPre3 = iir1Index(kCoefficients, "iir1_3");
constexpr Iir1Index kPost = iir1Index(kCoefficients, "iir1_4");
// The stages in the order Drive::process runs them. The first and the last two start at 0, and
// since they are in series, one zero is enough to silence the drive until its steps have loaded
// them.
constexpr std::array<int16_t, 6> kChain = {at("gainChain_2", "gain"),  at("gainChain_2", "gain2"),
                                           at("gainChain_2", "gain3"), at("gainChain_2", "gain4"),
                                           at("gainChain_2", "gain5"), at("gainChain_2", "gain6")};
// Three instances of the table, piecewise_1, offset_1 and offset_2, act together as the one
// waveshaper after the clipping chain.
constexpr DriveShaperIndex kShaper = driveShaperIndex(kCoefficients, "piecewise_1", "offset_1", "offset_2");
// svf2_2 and svf2_3 are the same kind of section with their own coefficients. Amplifier keeps a
// separate low and band state for each, and the two must not be swapped.
constexpr AmpSvfIndex kAmp = ampSvfIndex(kCoefficients, "svf2_2");
constexpr AmpSvfIndex kComb = ampSvfIndex(kCoefficients, "svf2_3");
constexpr DcBlockerIndex kModulationDc = dcBlockerIndex(kCoefficients, "dcBlocker_2");
// Needs both tables: the sweep and tap gains are coefficients, the places where the taps read are
// delay offsets.
constexpr ModulationPairIndex kModulation =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_1", "interpTap_1", "interpTap_2");

// The overdrive or distortion from the DC-blocked wah output e to gain_2's output: three tone filters, the
// six-stage clipping chain with its level-dependent waveshaper, a tone filter pair and the drive's level.
class Drive {
public:
    // Works out the new value of each stage from the fields as the previous call left them, then
    // moves the fields on in one block at the end. A field updated earlier would hand a later
    // section this call's value where it needs the previous one.
    Signal24 process(const CoefficientBlock& b, int32_t e) {
        using gs88::drive_detail::firstOrder;
        // firstOrder takes the new input, the previous input and the section's own previous
        // output. That is why pre1_ appears twice: as feedback here and as the previous input of
        // the next section.
        const Signal24 a = firstOrder(b, kPre1, e, input_, pre1_);
        const Signal24 c1 = firstOrder(b, kPre2, a, pre1_, pre2_);
        const Signal24 c2 = firstOrder(b, kPre3, c1, pre2_, pre3_);
        int32_t g = c2;
        // Saturating inside the loop is what makes this a clipping chain: a stage that overshoots
        // is limited before the next one amplifies it. Multiplying the six gains together first
        // and saturating once would give a different sound.
        for (int16_t stage : kChain) g = sat(q5(b, stage, g));
        // The shaper works from g and the coefficients alone. Its output is remembered in shaped_
        // because the filter after it needs its previous input.
        const Signal24 u = shapeDrive(b, kShaper, g);
        const Signal24 i = firstOrder(b, kPost, u, shaped_, post_);
        // A second-order section over i and the two older outputs of iir1_4. The feedback terms
        // are added, so a1 and a2 must be loaded with the sign opposite to that of the usual
        // denominator coefficients. b1 and a1 pass through q5 and the other three through q7, so a
        // byte cannot be moved between the two kinds without rescaling.
        const Signal24 j = sat(q7(b, at("biquad_1", "b0"), i) + q5(b, at("biquad_1", "b1"), post_) +
                               q7(b, at("biquad_1", "b2"), postPrev_) + q5(b, at("biquad_1", "a1"), tone_) +
                               q7(b, at("biquad_1", "a2"), tonePrev_));
        input_ = e;
        pre1_ = a;
        pre2_ = c1;
        pre3_ = c2;
        shaped_ = u;
        // The older value has to be saved before the newer one is replaced. With post_ at 5 and i
        // at 7 this leaves 5 and 7; in the opposite order both fields would end at 7 and the
        // two-call history would be lost. The tone_ pair below follows the same rule.
        postPrev_ = post_;
        post_ = i;
        tonePrev_ = tone_;
        tone_ = j;
        // The level comes after the filter memory: tone_ holds j before gain_2, so a level change
        // does not disturb the feedback of biquad_1.
        return sat(q7(b, at("gain_2", "gain"), j));
    }

    // Combines the words with OR because a set bit in one of them survives. A sum could cancel, as
    // 5 and -5 do, and report silence while the filters still ring.
    bool isSilent() const {
        return (input_ | pre1_ | pre2_ | pre3_ | shaped_ | post_ | postPrev_ | tone_ | tonePrev_) == 0;
    }

private:
    int32_t input_ = 0;  // the previous e
    // The previous outputs of iir1_1, iir1_2 and iir1_3. pre1_ and pre2_ are at the same time the
    // previous inputs of the sections that follow them.
    int32_t pre1_ = 0;
    int32_t pre2_ = 0;
    int32_t pre3_ = 0;
    int32_t shaped_ = 0;    // the previous waveshaper output
    int32_t post_ = 0;      // iir1_4's output
    int32_t postPrev_ = 0;  // two calls back
    int32_t tone_ = 0;      // biquad_1's output
    int32_t tonePrev_ = 0;  // two calls back
};

// The shelving tone stage on the drive's output k: a 16-bit first-order section and a second one whose feedback
// term is the stage's own previous output, after the level gain_3.
class ToneStage {
public:
    // Two first-order sections in series, with the state moved on only after both sums are done:
    // f1 needs first_ to be the o5 of the previous call, not the one just computed.
    int32_t process(const CoefficientBlock& b, int32_t k) {
        // The present input goes through w13 while the two remembered terms go through w15, so the
        // b0 pair is on another scale than b1 and a1. The step tables have to match that.
        const Signal24 o5 = sat(w13(b, pairAt("iir1_5", "b0"), k) + w15(b, pairAt("iir1_5", "b1"), input_) +
                                w15(b, pairAt("iir1_5", "a1"), first_));
        // gain2 weighs the present o5, gain the previous one, and gain3 the stage's previous
        // output, which makes this a recursive section in spite of its fir_1 name.
        const Signal24 f1 = sat(w13(b, pairAt("fir_1", "gain2"), o5) + w15(b, pairAt("fir_1", "gain"), first_) +
                                w15(b, pairAt("fir_1", "gain3"), output_));
        input_ = k;
        first_ = o5;
        // The level is inside the feedback loop, as output_ is what gain3 reads in the next call.
        // Once gain_3 is at 0 the loop is empty, so group g19 can ramp it down, load new fir_1
        // values and ramp it up again without old feedback passing through the new coefficients.
        output_ = sat(q7(b, at("gain_3", "gain"), f1));
        return output_;
    }

    // The output of the previous call until process runs.
    int32_t previousOutput() const { return output_; }
    bool isSilent() const { return (input_ | first_ | output_) == 0; }

private:
    int32_t input_ = 0;   // the previous k
    int32_t first_ = 0;   // iir1_5's output
    int32_t output_ = 0;  // gain_3's output
};

// The amplifier simulation on the tone stage's output, heard in the same call: a pre-filter, a state-variable
// section, the cabinet biquad, a second section and a comb of its low output now and 27 samples ago.
class Amplifier {
public:
    // g3 this call's tone output, g3p the previous one.
    Signal24 process(const CoefficientBlock& b, int32_t g3, int32_t g3p) {
        // The present input is weighted twice, by the byte b0 and by the 16-bit pair b02, and the
        // two products add up to its total gain. g3p comes from the caller because this class does
        // not store its own input.
        const Signal24 o6 = sat(q7(b, at("iir1_6", "b0"), g3) + w15(b, pairAt("iir1_6", "b02"), g3) +
                                w15(b, pairAt("iir1_6", "b1"), g3p) + w15(b, pairAt("iir1_6", "a1"), filter_));
        // Returns the section's high output and updates ampLow_ and ampBand_ in place, so the band
        // value added in the next sum already belongs to this call.
        const Signal24 high2 = gs88::drive_detail::ampSection(b, kAmp, ampLow_, ampBand_, o6);
        // The cabinet filter runs on the high output with two calls of history on either side, and
        // sideGain adds the band output straight into the sum. b0, b1 and a1 use w13, b2 and a2
        // use w15, and the feedback terms are added with the sign they were loaded with.
        const Signal24 o2 =
            sat(w13(b, pairAt("biquad_2", "b0"), high2) + w13(b, pairAt("biquad_2", "b1"), ampHigh_) +
                w15(b, pairAt("biquad_2", "b2"), ampHighPrev_) + w13(b, pairAt("biquad_2", "a1"), cabinet_) +
                w15(b, pairAt("biquad_2", "a2"), cabinetPrev_) + q7(b, at("biquad_2", "sideGain"), ampBand_));
        // Must be taken before ampSection overwrites combLow_. It is the value that goes into the
        // ring below.
        const int32_t previousLow = combLow_;
        // The returned high output is dropped on purpose: this section is run for the low and band
        // states it leaves in combLow_ and combBand_.
        gs88::drive_detail::ampSection(b, kComb, combLow_, combBand_, o2);
        // A reference, since the slot is read for the comb and then reused for the newest history
        // value. Reading has to come first. A low output of call 99 is stored here in call 100 and
        // read back in call 126, which is 27 calls after it was made.
        int32_t& oldest = combHistory_[next_];
        const Signal24 f2 = sat(w13(b, pairAt("fir_2", "gain"), combLow_) + q7(b, at("fir_2", "gain2"), combBand_) +
                                w15(b, pairAt("fir_2", "gain3"), oldest));
        oldest = previousLow;
        // Wraps by comparison, as 26 is not a power of two and a bit mask would not do: 24 goes to
        // 25, and 25 goes to 0.
        next_ = next_ + 1 == kHistory ? 0 : next_ + 1;
        // State moves on only now, older values before newer ones, so that the sums above saw the
        // outputs of the previous calls.
        filter_ = o6;
        ampHighPrev_ = ampHigh_;
        ampHigh_ = high2;
        cabinetPrev_ = cabinet_;
        cabinet_ = o2;
        return f2;
    }

    bool isSilent() const;

private:
    // svf2_3's low output of 27 calls: the current value and 26 older ones in a ring whose next_ slot holds the
    // oldest.
    static constexpr uint32_t kHistory = 26;

    int32_t filter_ = 0;  // iir1_6's output
    // svf2_2's low and band states, which ampSection changes in place.
    int32_t ampLow_ = 0;
    int32_t ampBand_ = 0;
    int32_t ampHigh_ = 0;      // svf2_2's previous high output
    int32_t ampHighPrev_ = 0;  // two calls back
    int32_t cabinet_ = 0;      // biquad_2's output
    int32_t cabinetPrev_ = 0;  // two calls back
    // svf2_3's low and band states. combLow_ is also the newest value of the comb's history, which
    // is why the ring needs 26 slots and not 27.
    int32_t combLow_ = 0;
    int32_t combBand_ = 0;
    std::array<int32_t, kHistory> combHistory_{};
    uint32_t next_ = 0;
};

// The ring has to be searched too: a low output can sit there for up to 26 more calls after the
// filter states have reached 0 and would still be heard through fir_2. next_ is left out because
// the position does not matter in a ring of zeros.
bool Amplifier::isSilent() const {
    int32_t any =
        filter_ | ampLow_ | ampBand_ | ampHigh_ | ampHighPrev_ | cabinet_ | cabinetPrev_ | combLow_ | combBand_;
    for (int32_t v : combHistory_) any |= v;
    return any == 0;
}

// A second copy of a word that delayWrite has just stored elsewhere, counted like any write. The change
// window already holds the word (the first store either widened the window to it or collapsed the window onto
// it), so the copy leaves the window as it is.
void storeDelayWordCopy(DelayMemory& memory, int32_t offset, int32_t stored) {
    int32_t& slot = memory.ring[delayAddress(offset, memory.writePosition)];
    // Has to run before the slot is overwritten, since it compares the old content with the new.
    // Storing 9 over 0 adds one, 0 over 9 takes one off, and 9 over 4 changes nothing. isIdle
    // relies on this count, so a missed update could cut off an echo or keep the program from
    // going idle.
    memory.nonZeroCount += static_cast<int32_t>(stored != 0) - static_cast<int32_t>(slot != 0);
    slot = stored;
}

class Program final : public DirectRunProgram<Program> {
public:
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // Runs the same sample code as a longer run, with the context for one call by itself.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // The modulation is the one stage here that needs preparing: the other stages read their
    // coefficients directly from b in every call.
    void prepareRun(const CoefficientBlock& b) { modulation_.prepareRun(b, kModulation); }

    // One call of the whole chain. Context is passed down to delayWrite and modulation_.process
    // and has no part in the rest of the arithmetic, so a change to the filters or mixes applies
    // to single calls and runs alike.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The feedback uses the tap output of the previous call, because this call's tap cannot be
        // read until the word containing the feedback has been written.
        const Signal24 fb = sat(q5(b, at("gain_5", "gain"), previousTap_));
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        // Held back for one call: the mix below takes leftIn_ from the previous call with the
        // right input of this one. If both channels carry a click in call 10, the right one enters
        // the mono chain in call 10 and the left one in call 11.
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Both mix_1 gains start at 64, so the channels have equal weight in the mono sum.
        const Signal24 x = sat(q7(b, at("mix_1", "gain"), leftIn_) + q7(b, at("mix_1", "gain2"), r));
        // The wah is run even when gain2 is 0, so its control and filter memory stay current and
        // are not left at old values when the wah is switched on.
        const Signal24 n = sat(q5(b, at("mix_3", "gain"), x) + q5(b, at("mix_3", "gain2"), wah(b, x)));
        const Signal24 e = dcBlocker(b, kDriveDc, driveIntegrator_, n);
        // Must be read before process, which replaces the stored output. Taken afterwards it would
        // equal g3, and the amplifier's pre-filter would lose its previous input.
        const int32_t g3p = tone_.previousOutput();
        const int32_t g3 = tone_.process(b, drive_.process(b, e));
        // A balance between the tone stage by itself and the same signal through the amplifier.
        // The amplifier runs whatever the balance, which keeps its filters and comb history up to
        // date.
        const Signal24 amp =
            sat(q5(b, at("mix_4", "gain"), g3) + q5(b, at("mix_4", "gain2"), amplifier_.process(b, g3, g3p)));
        // gain passes the wah output e around the drive, tone and amplifier; gain2 passes their
        // result. The drive's on/off switch works by changing these two gains and does not stop
        // the stages.
        const Signal24 dr = sat(q5(b, at("mix_5", "gain"), e) + q5(b, at("mix_5", "gain2"), amp));
        const Signal24 d4 = sat(q7(b, at("gain_4", "gain"), dr));
        // fb is passed in here and dl comes back separately, because the echo is added after the
        // modulation mixes and is not swept along with them.
        const auto [y1, y2, dl] = modulationAndDelay<Context>(b, memory, d4, fb);
        // The left side takes the first tap and the right side the second. This is where the mono
        // chain becomes stereo.
        const Signal24 cl = sat(q7(b, at("mix_7", "gain"), d4) + q7(b, at("mix_7", "gain2"), y1));
        const Signal24 cr = sat(q7(b, at("mix_8", "gain"), d4) + q7(b, at("mix_8", "gain2"), y2));
        // The same echo dl is added on both sides, so the delay itself is mono. The left output is
        // written from this call's values.
        out[0] = wrapperOutput(b, kWrapper.left, sat(q7(b, at("mix_9", "gain"), cl) + q7(b, at("mix_9", "gain2"), dl)));
        // Writes the right result of the previous call, and so must stay above the line that
        // computes the new one. In the opposite order the right channel would lose its one-call
        // lag behind the left.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        rightOut_ = sat(q7(b, at("mix_10", "gain"), cr) + q7(b, at("mix_10", "gain2"), dl));
        // Only now may the held input be replaced, as the mono mix above needed the old one.
        leftIn_ = nextLeft;
    }

    // Idle requires a zero input on both channels, all signal memories at zero and no word other
    // than zero left in the delay ring. The count matters on its own: an echo may still be waiting
    // in the ring long after the filters have died away. control_ and modulation_ are not asked,
    // since they move without any input.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 &&
               (leftIn_ | rightOut_ | driveIntegrator_ | modulationIntegrator_ | previousTap_) == 0 &&
               wah_.isSilent() && drive_.isSilent() && tone_.isSilent() && amplifier_.isSilent() &&
               memory.nonZeroCount == 0;
    }

    // The wah's smoothed control and the modulation's phase run on; the control does not depend on the input.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        // The result is not used. The call is here to move the smoothing on, so that the wah does
        // not resume from an outdated pedal position when sound returns.
        control_.process(b, kControl);
        // Moves the sweep on without reading or writing the delay ring, which holds nothing but
        // zeros when the program is idle.
        modulation_.advance(b, kModulation);
        writeIdleOutputs(out, b, kWrapper);
    }

    // Clears the signal path, while control_ and modulation_ keep their state and so continue
    // smoothly across a reset. The delay ring is not reachable from here. Drive, ToneStage and
    // Amplifier are replaced by fresh objects, so a new field with an initialiser is covered
    // there, but a new signal field of Program must be added to the list below.
    void reset() override {
        leftIn_ = rightOut_ = driveIntegrator_ = modulationIntegrator_ = previousTap_ = 0;
        wah_.reset();
        drive_ = Drive{};
        tone_ = ToneStage{};
        amplifier_ = Amplifier{};
    }

private:
    // The three results of the delay ring for one call: first and second are the modulation taps
    // for left and right.
    struct Voices {
        int32_t first;
        int32_t second;
        int32_t delayed;  // the delay's return dl
    };

    // The wah on the mono input x: gain_1's output g1.
    Signal24 wah(const CoefficientBlock& b, int32_t x) {
        // The control has to run before the filter, which is steered by its smoothed and shaped
        // outputs of this same call.
        const WahControlOutput control = control_.process(b, kControl);
        // Two gains in series, each saturated, set the level at which the signal enters the
        // filter.
        const Signal24 c = sat(q5(b, at("gainChain_1", "gain2"), sat(q7(b, at("gainChain_1", "gain"), x))));
        wah_.process(b, kWah, control.smoothed, control.shaped, c);
        // low and band are read after process and so belong to this call. Their mix sets the wah's
        // character, and group g0 loads both gains according to the wah mode.
        const Signal24 mixed = sat(q7(b, at("mix_2", "gain"), wah_.low()) + q5(b, at("mix_2", "gain2"), wah_.band()));
        return sat(q5(b, at("gain_1", "gain"), mixed));
    }

    // One rounded word, the DC-blocked sum of the drive's output and the flanger's feedback, goes to both lines:
    // the modulation line before its taps read, the delay line after its tap has read this call's slot.
    template <class Context>
    Voices modulationAndDelay(const CoefficientBlock& b, DelayMemory& memory, int32_t d4, int32_t fb) {
        // The feedback joins the signal in front of the DC blocker, so the blocker is part of the
        // loop and an offset cannot build up by going round it.
        const Signal24 z0 = sat(q7(b, at("mix_6", "gain"), d4) + q7(b, at("mix_6", "gain2"), fb));
        // Keeps the word as it was stored after rounding, so that the echo line can receive
        // exactly the same value without rounding a second time.
        const int32_t word = delayWrite<Context>(
            memory, delayOffset(b, offsetAt("delayWrite_2", "writePosition")),
            sat(q5(b, at("gain_6", "gain"), dcBlocker(b, kModulationDc, modulationIntegrator_, z0))));
        const auto [y1, y2] = modulation_.process<Context>(b, kModulation, memory);
        // Only the first tap feeds back. The value is picked up at the start of the next call.
        previousTap_ = y1;
        // Read before the copy is stored: if the tap were set to the line's own write position, it
        // would get the slot's old content and not the word of this call.
        const StoredDelayWord echo = delayReadStored(memory, delayOffset(b, offsetAt("delayTap_1", "tapPosition")));
        // The echo line gets the input of the modulation line, not the mixed voices. The echo
        // therefore repeats the drive signal with any flanger feedback, but not the chorus or
        // flanger mix heard beside it.
        storeDelayWordCopy(memory, delayOffset(b, offsetAt("delayWrite_3", "writePosition")), word);
        return {y1, y2, sat(q5(b, at("gain_7", "gain"), echo))};
    }

    // The left input of the previous call, already through wrapperInput.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;              // the right output of the next call
    int32_t driveIntegrator_ = 0;       // dcBlocker_1's s
    int32_t modulationIntegrator_ = 0;  // dcBlocker_2's s
    int32_t previousTap_ = 0;           // the previous interpTap_1 output
    // Keeps running through silence and is left alone by reset, unlike the signal stages below.
    // modulation_ is treated the same way.
    WahControl control_;
    SweptWahFilter wah_;
    Drive drive_;
    ToneStage tone_;
    Amplifier amplifier_;
    ModulationPair modulation_;
};

// Tells the shared step builders which instances to load. The names must agree with the ones Drive
// and Amplifier read through their own indices, otherwise the steps would load one filter while
// the audio path ran another.
constexpr DriveNames kDriveNames = {.dc = "dcBlocker_1",
                                    .pre1 = "iir1_1",
                                    .pre2 = "iir1_2",
                                    .pre3 = "iir1_3",
                                    .chain = "gainChain_2",
                                    .post = "iir1_4",
                                    .tone = "biquad_1",
                                    .postDrive = "gain_2",
                                    .ampFilter = "iir1_6",
                                    .amp = "svf2_2",
                                    .cabinet = "biquad_2",
                                    .comb = "svf2_3",
                                    .fir = "fir_2",
                                    .mix = "mix_4",
                                    .combWithBand = true};
// The register through which the drive amount is shared: the voicing steps copy between it and V
// just before calling g8, and g8 is built with the same number.
constexpr int16_t kDriveAmount = 36;

// The voicing: the drive and its switch muted, the drive's fixed filters and last clipping stages loaded, three
// pauses, then the drive switch, the amount and the drive's on/off switch rerun.
constexpr auto voicingSteps() {
    // Both gains of mix_3 and mix_5 are ramped to 0 here, so the reruns at the end are what bring
    // the sound back: P4 through g6 restores mix_3 and P11 through g15 restores mix_5. The amount
    // is rerun between them, because a new voicing selects a different amount group through g8.
    // The pauses add up to 6 ticks.
    return join(group(rampTo(at("mix_5", "gain2"), 0), rampTo(at("mix_5", "gain"), 0), rampTo(at("mix_3", "gain2"), 0),
                      rampTo(at("mix_3", "gain"), 0)),
                voicingFilterLoads(kCoefficients, kDriveNames),
                group(waitTicks(2), waitTicks(2), waitTicks(2), loadAndCall(P(4), 6), copyRegister(kDriveAmount, V),
                      call(8), loadAndCall(P(11), 15)));
}

// The amplifier type: the amplified path muted, its filter set loaded, five pauses, then the balance rerun.
constexpr auto amplifierTypeSteps() {
    const auto& n = kDriveNames;
    // Shortens the many 16-bit loads below: it turns an instance and member name into an index
    // pair and attaches the number of the table to read.
    auto ramp16 = [](std::string_view instance, const char* member, uint16_t table) {
        return ramp16FromTable(pairIndex(kCoefficients, instance, member), table);
    };
    // Only gain2 of mix_4 is muted, so the path around the amplifier remains audible during the
    // change. The last step runs P8 through g17 to bring gain2 back, after pauses of 5 * 2 = 10
    // ticks. k and k2 of a section are loaded from the same table, 176 for svf2_2 and 179 for
    // svf2_3, so the two stay equal.
    return group(rampTo(at("mix_4", "gain2"), 0), ramp16(n.ampFilter, "b02", 173), ramp16(n.ampFilter, "b1", 174),
                 ramp16(n.ampFilter, "a1", 172), rampFromTable(at("svf2_2", "gain4"), 175), ramp16(n.amp, "k", 176),
                 ramp16(n.amp, "k2", 176), ramp16(n.cabinet, "b0", 166), ramp16(n.cabinet, "b1", 167),
                 ramp16(n.cabinet, "b2", 168), ramp16(n.cabinet, "a1", 164), ramp16(n.cabinet, "a2", 165),
                 rampFromTable(at("svf2_3", "gain4"), 178), ramp16(n.comb, "k", 179), ramp16(n.comb, "k2", 179),
                 ramp16(n.fir, "gain", 169), ramp16(n.fir, "gain3", 170), rampFromTable(at("svf2_3", "gain"), 177),
                 waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), waitTicks(2), loadAndCall(P(8), 17));
}

// The modulation's wet paths muted while its depth or mode changes, then its feedback and level rerun.
constexpr auto modulationMuted(auto... steps) {
    // Besides the two wet gains this mutes the feedback gain mix_6.gain2, so the loop is open
    // while the given steps run. The order at the end counts: P15 through g21 decides about the
    // feedback first, then P16 through g23 raises the wet level.
    return group(rampTo(at("mix_7", "gain2"), 0), rampTo(at("mix_8", "gain2"), 0), rampTo(at("mix_6", "gain2"), 0),
                 steps..., loadAndCall(P(15), 21), loadAndCall(P(16), 23));
}

// Operands: the wah mode's groups for P3, the voicing's for P6, the modulation mode's for P15.
constexpr int kWahModeSelect = 0;
// The three constants are first positions in kOperands, six apart because each switchOver is given
// six entries. Voicing 1 reads position 6 + 1 = 7 and finds group 12.
constexpr int kVoicingSelect = 6;
constexpr int kFeedbackSelect = 12;

// A group's number is its position across the four tuples, which hold 9, 6, 5 and 10 groups.
// loadAndCall, the drive builders, kOperands and kParameters use these numbers, so a group
// inserted in the middle shifts the later ones and breaks those references. The switches g6, g15
// and g17 share a pattern: table 106 for the processed side, 105 for the path around it. g2 and g3
// each fix one range coefficient and let P3 move the other, so a mode change leaves nothing behind
// from the previous mode.
constexpr auto kSteps = stepProgramOf(
    std::tuple{
        group(rampFromTable(at("mix_2", "gain2"), 9), rampFromTable(at("mix_2", "gain"), 8),
              rampFromTable(at("control_1", "gain8"), 10), ramp16FromTable(pairAt("control_1", "offset7"), 11),
              loadAndCall(P(3), 1)),                    // g0: P1 wah mode
        group(switchOver(P(1), V, kWahModeSelect, 6)),  // g1: P3 wah range
        group(set16(pairAt("control_1", "gain9"), 8192), ramp16FromTable(pairAt("svf2_1", "gain3"), 15)),  // g2
        group(set16(pairAt("svf2_1", "gain3"), 32768), ramp16FromTable(pairAt("control_1", "gain9"), 7)),  // g3
        group(),                                                                                           // g4
        group(rampFromTable(at("control_1", "value2"), 217),
              rampFromTable(at("control_1", "value3"), 217)),                                      // g5: P2 pedal
        group(rampFromTable(at("mix_3", "gain2"), 106), rampFromTable(at("mix_3", "gain"), 105)),  // g6: P4 wah on
        voicingSteps(),                                                                            // g7: P5 voicing
        driveAmountSteps(kDriveAmount, 5, kVoicingSelect)},                                        // g8: P6 drive
    std::tuple{driveSelectSteps(kCoefficients, 10, 11, kDriveNames), driveRaiseSteps(kCoefficients, 171, kDriveNames),
               driveLowerSteps(kCoefficients, 171, kDriveNames),  // g9-g11: overdrive
               driveSelectSteps(kCoefficients, 13, 14, kDriveNames), driveRaiseSteps(kCoefficients, 57, kDriveNames),
               driveLowerSteps(kCoefficients, 57, kDriveNames)},  // g12-g14: distortion
    std::tuple{
        group(rampFromTable(at("mix_5", "gain2"), 106), rampFromTable(at("mix_5", "gain"), 105)),  // g15: P11 drive on
        amplifierTypeSteps(),                                                                      // g16: P7
        group(rampFromTable(at("mix_4", "gain2"), 106), rampFromTable(at("mix_4", "gain"), 105)),  // g17: P8
        group(ramp16FromTable(pairAt("iir1_5", "b0"), 198), ramp16FromTable(pairAt("iir1_5", "b1"), 202),
              ramp16FromTable(pairAt("iir1_5", "a1"), 194)),  // g18: P9 low gain
        group(rampTo(at("gain_3", "gain"), 0), ramp16FromTable(pairAt("fir_1", "gain2"), 200),
              ramp16FromTable(pairAt("fir_1", "gain"), 204), ramp16FromTable(pairAt("fir_1", "gain3"), 196),
              rampTo(at("gain_3", "gain"), 127))},  // g19: P10 high gain
    std::tuple{std::apply([](auto... s) { return modulationMuted(s...); },
                          modulationSettingSteps(kCoefficients, "lfo_1", "gain_5")),  // g20: P12 flanger or chorus
               group(switchOver(P(12), V, kFeedbackSelect, 6)),                       // g21: P15 feedback
               group(rampFromTable(at("mix_6", "gain2"), 214)),                       // g22
               group(rampFromTable(at("mix_7", "gain2"), 217), rampFromTable(at("mix_8", "gain2"), 217)),  // g23: P16
               group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),  // g24: P13 rate
               modulationMuted(shiftedRight(ramp16FromTable(pairAt("interpTap_1", "gain"), 180), 4),
                               shiftedRight(ramp16FromTable(pairAt("interpTap_2", "gain"), 180), 4)),  // g25: P14 depth
               group(rampTo(at("mix_9", "gain2"), 0), rampTo(at("mix_10", "gain2"), 0), rampTo(at("inert", "cell1"), 0),
                     plus(setDelayOffsetFromTable(offsetAt("delayTap_1", "tapPosition"), 64), 16384),
                     loadAndCall(P(18), 27), loadAndCall(P(19), 28)),  // g26: P17 delay time
               // The delay has no feedback path: its feedback parameter moves a byte that nothing reads.
               group(rampFromTable(at("inert", "cell1"), 184)),                                             // g27: P18
               group(rampFromTable(at("mix_9", "gain2"), 217), rampFromTable(at("mix_10", "gain2"), 217)),  // g28: P19
               levelSteps(kWrapper)});                                                                      // g29: P20

// Wah mode 0 (pedal) and 1 select the wah's range groups, voicing 0 and 1 the overdrive's and distortion's amount
// groups, and only modulation mode 1 (flanger) has a feedback path; other values run the empty group g4.
constexpr std::array<int32_t, 18> kOperands = {2, 3, 4, 4, 4, 4, 9, 12, 4, 4, 4, 4, 4, 22, 4, 4, 4, 4};

// Each entry gives a parameter's lowest, highest and starting value and the group its change runs.
// P12 starts at 0, so g21 reads operand 12 + 0, which is the empty g4: the feedback amount of 89
// in P15 has no effect until P12 becomes 1 and operand 13 leads to g22. P15 names g21 and not g22
// for that reason.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 1, 1, 0)},      NumberedParameter{2, parameter(0, 127, 60, 5)},
               NumberedParameter{3, parameter(0, 127, 10, 1)},   NumberedParameter{4, parameter(0, 1, 1, 6)},
               NumberedParameter{5, parameter(0, 1, 1, 7)},      NumberedParameter{6, parameter(0, 127, 80, 8)},
               NumberedParameter{7, parameter(0, 3, 2, 16)},     NumberedParameter{8, parameter(0, 1, 1, 17)},
               NumberedParameter{9, parameter(0, 127, 64, 18)},  NumberedParameter{10, parameter(0, 127, 64, 19)},
               NumberedParameter{11, parameter(0, 1, 1, 15)},    NumberedParameter{12, parameter(0, 1, 0, 20)},
               NumberedParameter{13, parameter(0, 127, 8, 24)},  NumberedParameter{14, parameter(0, 127, 0, 25)},
               NumberedParameter{15, parameter(0, 127, 89, 21)}, NumberedParameter{16, parameter(0, 127, 50, 23)},
               NumberedParameter{17, parameter(0, 127, 32, 26)}, NumberedParameter{18, parameter(0, 127, 64, 27)},
               NumberedParameter{19, parameter(0, 127, 30, 28)}, NumberedParameter{20, parameter(0, 127, 88, 29)}});

}  // namespace

// Stands outside the unnamed namespace so that other code can refer to it. A constexpr object has
// internal linkage unless an earlier declaration says extern, so the include of this type's header
// at the top is needed for more than convenience. create is passed as a function pointer, which
// lets the whole description be a compile-time constant while program objects are made on demand.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x02, "GTR Multi 3", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0402_GTR_Multi_3
