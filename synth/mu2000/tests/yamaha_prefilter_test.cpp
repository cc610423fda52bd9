// The look at outside Yamaha messages before the dispatcher: device filter, size checks, requests, bulk dumps and
// their checksums, native system and performance bulk data, and the event ring to the panel.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "synth/mu2000/sysex/yamaha_prefilter.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"
#include "synth/mu2000/tests/kit/sysex_bodies.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;
using testing::yamaha_bulk_dump;

// Takes events, oldest first, until the ring is empty. Reading consumes them, so each call returns
// just what arrived since the one before.
std::vector<panel_event> drain(native_engine& e) {
    std::vector<panel_event> events;
    panel_event event;
    while (e.panel_events.take(event)) events.push_back(event);
    return events;
}

class YamahaPrefilter : public ::testing::Test {
protected:
    std::vector<panel_event> events() { return drain(*e_); }
    part_params& part(int32_t p) { return e_->params.parts[size_t(p)]; }

    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
};

// A kind 0 event reports the wrong count, but the message is still carried out as far as its bytes
// go. Master tune takes four bytes; with one sent, the other three keep 4, 0, 0.
TEST_F(YamahaPrefilter, DataCountsThatMissTheParameterSizeAreReportedAndCut) {
    e_.xg(0, 0, 0x00, {0x07});
    std::vector<panel_event> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 0);
    EXPECT_EQ(got[0].value_word(), 0u);
    EXPECT_EQ(e_->params.system.master_tune, (std::array<uint8_t, 4>{0x07, 4, 0, 0})) << "one nibble written";

    e_.xg(8, 0, 0x0B, {0x21, 0x22});
    // This check also empties the ring, so the next one counts its own message alone.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(part(0).bytes[0x0B], 0x21);
    EXPECT_EQ(part(0).bytes[0x0C], 64) << "the surplus byte is dropped";

    // 0x0A is the second byte of the pair at 0x09. The prefilter reports it and passes it on; it
    // is the parameter writer that then drops a lone low half.
    const uint8_t detune_low = part(0).bytes[0x0A];
    e_.xg(8, 0, 0x0A, {0x05});
    got = events();
    ASSERT_EQ(got.size(), 1u) << "the middle of the detune pair";
    EXPECT_EQ(got[0].kind, 0);
    EXPECT_EQ(part(0).bytes[0x0A], detune_low) << "goes on, and a lone low nibble is not taken";

    e_.xg(0, 0, 0x06, {0x30, 0x31});
    EXPECT_TRUE(events().empty()) << "transpose has no size test";
    EXPECT_EQ(e_->params.system.transpose, 0x30);
    e_.xg(8, 1, 0x09, {0x01, 0x02});
    EXPECT_TRUE(events().empty()) << "the detune pair in one message";
}

// The high digit of the second byte tells the messages apart: 0x20 asks for a dump (kind 5), 0x30
// asks for a parameter (kind 6) and 0x10 sets one (kind 4 for the native system).
TEST_F(YamahaPrefilter, RequestsAndNativeSystemParametersBecomePanelEvents) {
    e_.outside({0x43, 0x20, 0x4C, 0x08, 0x00, 0x00});
    e_.outside({0x43, 0x30, 0x49, 0x00, 0x00, 0x12});
    e_.outside({0x43, 0x30, 0x59, 0x09, 0x00, 0x00});  // taken only in performance mode
    e_.outside({0x43, 0x20, 0x4C, 0x08, 0x00, 0x00, 0x00});  // a request has exactly six bytes
    e_.outside({0x43, 0x10, 0x49, 0x00, 0x00, 0x16, 0x01});  // no switch above 0x15
    e_.outside({0x43, 0x10, 0x49, 0x00, 0x00, 0x12, 0x05});
    e_.outside({0x43, 0x10, 0x49, 0x00, 0x00, 0x01, 0x14, 0x00});
    const std::vector<panel_event> got = events();
    // Seven messages give five events: three are refused without a report, and the last gives two,
    // its count report and then the parameter.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, 5);
    // value_word() has the first value byte lowest. A request stores model, high, middle and low
    // address, so 4C 08 00 00 reads 0x0000084C; a system parameter stores its number and then its
    // value.
    EXPECT_EQ(got[0].value_word(), 0x0000084Cu);
    EXPECT_EQ(got[1].kind, 6);
    EXPECT_EQ(got[1].value_word(), 0x12000049u);
    EXPECT_EQ(got[2].kind, 4);
    EXPECT_EQ(got[2].value_word(), 0x0512u);
    EXPECT_EQ(got[3].kind, 0) << "more than one data byte";
    EXPECT_EQ(got[4].kind, 4);
    EXPECT_EQ(got[4].value_word(), 0x1401u);

    // Performance mode swaps which requests are answered: the same 0x4C request that gave an event
    // above now gives none, and the 0x59 one refused above gives 0x0959.
    e_->performance_mode = 1;
    e_.outside({0x43, 0x20, 0x4C, 0x08, 0x00, 0x00});
    e_.outside({0x43, 0x30, 0x59, 0x09, 0x00, 0x00});
    const std::vector<panel_event> in_performance = events();
    ASSERT_EQ(in_performance.size(), 1u) << "XG requests wait, performance requests come";
    EXPECT_EQ(in_performance[0].value_word(), 0x00000959u);
}

// A dump for another device leaves no trace, neither in the part nor as an event. The first dump's
// event has to be read before that can be checked.
TEST_F(YamahaPrefilter, TheDeviceNumberFiltersBulkDumps) {
    e_->device_number = 3;
    const std::array<uint8_t, 1> volume = {0x33};
    e_.outside(yamaha_bulk_dump(3, 0x4C, 8, 2, 0x0B, volume));
    EXPECT_EQ(part(2).bytes[0x0B], 0x33);
    ASSERT_EQ(events().size(), 1u);
    const std::array<uint8_t, 1> other = {0x44};
    e_.outside(yamaha_bulk_dump(4, 0x4C, 8, 2, 0x0B, other));
    EXPECT_EQ(part(2).bytes[0x0B], 0x33);
    EXPECT_TRUE(events().empty());
}

// A right checksum gives kind 3 with the model number, a wrong one kind 2 with the checksum that
// would have been right. Only the low seven bits of the sum count: 0xAB leaves 0x2B, and 0x80 -
// 0x2B = 0x55.
TEST_F(YamahaPrefilter, ABulkDumpIsCarriedOutWhateverItsChecksumAndReportedEitherWay) {
    struct bulk_case {
        uint8_t checksum_error;
        uint8_t kind;
        uint8_t value;
    };
    // Address 08 05 0B, data 0x50 0x41: the sum of the counted bytes is 0x0B + 0x50 + 0x41 + 0 + 0x02 + 8 + 5 =
    // 0xAB, so the right checksum is 0x55.
    for (const bulk_case c : {bulk_case{0, 3, 0x4C}, bulk_case{3, 2, 0x55}}) {
        SCOPED_TRACE(int(c.checksum_error));
        // Both cases run on one engine; without this reset the second would pass on the 0x50 left
        // by the first.
        part(5).bytes[0x0B] = 0;
        const std::array<uint8_t, 2> data = {0x50, 0x41};
        e_.outside(yamaha_bulk_dump(0, 0x4C, 8, 5, 0x0B, data, c.checksum_error));
        const std::vector<panel_event> got = events();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, c.kind);
        EXPECT_EQ(got[0].value_word(), c.value);
        EXPECT_EQ(part(5).bytes[0x0B], 0x50);
        EXPECT_EQ(part(5).bytes[0x0C], 0x41) << "a bulk's data run has no size test";
    }
}

// The length is tested before anything is carried out or reported, for all three models.
TEST_F(YamahaPrefilter, ABulkWhoseLengthDisagreesWithItsByteCountIsIgnoredSilently) {
    for (const uint8_t model : {uint8_t(0x4C), uint8_t(0x49), uint8_t(0x59)}) {
        SCOPED_TRACE(int(model));
        const std::array<uint8_t, 2> data = {0x50, 0x41};
        std::vector<uint8_t> body = yamaha_bulk_dump(0, model, 8, 5, 0x0B, data);
        body[4] = 3;  // three data bytes claimed, two sent
        // Adding 127 modulo 128 takes one off the checksum, which makes up for the count byte
        // raised from 2 to 3. The checksum stays right, so the length alone is what gets the dump
        // refused.
        body.back() = uint8_t((body.back() + 127) & 0x7F);
        e_.outside(body);
        EXPECT_TRUE(events().empty());
        // 100 is the value the part starts with, so not even the two bytes that did arrive were
        // stored.
        EXPECT_EQ(part(5).bytes[0x0B], 100);
    }
}

// Each byte of a run is an event with its own parameter number: 7 for 0x14, then 9 for 0x15. The
// bulk-received event follows its parameters, and comes even when the bulk's size is refused.
TEST_F(YamahaPrefilter, NativeSystemBulkBytesBecomeSystemParameterEvents) {
    const std::array<uint8_t, 2> pair = {7, 9};
    e_.outside(yamaha_bulk_dump(0, 0x49, 0, 0, 0x14, pair));
    const std::array<uint8_t, 3> three = {1, 2, 3};
    e_.outside(yamaha_bulk_dump(0, 0x49, 0, 0, 0x10, three));  // 0x10 takes one byte only
    const std::vector<panel_event> got = events();
    ASSERT_EQ(got.size(), 4u) << "two parameters, the pair's bulk-received, the refused bulk's bulk-received";
    EXPECT_EQ(got[0].kind, 4);
    EXPECT_EQ(got[0].value_word(), 0x0714u);
    EXPECT_EQ(got[1].value_word(), 0x0915u);
    EXPECT_EQ(got[2].kind, 3);
    EXPECT_EQ(got[2].value_word(), 0x49u);
    EXPECT_EQ(got[3].kind, 3);
}

// A record has 244 bytes: four parts of 36, each 34 bytes at low address 0x00 and 2 at 0x30, then
// the common sections from byte 144. The last part's short section thus starts at 3 * 36 + 34 =
// 142. The middle address byte picks the performance.
TEST_F(YamahaPrefilter, PerformanceBulkSectionsLandAtTheirRecordBytes) {
    struct section_case {
        uint8_t high;
        uint8_t low;
        size_t count;
        size_t first_byte;
    };
    const std::array<section_case, 8> cases = {{
        {0x30, 0x00, 34, 0},
        {0x32, 0x00, 34, 72},
        {0x33, 0x30, 2, 142},
        {0x40, 0x00, 24, 144},
        {0x40, 0x20, 40, 168},
        {0x40, 0x70, 6, 208},
        {0x50, 0x00, 15, 214},
        {0x51, 0x00, 15, 229},
    }};
    for (const section_case& c : cases) {
        SCOPED_TRACE(int(c.high) * 256 + c.low);
        // Every case starts from all zeros so that the count of zeros below is exact.
        std::fill(e_->user_performances.begin(), e_->user_performances.end(), 0);
        std::vector<uint8_t> data(c.count);
        // The data counts up from 1, so no data byte is 0 and none can be mistaken for an
        // untouched one.
        std::iota(data.begin(), data.end(), uint8_t(1));
        e_.outside(yamaha_bulk_dump(0, 0x59, c.high, 7, c.low, data));
        const uint8_t* record = e_->user_performances.data() + 7 * 244;
        for (size_t i = 0; i < 244; ++i) {
            const bool inside = i >= c.first_byte && i < c.first_byte + c.count;
            ASSERT_EQ(record[i], inside ? uint8_t(i - c.first_byte + 1) : 0) << "byte " << i;
        }
        // Covers the other performances too: exactly the bytes sent may differ from zero in the
        // whole memory.
        ASSERT_EQ(std::count(e_->user_performances.begin(), e_->user_performances.end(), 0),
                  ptrdiff_t(e_->user_performances.size() - c.count));
    }
    // The events were left to gather over the loop, one bulk-received event for each section.
    EXPECT_EQ(events().size(), cases.size());
}

// The 34 bytes fit a part section, so in the first two dumps only the address is wrong. The third
// starts at a valid section but is too long, and is refused whole rather than cut to 24 bytes.
TEST_F(YamahaPrefilter, PerformanceBulkOutsideItsSectionsChangesNothing) {
    const std::vector<uint8_t> before = e_->user_performances;
    const std::vector<uint8_t> part(34, 9);
    e_.outside(yamaha_bulk_dump(0, 0x59, 0x30, 100, 0x00, part));   // performance 100 does not exist
    e_.outside(yamaha_bulk_dump(0, 0x59, 0x34, 0, 0x00, part));     // performance part 5 does not exist
    e_.outside(yamaha_bulk_dump(0, 0x59, 0x40, 0, 0x00, part));     // the common section has 24 bytes
    EXPECT_EQ(e_->user_performances, before);
}

// Of 70 requests the first 63, numbered 0 to 62, stay and the last seven are lost. value[2] is the
// middle address byte, which carries the number.
TEST_F(YamahaPrefilter, TheEventRingHoldsSixtyThreeWaitingEvents) {
    for (int32_t i = 0; i < 70; ++i) {
        e_.outside({0x43, 0x20, 0x4C, 0x08, uint8_t(i), 0x00});
    }
    const std::vector<panel_event> got = events();
    ASSERT_EQ(got.size(), 63u);
    EXPECT_EQ(got.back().value[2], 62) << "the newest are dropped";
    e_.outside({0x43, 0x20, 0x4C, 0x08, 0x7F, 0x00});
    ASSERT_EQ(events().size(), 1u) << "room again once read";
}

// A parameter's first byte gives its size and a later byte of it gives -1. An address for which
// the layout has no size gives 0.
TEST(XgParamSize, FollowsTheParameterLayout) {
    struct size_case {
        uint32_t h, m, l;
        int32_t size;
    };
    // The middle byte does not matter for the system block, where 00 05 00 has size 4 like 00 00
    // 00, but it does for parts: 0x3F is the last with a size. A 0 does not mean that nothing is
    // stored there: 0x31 is the second byte of an insertion's two-byte parameter.
    const std::array<size_case, 22> cases = {{
        {0x00, 0x00, 0x00, 4},  {0x00, 0x05, 0x00, 4},  {0x00, 0x00, 0x02, -1}, {0x00, 0x00, 0x05, 1},
        {0x00, 0x00, 0x7E, 0},  {0x02, 0x01, 0x20, 2},  {0x02, 0x01, 0x41, -1}, {0x02, 0x01, 0x44, 2},
        {0x02, 0x01, 0x55, -1}, {0x02, 0x01, 0x56, 1},  {0x02, 0x40, 0x00, 1},  {0x03, 0x02, 0x00, 2},
        {0x03, 0x02, 0x01, -1}, {0x03, 0x02, 0x31, 0},  {0x03, 0x02, 0x44, 1},  {0x08, 0x3F, 0x09, 2},
        {0x08, 0x40, 0x09, 0},  {0x08, 0x00, 0x0A, -1}, {0x0A, 0x03, 0x20, 1},  {0x31, 0x20, 0x00, 1},
        {0x34, 0x20, 0x00, 0},  {0x09, 0x00, 0x00, 0},
    }};
    for (const size_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.h << " " << c.m << " " << c.l);
        EXPECT_EQ(xg_param_size(c.h, c.m, c.l), c.size);
    }
}

}  // namespace
}  // namespace smu2000
