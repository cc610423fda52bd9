// Insertions of one family run side by side in the effect bus. Each insertion's output must be what it is when it
// is the only block of its family: with all four of one kind, with different kinds beside each other, with one of
// a kind, and with type switches part way that move blocks in and out of the side-by-side runs.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/tests/kit/busy_effect_scene.hpp"

namespace smu2000 {
namespace {

constexpr uint8_t drive_delay_msb = testing::drive_delay_insertion_msb;
constexpr uint8_t flanger_msb = testing::flanger_insertion_msb;
constexpr uint8_t plain_msb = testing::plain_insertion_msb;
constexpr int32_t calls = 420;

// Records every insertion's output, sub-block by sub-block.
class insertion_recorder final : public render_probe {
public:
    void dispatched(const timed_event&, uint64_t) override {}
    void mixing(native_engine& engine, int32_t frames) override {
        for (int32_t s = 0; s < 4; ++s) {
            for (int32_t i = 0; i < frames; ++i) {
                out[size_t(s)].push_back(engine.bus.block_left(s)[i]);
                out[size_t(s)].push_back(engine.bus.block_right(s)[i]);
            }
        }
    }
    std::array<std::vector<float>, 4> out;
};

struct type_change {
    int32_t call;
    uint8_t insertion;
    uint8_t msb;
};

// Runs the busy scene with the insertions on the given types, changed at the given calls; insertions outside
// only_block (when set) stay on the plain kind throughout.
std::array<std::vector<float>, 4> insertion_outputs(const std::vector<type_change>& changes, int32_t only_block = -1) {
    testing::busy_effect_scene scene(testing::reset_block_kinds, true);
    native_engine& e = scene.engine();
    insertion_recorder recorder;
    e.probe = &recorder;
    for (uint8_t n = 0; n < 4; ++n) {
        if (only_block >= 0 && n != only_block) scene.xg(3, n, 0x00, {plain_msb, 0});
    }
    for (int32_t call = 0; call < calls; ++call) {
        for (const type_change& c : changes) {
            if (c.call == call && (only_block < 0 || c.insertion == only_block)) {
                scene.xg(3, c.insertion, 0x00, {c.msb, 0});
            }
        }
        scene.render_call();
    }
    e.probe = nullptr;
    return recorder.out;
}

struct layout_case {
    std::string name;
    std::vector<type_change> changes;
};

class InsertionLanes : public ::testing::TestWithParam<layout_case> {};

TEST_P(InsertionLanes, EachInsertionSoundsAsWhenItIsAloneOfItsKind) {
    const layout_case& c = GetParam();
    const auto together = insertion_outputs(c.changes);
    for (int32_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(::testing::Message() << "insertion " << s + 1);
        const auto alone = insertion_outputs(c.changes, s);
        const std::vector<float>& a = together[size_t(s)];
        const std::vector<float>& b = alone[size_t(s)];
        ASSERT_EQ(a.size(), b.size());
        float peak = 0.0f;
        for (size_t i = 0; i < a.size(); ++i) {
            peak = std::max(peak, std::fabs(b[i]));
            ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), std::bit_cast<uint32_t>(b[i])) << "sample " << i;
        }
        uint8_t last_type = drive_delay_msb;
        for (const type_change& t : c.changes) {
            if (t.insertion == s) last_type = t.msb;
        }
        if (last_type != plain_msb) {
            EXPECT_GT(peak, 3e-5f) << "the insertion should sound";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InsertionLanes,
    ::testing::Values(
        layout_case{"AllFourDriveDelay", {}},
        layout_case{"KindsSideBySide",
                    {{0, 0, flanger_msb}, {0, 2, flanger_msb}}},
        layout_case{"OneOfAKind", {{0, 1, plain_msb}, {0, 2, plain_msb}, {0, 3, flanger_msb}}},
        layout_case{"TypeSwitchesPartWay",
                    {{0, 1, flanger_msb}, {0, 3, flanger_msb}, {150, 1, drive_delay_msb}, {150, 0, flanger_msb},
                     {260, 2, flanger_msb}, {260, 3, plain_msb}}}),
    [](const ::testing::TestParamInfo<layout_case>& info) { return info.param.name; });

// Insertions of no side-by-side family whose flows start with input chains run those chains together; each one's
// output must be what it is with every chain run on its own (the four-lane forms), also when type switches take
// insertions in and out of the joint run.
TEST(InsertionChains, TogetherGiveTheSamplesOfEachChainAlone) {
    const std::vector<type_change> changes = {{0, 0, plain_msb},   {0, 1, plain_msb},         {0, 2, plain_msb},
                                              {0, 3, plain_msb},   {150, 1, drive_delay_msb}, {260, 2, flanger_msb},
                                              {330, 1, plain_msb}, {330, 0, drive_delay_msb}};
    const auto together = insertion_outputs(changes);
    native_fx::baseline_block_lanes = true;
    const auto alone = insertion_outputs(changes);
    native_fx::baseline_block_lanes = false;
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(::testing::Message() << "insertion " << s + 1);
        ASSERT_EQ(together[s].size(), alone[s].size());
        float peak = 0.0f;
        for (size_t i = 0; i < together[s].size(); ++i) {
            peak = std::max(peak, std::fabs(alone[s][i]));
            ASSERT_EQ(std::bit_cast<uint32_t>(together[s][i]), std::bit_cast<uint32_t>(alone[s][i])) << "sample " << i;
        }
        EXPECT_GT(peak, 3e-5f) << "the insertion should sound";
    }
}

}  // namespace
}  // namespace smu2000
