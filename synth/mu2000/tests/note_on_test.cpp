// Voice allocation of the note-on: free slots in turn, then the oldest recent release, then the oldest voice; and
// the allocation's invariants under random note traffic.
#include "synth/mu2000/notes/note_on.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/tests/kit/note_rig.hpp"

namespace smu2000 {
namespace {

class VoiceAllocation : public ::testing::Test {
protected:
    std::unique_ptr<engine_core> core_ = std::make_unique<engine_core>();
};

TEST_F(VoiceAllocation, FreeSlotsAreTakenInTurnAndInitialised) {
    core_->voices[1].state = 1;
    core_->note_serial = 7;
    EXPECT_EQ(core_->allocate_voice(3, 60, 1000), 0);
    EXPECT_EQ(core_->allocate_voice(3, 62, 1001), 2) << "slot 1 sounds";
    const voice_slot& v = core_->voices[2];
    EXPECT_EQ(v.state, 1);
    EXPECT_EQ(v.part, 3);
    EXPECT_EQ(v.received_key, 62);
    EXPECT_EQ(v.keyon_time, 1001u);
    EXPECT_EQ(v.age, 2u);
    EXPECT_EQ(v.note_serial, 7u);
    EXPECT_EQ(v.pending_glide_target, 0xFFFF);
    EXPECT_EQ(v.pan, -1);
    EXPECT_EQ(core_->next_voice, 3u);
}

TEST_F(VoiceAllocation, WithEveryVoiceSoundingTheOldestIsStolen) {
    for (int32_t i = 0; i < 128; ++i) core_->allocate_voice(0, i, 10);
    core_->voices[77].age = 0;  // the oldest
    EXPECT_EQ(core_->allocate_voice(1, 40, 20), 77);
    EXPECT_EQ(core_->voices[77].part, 1);
}

TEST_F(VoiceAllocation, AVoiceReleasedInTheLastEightSecondsGoesBeforeASoundingOne) {
    for (int32_t i = 0; i < 128; ++i) core_->allocate_voice(0, i, 10);
    for (int32_t i : {90, 40}) {
        core_->voices[size_t(i)].state = 0;
        core_->voices[size_t(i)].released = 1;
        core_->voices[size_t(i)].release_time = 100;
    }
    core_->voices[5].age = 0;  // the oldest voice is still sounding
    EXPECT_EQ(core_->allocate_voice(2, 50, 100 + 352800), 40) << "the older of the two releases";
    EXPECT_EQ(core_->allocate_voice(2, 51, 100 + 352801), 90) << "8 s on it counts as free";
}

// Note-ons, note-offs, hold and the all-notes-off family at random over four parts on three channels (parts 0 and
// 1 share channel 0): no two sounding voices of a part serve one note, every note-off ends the oldest note of its
// key and only that, hold keeps notes only while it is on, and a voice is never sounding and released at once.
TEST(VoiceAllocationProperty, RandomNoteTrafficKeepsTheInvariants) {
    testing::note_rig rig(std::vector<testing::element_bytes>{testing::neutral_element()});
    rig.start();
    native_engine& e = rig.engine();
    constexpr std::array<uint8_t, 4> channel_of = {0, 0, 1, 2};
    for (int32_t p = 0; p < 4; ++p) {
        e.params.parts[size_t(p)].bytes[part_byte::receive_channel] = channel_of[size_t(p)];
        e.params.parts[size_t(p)].bytes[0x06] = 1;  // multi assign: notes on one key stack
        e.params.parts[size_t(p)].set_voice_rom_offset(testing::first_voice_record);
    }
    uint32_t state = 12345;
    const auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    // The serials of the sounding notes of a part and key, oldest first: those held by hold 1 or not.
    const auto sounding = [&e](int32_t part, int32_t key, bool held) {
        std::set<uint32_t> serials;
        for (const voice_slot& v : e.core.voices) {
            if (v.state == 1 && v.part == part && v.received_key == key && (v.held_by_hold != 0) == held) {
                serials.insert(v.note_serial);
            }
        }
        return serials;
    };
    for (int32_t step = 0; step < 1500; ++step) {
        const uint32_t what = next(100);
        const uint8_t channel = uint8_t(next(3));
        const uint8_t key = uint8_t(40 + next(12));
        std::map<int32_t, std::set<uint32_t>> before, before_held;
        if (what < 55) {
            rig.send({uint8_t(0x90 | channel), key, uint8_t(1 + next(127))});
        } else if (what < 90) {
            for (int32_t p = 0; p < 4; ++p) {
                if (channel_of[size_t(p)] != channel) continue;
                before[p] = sounding(p, key, false);
                before_held[p] = sounding(p, key, true);
            }
            rig.send({uint8_t(0x80 | channel), key, 0});
        } else if (what < 95) {
            rig.send({uint8_t(0xB0 | channel), 64, uint8_t(next(2) != 0 ? 127 : 0)});
        } else {
            rig.send({uint8_t(0xB0 | channel), uint8_t(what == 99 ? 120 : 123), 0});
        }
        rig.render(int32_t(200 + next(400)));
        // A note-off takes the oldest sounding note of its key, a held one too (which then stays held).
        for (const auto& [p, free] : before) {
            std::set<uint32_t> all = free;
            all.insert(before_held[p].begin(), before_held[p].end());
            std::set<uint32_t> expected = free;
            std::set<uint32_t> expected_held = before_held[p];
            if (!all.empty() && free.count(*all.begin()) != 0) {
                expected.erase(*all.begin());
                if (e.core.parts[size_t(p)].hold) expected_held.insert(*all.begin());
            }
            ASSERT_EQ(sounding(p, key, false), expected) << "step " << step << ", part " << p << ", key " << int(key);
            ASSERT_EQ(sounding(p, key, true), expected_held) << "step " << step << ", part " << p;
        }
        std::set<std::pair<int32_t, uint32_t>> notes;
        for (const voice_slot& v : e.core.voices) {
            ASSERT_FALSE(v.state == 1 && v.released) << "step " << step;
            if (v.state != 1) continue;
            ASSERT_TRUE(!v.held_by_hold || e.core.parts[size_t(v.part)].hold) << "held only while hold is on";
            ASSERT_NE(v.element, nullptr);
            ASSERT_TRUE(notes.insert({v.part, v.note_serial}).second) << "two voices of one note, step " << step;
        }
    }
    EXPECT_GT(e.core.allocation_counter, 500u) << "the traffic played";
}

}  // namespace
}  // namespace smu2000
