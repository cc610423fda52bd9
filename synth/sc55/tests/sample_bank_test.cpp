/*
 * Checks that a sample bank survives being written and read back, that malformed blobs are
 * refused, and that a group and key lead to the right sample. The input for the reader tests comes
 * largely from bankBlob, which lays the bytes out by hand, so the reader is not judged only
 * against the project's own writer. A blob is a 12-byte header, then 62 bytes per group, then 18
 * or 20 bytes per sample. A refused read or build must leave the caller's bank as it was, so those
 * tests start from a filled one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"

namespace {

using sc55test::plain_sample;
using sc55test::small_bank;
using sc55test::split_group;

using Bytes = std::vector<uint8_t>;

// Overwrites two bytes in place, high byte first, and does not grow the blob. The range check of
// at() throws if a case computes an offset past the end, so the test fails instead of writing
// outside the buffer.
void putBe16(Bytes& blob, size_t at, uint16_t value) {
    blob.at(at) = uint8_t(value >> 8);
    blob.at(at + 1) = uint8_t(value);
}

// An SC55SB01 blob of the given groups and samples, written by hand.
Bytes bankBlob(const std::vector<Sc55SampleGroup>& groups, const std::vector<Sc55Sample>& samples, char digit = '1') {
    // Seven fixed characters and the format digit fill bytes 0 to 7. The two counts follow at 8
    // and 10, written as zeros here and patched just below.
    Bytes blob = {'S', 'C', '5', '5', 'S', 'B', '0', uint8_t(digit), 0, 0, 0, 0};
    putBe16(blob, 8, uint16_t(groups.size()));
    putBe16(blob, 10, uint16_t(samples.size()));
    for (const Sc55SampleGroup& group : groups) {
        blob.push_back(uint8_t(group.id >> 8));
        blob.push_back(uint8_t(group.id));
        blob.insert(blob.end(), group.parameters.begin(), group.parameters.end());
        blob.insert(blob.end(), group.zone_top_key.begin(), group.zone_top_key.end());
        blob.insert(blob.end(), group.zone_sample.begin(), group.zone_sample.end());
    }
    for (const Sc55Sample& sample : samples) {
        blob.push_back(uint8_t(sample.id >> 8));
        blob.push_back(uint8_t(sample.id));
        blob.insert(blob.end(), sample.descriptor.begin(), sample.descriptor.end());
        // Only format '2' carries the extension, which makes a sample record 20 bytes instead of
        // 18.
        if (digit == '2') blob.insert(blob.end(), sample.extension.begin(), sample.extension.end());
    }
    return blob;
}

// The accepted baseline that BlobChecks damages. Neither group names sample 5, so a case can
// change that id without also breaking a zone's reference.
Bytes validBlob() {
    return bankBlob({split_group(3, 63, 0, 1), split_group(9, 0, kSc55SilentZone, 2)},
                    {plain_sample(0), plain_sample(1), plain_sample(2), plain_sample(5)});
}

TEST(Sc55SampleBank, WriteReadWriteIsByteIdentical) {
    Sc55SampleBank bank = small_bank();
    ASSERT_FALSE(bank.groups.empty());
    // The plain pass must come first: the extension set in the second pass stays in the bank.
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        if (extended) bank.samples[2].extension = {0x31, 0x07};
        const Bytes first = sc55_write_sample_bank(bank);
        ASSERT_FALSE(first.empty());
        // Three groups and five samples: 12 + 186 + 90 = 288 bytes plain, 12 + 186 + 100 = 298
        // extended.
        EXPECT_EQ(first.size(), 12 + 62 * 3 + (extended ? 20u : 18u) * 5);
        Sc55SampleBank back;
        ASSERT_TRUE(sc55_read_sample_bank(back, first));
        // Writing the bank that was read and comparing bytes catches a change in what the writer
        // stores, without comparing the structs field by field.
        EXPECT_EQ(sc55_write_sample_bank(back), first);
        ASSERT_EQ(back.samples.size(), 5u);
        EXPECT_EQ(back.samples[2].extension[0], extended ? 0x31 : 0);
        EXPECT_EQ(back.samples[2].descriptor, bank.samples[2].descriptor);
        EXPECT_EQ(back.groups[1].zone_sample, bank.groups[1].zone_sample);
    }
}

TEST(Sc55SampleBank, MagicDigitFollowsTheExtensionBytes) {
    Sc55SampleBank bank = small_bank();
    EXPECT_EQ(sc55_write_sample_bank(bank)[7], '1');
    bank.samples[4].extension[1] = 1;  // one byte of a sample that no group names
    EXPECT_EQ(sc55_write_sample_bank(bank)[7], '2');
    // A bank without groups has no blob form, and the writer reports that with an empty result.
    // The reader refuses a zero group count in the same way.
    EXPECT_TRUE(sc55_write_sample_bank(Sc55SampleBank{}).empty());
}

// Each case damages a fresh copy of validBlob, so one case cannot influence the next.
TEST(Sc55SampleBank, BlobChecks) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        bool accepted;
    };
    // Offsets are sums of record sizes: 12 + 62 is the id of group 9, 12 + 124 the first sample,
    // and 18 * 3 further on the id of sample 5. At 12 + 14 start the sixteen zone top keys of
    // group 3; with all of them at 126, key 127 has no zone. The silent zone value 0xFFFE is
    // accepted although no sample has that id, while 7 in a sounding zone is refused.
    const std::vector<Case> cases = {
        {"valid", [](Bytes&) {}, true},
        {"shorter than the header", [](Bytes& b) { b.resize(11); }, false},
        {"wrong magic", [](Bytes& b) { b[5] = 'A'; }, false},
        {"digit 3", [](Bytes& b) { b[7] = '3'; }, false},
        {"zero groups, length 12", [](Bytes& b) { b = {'S', 'C', '5', '5', 'S', 'B', '0', '1', 0, 0, 0, 0}; }, false},
        {"one byte long", [](Bytes& b) { b.push_back(0); }, false},
        {"one byte short", [](Bytes& b) { b.pop_back(); }, false},
        {"SC55SB02 with 18-byte records", [](Bytes& b) { b[7] = '2'; }, false},
        {"key 127 uncovered", [](Bytes& b) { std::fill_n(b.begin() + 12 + 14, 16, 126); }, false},
        {"sounding zone names a missing sample", [](Bytes& b) { putBe16(b, 12 + 62 + 30 + 2, 7); }, false},
        {"silent zone of any id", [](Bytes& b) { putBe16(b, 12 + 62 + 30, 0xFFFE); }, true},
        {"duplicate group ids", [](Bytes& b) { putBe16(b, 12 + 62, 3); }, false},
        {"group id 0xFFFF", [](Bytes& b) { putBe16(b, 12 + 62, 0xFFFF); }, false},
        {"duplicate sample ids", [](Bytes& b) { putBe16(b, 12 + 124 + 18 * 3, 1); }, false},
        {"sample id with bit 15", [](Bytes& b) { putBe16(b, 12 + 124 + 18 * 3, 0x8005); }, false},
        {"groups out of order", [](Bytes& b) { putBe16(b, 12, 30); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes blob = validBlob();
        c.change(blob);
        Sc55SampleBank bank = small_bank();
        const Sc55SampleBank before = bank;
        EXPECT_EQ(sc55_read_sample_bank(bank, blob), c.accepted);
        if (!c.accepted) {
            // Both banks are compared through their written bytes, so a partly applied read would
            // show up here.
            EXPECT_EQ(sc55_write_sample_bank(bank), sc55_write_sample_bank(before));
        }
    }
}

TEST(Sc55SampleBank, GroupsAreStoredSortedWhateverTheirBlobOrder) {
    // Group ids 40, 2, 17 and sample ids 1, 0 are out of order on purpose; both lists must come
    // back ascending.
    const Bytes blob = bankBlob({split_group(40, 10, 0, 1), split_group(2, 10, 1, 1), split_group(17, 10, 0, 0)},
                                {plain_sample(1), plain_sample(0)});
    Sc55SampleBank bank;
    ASSERT_TRUE(sc55_read_sample_bank(bank, blob));
    ASSERT_EQ(bank.groups.size(), 3u);
    EXPECT_EQ(bank.groups[0].id, 2);
    EXPECT_EQ(bank.groups[1].id, 17);
    EXPECT_EQ(bank.groups[2].id, 40);
    EXPECT_EQ(bank.samples[0].id, 0);
}

TEST(Sc55SampleBank, SampleCountLimitIs0x8000) {
    std::vector<Sc55Sample> samples;
    // Ids 0 to 0x7FFF are all the values with bit 15 clear, so a bank this full has no valid id
    // left over.
    for (uint32_t id = 0; id < 0x8000; ++id) samples.push_back(plain_sample(uint16_t(id)));
    Bytes blob = bankBlob({split_group(1, 0, 0x7FFF, 0)}, samples);
    Sc55SampleBank bank;
    EXPECT_TRUE(sc55_read_sample_bank(bank, blob));
    EXPECT_EQ(bank.samples.size(), 0x8000u);
    // The count and the length grow together by one 18-byte record, so a mismatch between them
    // cannot be what refuses the blob.
    putBe16(blob, 10, 0x8001);
    blob.resize(blob.size() + 18);
    EXPECT_FALSE(sc55_read_sample_bank(bank, blob));
}

TEST(Sc55SampleBank, FailedBuildLeavesTheBankUnchanged) {
    Sc55SampleBank bank = small_bank();
    EXPECT_FALSE(sc55_build_sample_bank(bank, {}, {plain_sample(0)}));
    // The group names sample 9, but the only sample supplied is 0.
    EXPECT_FALSE(sc55_build_sample_bank(bank, {split_group(5, 0, 9, 9)}, {plain_sample(0)}));
    EXPECT_EQ(bank.groups.size(), 3u);
    EXPECT_EQ(bank.samples.size(), 5u);
}

TEST(Sc55SampleBank, GroupSampleLookup) {
    const Sc55SampleBank bank = small_bank();
    struct Case {
        uint16_t group;
        uint8_t key;
        Sc55GroupSample expected;
    };
    // Keys 63 and 64 sit on either side of a split, which shows that a zone's top key belongs to
    // that zone. Group 9 at key 0 is a silent zone: it counts as found and returns 0x8000, unlike
    // group 4, which does not exist.
    const Case cases[] = {
        {3, 0, {0, true}}, {3, 63, {0, true}},  {3, 64, {1, true}},   {3, 127, {1, true}}, {9, 0, {0x8000, true}},
        {9, 1, {2, true}}, {4, 10, {0, false}}, {41, 10, {0, false}}, {0, 0, {0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << "/" << int(c.key));
        const Sc55GroupSample found = sc55_find_group_sample(bank, c.group, c.key);
        EXPECT_EQ(found.found, c.expected.found);
        // For a miss only the flag is checked, so sample_id has no promised value there.
        if (c.expected.found) {
            EXPECT_EQ(found.sample_id, c.expected.sample_id);
        }
    }
    Sc55SampleBank low;
    Sc55SampleGroup group = split_group(8, 100, 0, 0);
    // With each zone ending at 100, key 100 is the last one covered and 101 falls past them all.
    group.zone_top_key.fill(100);
    low.groups = {group};  // not a valid bank: only to show that an uncovered key is not found
    EXPECT_FALSE(sc55_find_group_sample(low, 8, 101).found);
    EXPECT_TRUE(sc55_find_group_sample(low, 8, 100).found);
}

}  // namespace
