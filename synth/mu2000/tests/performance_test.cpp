// Performance parameter changes to the performance in use and the translation of a performance into XG.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "synth/mu2000/sysex/performance.hpp"
#include "synth/mu2000/tests/kit/loaded_engine.hpp"

namespace smu2000 {
namespace {

using testing::loaded_engine;
using testing::synthetic_rom_set;

using message = std::vector<uint8_t>;

// Keeps every internal XG change that the engine builds: address and data.
class recorder : public sysex_probe {
public:
    void internal_sysex(std::span<const uint8_t> body) override {
        // The size is tested first because the bytes behind it are then indexed. The first three
        // bytes are dropped, so a kept message starts with its high, middle and low address.
        if (body.size() >= 6 && body[0] == 0x43 && body[2] == 0x4C) messages.emplace_back(body.begin() + 3, body.end());
    }
    std::vector<message> messages;
};

// A change goes in as an outside message and shows in up to three places: the bytes of the
// performance in use, the XG messages caught by the recorder, and the panel events posted for
// changes that are refused. Most tests compare all those that matter to their case.
class Performance : public ::testing::Test {
protected:
    Performance() {
        // Performance changes are ignored outside this mode, as the test that sets it back to 0
        // shows.
        e_->performance_mode = 1;
        e_->internal_sysex_probe = &recorder_;
    }
    // A performance parameter change 43 10 59 hh mm ll data from outside.
    void change(uint8_t hh, uint8_t mm, uint8_t ll, std::initializer_list<uint8_t> data) {
        std::vector<uint8_t> body = {0x43, 0x10, 0x59, hh, mm, ll};
        body.insert(body.end(), data.begin(), data.end());
        // Cleared before each change, so sent() holds the messages of the latest change alone.
        recorder_.messages.clear();
        e_.outside(body);
    }
    // Empties the queue, so a second call returns only what was posted since the first.
    std::vector<panel_event> events() {
        std::vector<panel_event> got;
        panel_event event;
        while (e_->panel_events.take(event)) got.push_back(event);
        return got;
    }
    // A part record is 36 bytes long, so byte 22 of part 2 is byte 94 of the performance. The
    // method does not hide the names in part_byte::program, because a name before :: is looked up
    // among types and namespaces only.
    uint8_t& part_byte(int32_t part, size_t byte) { return e_->current_performance[36 * size_t(part) + byte]; }
    const std::vector<message>& sent() const { return recorder_.messages; }

    synthetic_rom_set roms_;
    loaded_engine e_{roms_};
    recorder recorder_;
};

TEST_F(Performance, PartChangesStoreTheirByteAndSendItsXgParameter) {
    struct part_case {
        uint8_t low;
        size_t byte;
        uint8_t xg_low;
    };
    // Three numberings meet here: the address in the performance message, the byte in the part
    // record and the XG part address. Address 0x17, for example, is byte 22 and goes out as 0x6C.
    for (const part_case c : {part_case{0x17, 22, 0x6C}, part_case{0x16, 21, 0x6B}, part_case{0x08, 8, 0x08},
                              part_case{0x1B, 25, 0x0F}, part_case{0x0A, 9, 0x18}}) {
        SCOPED_TRACE(int(c.low));
        change(0x09, 2, c.low, {0x31});
        EXPECT_EQ(part_byte(2, c.byte), 0x31);
        ASSERT_EQ(sent().size(), 1u);
        // The middle address byte, the part number, carries over unchanged into the XG message.
        EXPECT_EQ(sent()[0], (message{0x08, 2, c.xg_low, 0x31}));
    }
    EXPECT_EQ(e_->performance_edited, 1);
    EXPECT_TRUE(events().empty());
}

TEST_F(Performance, ChangesWithoutAnXgParameterOrWithTheWrongCount) {
    const performance_record before = e_->current_performance;
    // Address 0x12 holds a pair. With one byte of data nothing is stored, nothing is sent and the
    // edited flag stays clear.
    change(0x09, 1, 0x12, {0x05});
    std::vector<panel_event> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 0) << "detune takes two bytes";
    EXPECT_EQ(e_->current_performance, before);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(e_->performance_edited, 0);

    // 0x13 is the second half of the detune pair and cannot be addressed alone. Kind 1 reports
    // such an address, while kind 0 reports a wrong number of bytes.
    change(0x09, 0, 0x13, {0x05});
    change(0x09, 0, 0x25, {0x05});
    got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].kind, 1);
    EXPECT_EQ(got[1].kind, 1);
    change(0x09, 0, 0x09, {0x05});
    change(0x09, 0, 0x26, {0x05});
    // A performance has four parts, so part 4 is ignored like the two addresses before it.
    change(0x09, 4, 0x00, {0x05});
    EXPECT_TRUE(events().empty()) << "ignored addresses post nothing";
    EXPECT_EQ(e_->current_performance, before);

    change(0x09, 0, 0x01, {0x44});
    EXPECT_EQ(part_byte(0, 1), 0x44);
    EXPECT_TRUE(sent().empty()) << "byte 1 has no XG parameter";
}

TEST_F(Performance, DetuneAndMonoShareTheFlagsByte) {
    part_byte(3, 17) = 0x40;  // part on
    // Only the low four bits of the first byte are kept: 0x1A becomes 0x0A, and with the part on
    // bit 0x40 the flags byte reads 0x4A.
    change(0x09, 3, 0x12, {0x1A, 0x07});
    EXPECT_EQ(part_byte(3, 17), 0x4A);
    EXPECT_EQ(part_byte(3, 18), 0x07);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (message{0x08, 3, 0x09, 0x0A, 0x07}));
    change(0x09, 3, 0x18, {0x7F});
    // Mono sets bit 0x20 and leaves the part on bit and the detune alone: 0x4A becomes 0x6A. The
    // data 0x7F goes out as a plain 1.
    EXPECT_EQ(part_byte(3, 17), 0x6A);
    EXPECT_EQ(sent()[0], (message{0x08, 3, 0x05, 1}));
}

TEST_F(Performance, AProgramChangeSendsTheRecordsBank) {
    // The bank kept in the record. The program change must take it from here and send bank and
    // program in one message from address 01.
    part_byte(1, 34) = 0x20;
    part_byte(1, 35) = 0x03;
    change(0x09, 1, 0x00, {0x11});
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], (message{0x08, 1, 0x01, 0x20, 0x03, 0x11}));
    EXPECT_EQ(e_->params.parts[1].bytes[part_byte::program], 0x11);
}

TEST_F(Performance, VolumesScaleByThePerformanceVolume) {
    struct volume_case {
        uint8_t performance;
        std::array<uint8_t, 4> parts;
        std::array<uint8_t, 4> sent;
    };
    // v x w / 128 + 1 when both are non-zero.
    for (const volume_case c : {volume_case{0, {127, 100, 1, 64}, {0, 0, 0, 0}},
                                volume_case{127, {127, 0, 1, 64}, {127, 0, 1, 64}},
                                volume_case{64, {127, 100, 2, 1}, {64, 51, 2, 1}}}) {
        SCOPED_TRACE(int(c.performance));
        for (int32_t p = 0; p < 4; ++p) part_byte(p, 2) = c.parts[size_t(p)];
        // Changing the performance volume re-sends the volume of all four parts. With 64, part
        // volume 100 gives 6400 / 128 + 1 = 51 and part volume 1 gives 0 + 1 = 1, so the added one
        // keeps a quiet part from falling silent.
        change(0x0B, 0, 0x0C, {c.performance});
        ASSERT_EQ(sent().size(), 4u);
        for (uint8_t p = 0; p < 4; ++p) {
            EXPECT_EQ(sent()[p], (message{0x08, p, 0x0B, c.sent[p]}));
            EXPECT_EQ(e_->params.parts[p].bytes[0x0B], c.sent[p]);
        }
        // Only the sent values are scaled; the record keeps the performance volume as it came, at
        // 144 + 0x0C = 156.
        EXPECT_EQ(e_->current_performance[156], c.performance);
    }
}

TEST_F(Performance, PansMoveByTheOffsetAndRandomStaysRandom) {
    struct pan_case {
        uint8_t offset;
        std::array<uint8_t, 4> parts;
        std::array<uint8_t, 4> sent;
    };
    for (const pan_case c : {pan_case{64, {1, 0, 64, 127}, {1, 0, 64, 127}},
                             pan_case{0, {1, 64, 65, 127}, {1, 1, 2, 64}},  // an offset of 0 acts as 1
                             pan_case{127, {1, 64, 65, 0}, {64, 127, 127, 0}}}) {
        SCOPED_TRACE(int(c.offset));
        for (int32_t p = 0; p < 4; ++p) part_byte(p, 3) = c.parts[size_t(p)];
        // A pan moves by offset - 64 and is held to 1 to 127. With offset 127, 1 becomes 64 and 65
        // stops at 127. With offset 0, taken as 1, 127 becomes 64. A pan of 0 means random and
        // must never be moved, nor may another pan be moved onto 0.
        change(0x0B, 0, 0x0D, {c.offset});
        ASSERT_EQ(sent().size(), 4u);
        for (uint8_t p = 0; p < 4; ++p) EXPECT_EQ(sent()[p], (message{0x08, p, 0x0E, c.sent[p]}));
    }
}

TEST_F(Performance, CommonChangesReSendTheWholePerformance) {
    // Address 0x20 lands on byte 168 and 0x28 on byte 176, a distance of 136, while the name and
    // volume addresses lie at a distance of 144.
    change(0x0B, 0, 0x20, {0x03, 0x10});
    EXPECT_EQ(e_->current_performance[168], 0x03);
    EXPECT_EQ(e_->current_performance[169], 0x10);
    ASSERT_FALSE(sent().empty());
    // The first and the last message of the translation stand for the whole: the reverb type opens
    // it and switching off part 15 closes it.
    EXPECT_EQ(sent()[0], (message{0x02, 0x01, 0x00, 0x03, 0x10}));
    EXPECT_EQ(e_->reverb_type.msb, 0x03);
    EXPECT_EQ(e_->reverb_type.lsb, 0x10);
    EXPECT_EQ(sent().back(), (message{0x08, 15, 0x04, 127}));

    change(0x0B, 0, 0x21, {0x10});
    std::vector<panel_event> got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 1) << "the second byte of a pair";
    EXPECT_TRUE(sent().empty());

    // Only half of the pair is given, so neither byte changes and nothing is re-sent.
    change(0x0B, 0, 0x20, {0x04});
    got = events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(e_->current_performance[168], 0x03);

    change(0x0B, 0, 0x28, {0x22, 0x23});
    EXPECT_EQ(events().size(), 1u) << "a one-byte field takes the first byte";
    EXPECT_EQ(e_->current_performance[176], 0x22);
    // The surplus byte must not run on into the next field.
    EXPECT_EQ(e_->current_performance[177], 0);
}

TEST_F(Performance, TheNameIsStoredAndNothingIsSent) {
    // The name ends at byte 155, so a change that starts at 154 has room for two characters.
    // Writing on would put 'C' into the performance volume at byte 156.
    change(0x0B, 0, 0x0A, {'A', 'B', 'C', 'D'});
    EXPECT_EQ(e_->current_performance[154], 'A');
    EXPECT_EQ(e_->current_performance[155], 'B');
    EXPECT_EQ(e_->current_performance[156], 0) << "not past the name";
    EXPECT_TRUE(sent().empty());
    const performance_record before = e_->current_performance;
    // None of these three addresses leads to a field, so the record must stay as it was.
    change(0x0B, 0, 0x18, {1});
    change(0x0B, 0, 0x6C, {1});
    change(0x0B, 1, 0x00, {1});
    EXPECT_EQ(e_->current_performance, before);
}

TEST_F(Performance, OutsidePerformanceModeChangesAreIgnored) {
    e_->performance_mode = 0;
    change(0x09, 0, 0x17, {0x31});
    EXPECT_EQ(part_byte(0, 22), 0);
    EXPECT_TRUE(sent().empty());
}

// The translation in the order the module sends it, written out message by message.
std::vector<message> expected_translation(const performance_record& r, const std::array<uint8_t, 100>& eq_presets,
                                          uint8_t channel) {
    std::vector<message> m;
    // Takes record bytes by index in the order given, so the numbers in the list below are
    // positions in the performance record.
    const auto bytes = [&r](std::initializer_list<size_t> at) {
        message out;
        for (size_t i : at) out.push_back(r[i]);
        return out;
    };
    const auto add = [&m](uint8_t h, uint8_t mid, uint8_t l, const message& data) {
        message one = {h, mid, l};
        one.insert(one.end(), data.begin(), data.end());
        m.push_back(one);
    };
    add(2, 1, 0x00, bytes({168, 169}));
    add(2, 1, 0x02, bytes({170, 171, 172, 173, 174}));
    // A literal 0 stands where the translation sends a fixed value and takes nothing from the
    // record.
    add(2, 1, 0x0B, {0});
    add(2, 1, 0x0C, bytes({175}));
    add(2, 1, 0x0D, bytes({176}));
    add(2, 1, 0x20, bytes({177, 178}));
    add(2, 1, 0x22, bytes({179, 180, 181, 182, 183}));
    add(2, 1, 0x2B, {0});
    add(2, 1, 0x2C, bytes({184}));
    add(2, 1, 0x2D, bytes({185}));
    add(2, 1, 0x2E, bytes({186}));
    add(2, 1, 0x40, bytes({187, 188}));
    add(2, 1, 0x42, bytes({189, 190}));
    add(2, 1, 0x44, bytes({191, 192}));
    add(2, 1, 0x46, bytes({193, 194}));
    add(2, 1, 0x48, bytes({195, 196}));
    add(2, 1, 0x4A, bytes({197, 198}));
    add(2, 1, 0x54, bytes({199, 200}));
    add(2, 1, 0x70, {0});  // variation 4D/00: parameters 11-13
    add(2, 1, 0x71, {0});
    add(2, 1, 0x72, {0});
    add(2, 1, 0x56, bytes({201, 202, 203, 204}));
    // Byte 205 is left out: the list goes from 204 straight to 206.
    add(2, 1, 0x5A, bytes({206}));
    add(2, 1, 0x5B, bytes({207}));
    // Insertion 1, type 56/05: one-byte parameters, parameter 13 zero.
    add(3, 0, 0x00, bytes({214, 215}));
    // The record keeps these parameters as pairs of bytes, and a one-byte type sends just the
    // second of each, hence the odd indices 217 to 225.
    add(3, 0, 0x02, bytes({217}));
    add(3, 0, 0x03, bytes({219}));
    add(3, 0, 0x04, bytes({221}));
    add(3, 0, 0x05, bytes({223}));
    add(3, 0, 0x06, bytes({225}));
    add(3, 0, 0x0B, bytes({227}));
    add(3, 0, 0x0C, bytes({228}));
    add(3, 0, 0x22, {0});
    // Insertion 2, type 05/00: two-byte parameters, parameter 12 zero.
    add(3, 1, 0x00, bytes({229, 230}));
    // Both bytes of each pair go out for this type, to addresses from 0x30 that are two apart.
    add(3, 1, 0x30, bytes({231, 232}));
    add(3, 1, 0x32, bytes({233, 234}));
    add(3, 1, 0x34, bytes({235, 236}));
    add(3, 1, 0x36, bytes({237, 238}));
    add(3, 1, 0x38, bytes({239, 240}));
    add(3, 1, 0x42, bytes({241, 242}));
    add(3, 1, 0x0C, bytes({243}));
    add(3, 1, 0x21, {0});
    add(2, 0x40, 0x01, message(eq_presets.begin() + 40, eq_presets.begin() + 60));  // EQ type 2
    // The five gains of the record overwrite every fourth byte of the preset block just sent, so
    // they have to come after it.
    add(2, 0x40, 0x01, bytes({209}));
    add(2, 0x40, 0x05, bytes({210}));
    add(2, 0x40, 0x09, bytes({211}));
    add(2, 0x40, 0x0D, bytes({212}));
    add(2, 0x40, 0x11, bytes({213}));
    // Each pair is an XG part address and the byte of the part record sent to it. Pan, byte 3 at
    // address 0x0E, goes out here as stored.
    const std::array<std::array<uint8_t, 2>, 28> pairs = {{
        {0x08, 8},  {0x0C, 23}, {0x0D, 24}, {0x0E, 3},  {0x0F, 25}, {0x10, 26}, {0x11, 4},
        {0x12, 5},  {0x13, 6},  {0x14, 7},  {0x15, 14}, {0x16, 15}, {0x17, 16}, {0x18, 9},
        {0x19, 10}, {0x1A, 11}, {0x1B, 12}, {0x1C, 13}, {0x69, 19}, {0x6A, 20}, {0x6B, 21},
        {0x6C, 22}, {0x6D, 27}, {0x6E, 28}, {0x72, 29}, {0x73, 30}, {0x76, 31}, {0x77, 32},
    }};
    for (uint8_t i = 0; i < 4; ++i) {
        const size_t q = 36 * size_t(i);
        add(8, i, 0x04, {channel});
        add(8, i, 0x03, bytes({q}));
        for (const auto& pair : pairs) add(8, i, pair[0], bytes({q + pair[1]}));
        // The flags byte is split over three messages: bit 5 is mono, the low four bits are the
        // first detune byte and bit 6 is part on.
        add(8, i, 0x05, {uint8_t(r[q + 17] >> 5 & 1)});
        add(8, i, 0x09, {uint8_t(r[q + 17] & 0x0F), r[q + 18]});
        add(8, i, 0x35, {uint8_t(r[q + 17] >> 6 & 1)});
        // This short form holds only while both volumes are non-zero, which the record of the test
        // fulfils: part 0 has 15 * 13 / 128 + 1 = 2.
        add(8, i, 0x0B, {uint8_t(r[156] * r[q + 2] / 128 + 1)});
        add(0x0A, i, 0x20, bytes({q + 33}));
        add(8, i, 0x20, bytes({160}));
        add(8, i, 0x21, bytes({161}));
        add(8, i, 0x23, bytes({162}));
        add(8, i, 0x59, bytes({158}));
        // The fixed 64 is the neutral depth for channel pressure; the record's depth goes to 0x5B
        // because the assignable controller is a control change here.
        add(8, i, 0x4E, {64});
        add(8, i, 0x5B, bytes({163}));
        add(8, i, 0x4F, {64});
        add(8, i, 0x5C, bytes({164}));
        add(8, i, 0x51, bytes({165}));
        add(8, i, 0x5E, {0});
        add(8, i, 0x67, bytes({166}));
        add(8, i, 0x68, bytes({167}));
    }
    // The parts beyond the four of the performance get channel 127, which means off, so they do
    // not sound along.
    for (uint8_t p = 4; p <= 15; ++p) add(8, p, 0x04, {127});
    return m;
}

TEST_F(Performance, TheWholeRecordTranslatesInOrder) {
    performance_record r;
    // Fills the record with a pattern in which any two bytes less than 128 apart differ, so a
    // message built from a neighbouring byte is noticed. All values stay within seven bits.
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t((i * 5 + 3) % 128);
    r[158] = 40;  // the assignable controller is a control change
    // The type bytes are set by hand because they decide the form of the messages that follow:
    // which extra parameters are zeroed and whether parameters take one byte or two.
    r[187] = 0x4D;
    r[188] = 0x00;
    r[208] = 2;
    r[214] = 0x56;
    r[215] = 0x05;
    r[229] = 0x05;
    r[230] = 0x00;
    e_->current_performance = r;
    e_->performance_channel = 3;
    std::array<uint8_t, 100> presets;
    // The expected EQ block is taken from the table that the engine itself has loaded, 20 bytes
    // for each of five types, so type 2 starts at 40.
    std::copy(e_->eq_type_presets.begin(), e_->eq_type_presets.end(), presets.begin());
    apply_performance(*e_);

    const std::vector<message> expected = expected_translation(r, presets, 3);
    // Must stop the test when the counts differ, since the loop indexes both lists by the expected
    // size.
    ASSERT_EQ(sent().size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(sent()[k], expected[k]);
    }
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const part_params& part = e_->params.parts[size_t(i)];
        // The translation has no bank message for a part, so the bank is checked in the engine's
        // part parameters.
        EXPECT_EQ(part.bytes[part_byte::bank_msb], r[36 * size_t(i) + 34]);
        EXPECT_EQ(part.bytes[part_byte::bank_lsb], r[36 * size_t(i) + 35]);
        EXPECT_EQ(part.bytes[part_byte::bank_select_receive], 0);
        EXPECT_EQ(part.receive_channel(), 3);
    }
    EXPECT_EQ(e_->params.parts[4].receive_channel(), 127);
    EXPECT_EQ(e_->params.parts[16].receive_channel(), 16) << "parts above 15 keep their channel";
}

TEST_F(Performance, ChannelPressureAsTheAssignableControllerSwapsTheFilterDepths) {
    // 96 is one past the control change numbers and stands for channel pressure. The depth in byte
    // 163 then goes to 0x4E and 0x5B gets the neutral 64, the reverse of the control change case,
    // while 0x59 is sent as 95.
    e_->current_performance[158] = 96;
    e_->current_performance[163] = 0x21;
    apply_performance(*e_);
    std::vector<message> part0;
    for (const message& m : sent()) {
        if (m[0] == 8 && m[1] == 0 && (m[2] == 0x59 || m[2] == 0x4E || m[2] == 0x5B)) part0.push_back(m);
    }
    ASSERT_EQ(part0.size(), 3u);
    EXPECT_EQ(part0[0], (message{8, 0, 0x59, 95}));
    EXPECT_EQ(part0[1], (message{8, 0, 0x4E, 0x21}));
    EXPECT_EQ(part0[2], (message{8, 0, 0x5B, 64}));
}

TEST(PerfPartIndex, FindsThePartByteOfAnAddress) {
    // Address 0x20 belongs to a part byte only under the high byte 0x0A; under 0x08 it is a common
    // value, so the answer is -1.
    EXPECT_EQ(perf_part_index(0x0A, 0x20), 33);
    EXPECT_EQ(perf_part_index(0x08, 0x20), -1);
    EXPECT_EQ(perf_part_index(0x08, 0x6C), 22);
    EXPECT_EQ(perf_part_index(0x09, 0x0E), 3) << "any high byte";
    // The program address also gives -1, although the translation sends byte 0 there.
    EXPECT_EQ(perf_part_index(0x08, 0x03), -1);
}

}  // namespace
}  // namespace smu2000
