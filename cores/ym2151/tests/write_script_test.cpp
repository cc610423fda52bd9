/*
 * Checks the path from script text to sound: parseWriteScript turns lines of position, register
 * and value into TimedWrites ordered by position, and renderWrites plays them into an Engine,
 * passing blocks of interleaved 16-bit samples to a sink. Parsing reports failure through its
 * return value and an error text, while the sink's return value decides whether rendering goes on.
 */
#include "cores/ym2151/tools/write_script.hpp"

#include <gtest/gtest.h>

namespace ym2151 {
namespace {

TEST(Ym2151WriteScript, ParsesDecimalHexCommentsAndSeparators) {
    const std::string text =
        "# a voice\n"
        "0 0x20 0xC7\n"
        "\n"
        "10, 40, 0x7F   # trailing comment\r\n"
        "  5\t0x28\t74\n";
    std::vector<TimedWrite> writes;
    std::string error;
    ASSERT_TRUE(parseWriteScript(text, writes, error)) << error;
    ASSERT_EQ(writes.size(), 3u);
    // Ordered by position.
    EXPECT_EQ(writes[0].position, 0u);
    EXPECT_EQ(writes[0].address, 0x20);
    EXPECT_EQ(writes[0].value, 0xC7);
    EXPECT_EQ(writes[1].position, 5u);
    EXPECT_EQ(writes[1].value, 74);
    EXPECT_EQ(writes[2].position, 10u);
    EXPECT_EQ(writes[2].address, 40);
    // The length is the last position plus 62500 samples, one second of tail.
    EXPECT_EQ(renderLength(writes), 10u + 62500u);
}

// Sorting must be stable: at position 3 the key-off (0) has to stay before the key-on (0x78), or
// the note would end up released.
TEST(Ym2151WriteScript, WritesAtOnePositionKeepTheirOrder) {
    std::vector<TimedWrite> writes;
    std::string error;
    ASSERT_TRUE(parseWriteScript("9 1 1\n3 8 0\n3 8 0x78\n3 8 1\n", writes, error));
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].value, 0);
    EXPECT_EQ(writes[1].value, 0x78);
    EXPECT_EQ(writes[2].value, 1);
}

TEST(Ym2151WriteScript, RejectsMalformedLinesByNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0 1\n", "line 1: expected position, register and value"},
        {"0 1 2 3\n", "line 1: expected position, register and value"},
        {"# ok\n0 0x100 0\n", "line 2: register and value must be 0-255"},
        {"0 1 256\n", "line 1: register and value must be 0-255"},
        {"-1 1 2\n", "line 1: bad sample position"},
        {"1x 1 2\n", "line 1: bad sample position"},
        {"0x 1 2\n", "line 1: bad sample position"},
        {"4294967295 1 2\n", "line 1: bad sample position"},
        {"99999999999999999999999 1 2\n", "line 1: bad sample position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TimedWrite> writes;
        std::string error;
        EXPECT_FALSE(parseWriteScript(c.text, writes, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Ym2151WriteScript, RendersTheWritesAtTheirPositionsAndOneSecondMore) {
    std::vector<TimedWrite> writes;
    std::string error;
    // Levels of 127 silence three operators; the fourth, at slot 24, gets level 0, attack 31 and
    // release 15. Writing 0x40 to register 8 then keys that operator alone.
    const std::string voice =
        "0 0x20 0xC7\n0 0x28 0x4A\n0 0x60 127\n0 0x68 127\n0 0x70 127\n0 0x78 0\n0 0x98 31\n0 0xF8 15\n"
        "1000 0x08 0x40\n";
    ASSERT_TRUE(parseWriteScript(voice, writes, error)) << error;
    std::vector<int16_t> samples;
    Engine engine;
    ASSERT_TRUE(renderWrites(engine, writes, [&](std::span<const int16_t> block) {
        samples.insert(samples.end(), block.begin(), block.end());
        return true;
    }));
    // Two values per sample, left then right: 127000 in all.
    ASSERT_EQ(samples.size(), 2u * (1000 + 62500));
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(samples[i], 0) << i;
    // Index 2000 is the left value of sample 1000, where the key-on falls. ORing three left values
    // allows the sound to start up to two samples later.
    EXPECT_NE(samples[2000] | samples[2002] | samples[2004], 0);
}

// A script near the largest position asks for hours of output; a sink that can no longer write stops the render
// at its first block instead of after all of them.
TEST(Ym2151WriteScript, RenderStopsAtTheFirstBlockItsSinkRefuses) {
    std::vector<TimedWrite> writes;
    std::string error;
    ASSERT_TRUE(parseWriteScript("4294000000 0x08 0\n", writes, error)) << error;
    Engine engine;
    size_t blocks = 0;
    // The sink accepts two blocks and refuses the third; a count still at 3 shows it was not
    // called again.
    EXPECT_FALSE(renderWrites(engine, writes, [&](std::span<const int16_t>) { return ++blocks < 3; }));
    EXPECT_EQ(blocks, 3u);
}

}  // namespace
}  // namespace ym2151
