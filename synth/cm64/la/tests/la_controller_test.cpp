/*
 * Checks the state a part starts from: the memory defaults, the commands queued by a reset, the
 * free lists for different partial counts, and the ROM images a part needs in order to build. The
 * first tests work on part memory and a mapped ROM alone, where the queued commands can still be
 * read. The later ones build a whole part, in which those commands have already been applied and
 * the queue is empty.
 */
#include "synth/cm64/la/la_controller.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "synth/cm64/la/la_part.hpp"
#include "synth/cm64/la/tests/kit/la_part_kit.hpp"
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"

namespace {

using la_kit::ControlRomBuilder;

// Registers the image as variant 0 while the object lives. It must be in force whenever that image
// is mapped or built into an MT-32 part.
class ScopedMt32Variant {
public:
    explicit ScopedMt32Variant(const std::vector<uint8_t>& image) {
        std::array<Cm64Digest, kLaControlRomVariantCount> digests{};
        digests[0] = cm64_sha256(image);
        la_override_variant_digests(&digests);
    }
    ~ScopedMt32Variant() { la_override_variant_digests(nullptr); }
};

std::unique_ptr<LaControlRomMap> cm32lMap(const ControlRomBuilder& builder = ControlRomBuilder()) {
    auto map = std::make_unique<LaControlRomMap>();
    la_map_init(*map);
    // EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_TRUE(la_map_control_rom(*map, builder.build(), false));
    return map;
}

TEST(LaPartMemory, ResetQueuesTheGeneratorSetUpInOrder) {
    const auto map = cm32lMap();
    LaPartMemory memory{};
    la_part_memory_create(memory, *map);
    const LaCommandQueue& q = *memory.queue;
    // Asserted first because the checks below index into the queue, which should hold 50 commands.
    ASSERT_EQ(q.count, 4u + 32u + 12u + 2u);
    // The pairs are listed in queue order, which is checked along with their values.
    const uint8_t control[4][2] = {{2, 0}, {3, 0}, {0, 0}, {1, 0xC0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q.commands[i].alternative, kLaCommandControlWrite);
        EXPECT_EQ(q.commands[i].payload[0], control[i][0]);
        EXPECT_EQ(q.commands[i].payload[1], control[i][1]);
    }
    for (int p = 0; p < 32; ++p) {
        const LaSynthCommand& c = q.commands[4 + p];
        EXPECT_EQ(c.alternative, kLaCommandPitch);
        EXPECT_EQ(c.payload[0], p);
        // The 16-bit value is stored low byte first.
        EXPECT_EQ(c.payload[2] | c.payload[3] << 8, 0xFFFF);
    }
    const uint16_t values[3] = {0, 0x8000, 0xFFFF};
    // Four groups get three values each: k = 7 is group 2, index 1, value 0x8000.
    for (int k = 0; k < 12; ++k) {
        const LaSynthCommand& c = q.commands[36 + k];
        EXPECT_EQ(c.alternative, kLaCommandGroupWrite);
        EXPECT_EQ(c.payload[0], k / 3);
        EXPECT_EQ(c.payload[1], k % 3);
        EXPECT_EQ(c.payload[2] | c.payload[3] << 8, values[k % 3]);
    }
    // The 4 + 32 + 12 commands before it put the reverb setting at 48, and the master gain comes
    // last.
    const LaSynthCommand& reverb = q.commands[48];
    EXPECT_EQ(reverb.alternative, kLaCommandReverbSetting);
    EXPECT_EQ(reverb.payload[0], 0);
    EXPECT_EQ(reverb.payload[1], 5);
    EXPECT_EQ(reverb.payload[2], 3);
    EXPECT_EQ(q.commands[49].alternative, kLaCommandMasterGain);
    EXPECT_EQ(q.commands[49].payload[0], map->master_volume_gain[100]);
}

TEST(LaPartMemory, Mt32MasterGainIsAlwaysFull) {
    const ControlRomBuilder builder(kLaControlRomVariants[0].addresses);
    const auto image = builder.build();
    ScopedMt32Variant variant(image);
    LaControlRomMap map;
    la_map_init(map);
    ASSERT_TRUE(la_map_control_rom(map, image, true));
    LaPartMemory memory{};
    la_part_memory_create(memory, map);
    // An attenuation of 0 means full gain, as the gain is 1 - attenuation / 255. The loop includes
    // volume 0, which does not turn the MT-32 down here either.
    for (int volume = 0; volume <= 100; ++volume) {
        memory.state->master_volume = uint8_t(volume);
        EXPECT_EQ(la_master_attenuation(map, *memory.state), 0) << volume;
    }
}

TEST(LaPartMemory, ResetForgetsTimbreMemoryAndAllResetKeepsTheVolume) {
    const auto map = cm32lMap();
    LaPartMemory memory{};
    la_part_memory_create(memory, *map);
    LaControllerState& s = *memory.state;
    EXPECT_EQ(s.system.master_volume, 100);
    EXPECT_EQ(s.system.midi_channel[0], 1);
    EXPECT_EQ(s.system.midi_channel[8], 9);
    EXPECT_EQ(s.part[3].rpn_lsb, 0xFF);
    std::memset(&s.timbre_memory[5], 0x22, sizeof(LaTimbreMemoryEntry));
    s.system.master_volume = 40;
    // With true as the last argument the system volume survives the defaults, and the state's own
    // master_volume follows it to 40.
    la_memory_defaults(s, *map, true);
    EXPECT_EQ(s.system.master_volume, 40);
    EXPECT_EQ(s.master_volume, 40);
    // Filled again, so the check after the full reset does not depend on what the call above did
    // to this entry.
    std::memset(&s.timbre_memory[5], 0x22, sizeof(LaTimbreMemoryEntry));
    la_part_memory_reset(memory);
    EXPECT_EQ(s.system.master_volume, 100);
    for (uint8_t b : s.timbre_memory[5].timbre.name) EXPECT_EQ(b, 0);
}

// Each test gets a newly built CM-32L part for which nothing has been rendered, so what it finds
// comes from the build and from setting the partial count.
class LaControllerSetUp : public ::testing::Test {
protected:
    void SetUp() override { part = la_kit::make_part(la_kit::cm32l_slots(builder)); }
    LaController& controller() { return *part->controller; }
    LaControllerState& state() { return *part->memory->state; }

    ControlRomBuilder builder;
    std::unique_ptr<LaPart> part;
};

TEST_F(LaControllerSetUp, ResetAppliesItsCommandsAtOnce) {
    const LaSynth& synth = *part->synth;
    EXPECT_EQ(synth.bank[0].mode_mask, 0u) << "every partial of the first bank switched off";
    // No scheduled items here and an empty queue below show that the commands took effect without
    // waiting for a render.
    EXPECT_EQ(synth.item_count, 0u);
    EXPECT_EQ(synth.master_gain, synth.master_gain_now);
    EXPECT_FLOAT_EQ(synth.master_gain, 1.0f - float(part->map->master_volume_gain[100]) / 255.0f);
    // This is the group write with k = 8 in the queue test above: group 2, index 2.
    EXPECT_EQ(synth.bank[0].group[2].target[2], 0xFFFF);
    EXPECT_EQ(part->memory->queue->count, 0u);
    EXPECT_EQ(controller().last_attenuation, part->map->master_volume_gain[100]);
}

TEST_F(LaControllerSetUp, PartialCountOfThirtyTwoOrLessChangesNothing) {
    std::vector<uint8_t> before(sizeof(LaControllerState));
    // The state is compared as raw bytes, so a change in any field is found.
    std::memcpy(before.data(), &state(), before.size());
    // The part already runs with 32 partials, and a smaller count must not shrink it.
    for (int n : {0, 31, 32}) {
        la_set_partial_count(controller(), n);
        EXPECT_EQ(std::memcmp(before.data(), &state(), before.size()), 0) << n;
    }
}

TEST_F(LaControllerSetUp, PartialCountAboveSixtyFourSetsSixtyFourFreePairs) {
    la_set_partial_count(controller(), 65);
    EXPECT_EQ(state().partial_count, 64);
    EXPECT_EQ(state().links.free_count, 64);
    // The free list walks 32 pairs in partial order.
    uint8_t link = state().links.free_head;
    for (int pair = 0; pair < 32; ++pair) {
        // The first link of a pair carries kLaPairFlag and the second does not. Pair 3 is entered
        // as the flag with 12, goes on to 14 and then to pair 4 at 16, so 32 pairs account for all
        // 64 free partials.
        ASSERT_EQ(link, kLaPairFlag | (4 * pair));
        ASSERT_EQ(state().links.next[4 * pair], 4 * pair + 2);
        link = state().links.next[4 * pair + 2];
    }
    EXPECT_EQ(link, kLaListEnd);
    // The free note slots are chained in ascending order, 64 of them before the end mark.
    uint8_t slot = state().notes.free_head;
    for (int i = 0; i < 64; ++i, slot = state().notes.next[slot]) ASSERT_EQ(slot, i);
    EXPECT_EQ(slot, kLaListEnd);
    EXPECT_EQ(part->synth->bank[1].mode_mask, 0u);
}

TEST(LaPartBuild, ReverbSlotFollowsTheModel) {
    const ControlRomBuilder cm32l;
    const ControlRomBuilder mt32(kLaControlRomVariants[0].addresses);
    const auto mt32Image = mt32.build();
    ScopedMt32Variant variant(mt32Image);
    // One byte short of 32 KiB, a size the build has to turn down.
    const std::vector<uint8_t> refused(32767, 0);
    // A row gives the contents of the reverb slots and the expected outcome. cm32l_reverb_valid
    // matters only when that image is present.
    struct Case {
        const char* name;
        bool mt32;
        bool cm32l_reverb_valid;
        bool cm32l_reverb_present;
        bool mt32_reverb;
        bool builds;
        bool reverb;
    } cases[] = {
        // A refused CM-32L reverb image shows whether the MT-32 borrowed it.
        {"MT-32 with both reverb ROMs uses its own", true, false, true, true, true, true},
        {"MT-32 without its own borrows the CM-32L's", true, true, true, false, true, true},
        {"MT-32 borrowing a refused image fails", true, false, true, false, false, false},
        {"MT-32 without either plays dry", true, false, false, false, true, false},
        {"CM-32L with a 32767-byte reverb fails", false, false, true, false, false, false},
        {"CM-32L without reverb plays dry", false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaSlotImages slots;
        // The control and PCM images of both models are there in every case, so within a model
        // only the reverb slots decide the outcome.
        slots[kLaSlotCm32lControl] = cm32l.build();
        slots[kLaSlotCm32lPcm] = la_kit::make_pcm_rom();
        slots[kLaSlotMt32Control] = mt32Image;
        slots[kLaSlotMt32Pcm] = la_kit::make_pcm_rom(1 << 15, 9);
        if (c.cm32l_reverb_present)
            slots[kLaSlotCm32lReverb] = c.cm32l_reverb_valid ? la_kit::make_reverb_rom() : refused;
        if (c.mt32_reverb) slots[kLaSlotMt32Reverb] = la_kit::make_reverb_rom(1);
        LaPart part;
        EXPECT_EQ(la_part_build(part, slots, c.mt32), c.builds);
        // A failed build leaves neither a controller nor a synth, so the checks further down would
        // have nothing to read.
        if (!c.builds) {
            EXPECT_FALSE(part.controller);
            EXPECT_FALSE(part.synth);
            continue;
        }
        EXPECT_EQ(!part.synth->reverb.programs.empty(), c.reverb);
        EXPECT_EQ(part.sample_clock, 0u);
        EXPECT_EQ(part.last_event_time, 0u);
        EXPECT_EQ(part.synth->bank[0].pcm, part.synth->bank[1].pcm);
        // The MT-32 image of 32768 bytes becomes 16384 entries, two bytes to each.
        EXPECT_EQ(part.synth->bank[0].pcm.size(), c.mt32 ? (1u << 14) : (1u << 15));
        la_part_destroy(part);
    }
}

TEST(LaPartBuild, MissingControlOrPcmImageFails) {
    const ControlRomBuilder builder;
    for (int missing : {kLaSlotCm32lControl, kLaSlotCm32lPcm}) {
        // The slots are filled anew in each pass, so exactly one of the needed images is missing
        // at a time.
        LaSlotImages slots = la_kit::cm32l_slots(builder);
        slots[size_t(missing)].clear();
        LaPart part;
        EXPECT_FALSE(la_part_build(part, slots, false)) << missing;
    }
}

}  // namespace
