// Voice allocation of the note-on: free slots in turn, then the oldest recent release, then the oldest voice.
#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/notes/note_on.hpp"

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

}  // namespace
}  // namespace smu2000
