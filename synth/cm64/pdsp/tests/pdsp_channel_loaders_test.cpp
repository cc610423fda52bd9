/*
 * Checks how pdsp_prepare classifies the two sends of an input channel after a test has rerouted
 * them. A usable send gets a bus for the per-sample path and another for the block path, while a
 * routing the renderers cannot take sets the channel's bit in a mask. The tables are filled by
 * pdsp_prepare, so a routing change must come before that call and the checks after it.
 */
#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"

#include <gtest/gtest.h>

#include "synth/cm64/pdsp/pdsp_recognition.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace {

// Marks a send that has no bus.
constexpr uint8_t kNone = 255;

TEST(PdspChannelLoaders, SendsIntoTheAccumulatorsGetTheirProgramsBuses) {
    // The two bus numbers are independent. Channel 26 into register 5 uses per-sample bus 8 in
    // programs 0 and 1 but 6 in program 2, while its block bus is 6 in all three. Group 1 stands
    // for registers 5 and 6, group 2 for 16 and 18.
    struct Case {
        int program;
        int channel;
        uint8_t reg;
        uint8_t bus;
        uint8_t block_bus;
        uint8_t group;
    };
    // From the bus tables: by accumulator and channel range, per program for the per-sample path.
    constexpr Case cases[] = {
        {0, 3, 5, 3, 5, 1},    {0, 7, 5, 7, 6, 1},   {0, 26, 5, 8, 6, 1},   {1, 26, 5, 8, 6, 1},
        {2, 26, 5, 6, 6, 1},   {0, 5, 6, 2, 3, 1},   {0, 24, 6, 6, 4, 1},   {0, 25, 6, 9, 4, 1},
        {1, 12, 6, 9, 4, 1},   {2, 12, 6, 7, 4, 1},  {0, 2, 16, 0, 0, 2},   {0, 4, 16, 1, 1, 2},
        {0, 12, 16, 10, 2, 2}, {1, 12, 16, 6, 2, 2}, {1, 25, 16, 10, 2, 2}, {2, 12, 16, 8, 2, 2},
        {0, 8, 18, 4, 7, 2},   {0, 10, 18, 5, 8, 2}, {0, 26, 18, 11, 9, 2}, {1, 20, 18, 7, 9, 2},
        {1, 26, 18, 11, 9, 2}, {2, 26, 18, 9, 9, 2}, {2, 30, 18, 9, 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " channel " << c.channel << " reg "
                                        << int(c.reg));
        auto unit = pdsp_kit::recognised_unit(c.program, 1);
        // The second send goes to register 7, which is unsupported for a send that carries signal.
        // Its coefficient of zero makes it drop out, hence no bus and no flag for it below.
        pdsp_kit::route_channel(*unit, c.channel, c.reg, 40, 7, 0);
        pdsp_prepare(*unit);
        // The bus numbers depend on the program, so they mean nothing unless rerouting has left
        // the recognition unchanged.
        ASSERT_EQ(unit->program_index, c.program);
        const uint32_t bit = 1u << c.channel;
        EXPECT_EQ(unit->channel_bus[c.channel][0], c.bus);
        EXPECT_EQ(unit->channel_block_bus[c.channel][0], c.block_bus);
        EXPECT_EQ(unit->channel_bus[c.channel][1], kNone);
        EXPECT_EQ(unit->channel_group[c.channel], c.group);
        EXPECT_EQ(unit->zero_channels & bit, 0u);
        EXPECT_EQ(unit->channels_into_5_6 & bit, c.group == 1 ? bit : 0u);
        EXPECT_EQ(unit->unsupported_channels | unit->irregular_channels, 0u);
    }
}

TEST(PdspChannelLoaders, RoutingsTheRenderersCannotTakeAreFlagged) {
    enum Flag { kIrregular, kUnsupported, kZero };
    struct Case {
        const char* what;
        void (*route)(PdspUnit&);
        int channel;
        Flag flag;
    };
    const Case cases[] = {
        {"send into register 7", [](PdspUnit& u) { pdsp_kit::route_channel(u, 3, 7, 40, 8, 0); }, 3, kUnsupported},
        {"overlapping sends into one register", [](PdspUnit& u) { pdsp_kit::route_channel(u, 0, 5, 40, 5, 0); }, 0,
         kUnsupported},
        {"read and write registers differ",
         [](PdspUnit& u) {
             pdsp_kit::route_channel(u, 14, 16, 40, 7, 0);
             // Moves one end of the send to register 18 while the other stays at 16, so the sum
             // would be read from one register and written to another.
             pdsp_kit::set_selector(u, 120, 18);
         },
         14, kIrregular},
        {"channel 9's first send into register 18", [](PdspUnit& u) { pdsp_kit::route_channel(u, 9, 18, 0, 18, 20); },
         9, kIrregular},
        {"both coefficients zero", [](PdspUnit& u) { pdsp_kit::route_channel(u, 20, 16, 0, 18, 0); }, 20, kZero},
        {"channel 31 landing elsewhere",
         [](PdspUnit& u) {
             // Channel 31's products come from the last two steps, 254 and 255, and are stored
             // through the selectors of steps 0 and 1 in the next sample. Changing just the first
             // pair makes the registers read and written disagree.
             pdsp_kit::set_selector(u, 254, 5);
             pdsp_kit::set_selector(u, 255, 18);
             pdsp_kit::set_coefficient(u, 254, 20, false);
         },
         31, kIrregular},
        {"channel 31 sends into one register",
         [](PdspUnit& u) {
             pdsp_kit::set_selector(u, 0, 16);
             pdsp_kit::set_selector(u, 254, 16);
             pdsp_kit::set_selector(u, 1, 16);
             pdsp_kit::set_selector(u, 255, 16);
             // A nonzero coefficient gives the channel something to send, so its routing has to be
             // judged.
             pdsp_kit::set_coefficient(u, 254, 20, false);
         },
         31, kUnsupported},
        {"channel 31 sends into a free register", [](PdspUnit& u) { pdsp_kit::set_coefficient(u, 255, 20, false); }, 31,
         kUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto unit = pdsp_kit::recognised_unit(0, 2);
        c.route(*unit);
        pdsp_prepare(*unit);
        const uint32_t bit = 1u << c.channel;
        // These two masks are compared whole, so a flag on an unrelated channel fails the case
        // too. A channel lands in one category: an irregular one is not also reported as
        // unsupported.
        EXPECT_EQ(unit->irregular_channels, c.flag == kIrregular ? bit : 0u);
        EXPECT_EQ(unit->unsupported_channels, c.flag == kUnsupported ? bit : 0u);
        EXPECT_EQ(unit->zero_channels & bit, c.flag == kZero ? bit : 0u);
    }
}

TEST(PdspChannelLoaders, SeparateSendsIntoOneRegisterAndChannel31IntoTwoAccumulatorsAreTaken) {
    auto unit = pdsp_kit::recognised_unit(0, 3);
    pdsp_kit::route_channel(*unit, 16, 16, 30, 16, -30);  // windows 112-113 and 116-117 do not overlap
    // Selectors 0 and 254 must name the same register, and so must 1 and 255, because each pair is
    // the write and read end of one send.
    pdsp_kit::set_selector(*unit, 0, 5);
    pdsp_kit::set_selector(*unit, 254, 5);
    pdsp_kit::set_selector(*unit, 1, 18);
    pdsp_kit::set_selector(*unit, 255, 18);
    pdsp_kit::set_coefficient(*unit, 254, 20, false);
    pdsp_prepare(*unit);
    EXPECT_EQ(unit->program_index, 0);
    EXPECT_EQ(unit->unsupported_channels | unit->irregular_channels, 0u);
    EXPECT_EQ(unit->channel_bus[16][0], 10);
    EXPECT_EQ(unit->channel_bus[16][1], 10);
    EXPECT_EQ(unit->channels_into_5_6, 1u << 31);
    EXPECT_EQ(unit->zero_channels & (1u << 31 | 1u << 16), 0u);
}

}  // namespace
