/*
 * Processes one stereo sample per call: each channel runs through its own enhancer path, then a
 * phaser fed by the sum of both, a shared delay line with two modulated taps, and a tremolo.
 * Program::sample does the audio work with coefficients found by name at compile time, while
 * kSteps and kParameters describe how the twenty parameters rewrite those coefficients. The tables
 * are tied together by position, since parameters, chorusChange and kOperands all name step groups
 * by number. State that must last between calls lives in Program and its sections, except the
 * delay line's contents, which are passed in. The left channel waits one call at the input and the
 * right one call at the output, so the order of reads and writes in sample matters.
 */
#include "synth/gs88/insertion_types/type_0406_rhodes_multi.hpp"

#include "synth/gs88/insertion_types/chorus_pair.hpp"
#include "synth/gs88/insertion_types/modulation_pair.hpp"
#include "synth/gs88/insertion_types/modulation_steps.hpp"
#include "synth/gs88/insertion_types/phaser_section.hpp"
#include "synth/gs88/insertion_types/tremolo_wave.hpp"

namespace gs88::insertion_types::type_0406_Rhodes_Multi {
namespace {

using namespace gs88::descriptor;

// Start values, before any parameter step has run. The reader chooses the scale: through q5 a byte
// of 32 is unity, through q7 64 is one half and 127 just under one. A member with a Low partner is
// a 16-bit value split in two, so 127 and 192 make 127 * 256 + 192 = 32704. Many zeros, such as
// mix_1.gain or the iir1_5 members, are levels that stay shut until their group in kSteps ramps
// them. withWrapper supplies the entries that wrapperIndex and levelSteps look for.
constexpr auto kCoefficients = withWrapper(std::array{coef("gain_1.gain", 127),
                                                      coef("gain_2.gain", 127),
                                                      coef("dcBlocker_1.gain", 32),
                                                      coef("dcBlocker_1.gain2", 127),
                                                      coef("dcBlocker_1.gain2Low", 192),
                                                      coef("dcBlocker_2.gain", 127),
                                                      coef("dcBlocker_2.gainLow", 192),
                                                      coef("dcBlocker_2.gain2", 32),
                                                      coef("dcBlocker_1.k", 255),
                                                      coef("dcBlocker_1.kLow", 128),
                                                      coef("dcBlocker_1.unity", 32),
                                                      coef("dcBlocker_2.k", 255),
                                                      coef("dcBlocker_2.kLow", 128),
                                                      coef("dcBlocker_2.unity", 32),
                                                      coef("iir1_1.b0", 73),
                                                      coef("iir1_1.b1", 183),
                                                      coef("iir1_1.a1", 18),
                                                      coef("iir1_2.b0", 73),
                                                      coef("iir1_2.b1", 183),
                                                      coef("iir1_2.a1", 18),
                                                      coef("gainChain_1.gain", 0),
                                                      coef("gainChain_2.gain", 0),
                                                      coef("gainChain_1.gain2", 128),
                                                      coef("gainChain_2.gain2", 128),
                                                      coef("gainChain_1.gain3", 128),
                                                      coef("gainChain_2.gain3", 128),
                                                      coef("gainChain_1.gain4", 16),
                                                      coef("iir1_3.a1", 6),
                                                      coef("iir1_3.b1", 189),
                                                      coef("iir1_3.b0", 67),
                                                      coef("gainChain_2.gain4", 16),
                                                      coef("iir1_4.a1", 6),
                                                      coef("iir1_4.b1", 189),
                                                      coef("iir1_4.b0", 67),
                                                      coef("mix_1.gain", 0),
                                                      coef("mix_1.gain2", 32),
                                                      coef("mix_2.gain", 0),
                                                      coef("mix_2.gain2", 32),
                                                      coef("mix_3.gain", 64),
                                                      coef("mix_3.gain2", 64),
                                                      coef("gain_3.gain", 127),
                                                      coef("mix_4.gain", 0),
                                                      coef("mix_4.gain2", 16),
                                                      coef("dcBlocker_3.gain", 32),
                                                      coef("dcBlocker_3.gain2", 127),
                                                      coef("dcBlocker_3.gain2Low", 192),
                                                      coef("dcBlocker_3.unity", 32),
                                                      coef("dcBlocker_3.k", 255),
                                                      coef("dcBlocker_3.kLow", 128),
                                                      coef("lfo_1.unity", 32),
                                                      coef("lfo_1.rate", 0),
                                                      coef("lfo_1.rateLow", 0),
                                                      coef("lfo_1.gain", 128),
                                                      coef("lfo_1.gain2", 0),
                                                      coef("lfo_1.gain2Low", 0),
                                                      coef("lfo_1.gain3", 0),
                                                      coef("lfo_1.offset", 0),
                                                      coef("lfo_1.offsetLow", 0),
                                                      coef("lfo_1.gain4", 115),
                                                      coef("lfo_1.gain4Low", 51),
                                                      coef("lfo_1.gain5", 64),
                                                      coef("gain_4.gain", 32),
                                                      coef("allpass2Mod_1.gain", 32),
                                                      coef("allpass2Mod_2.gain", 32),
                                                      coef("allpass2Mod_3.gain", 32),
                                                      coef("allpass2Mod_4.gain", 32),
                                                      coef("gain_5.gain", 64),
                                                      coef("mix_5.gain", 32),
                                                      coef("mix_5.gain2", 0),
                                                      coef("mix_6.gain", 32),
                                                      coef("mix_6.gain2", 0),
                                                      coef("gain_6.gain", 0),
                                                      coef("mix_7.gain", 64),
                                                      coef("mix_7.gain2", 64),
                                                      coef("mix_8.gain", 0),
                                                      coef("mix_8.gain2", 127),
                                                      coef("dcBlocker_4.gain", 32),
                                                      coef("dcBlocker_4.gain2", 127),
                                                      coef("dcBlocker_4.gain2Low", 192),
                                                      coef("dcBlocker_4.unity", 32),
                                                      coef("dcBlocker_4.k", 255),
                                                      coef("dcBlocker_4.kLow", 128),
                                                      coef("iir1_5.b0", 0),
                                                      coef("iir1_5.b1", 0),
                                                      coef("iir1_5.a1", 0),
                                                      coef("lfo_2.unity", 32),
                                                      coef("lfo_2.rate", 0),
                                                      coef("lfo_2.rateLow", 0),
                                                      coef("lfo_2.gain", 128),
                                                      coef("lfo_2.gain2", 0),
                                                      coef("lfo_2.gain3", 0),
                                                      coef("interpTap_1.offset", 0),
                                                      coef("interpTap_1.offsetLow", 0),
                                                      coef("interpTap_1.gain", 0),
                                                      coef("interpTap_1.gainLow", 0),
                                                      coef("interpTap_1.offset2", 0),
                                                      coef("interpTap_1.offset2Low", 0),
                                                      coef("interpTap_1.gain2", 32),
                                                      coef("mix_9.gain", 127),
                                                      coef("mix_9.gain2", 0),
                                                      coef("lfo_2.value", 64),
                                                      coef("lfo_2.valueLow", 0),
                                                      coef("lfo_2.gain4", 32),
                                                      coef("lfo_2.gain5", 0),
                                                      coef("lfo_2.gain6", 128),
                                                      coef("lfo_2.gain7", 0),
                                                      coef("lfo_2.gain8", 0),
                                                      coef("interpTap_2.offset", 0),
                                                      coef("interpTap_2.offsetLow", 0),
                                                      coef("interpTap_2.gain", 0),
                                                      coef("interpTap_2.gainLow", 0),
                                                      coef("interpTap_2.offset2", 0),
                                                      coef("interpTap_2.offset2Low", 0),
                                                      coef("interpTap_2.gain2", 32),
                                                      coef("mix_10.gain", 127),
                                                      coef("mix_10.gain2", 0),
                                                      coef("gain_7.gain", 32),
                                                      coef("gain_8.gain", 32),
                                                      coef("dcBlocker_5.gain", 32),
                                                      coef("dcBlocker_5.gain2", 127),
                                                      coef("dcBlocker_5.gain2Low", 192),
                                                      coef("dcBlocker_6.gain", 127),
                                                      coef("dcBlocker_6.gainLow", 192),
                                                      coef("dcBlocker_6.gain2", 32),
                                                      coef("dcBlocker_5.k", 255),
                                                      coef("dcBlocker_5.kLow", 128),
                                                      coef("dcBlocker_5.unity", 32),
                                                      coef("dcBlocker_6.k", 255),
                                                      coef("dcBlocker_6.kLow", 128),
                                                      coef("dcBlocker_6.unity", 32),
                                                      coef("lfo_3.unity", 32),
                                                      coef("lfo_3.rate", 0),
                                                      coef("lfo_3.rateLow", 0),
                                                      coef("lfo_3.offset", 64),
                                                      coef("lfo_3.gain", 32),
                                                      coef("lfo_3.gain2", 128),
                                                      coef("lfo_3.gain3", 32),
                                                      coef("lfo_3.offset2", 224),
                                                      coef("lfo_3.gain4", 128),
                                                      coef("lfo_3.gain5", 64),
                                                      coef("lfo_3.value", 192),
                                                      coef("lfo_3.value2", 64),
                                                      coef("lfo_3.gain6", 128),
                                                      coef("lfo_3.gain7", 0),
                                                      coef("lfo_3.gain8", 0),
                                                      coef("lfo_3.gain9", 0),
                                                      coef("lfo_3.gain10", 0),
                                                      coef("lfo_3.gain11", 0),
                                                      coef("lfo_3.b0", 1),
                                                      coef("lfo_3.b0Low", 64),
                                                      coef("lfo_3.a1", 126),
                                                      coef("lfo_3.a1Low", 192),
                                                      coef("lfo_3.gain12", 64),
                                                      coef("lfo_3.gain13", 0),
                                                      coef("lfo_3.offset3", 32),
                                                      coef("lfo_3.offset4", 32),
                                                      coef("lfo_3.offset5", 0),
                                                      coef("lfo_3.gain14", 0),
                                                      coef("lfo_3.offset6", 0),
                                                      coef("lfo_3.gain15", 0),
                                                      coef("vca_1.coefficient", 0),
                                                      coef("mix_11.gain", 0),
                                                      coef("mix_11.gain2", 0),
                                                      coef("mix_12.gain", 0),
                                                      coef("mix_12.gain2", 0)});
// There is one write position and two taps with the same bases, so both taps read the same line.
// What sets them apart is their own coefficients and the modulation each is given.
constexpr std::array<DelayOffsetEntry, 5> kDelayOffsets = {{{"delayWrite_1.writePosition", 0},
                                                            {"interpTap_1.secondTapBase", 1},
                                                            {"interpTap_1.secondTapBase2", 0},
                                                            {"interpTap_2.secondTapBase", 1},
                                                            {"interpTap_2.secondTapBase2", 0}}};

// Being consteval, the lookup by name is finished during compilation, so calls inside sample cost
// no search while audio runs. The arguments must be constant expressions for the same reason.
consteval int16_t at(const char* instance, const char* member) {
    return coefficientIndex(kCoefficients, instance, member);
}
// Finds a member together with its Low partner, so the name is given without the suffix: asking
// for "gain" of dcBlocker_2 covers gain and gainLow, 127 and 192 in the table.
consteval CoefficientPair pairAt(const char* instance, const char* member) {
    return pairIndex(kCoefficients, instance, member);
}

// One enhancer path: input gain, DC blocker, a first-order section, three gains at scale 4 and one at unit scale,
// a second first-order section, and the mix of it with the DC-blocked input.
struct EnhancerPathIndex {
    // Read at the q7 scale, ahead of the DC blocker.
    int16_t inputGain;
    DcBlockerIndex dc;
    // First section: b0 weighs the present input, b1 the previous input and a1 the previous
    // output.
    int16_t b0, b1, a1;
    // The scale depends on the place: run reads the first three through q5 and the last through
    // q7, so entries can't trade places without changing the level by a factor of four.
    std::array<int16_t, 4> chain;
    // Second section, with the same roles as b0, b1 and a1 but fed by the gain chain.
    int16_t hb0, hb1, ha1;
    // mixGain weighs the enhanced signal at the q7 scale, mixGain2 the DC-blocked input at the q5
    // scale. The table starts them at 0 and 32, so a path passes its input at unity with no
    // enhancement until P2 raises mixGain.
    int16_t mixGain, mixGain2;
};

// Fills EnhancerPathIndex by position, so the values must follow the order of its members. Nearly
// all of them are int16_t, and the compiler would accept two that were swapped. The DC blocker
// comes in ready-made because the two paths build theirs differently.
consteval EnhancerPathIndex enhancerPath(const char* gain, DcBlockerIndex dc, const char* iir, const char* chain,
                                         const char* iir2, const char* mix) {
    return {at(gain, "gain"), dc,
            at(iir, "b0"),    at(iir, "b1"),
            at(iir, "a1"),    {at(chain, "gain"), at(chain, "gain2"), at(chain, "gain3"), at(chain, "gain4")},
            at(iir2, "b0"),   at(iir2, "b1"),
            at(iir2, "a1"),   at(mix, "gain"),
            at(mix, "gain2")};
}

// dcBlocker_2 and dcBlocker_6 name their members the other way round: gain and gainLow weigh the input, gain2 the
// integrator.
consteval DcBlockerIndex swappedDcBlocker(const char* dc) {
    // The order here is integrator weight, input weight, unity, k, the same as dcBlockerIndex
    // gives for the plain naming. In the table dcBlocker_2 has gain 127, gainLow 192 and gain2 32,
    // while dcBlocker_1 has gain2 127, gain2Low 192 and gain 32, so both end up with equal
    // weights.
    return {at(dc, "gain2"), pairAt(dc, "gain"), at(dc, "unity"), pairAt(dc, "k")};
}

// Path A carries the left channel.
constexpr EnhancerPathIndex kPathA =
    enhancerPath("gain_1", dcBlockerIndex(kCoefficients, "dcBlocker_1"), "iir1_1", "gainChain_1", "iir1_3", "mix_1");
// Path B carries the right channel. Its start values equal those of path A, and groups 0 and 1
// ramp both from the same tables, so a change to one path alone would make the channels sound
// different.
constexpr EnhancerPathIndex kPathB =
    enhancerPath("gain_2", swappedDcBlocker("dcBlocker_2"), "iir1_2", "gainChain_2", "iir1_4", "mix_2");

// Holds the history of one channel's path; the coefficients come in through the index, so the same
// code serves both channels. Two instances are needed because every member is filter memory that
// belongs to a single signal.
class EnhancerPath {
public:
    // Expects one call per sample. Each stage saturates before the next one reads it, which is
    // what makes the gain chain distort rather than merely amplify.
    Signal24 run(const CoefficientBlock& b, const EnhancerPathIndex& k, int32_t v) {
        // The DC blocker comes first so that an offset is not multiplied by the gains below, where
        // it would make the clipping lopsided. The result e is used twice, as input of the first
        // section and as the unprocessed part of the final mix.
        const Signal24 e = dcBlocker(b, k.dc, integrator_, sat(q7(b, k.inputGain, v)));
        // b0 is 73 and b1 is 183, which is -73 as a signed byte, so the section responds to the
        // difference between neighbouring samples and a constant input adds nothing. This keeps
        // low frequencies from dominating the clipping stages.
        const Signal24 i = sat(q7(b, k.b0, e) + q7(b, k.b1, e1_) + q7(b, k.a1, i1_));
        int32_t c = i;
        // With the start value of 128, the second and third gains each multiply by 4 in magnitude,
        // so anything above 1/16 of full scale after the first gain reaches the limit here. The
        // first gain, set by P1, therefore decides how much of the wave is clipped.
        for (size_t n = 0; n < 3; ++n) c = sat(q5(b, k.chain[n], c));
        // Brings the level down after clipping: 16 at the q7 scale is 1/8, so a fully clipped wave
        // leaves at an eighth of full scale and an unclipped one at 4 * 4 / 8 = 2 times its level
        // after the first gain.
        c = sat(q7(b, k.chain[3], c));
        const Signal24 h = sat(q7(b, k.hb0, c) + q7(b, k.hb1, c1_) + q7(b, k.ha1, h1_));
        // The history is replaced only now because the sums above still needed the values of the
        // previous sample.
        e1_ = e;
        i1_ = i;
        c1_ = c;
        h1_ = h;
        // At the start values this is 0 * h + 32/32 * e, the DC-blocked input alone.
        return sat(q7(b, k.mixGain, h) + q5(b, k.mixGain2, e));
    }

    // The bitwise or is zero only if every operand is zero, negative values included. The
    // integrator and both filter outputs count as well, so a path is not silent while a tail is
    // still dying away after the input has stopped.
    bool isSilent() const { return (integrator_ | e1_ | i1_ | c1_ | h1_) == 0; }

private:
    // Carried by the DC blocker from sample to sample.
    int32_t integrator_ = 0;
    int32_t e1_ = 0;  // previous DC blocker output
    // Previous output of the first section, fed back through a1.
    int32_t i1_ = 0;
    int32_t c1_ = 0;  // previous gain chain output
    // Previous output of the second section, fed back through ha1.
    int32_t h1_ = 0;
};

constexpr WrapperIndex kWrapper = wrapperIndex(kCoefficients);
// Used as a template argument by both cascade and advance, so it has to remain a constant
// expression. The two calls must share this one index, or the phaser would move differently in
// silence than it does with sound.
constexpr PhaserIndex kPhaser =
    phaserIndex(kCoefficients, {"mix_4",
                                "dcBlocker_3",
                                "lfo_1",
                                "gain_4",
                                {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"},
                                "",
                                "",
                                ""});
// Sits in front of the delay line, after the feedback has been added, so an offset can't build up
// by going round the feedback loop.
constexpr DcBlockerIndex kLineDc = dcBlockerIndex(kCoefficients, "dcBlocker_4");
constexpr DcBlockerIndex kLeftDc = dcBlockerIndex(kCoefficients, "dcBlocker_5");
// Weighs the signal just as kLeftDc does; only the member names differ, as they do between
// dcBlocker_1 and dcBlocker_2.
constexpr DcBlockerIndex kRightDc = swappedDcBlocker("dcBlocker_6");
// Drives one oscillator, lfo_2, that yields a modulation value for each tap. The tap positions
// themselves are looked up separately below.
constexpr ModulationPairIndex kChorus =
    modulationPairIndex(kCoefficients, kDelayOffsets, "lfo_2", "interpTap_1", "interpTap_2");
// Both taps place themselves with two 16-bit offsets rather than one whole-sample byte.
constexpr InterpTapIndex kChorusTap1 = interpTapIndex(kCoefficients, kDelayOffsets, "interpTap_1");
constexpr InterpTapIndex kChorusTap2 = interpTapIndex(kCoefficients, kDelayOffsets, "interpTap_2");
// Covers the oscillator and wave shaping only. The gains that apply the tremolo to the signal,
// vca_1, mix_11 and mix_12, are looked up where they are used.
constexpr TremoloWaveIndex kTremolo = tremoloWaveIndex(kCoefficients, "lfo_3");

// Owns the signal history and the oscillators of one running effect. Coefficients and delay memory
// arrive with each call, so nothing here caches them and a coefficient ramp takes effect at the
// next sample.
class Program final : public DirectRunProgram<Program> {
public:
    // Handed to the descriptor as a function pointer, and gives the caller sole ownership of a new
    // instance whose signal fields start at zero.
    static std::unique_ptr<InsertionProgram> create() { return std::make_unique<Program>(); }

    // Runs the shared body for a single sample, with SingleSample choosing how delayWrite handles
    // the memory.
    void process(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory, uint64_t packedInput) override {
        sample<SingleSample>(out, b, memory, packedInput);
    }

    // Context is passed on to delayWrite and changes nothing else here. Several members are read
    // as last call's value and then overwritten, namely chorusLeft_, rightOut_ and leftIn_, so
    // each read must stay ahead of its write.
    template <class Context>
    [[gnu::always_inline]] void sample(int32_t out[2], const CoefficientBlock& b, DelayMemory& memory,
                                       uint64_t packedInput) {
        // The right input is used at once, while the left is kept for the next call. In call n
        // path A therefore works on left sample n - 1 and path B on right sample n, and the mono
        // sums below combine the two at that offset.
        const Signal24 r = wrapperInput(b, kWrapper.right, rightInput(packedInput));
        const Signal24 nextLeft = wrapperInput(b, kWrapper.left, leftInput(packedInput));
        // Feedback from the first tap, taken before chorusLeft_ is renewed further down, so the
        // loop always contains one sample of delay besides that of the line.
        const Signal24 fb6 = sat(q5(b, at("gain_6", "gain"), chorusLeft_));
        const Signal24 a = pathA_.run(b, kPathA, leftIn_);
        const Signal24 bb = pathB_.run(b, kPathB, r);
        // Both halves enter at 64/128, so two full-scale paths add up to full scale without
        // clipping. The phaser gets this mono sum, and its output later goes to both sides.
        const Signal24 g3 =
            sat(q7(b, at("gain_3", "gain"), sat(q7(b, at("mix_3", "gain"), a) + q7(b, at("mix_3", "gain2"), bb))));
        // 64 at the q5 scale doubles the cascade's output, with saturation.
        const Signal24 p = sat(q5(b, at("gain_5", "gain"), phaser_.cascade<kPhaser>(b, g3)));
        // Each side keeps its own path at unity and adds the common phaser signal by the amount P7
        // sets. Groups ramp both gain2 members from the same table, so the phaser stays in the
        // centre.
        const Signal24 pa = sat(q5(b, at("mix_5", "gain"), a) + q5(b, at("mix_5", "gain2"), p));
        const Signal24 pb = sat(q5(b, at("mix_6", "gain"), bb) + q5(b, at("mix_6", "gain2"), p));
        // Folds the two sides to mono, again at one half each, because there is a single delay
        // line.
        const Signal24 q0 = sat(q7(b, at("mix_7", "gain"), pa) + q7(b, at("mix_7", "gain2"), pb));
        // mix_8.gain is the feedback level. It is zero at the start and is raised by group 11
        // alone, so outside the flanger setting the line receives just q0.
        const Signal24 q = sat(q7(b, at("mix_8", "gain"), fb6) + q7(b, at("mix_8", "gain2"), q0));
        const Signal24 d4 = dcBlocker(b, kLineDc, lineIntegrator_, q);
        // The line filter set by P9. Its three coefficients start at zero, so nothing enters the
        // delay line until group 13 has run. It lies inside the feedback loop, and repeated passes
        // are filtered again each time.
        const Signal24 i5 = sat(q7(b, at("iir1_5", "b0"), d4) + q7(b, at("iir1_5", "b1"), lineIn_) +
                                q7(b, at("iir1_5", "a1"), lineOut_));
        lineIn_ = d4;
        lineOut_ = i5;
        // The write comes before both tap reads of the same call; moving it below them would
        // change the delay the taps see.
        delayWrite<Context>(memory, delayOffset(b, delayOffsetIndex(kDelayOffsets, "delayWrite_1", "writePosition")),
                            i5);
        // The oscillator steps exactly once per sample, before its two values are read.
        // processSilence makes the same single step, which keeps the rate equal in both cases.
        chorus_.advance(b, kChorus);
        const ModulationPairOutput m = chorus_.modulations(b, kChorus);
        const ModulationPairOutput y = {interpTap(b, memory, kChorusTap1, m.first),
                                        interpTap(b, memory, kChorusTap2, m.second)};
        // Only the first tap is fed back, and this value is not used until the next call.
        chorusLeft_ = y.first;
        // The direct part is pa, taken from before the line, so the filter and the feedback colour
        // the chorus part alone.
        const Signal24 cl = sat(q7(b, at("mix_9", "gain"), pa) + q7(b, at("mix_9", "gain2"), y.first));
        const Signal24 xl = dcBlocker(b, kLeftDc, leftIntegrator_, sat(q5(b, at("gain_7", "gain"), cl)));
        const Signal24 cr = sat(q7(b, at("mix_10", "gain"), pb) + q7(b, at("mix_10", "gain2"), y.second));
        const Signal24 xr = dcBlocker(b, kRightDc, rightIntegrator_, sat(q5(b, at("gain_8", "gain"), cr)));
        // One step gives the amplitudes of both sides. The left needs the right amplitude too, for
        // the cross term of the vca.
        const TremoloAmplitudes amp = tremolo_.advance<kTremolo>(b);
        out[0] = wrapperOutput(b, kWrapper.left, leftOutput(b, amp, xl));
        // Sends out the right sample computed in the previous call, then the next line replaces
        // it. This evens out the wait of the left input: in call n the direct sound of both sides
        // stems from input n - 1. Swapping the two lines would put the right side one sample
        // ahead.
        out[1] = wrapperOutput(b, kWrapper.right, rightOut_);
        // mix_11.gain passes the plain signal and gain2 the one multiplied by the amplitude; P19
        // ramps both. The right side uses a simple product, without the cross term that leftOutput
        // has.
        rightOut_ = sat(q5(b, at("mix_11", "gain"), xr) + q5(b, at("mix_11", "gain2"), sat(m24(amp.right, xr))));
        // Comes last because path A has already used the old value above.
        leftIn_ = nextLeft;
    }

    // True only when no sound can still emerge: no input, no filter memory, no held sample and an
    // empty delay line. The chorus and tremolo oscillators are left out, since they never come to
    // rest and processSilence keeps them moving.
    bool isIdle(const DelayMemory& memory, uint64_t packedInput) const override {
        return packedInput == 0 &&
               (leftIn_ | rightOut_ | lineIntegrator_ | lineIn_ | lineOut_ | chorusLeft_ | leftIntegrator_ |
                rightIntegrator_) == 0 &&
               pathA_.isSilent() && pathB_.isSilent() && phaser_.isSilent() && memory.nonZeroCount == 0;
    }

    // Takes the place of sample when isIdle holds. The three oscillators still advance, so when
    // sound returns the modulation is where it would have been. The left side goes through
    // leftOutput with a zero signal to keep the cross term, while the right has no such term and
    // takes the idle output.
    void processSilence(int32_t out[2], const CoefficientBlock& b, DelayMemory&) override {
        phaser_.advance<kPhaser>(b);
        chorus_.advance(b, kChorus);
        const TremoloAmplitudes amp = tremolo_.advance<kTremolo>(b);
        out[0] = wrapperOutput(b, kWrapper.left, leftOutput(b, amp, 0));
        out[1] = wrapperIdleOutput(b, kWrapper.right);
    }

    // Clears the signal history held here. The chorus and tremolo oscillators are not touched and
    // go on from their present position, and the delay memory belongs to the caller.
    void reset() override {
        leftIn_ = rightOut_ = lineIntegrator_ = lineIn_ = lineOut_ = chorusLeft_ = 0;
        leftIntegrator_ = rightIntegrator_ = 0;
        pathA_ = EnhancerPath{};
        pathB_ = EnhancerPath{};
        phaser_.reset();
    }

private:
    // The left tremolo through the vca, whose cross term carries the right amplitude even into silence.
    static Signal24 leftOutput(const CoefficientBlock& b, const TremoloAmplitudes& amp, int32_t xl) {
        // The cross term is the reason a zero xl may not be treated as a zero result, and why
        // processSilence calls this function too.
        const Signal24 tl = vca(b, at("vca_1", "coefficient"), xl, amp.left, amp.right);
        return sat(q5(b, at("mix_12", "gain"), xl) + q5(b, at("mix_12", "gain2"), tl));
    }

    // The left input waiting for the next call, already through the wrapper.
    int32_t leftIn_ = 0;
    int32_t rightOut_ = 0;  // the right output of the next call
    EnhancerPath pathA_;
    EnhancerPath pathB_;
    PhaserSection phaser_;
    int32_t lineIntegrator_ = 0;  // dcBlocker_4
    int32_t lineIn_ = 0;          // iir1_5's previous input and output
    int32_t lineOut_ = 0;
    ModulationPair chorus_;
    // Part of the idle check, since a value left here would re-enter the line.
    int32_t chorusLeft_ = 0;  // the previous interpTap_1 output, fed back through gain_6
    int32_t leftIntegrator_ = 0;
    int32_t rightIntegrator_ = 0;
    TremoloWave tremolo_;
};

// A chorus change: both chorus levels and the flanger feedback muted, the change, then both restored.
template <size_t N>
constexpr auto chorusChange(const std::array<CoefficientStep, N>& middle) {
    // Group 8 ramps the three levels to zero so that a jump in delay or filter is not heard. Then
    // P13 is loaded for group 9 and P14 for group 12, which bring the levels back from the current
    // parameter values. With P8 at 0, group 9 leads to the empty group 10 and the feedback stays
    // at the zero that group 8 left.
    return join(std::array{call(8)}, middle, std::array{loadAndCall(P(13), 9), loadAndCall(P(14), 12)});
}

// The position of a group is its number, and chorusChange, kOperands and kParameters refer to it,
// so inserting or removing one means renumbering all three. Groups 8, 10 and 11 belong to no
// parameter and are reached only from other groups. Changing P12, for example, runs group 16: mute
// through 8, new tap depths, then 9 and 12 to restore. Members that exist once per side are ramped
// together from the same table, which keeps left and right matched.
constexpr auto kSteps = stepProgram(
    group(rampFromTable(at("gainChain_1", "gain"), 58), rampFromTable(at("gainChain_2", "gain"), 58)),  // g0: P1
    group(rampFromTable(at("mix_1", "gain"), 217), rampFromTable(at("mix_2", "gain"), 217)),            // g1: P2
    group(ramp16FromTable(pairAt("lfo_1", "offset"), 182), rampFromTable(at("lfo_1", "gain3"), 181)),   // g2: P3
    group(ramp16FromTable(pairAt("lfo_1", "rate"), 78)),                                                // g3: P4
    group(ramp16FromTable(pairAt("lfo_1", "gain2"), 180)),                                              // g4: P5
    group(rampFromTable(at("mix_4", "gain"), 184)),                                                     // g5: P6
    group(rampFromTable(at("mix_5", "gain2"), 217), rampFromTable(at("mix_6", "gain2"), 217)),          // g6: P7
    chorusChange(modulationSettingSteps(kCoefficients, "lfo_2", "gain_6")),  // g7: P8 chorus or flanger
    group(rampTo(at("mix_9", "gain2"), 0), rampTo(at("mix_10", "gain2"), 0), rampTo(at("mix_8", "gain"), 0)),  // g8
    group(switchOver(P(8), V, 0, 6)),                                                            // g9: P13
    group(),                                                                                     // g10
    group(rampFromTable(at("mix_8", "gain"), 214)),                                              // g11
    group(rampFromTable(at("mix_9", "gain2"), 217), rampFromTable(at("mix_10", "gain2"), 217)),  // g12: P14
    chorusChange(group(rampFromTable(at("iir1_5", "b0"), 152), rampFromTable(at("iir1_5", "b1"), 153),
                       rampFromTable(at("iir1_5", "a1"), 151))),                  // g13: P9 line filter
    chorusChange(tapPreDelaySteps(kCoefficients, "interpTap_1", "interpTap_2")),  // g14: P10
    group(ramp16FromTable(pairAt("lfo_2", "rate"), 78)),                          // g15: P11
    chorusChange(tapDepthSteps(kCoefficients, "interpTap_1", "interpTap_2")),     // g16: P12
    group(rampFromTable(at("lfo_3", "gain13"), 186)),                             // g17: P15
    group(rampFromTable(at("lfo_3", "gain10"), 219), rampFromTable(at("lfo_3", "gain7"), 221),
          rampFromTable(at("lfo_3", "gain11"), 220), rampFromTable(at("lfo_3", "gain8"), 222),
          rampFromTable(at("lfo_3", "gain9"), 223)),      // g18: P16 wave
    group(ramp16FromTable(pairAt("lfo_3", "rate"), 78)),  // g19: P17
    group(rampFromTable(at("lfo_3", "gain14"), 217), rampFromTable(at("lfo_3", "gain15"), 217),
          rampFromTable(at("lfo_3", "offset5"), 187), rampFromTable(at("lfo_3", "offset6"), 187)),  // g20: P18
    group(rampFromTable(at("mix_11", "gain2"), 106), rampFromTable(at("mix_12", "gain2"), 106),
          rampFromTable(at("mix_11", "gain"), 105), rampFromTable(at("mix_12", "gain"), 105)),  // g21: P19
    levelSteps(kWrapper));                                                                      // g22: P20

// The groups that P8 selects for the flanger feedback: only the flanger (1) has one.
constexpr std::array<int32_t, 6> kOperands = {10, 11, 10, 10, 10, 10};

// Each entry gives lowest value, highest value, default and step group. Numbers and groups part
// ways after P8: P9 starts group 13, while P13 and P14 start 9 and 12, the same groups
// chorusChange uses to restore the levels. The range 0 to 1 of P8 also bounds the choice in
// kOperands to its first two entries, groups 10 and 11.
constexpr auto kParameters = parameters(
    std::array{NumberedParameter{1, parameter(0, 127, 64, 0)},   NumberedParameter{2, parameter(0, 127, 64, 1)},
               NumberedParameter{3, parameter(0, 127, 36, 2)},   NumberedParameter{4, parameter(0, 127, 16, 3)},
               NumberedParameter{5, parameter(0, 127, 32, 4)},   NumberedParameter{6, parameter(0, 127, 16, 5)},
               NumberedParameter{7, parameter(0, 127, 64, 6)},   NumberedParameter{8, parameter(0, 1, 0, 7)},
               NumberedParameter{9, parameter(0, 127, 127, 13)}, NumberedParameter{10, parameter(0, 127, 10, 14)},
               NumberedParameter{11, parameter(0, 127, 8, 15)},  NumberedParameter{12, parameter(0, 127, 64, 16)},
               NumberedParameter{13, parameter(0, 127, 104, 9)}, NumberedParameter{14, parameter(0, 127, 127, 12)},
               NumberedParameter{15, parameter(0, 1, 1, 17)},    NumberedParameter{16, parameter(0, 4, 2, 18)},
               NumberedParameter{17, parameter(0, 127, 60, 19)}, NumberedParameter{18, parameter(0, 127, 64, 20)},
               NumberedParameter{19, parameter(0, 1, 1, 21)},    NumberedParameter{20, parameter(0, 127, 127, 22)}});

}  // namespace

// Joins the tables with the factory function. The two leading bytes are the type number 04 06, and
// the steps and their group boundaries are passed separately from the one kSteps object, so they
// always match. A constexpr object at namespace scope is local to its source file unless an extern
// declaration comes first.
constexpr InsertionTypeDescriptor descriptor =
    describe(0x04, 0x06, "Rhodes Multi", kCoefficients, kDelayOffsets, kParameters, kSteps.steps, kSteps.groups,
             kOperands, -1, &Program::create);

}  // namespace gs88::insertion_types::type_0406_Rhodes_Multi
