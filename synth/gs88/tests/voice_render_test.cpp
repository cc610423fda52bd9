// Block rendering with cuts and re-rendering, and mixing into the 64 mix rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "synth/gs88/tests/kit/voice_twins.hpp"

namespace gs88 {
namespace {

using testkit::loopingStart;
using testkit::PlacedWave;
using testkit::VoiceRig;
using testkit::VoiceTwins;

// A looped wave of `length` samples for voice v: its loop end is fetched at sample `length - 1` after the start.
void startLoop(VoiceRig& rig, int v, int length) {
    const PlacedWave wave =
        rig.waves().placeWave(0, 40000 + 1024 * static_cast<uint32_t>(v), testkit::sineValues(length, 10000, 1));
    rig.generator().startVoice(v, loopingStart(wave, testkit::kOwnRate));
}

// A voice whose output stays at `value` (a constant accumulator through an open filter at unity level).
void startConstant(VoiceRig& rig, int v, int32_t value, std::array<uint32_t, 4> sends) {
    const PlacedWave wave =
        rig.waves().placeWave(1, 40000 + 128 * static_cast<uint32_t>(v), std::vector<int32_t>(65, value));
    VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate, 1);
    p.send = sends;
    rig.generator().startVoice(v, p);
}

TEST(VoiceRender, BlockLengthsAreLimited) {
    VoiceRig rig;
    std::vector<std::array<int32_t, kMixRows>> cells(256);
    EXPECT_EQ(rig.generator().render(cells.data(), 0, true), 0);
    EXPECT_EQ(rig.generator().render(cells.data(), -5, true), 0);
    EXPECT_EQ(rig.generator().sampleTime(), 0u);
    EXPECT_EQ(rig.generator().render(cells.data(), 300, true), 256);
}

TEST(VoiceRender, AWaveEndCutsTheBlockAndEarlierGroupsAreRenderedAgain) {
    VoiceTwins twins;
    twins.apply([](VoiceRig& rig) {
        startLoop(rig, 0, 1000);  // live, no event in this block
        startLoop(rig, 9, 41);    // its loop end at sample 40
    });
    EXPECT_EQ(twins.render(256), 41);
    twins.expectSame();
    EXPECT_TRUE(twins.block().generator().hasWaveEnded(9));
    EXPECT_EQ(twins.block().generator().voice(0).position, 40000u + 41);  // 3 fetches at start, 38 after
}

TEST(VoiceRender, SuccessiveCutsShortenTheBlockToTheEarliest) {
    VoiceTwins twins;
    twins.apply([](VoiceRig& rig) {
        startLoop(rig, 1, 101);  // event at sample 100
        startLoop(rig, 12, 31);  // event at sample 30
        startLoop(rig, 30, 2000);
    });
    EXPECT_EQ(twins.render(256), 31);
    twins.expectSame();
    EXPECT_EQ(twins.render(256), 101 - 31);
    twins.expectSame();
}

TEST(VoiceRender, AWaveEndCutsItsBlockBlocksAfterItsStartAndAgainAfterARestart) {
    VoiceTwins twins;
    twins.apply([](VoiceRig& rig) {
        startLoop(rig, 5, 700);    // its loop end at sample 699, in the third block
        startLoop(rig, 13, 1000);  // stopped before its loop end
    });
    EXPECT_EQ(twins.render(256), 256);
    EXPECT_EQ(twins.render(256), 256);
    twins.apply([](VoiceRig& rig) { rig.generator().stopVoice(13); });
    EXPECT_EQ(twins.render(256), 700 - 512);
    twins.expectSame();
    // Past its wave end the voice cuts no block, stopped neither; started again, each cuts at its new wave end.
    EXPECT_EQ(twins.render(256), 256);
    twins.apply([](VoiceRig& rig) {
        startLoop(rig, 5, 200);
        startLoop(rig, 13, 120);
    });
    EXPECT_EQ(twins.render(256), 120);
    EXPECT_EQ(twins.render(256), 200 - 120);
    EXPECT_EQ(twins.render(256), 256);
    twins.expectSame();
}

TEST(VoiceRender, EveryCellIsWrittenWhateverTheCellsHeldBefore) {
    struct Case {
        const char* name;
        std::vector<uint32_t> rows;  // one voice at 1024 on each, at send level 512
    };
    const Case cases[] = {
        {"no voice sending", {}},
        {"one row", {27}},
        {"rows in every block but the last", {0, 9, 18, 27, 36, 45, 54}},
        {"a row in every block", {0, 9, 18, 27, 36, 45, 54, 63}},
        {"every row of two blocks", {8, 9, 10, 11, 12, 13, 14, 15, 56, 57, 58, 59, 60, 61, 62, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceRig rig;
        for (size_t v = 0; v < c.rows.size(); ++v) {
            startConstant(rig, static_cast<int>(v), 1024, {512 | (c.rows[v] << 16), 0, 0, 0});
        }
        std::vector<std::array<int32_t, kMixRows>> cells(kBlockLength);
        for (int block = 0; block < 3; ++block) {
            for (auto& cell : cells) cell.fill(0x5A5A5A5A);
            const int n = rig.generator().render(cells.data(), 40 + 50 * block, false);
            for (int s = 0; s < n; ++s) {
                for (int r = 0; r < kMixRows; ++r) {
                    const bool sent = std::find(c.rows.begin(), c.rows.end(), r) != c.rows.end();
                    // The voices' first samples are their start stages, silent; then each row holds its voice.
                    const bool sounding = sent && (block > 0 || s >= 4);
                    ASSERT_EQ(cells[s][r], sounding ? 1024 : 0) << "row " << r << ", sample " << s;
                }
            }
            ASSERT_EQ(n, 40 + 50 * block);
        }
    }
}

TEST(VoiceRender, SendsTwoAndThreeOnOneRowAddOnlyTheThird) {
    VoiceRig rig;
    startConstant(rig, 0, 1024, {0, 0, 300 | (5u << 16), 200 | (5u << 16)});
    const std::vector<int32_t> row = rig.play(64, 5);
    EXPECT_EQ(row.back(), 1024 * 200 / 512);
}

TEST(VoiceRender, SendLevelsScaleByFiveHundredTwelfths) {
    struct Case {
        int32_t output;
        uint32_t level;
        int32_t mixed;
    };
    const Case cases[] = {{1000, 512, 1000}, {1000, 1, 1}, {511, 1, 0},       {512, 1, 1},
                          {-512, 1, -1},     {-511, 1, 0}, {1000, 1023, 1998}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " at " << c.level);
        VoiceRig rig;
        startConstant(rig, 0, c.output, {c.level | (3u << 16), 0, 0, 0});
        const std::vector<int32_t> row = rig.play(64, 3);
        EXPECT_EQ(rig.generator().group(0).output[0], c.output);
        EXPECT_EQ(row.back(), c.mixed);
    }
}

// A loud voice on mix row 7: about 0x1FF7E0 at full send, positive or negative.
void startLoud(VoiceRig& rig, int v, int32_t sign, std::array<uint32_t, 4> sends = {1023 | (7u << 16), 0, 0, 0}) {
    const PlacedWave wave =
        rig.waves().placeWave(1, 40000 + 128 * static_cast<uint32_t>(v), std::vector<int32_t>(65, sign * 0x1FFFF));
    VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate, 1);
    p.additiveLevel = 1;
    p.level = {0x3FFFF, 0x3FFFF, makeRampRate(0x02A7)};
    p.amplitudeTarget = 0xFFFFE;
    p.initialAmplitude = 0xFFFF;
    p.send = sends;
    rig.generator().startVoice(v, p);
}

TEST(VoiceRender, AMixedRowSaturatesAtTwentyFourBits) {
    for (int32_t sign : {1, -1}) {
        VoiceRig rig;
        for (int v = 0; v < 5; ++v) startLoud(rig, v, sign);
        const std::vector<int32_t> row = rig.play(64, 7);
        EXPECT_EQ(row.back(), sign > 0 ? 0x7FFFFF : -0x800000);
    }
}

TEST(VoiceRender, EachAdditionSaturatesInVoiceOrder) {
    // One voice's share of the row, measured alone.
    const auto alone = [](int32_t sign) {
        VoiceRig rig;
        startLoud(rig, 0, sign);
        return rig.play(64, 7).back();
    };
    const int32_t up = alone(1);
    const int32_t down = alone(-1);
    ASSERT_GT(up, 0x100000);
    ASSERT_LT(down, -0x100000);
    struct Case {
        int rising;   // voices 0.. adding `up`
        int falling;  // the voices after them adding `down`
    };
    for (const Case c : {Case{3, 0}, Case{5, 2}, Case{4, 5}, Case{0, 6}, Case{6, 6}}) {
        SCOPED_TRACE(testing::Message() << c.rising << " up, then " << c.falling << " down");
        int64_t expected = 0;
        for (int v = 0; v < c.rising + c.falling; ++v) {
            expected = std::clamp<int64_t>(expected + (v < c.rising ? up : down), -0x800000, 0x7FFFFF);
        }
        VoiceRig rig;
        for (int v = 0; v < c.rising + c.falling; ++v) startLoud(rig, v, v < c.rising ? 1 : -1);
        EXPECT_EQ(rig.play(64, 7).back(), expected);
    }
}

TEST(VoiceRender, SendsOfOneVoiceOnOneRowSaturateTogether) {
    // Three full sends of one loud voice and two of another on row 7: five additions of about 0x1FF7E0, each of
    // them alone far inside the limits.
    for (int32_t sign : {1, -1}) {
        VoiceRig rig;
        startLoud(rig, 0, sign, {1023 | (7u << 16), 1023 | (7u << 16), 0, 1023 | (7u << 16)});
        startLoud(rig, 1, sign, {1023 | (7u << 16), 1023 | (7u << 16), 0, 0});
        EXPECT_EQ(rig.play(64, 7).back(), sign > 0 ? 0x7FFFFF : -0x800000);
    }
}

TEST(VoiceRender, TwoSendsOfOneVoiceOnOneRowBothAdd) {
    VoiceRig rig;
    startConstant(rig, 0, 1024, {300 | (5u << 16), 200 | (5u << 16), 0, 0});
    EXPECT_EQ(rig.play(64, 5).back(), 1024 * 300 / 512 + 1024 * 200 / 512);
}

// Every mix channel of `samples` samples rendered in blocks of up to `block`, cutting at events.
std::vector<std::array<int32_t, kMixRows>> playAllRows(VoiceRig& rig, int samples, int block) {
    std::vector<std::array<int32_t, kMixRows>> cells(kBlockLength);
    std::vector<std::array<int32_t, kMixRows>> out;
    while (static_cast<int>(out.size()) < samples) {
        const int n =
            rig.generator().render(cells.data(), std::min(block, samples - static_cast<int>(out.size())), true);
        out.insert(out.end(), cells.begin(), cells.begin() + n);
    }
    return out;
}

// Moving waves on eighteen sets of rows, some sharing rows with others and none with all: one with sends 2 and 3 on
// one row, one with the rows of another in another order. The voices before four loud ones that bring row 0 to the
// edge of its limit take each set once or twice; those after them, which push row 0 past its limit and back, once.
void startSharedRows(VoiceRig& rig) {
    std::array<std::array<uint32_t, 4>, 18> sets;
    for (uint32_t i = 0; i < sets.size(); ++i) sets[i] = {i % 3, 3 + i % 5, 10, 16 + i};
    sets[5][2] = sets[5][3];
    sets[17] = {sets[0][3], sets[0][2], sets[0][1], sets[0][0]};
    for (int v = 0; v < 48; ++v) {
        if (v >= 26 && v < 30) {
            startLoud(rig, v, 1, {1023, 0, 0, 0});
            continue;
        }
        const PlacedWave wave = rig.waves().placeWave(0, 40000 + 1024 * static_cast<uint32_t>(v),
                                                      testkit::sineValues(300 + 7 * v, 30000, 1 + v % 4));
        VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate + 601 * static_cast<uint32_t>(v));
        const std::array<uint32_t, 4>& rows = sets[static_cast<size_t>(v % 18)];
        for (uint32_t k = 0; k < 4; ++k) {
            p.send[k] = (100 + (37 * static_cast<uint32_t>(v) + 50 * k) % 400) | rows[k] << 16;
        }
        rig.generator().startVoice(v, p);
    }
}

TEST(VoiceRender, OneSampleBlocksMixAsLongerBlocks) {
    struct Case {
        const char* name;
        void (*setUp)(VoiceRig&);
    };
    const Case cases[] = {
        {"small outputs of both signs rounded toward zero",
         [](VoiceRig& rig) {
             const int32_t outputs[] = {511, 512, -511, -512, 1000, -1000};
             for (int v = 0; v < 6; ++v) {
                 startConstant(rig, v, outputs[v], {1 | (static_cast<uint32_t>(v) << 16), 0, 0, 1023u | (40u << 16)});
             }
         }},
        {"additions saturating in voice order, up then down",
         [](VoiceRig& rig) {
             for (int v = 0; v < 13; ++v) startLoud(rig, v, v < 6 ? 1 : -1);
         }},
        {"sends 2 and 3 on one row, two sends on another",
         [](VoiceRig& rig) {
             startConstant(rig, 0, 1024, {300 | (5u << 16), 200 | (5u << 16), 300 | (9u << 16), 200 | (9u << 16)});
             startLoud(rig, 1, -1, {1023 | (9u << 16), 0, 1023 | (9u << 16), 1023 | (63u << 16)});
         }},
        {"moving waves on shared rows, one ending its loop",
         [](VoiceRig& rig) {
             for (int v = 0; v < 20; ++v) {
                 const PlacedWave wave =
                     rig.waves().placeWave(0, 40000 + 1024 * static_cast<uint32_t>(v),
                                           testkit::sineValues(v == 7 ? 23 : 600, 30000, 1 + v % 4));
                 VoiceStartParameters p = loopingStart(wave, testkit::kOwnRate + 997 * static_cast<uint32_t>(v));
                 p.send = {static_cast<uint32_t>(100 + 40 * v) | (static_cast<uint32_t>(v % 3) << 16), 0,
                           700u | (static_cast<uint32_t>(v % 5 + 10) << 16), 0};
                 rig.generator().startVoice(v, p);
             }
         }},
        {"voices on the same rows, in and out of the voices that saturate", startSharedRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VoiceRig single;
        VoiceRig blocks;
        c.setUp(single);
        c.setUp(blocks);
        const auto oneByOne = playAllRows(single, 96, 1);
        const auto together = playAllRows(blocks, 96, 64);
        ASSERT_TRUE(std::any_of(together.begin(), together.end(), [](const auto& cell) {
            return std::any_of(cell.begin(), cell.end(), [](int32_t x) { return x != 0; });
        }));
        for (size_t s = 0; s < oneByOne.size(); ++s) {
            ASSERT_EQ(oneByOne[s], together[s]) << "sample " << s;
        }
        for (int g = 0; g < single.generator().voiceCount() / kLanes; ++g) {
            EXPECT_EQ(single.generator().group(g).output, blocks.generator().group(g).output) << "group " << g;
        }
    }
}

}  // namespace
}  // namespace gs88
