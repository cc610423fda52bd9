/*
 * Checks how PCM ROM bytes are packed into words and what state la_synth_reset leaves behind. The
 * ROM tests load small images into a single bank; the synth tests initialise a whole LaSynth,
 * reset it and read its banks, reverb and buffers.
 */
#include "synth/cm64/la/la_synth.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/la_synth_reset.hpp"

namespace {

std::unique_ptr<LaSynth> makeSynth() {
    auto synth = std::make_unique<LaSynth>();
    la_synth_init(*synth);
    return synth;
}

TEST(LaPcmRom, SampleWordsGatherMagnitudeAndSignBits) {
    // The cases pin single bits: bit 7 of the first byte becomes bit 14 of the word and its bit 0
    // becomes bit 6, while bit 6 of the second byte becomes bit 13. Bit 7 of the second byte is
    // not used.
    const std::pair<std::array<uint8_t, 2>, uint16_t> cases[] = {
        {{0xFF, 0xFF}, 0x7FFF}, {{0x80, 0x00}, 0x4000}, {{0x00, 0x40}, 0x2000},
        {{0x00, 0x80}, 0x0000}, {{0x01, 0x00}, 0x0040}, {{0x00, 0x01}, 0x0001},
    };
    LaPartialBank bank;
    la_partial_bank_init(bank);
    for (const auto& [bytes, word] : cases) {
        la_pcm_rom_load(bank, bytes.data(), 2);
        ASSERT_EQ(bank.pcm.size(), 1u);
        EXPECT_EQ(bank.pcm[0], word) << int(bytes[0]) << "," << int(bytes[1]);
        EXPECT_EQ(bank.pcm_mask, 0);
    }
}

TEST(LaPcmRom, ImagesThatAreNoPowerOfTwoGiveTheOneWordDefault) {
    LaPartialBank bank;
    la_partial_bank_init(bank);
    const std::vector<uint8_t> three(3, 0);
    // Six bytes are an even number but make three words, so they are refused as well. With mask 0
    // every index falls on the single default word.
    for (size_t size : {size_t(0), size_t(3), size_t(6)}) {
        la_pcm_rom_load(bank, three.data(), size);
        EXPECT_EQ(bank.pcm, std::vector<uint16_t>{0x7FFF}) << size;
        EXPECT_EQ(bank.pcm_mask, 0);
    }
    const std::vector<uint8_t> image(4096, 0);
    la_pcm_rom_load(bank, image.data(), image.size());
    EXPECT_EQ(bank.pcm.size(), 2048u);
    EXPECT_EQ(bank.pcm_mask, 2047);
}

TEST(LaSynth, ResetLeavesTheFirstBankActiveAndSwitchesTheSecondOff) {
    auto synth = makeSynth();
    la_synth_reset(*synth);
    EXPECT_EQ(synth->bank[0].mode_mask, 0xFFFFFFFFu);
    EXPECT_EQ(synth->bank[1].mode_mask, 0u);
    EXPECT_EQ(synth->master_gain, 1.0f);
    EXPECT_EQ(synth->reverb.setting, 29u);
    EXPECT_EQ(synth->reverb.silent, 1);
    EXPECT_EQ(synth->reverb.quiet_samples, 0x8000u);
    EXPECT_EQ(synth->items.size(), kLaSynthItemCapacity);
    EXPECT_EQ(synth->ring[0].size(), kLaRingSamples);
    EXPECT_EQ(synth->bank[0].pcm, std::vector<uint16_t>{0x7FFF});
}

TEST(LaSynth, SecondBankGroupsSettleAtTheirResetTargets) {
    auto synth = makeSynth();
    la_synth_reset(*synth);
    LaPartialBank& bank = synth->bank[1];
    for (int block = 0; block < 400; ++block) {
        la_bank_track_groups(bank, kLaBlockSamples);
        // Tracking a block does not move the bank's clock, so the loop does it, as each step needs
        // a new time.
        bank.clock += kLaBlockSamples;
    }
    for (int g = 0; g < kLaGroupsPerBank; ++g) {
        SCOPED_TRACE(g);
        EXPECT_TRUE(bank.group[g].settled);
        // One more block after settling, so that the peaks read below come from steady values
        // alone.
        la_bank_track_groups(bank, kLaBlockSamples);
        EXPECT_EQ(bank.track[g].peak[0], 0);
        EXPECT_EQ(bank.track[g].peak[1], 0x2000);
        EXPECT_EQ(bank.track[g].peak[2], 0x3FFE);
    }
}

}  // namespace
