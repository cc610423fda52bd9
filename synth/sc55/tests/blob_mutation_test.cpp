// Seeded random mutations of valid SC55MD and SC55SB blobs: every mutant is refused or loads into sound data
// that keeps the model's invariants, and none reads out of bounds (the sanitizer pass runs these too).

#include <gtest/gtest.h>

#include <algorithm>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/tests/kit/sc55_sound_blob_builder.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// A xorshift generator: the fixed seeds bring a failing round back on the next run. The seed must
// not be 0, since shifts and XORs would leave the state at 0 forever.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return uint32_t(state_ >> 16);
    }
    // An empty range gives 0 without drawing a number, which avoids a modulo by zero.
    size_t below(size_t n) { return n == 0 ? 0 : next() % n; }

private:
    uint64_t state_;
};

// Mutations aimed at the places the parsers check: the blob header, the bank's header and records, or anywhere;
// also cut or grown blobs.
Bytes mutate(const Bytes& base, size_t bank_offset, Random& random) {
    Bytes blob = base;
    const size_t edits = 1 + random.below(6);
    for (size_t e = 0; e < edits; ++e) {
        size_t at = 0;
        // Two of the four targets are the first 8 bytes and the 12 bytes at `bank_offset`, so the
        // small headers are hit far more often than a uniform choice would manage.
        switch (random.below(4)) {
            case 0:
                at = random.below(8);
                break;
            case 1:
                at = bank_offset + random.below(12);
                break;
            case 2:
                // The base must reach past bank_offset + 12, or this unsigned subtraction wraps.
                at = bank_offset + 12 + random.below(blob.size() - bank_offset - 12);
                break;
            default:
                at = random.below(blob.size());
                break;
        }
        if (at < blob.size()) blob[at] = uint8_t(random.next());
    }
    // One mutant in six is cut, to anything from empty to its full length, and one in six grows by
    // 1 to 40 bytes of a single value; the rest keep their length.
    switch (random.below(6)) {
        case 0:
            blob.resize(random.below(blob.size() + 1));
            break;
        case 1:
            blob.resize(blob.size() + 1 + random.below(40), uint8_t(random.next()));
            break;
        default:
            break;
    }
    return blob;
}

void expectBankInvariants(const Sc55SampleBank& bank) {
    // A failed ASSERT leaves just this helper; the calling test goes on with its next step.
    ASSERT_FALSE(bank.groups.empty());
    for (size_t g = 0; g < bank.groups.size(); ++g) {
        const Sc55SampleGroup& group = bank.groups[g];
        EXPECT_NE(group.id, 0xFFFF);
        if (g > 0) {
            // Strictly ascending, so duplicate ids fail as well.
            EXPECT_LT(bank.groups[g - 1].id, group.id);
        }
        // A group has to answer for all 128 keys, either with a silent zone or with a sample id
        // that exists in the bank.
        for (int key = 0; key < 128; ++key) {
            const Sc55GroupSample found = sc55_find_group_sample(bank, group.id, uint8_t(key));
            ASSERT_TRUE(found.found);
            // A silent zone names no sample to look up.
            if ((found.sample_id & kSc55SilentZone) != 0) continue;
            EXPECT_TRUE(std::any_of(bank.samples.begin(), bank.samples.end(),
                                    [&](const Sc55Sample& sample) { return sample.id == found.sample_id; }));
        }
    }
    for (size_t s = 0; s < bank.samples.size(); ++s) {
        EXPECT_LT(bank.samples[s].id, 0x8000);
        if (s > 0) {
            EXPECT_LT(bank.samples[s - 1].id, bank.samples[s].id);
        }
    }
}

void expectSoundDataInvariants(const Sc55SoundData& data) {
    expectBankInvariants(data.sample_bank);
    EXPECT_EQ(data.instruments.count, 224);
    // Numbers without an instrument come back null and are skipped.
    for (uint32_t number = 0; number < 386; ++number) {
        const Sc55Instrument* instrument = sc55_instrument(data, number);
        if (instrument == nullptr) continue;
        for (const Sc55Partial& partial : instrument->partials) {
            if (!partial.present) continue;
            // The group id is stored high byte first: 0x01, 0x2C is group 300.
            const uint16_t group = uint16_t(partial.raw[2] << 8 | partial.raw[3]);
            // Key 0 is enough here, because expectBankInvariants has already tried every key of
            // the listed groups.
            EXPECT_TRUE(sc55_find_group_sample(data.sample_bank, group, 0).found);
        }
    }
}

TEST(Sc55BlobMutation, SampleBankBlobsAreRefusedOrKeepTheInvariants) {
    // The blob is the bank alone, so its header starts at offset 0.
    const Bytes base = sc55_write_sample_bank(sc55test::small_bank());
    Random random(0x5C55'5B01);
    size_t accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        const Bytes blob = mutate(base, 0, random);
        // A fresh bank per round, so nothing from an earlier mutant can satisfy the checks.
        Sc55SampleBank bank;
        // A refusal is a valid outcome; the invariants bind accepted mutants.
        if (!sc55_read_sample_bank(bank, blob)) continue;
        ++accepted;
        expectBankInvariants(bank);
    }
    EXPECT_GT(accepted, 0u);  // some mutants only touch carried bytes
}

TEST(Sc55BlobMutation, SoundDataBlobsAreRefusedOrKeepTheInvariants) {
    // A blob version and the offset of the sample bank inside it, which mutate needs to aim at the
    // bank's header and records. If the layout before the bank changes, the offsets below must
    // follow.
    struct Base {
        uint16_t version;
        size_t bank_offset;
    };
    for (const Base& b : {Base{1, 52488}, Base{15, 151484}}) {
        SCOPED_TRACE(b.version);
        const Bytes base = sc55test::sound_blob(b.version);
        // The version is part of the seed, so the two bases get different mutation sequences.
        Random random(0x5C55'0000 + b.version);
        size_t accepted = 0;
        for (int round = 0; round < 300; ++round) {
            const Bytes blob = mutate(base, b.bank_offset, random);
            std::unique_ptr<Sc55SoundData> data;
            if (!sc55_load_sound_data(data, blob)) {
                // A refused load must leave the pointer empty.
                EXPECT_FALSE(data);
                continue;
            }
            ++accepted;
            expectSoundDataInvariants(*data);
        }
        // Checked per version: if every mutant were refused, the invariants would have gone
        // untested.
        EXPECT_GT(accepted, 0u);
    }
}

}  // namespace
