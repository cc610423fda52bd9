// Effect return routing from the parts the blocks serve, and the master EQ designed from its five bands.
#include "synth/mu2000/effect_bus/effect_routing.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

// These tables hold attenuation codes, not gains. Codes from several tables are added and the sum
// is turned into one gain, so a larger code is quieter.
constexpr uint32_t part_level_codes = 0x1B9934;
constexpr uint32_t send_level_codes = 0x1B99B8;
constexpr uint32_t effect_level_codes = 0x18AA98;

constexpr return_matrix silent = {0.0f, 0.0f, 0.0f, 0.0f};

// Left goes to left and right to right at the same gain, with nothing crossing over.
return_matrix straight(float g) {
    return {g, 0.0f, 0.0f, g};
}

// Attenuation codes on the synthetic ROM: a part at its reset level (101) has base code 4, its dry level (127)
// adds nothing, its reverb send (40) adds 10 and a send of 0 is silence; the centre pan adds only its 16 steps.
class EffectRouting : public ::testing::Test {
protected:
    // The codes have to be in the ROM before the engine is built, as some tests check the routing
    // without sending any message first.
    EffectRouting() {
        auto& rom = roms_.program();
        rom.put_u8(part_level_codes + 101, 4);
        // Code 255 is silence, used here for a send of 0 and below for an effect level of 0.
        rom.put_u8(send_level_codes + 0, 255);
        rom.put_u8(send_level_codes + 40, 10);
        // Code 16 is exactly one halving, (1 - 0 / 32) / 2 = 0.5, so an effect level of 64 shows
        // up as 0.5 in the tests.
        rom.put_u8(effect_level_codes + 64, 16);
        rom.put_u8(effect_level_codes + 0, 255);
        e_ = std::make_unique<loaded_engine>(roms_);
    }
    loaded_engine& e() { return *e_; }
    // Rows are the returning blocks: the insertions from 0, then 4 for the variation, 5 for the
    // chorus and 6 for the reverb. Buses are 0 dry, 1 reverb send, 2 chorus send and 3 variation
    // send.
    const return_matrix& gain(int32_t row, int32_t bus) { return e()->bus.return_gain[size_t(row)][size_t(bus)]; }
    void assign_insertion(uint8_t insertion, uint8_t part) { e().xg(3, insertion, 0x0C, {part}); }

    synthetic_rom_set roms_;
    std::unique_ptr<loaded_engine> e_;
};

// gain(c) = (1 - (c mod 16) / 32) / 2^(c div 16).
constexpr float dry_of_part = 0.3125f;      // 4 + 8 + 16 = 28
// By the formula above, 30 div 16 = 1 and 30 mod 16 = 14, so the gain is (1 - 14 / 32) / 2 =
// 0.28125.
constexpr float reverb_of_part = 0.28125f;  // 4 + 10 + 16 = 30

TEST_F(EffectRouting, AnInsertionReturnsWithTheLevelsOfItsPart) {
    assign_insertion(1, 3);
    EXPECT_EQ(gain(1, 0), straight(dry_of_part));
    EXPECT_EQ(gain(1, 1), straight(reverb_of_part));
    EXPECT_EQ(gain(1, 2), silent) << "a chorus send of 0";
    EXPECT_EQ(gain(1, 3), silent) << "no variation send while the variation is an insertion";
}

TEST_F(EffectRouting, TwoInsertionsOnOnePartChainTheFirstIntoTheSecond) {
    assign_insertion(0, 3);
    assign_insertion(1, 3);
    // The first insertion's signal now travels through the link, so a return left on any bus would
    // be heard beside the chained one.
    for (int32_t bus = 0; bus < 4; ++bus) EXPECT_EQ(gain(0, bus), silent) << bus;
    EXPECT_EQ(e()->bus.insertion_link[0], 5);
    EXPECT_EQ(e()->bus.insertion_link_gain[0], 0.5f);
    EXPECT_EQ(gain(1, 0), straight(dry_of_part));
    // A link of -1 ends the chain, so the second insertion returns to the buses with the part's
    // levels.
    EXPECT_EQ(e()->bus.insertion_link[1], -1);
}

TEST_F(EffectRouting, AnInsertionOnThePartOfAnInsertedVariationReturnsOnlyIntoTheVariationSend) {
    e().xg(2, 1, 0x5B, {3});  // variation part; the connection stays insertion
    assign_insertion(0, 3);
    for (int32_t bus = 0; bus < 3; ++bus) EXPECT_EQ(gain(0, bus), silent) << bus;
    EXPECT_EQ(gain(0, 3), straight(0.5f));
    EXPECT_EQ(e()->bus.insertion_link[0], -1);
}

TEST_F(EffectRouting, AnInsertionWithoutAPartReturnsToTheDryBusAndTheReverbSend) {
    // Code 44 is 2 halvings and 12 steps: (1 - 12 / 32) / 4 = 0.15625. Code 63 is 3 halvings and
    // 15 steps: (1 - 15 / 32) / 8 = 0.06640625.
    EXPECT_EQ(gain(0, 0), straight(0.15625f));     // 19 + 25 = 44
    EXPECT_EQ(gain(0, 1), straight(0.06640625f));  // 38 + 25 = 63
    EXPECT_EQ(gain(0, 2), silent);
    EXPECT_EQ(e()->bus.insertion_link[0], -1);
}

TEST_F(EffectRouting, APartAtLevelZeroGivesItsInsertionNoReturn) {
    assign_insertion(0, 3);
    e()->params.parts[3].bytes[part_byte::part_level] = 0;
    // The level was written straight into the part's bytes, not sent as a message, so the routing
    // has to be recomputed by hand.
    e()->update_effect_routing();
    for (int32_t bus = 0; bus < 4; ++bus) EXPECT_EQ(gain(0, bus), silent) << bus;
}

TEST_F(EffectRouting, TheReverbAndChorusReturnWithTheirOwnLevels) {
    // Return level 64 is code 16; the chorus-to-reverb send of 0 is silence.
    EXPECT_EQ(gain(6, 0), straight(0.5f));
    // The reverb returns to the dry bus alone. Feeding any send would make a loop or a second pass
    // through another effect.
    for (int32_t bus = 1; bus < 4; ++bus) EXPECT_EQ(gain(6, bus), silent);
    EXPECT_EQ(gain(5, 0), straight(0.5f));
    EXPECT_EQ(gain(5, 1), silent);
    e().xg(2, 1, 0x2E, {64});
    EXPECT_EQ(gain(5, 1), straight(0.5f)) << "the chorus feeds the reverb send";
}

TEST_F(EffectRouting, AVariationInSystemConnectionReturnsWithItsCommonLevels) {
    e().xg(2, 1, 0x56, {64});  // return
    e().xg(2, 1, 0x58, {64});  // send to reverb
    // The two levels set above take effect as bus returns once the connection is system.
    e().xg(2, 1, 0x5A, {1});   // system connection
    EXPECT_EQ(gain(4, 0), straight(0.5f));
    EXPECT_EQ(gain(4, 1), straight(0.5f));
    EXPECT_EQ(gain(4, 2), silent) << "send to chorus 0";
    EXPECT_EQ(gain(4, 3), silent) << "never into its own input";
}

// Each band's b1 and b2 are the negatives of its a1 and a2, so the numerator cancels the feedback
// terms and the band passes its input. The a1 values run 0.5, 0.375, 0.25, 0.125, 0, all exact in
// a float, so the cancellation is exact too.
multi_eq_design identity_design() {
    multi_eq_design d;
    for (size_t s = 0; s < 5; ++s) {
        d.b0[s] = 1.0f;
        d.a1[s] = 0.5f - 0.125f * float(s);
        d.b1[s] = -d.a1[s];
        d.a2[s] = -0.25f;
        d.b2[s] = 0.25f;
    }
    return d;
}

TEST(MasterEqDesign, IdentityBandsPassTheSignalBitForBit) {
    multi_eq eq;
    eq.load_coefficients(identity_design());
    EXPECT_TRUE(eq.all_pass_through());
    // 1e-9 is far below a 24-bit step and 1.5 is above full scale, so quantising or clipping would
    // change them. Only a true bypass returns them intact.
    std::vector<float> left = {1.5f, -0.3f, 1e-9f, 0.123456789f}, right = {-2.0f, 0.7f, 0.0f, -1e-7f};
    const std::vector<float> l0 = left, r0 = right;
    eq.process(left.data(), right.data(), 4);
    EXPECT_EQ(left, l0);
    EXPECT_EQ(right, r0);
}

TEST(MasterEqDesign, ABandThatIsNotAnIdentityKeepsItsFlagClear) {
    for (size_t band = 0; band < 5; ++band) {
        SCOPED_TRACE(band);
        multi_eq_design d = identity_design();
        // With b2 at 0.2 against an a2 of -0.25 the band no longer cancels, so one such band must
        // turn the bypass off for the whole equaliser.
        d.b2[band] = 0.2f;
        multi_eq eq;
        eq.load_coefficients(d);
        EXPECT_FALSE(eq.all_pass_through());
        // A single sample meets empty filter histories and a b0 of 1, so the filters leave it as
        // it is. Only the truncation remains: 0.123456789 x 8388608 is about 1035630.6 and becomes
        // 1035630.
        std::vector<float> left = {0.123456789f}, right = {0.0f};
        eq.process(left.data(), right.data(), 1);
        EXPECT_EQ(left[0], std::trunc(0.123456789f * 8388608.0f) / 8388608.0f) << "quantised to 24 bits";
    }
}

class MasterEqResponse : public ::testing::Test {
protected:
    MasterEqResponse() {
        rom_->fill_standard_tables();
        context_.rom = rom_->view();
        // A gain of 64 is flat, so a test can change one band and measure it without the other
        // four colouring the result.
        for (size_t b = 0; b < 5; ++b) context_.eq_bands[b] = {64, std::array<uint8_t, 5>{12, 28, 34, 46, 52}[b], 7, 0};
    }

    // The stage's gain in dB for a sine at the frequency, after it has settled.
    double gain_db(double hz) {
        // A new equaliser for each measurement starts with empty histories, so no earlier sine
        // leaks into this one.
        multi_eq eq;
        eq.load_coefficients(design_multi_eq(context_));
        const int32_t frames = 32 * 400;
        double in_power = 0, out_power = 0;
        std::array<float, 32> l, r;
        for (int32_t at = 0; at < frames; at += 32) {
            for (int32_t i = 0; i < 32; ++i) {
                // The phase runs on from at + i across blocks. The amplitude leaves headroom: a 12
                // dB boost is about 3.98 times, which brings 0.25 to just under 1.
                l[size_t(i)] = r[size_t(i)] = 0.25f * float(std::sin(2 * std::numbers::pi * hz * (at + i) / 44100.0));
            }
            // process() works in place, so the input is kept for the power comparison.
            const std::array<float, 32> x = l;
            eq.process(l.data(), r.data(), 32);
            // The first 6400 of 12800 frames, about 145 ms, are left out of both sums so that the
            // start-up transient does not count.
            if (at < frames / 2) continue;
            for (size_t i = 0; i < 32; ++i) {
                in_power += double(x[i]) * x[i];
                out_power += double(l[i]) * l[i];
            }
        }
        return 10 * std::log10(out_power / in_power);
    }

    // Declared before context_, which holds a view into it, so the ROM is destroyed after the
    // context.
    std::unique_ptr<native_fx::testing::synthetic_program_rom> rom_ =
        std::make_unique<native_fx::testing::synthetic_program_rom>();
    system_effect_context context_;
};

TEST_F(MasterEqResponse, EachBandBoostsOrCutsItsFrequencyByItsGainInDecibels) {
    // One gain step is one decibel around 64: 70 gives +6, 58 gives -6 and 76 gives +12. Shelves
    // are measured far from their corners, where the gain has levelled out.
    const struct {
        size_t band;
        uint8_t gain;
        uint8_t shape;
        double hz;
        double db;
    } cases[] = {
        {2, 70, 0, native_fx::testing::standard_eq_frequency(34), 6.0},  // peaking at its centre
        {2, 58, 0, native_fx::testing::standard_eq_frequency(34), -6.0},
        {1, 76, 0, native_fx::testing::standard_eq_frequency(28), 12.0},
        {0, 70, 0, 30.0, 6.0},      // low shelf, well below its corner
        {4, 58, 0, 18000.0, -6.0},  // high shelf, well above its corner
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        SCOPED_TRACE(c.hz);
        context_.eq_bands[c.band].gain = c.gain;
        context_.eq_bands[c.band].shape = c.shape;
        EXPECT_NEAR(gain_db(c.hz), c.db, 0.6);
        // The band goes back to flat, otherwise its boost or cut would spill into the next row and
        // into the flat check at the end.
        context_.eq_bands[c.band].gain = 64;
    }
    EXPECT_NEAR(gain_db(1000.0), 0.0, 0.05) << "flat bands";
}

TEST(MasterEqDesign, BothOutputGainsAreTheFixedFloat) {
    auto rom = std::make_unique<native_fx::testing::synthetic_program_rom>();
    system_effect_context context;
    context.rom = rom->view();
    const multi_eq_design d = design_multi_eq(context);
    // The comparison is on the bits, so even a last-place rounding difference fails. The pattern
    // is the float -2.82861328125.
    EXPECT_EQ(std::bit_cast<uint32_t>(d.output_gain[0]), 0xC0350800u);
    EXPECT_EQ(std::bit_cast<uint32_t>(d.output_gain[1]), 0xC0350800u);
}

}  // namespace
}  // namespace smu2000
