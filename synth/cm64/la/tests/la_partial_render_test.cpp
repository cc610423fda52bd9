#include "synth/cm64/la/la_partial_render.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "synth/cm64/la/la_block_render.hpp"
#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "synth/cm64/la/tests/kit/la_synth_fixture.hpp"
#include "synth/cm64/la/tests/kit/la_test_commands.hpp"

namespace {

class LaPartialRender : public la_kit::LaSynthFixture {
protected:
    void SetUp() override {
        LaSynthFixture::SetUp();
        const auto rom = la_kit::make_pcm_rom(1 << 16, 8);
        for (LaPartialBank& b : synth->bank) la_pcm_rom_load(b, rom.data(), rom.size());
    }

    // A PCM partial of one stream at full level: shape byte from the length code and the looping bit.
    void startPcm(int p, uint8_t length, bool looping, uint16_t pitch) {
        apply(la_kit::pcm_start_command(p, true, length, looping, 0, true));
        apply(la_kit::pitch_command(p, pitch));
        apply(la_kit::ramp_command(0, p, 255, true, 127));  // lands at once
    }

    std::vector<int32_t> renderBlock(int p) {
        la_bank_track_groups(bank(), 32);
        la_partial_prepare(bank(), p, 32);
        std::vector<int32_t> out(32);
        la_render_partial(bank(), p, 32, out.data());
        return out;
    }
};

TEST_F(LaPartialRender, SecondQuarterOfEachGroupIsInverted) {
    startPcm(1, 3, true, 0x8000);
    startPcm(5, 3, true, 0x8000);
    const auto normal = renderBlock(1);
    const auto inverted = renderBlock(5);
    int opposite = 0;
    for (int j = 0; j < 32; ++j) {
        if (std::abs(normal[j]) <= 2) continue;
        EXPECT_LT(int64_t(normal[j]) * inverted[j], 0) << j;
        // One's complement and the interpolation's two floors: within 2 of the exact negation.
        EXPECT_LE(std::abs(normal[j] + inverted[j]), 2) << j;
        ++opposite;
    }
    EXPECT_GT(opposite, 16);
}

TEST_F(LaPartialRender, ShortLoopingWaveRepeatsWithoutBoundaryEvents) {
    // Pitch 0x5000: one sample address per step, so a 2048-sample wave repeats every 2048 samples.
    startPcm(2, 0, true, 0x5000);
    ASSERT_EQ(bank().phase_step[2], 256u);
    std::vector<int32_t> out;
    for (int block = 0; block < 160; ++block) {
        const LaBlockEvents events = la_synth_render_block(*synth);
        for (int i = 0; i < events.count; ++i) EXPECT_TRUE(events.events[i].code & 0x80) << "only ramp events";
        for (int j = 0; j < 32; ++j) out.push_back(synth->bank_out[0][j][0] + synth->bank_out[0][j][4]);
    }
    int nonzero = 0;
    // From the second block on: the first carries the bank's one-sample delay from silence.
    for (size_t j = 32; j + 2048 < out.size(); ++j) {
        ASSERT_EQ(out[j], out[j + 2048]) << j;
        nonzero += out[j] != 0;
    }
    EXPECT_GT(nonzero, 1000);
}

TEST_F(LaPartialRender, InactivePartialUnderTestLevelReadsTheFirstWord) {
    startPcm(3, 2, true, 0xF000);             // switched off
    apply(la_kit::control_command(3, 0xF0));  // test level 15 sounds inactive partials
    const auto out = renderBlock(3);
    for (int j = 1; j < 32; ++j) EXPECT_EQ(out[j], out[0]) << "phase and step 0: the same word throughout";
}

// An unswept synth partial keeps its filter shape from the last block while nothing it is formed from changed:
// a change of any of its inputs must give the block a shape formed afresh.
class LaFixedShapeReuse : public LaPartialRender {
public:
    static constexpr int kPartial = 9;  // odd, so the ring bit makes it a ring partner
    using LaSynthFixture::apply;
    using LaSynthFixture::bank;

    void SetUp() override {
        LaPartialRender::SetUp();
        apply(la_kit::pitch_command(kPartial, 0xB000));
        apply(la_kit::ramp_command(0, kPartial, 40, false, 127));
        apply(la_kit::ramp_command(1, kPartial, 230, false, 127));
        bank().clock = 4096;
        bank().wave[kPartial] = 0x00;
        bank().shape[kPartial] = 0x4C;
        bank().level_a[kPartial] = 0x40;
        bank().level_b[kPartial] = 0x60;
        setGroup(0x5000, 0x6000, 0x7000);
    }

public:
    void setGroup(uint16_t pw, uint16_t cutoff, uint16_t level) {
        LaGroup& group = bank().group[kPartial >> 3];
        const uint16_t values[3] = {pw, cutoff, level};
        for (int i = 0; i < 3; ++i) group.value[i] = group.target[i] = group.shadow[i] = values[i];
        group.settled = 1;
        bank().track[kPartial >> 3].filled = 0;
    }

protected:
    std::vector<int32_t> fresh() {
        bank().block[kPartial].fixed_key[0] = bank().block[kPartial].fixed_key[1] = 0;
        return renderBlock(kPartial);
    }
};

TEST_F(LaFixedShapeReuse, AChangedInputFormsTheShapeAfresh) {
    struct Case {
        const char* name;
        void (*change)(LaFixedShapeReuse&);
    };
    const Case cases[] = {
        {"cutoff byte", [](LaFixedShapeReuse& f) { f.bank().level_a[kPartial] = 0x50; }},
        {"pulse width byte", [](LaFixedShapeReuse& f) { f.bank().level_b[kPartial] = 0x70; }},
        {"resonance", [](LaFixedShapeReuse& f) { f.bank().shape[kPartial] = 0x5F; }},
        {"resonance decay", [](LaFixedShapeReuse& f) { f.bank().shape[kPartial] = 0xAC; }},
        {"ring partner", [](LaFixedShapeReuse& f) { f.bank().wave[kPartial] = 0x20; }},
        {"cutoff ramp",
         [](LaFixedShapeReuse& f) {
             f.apply(la_kit::ramp_command(0, kPartial, 80, false, 127));
             f.bank().clock += 4096;  // past its landing
         }},
        {"group pulse width", [](LaFixedShapeReuse& f) { f.setGroup(0x6800, 0x6000, 0x7000); }},
        {"group cutoff", [](LaFixedShapeReuse& f) { f.setGroup(0x5000, 0x7400, 0x7000); }},
        {"group level", [](LaFixedShapeReuse& f) { f.setGroup(0x5000, 0x6000, 0x7C00); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto before = renderBlock(kPartial);
        ASSERT_FALSE(bank().block[kPartial].swept);
        const LaFixedWave shapeBefore = bank().block[kPartial].fixed;
        EXPECT_EQ(renderBlock(kPartial), before) << "the same block again, its shape reused";
        c.change(*this);
        const auto after = renderBlock(kPartial);
        ASSERT_FALSE(bank().block[kPartial].swept);
        const LaFixedWave& s = bank().block[kPartial].fixed;
        EXPECT_TRUE(s.threshold != shapeBefore.threshold || s.slope_lo != shapeBefore.slope_lo ||
                    s.slope_hi != shapeBefore.slope_hi || s.res_amount != shapeBefore.res_amount ||
                    s.level_offset != shapeBefore.level_offset || s.res_decay != shapeBefore.res_decay)
            << "the change reaches the shape";
        EXPECT_EQ(after, fresh());
    }
}

}  // namespace
