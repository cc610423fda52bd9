// The sound-module thread's per-sample and per-tick paths of the effects, the insertion unit and the panel model
// allocate nothing once built.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "synth/gs88/effects/effect_parameters.hpp"
#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"
#include "synth/gs88/tests/kit/lcd_driver.hpp"
#include "test_kit/allocation_counter.hpp"

namespace gs88 {
namespace {

// Each test builds its objects and inputs first, reads the global allocation count, drives the hot
// path many times and expects the same count afterwards. Whatever allocates during setup must
// therefore stay above the line that reads the count. The three tests share no objects, so each
// can run alone.
TEST(HotPathAllocation, EffectFramesAndSkipsAllocateNothing) {
    for (const bool dual : {false, true}) {
        auto processor = std::make_unique<EffectProcessor>();
        EffectSettings settings;
        settings.dualMode = dual ? 1 : 0;
        for (EffectTap& tap : settings.reverb0.outputTaps) tap = {1, 0};
        std::mt19937 random(3);
        std::vector<MixCells> input(64);
        for (MixCells& cells : input) {
            // The remainder lies in 0 to 8000, so the cells range from -4000 to 4000; the fixed
            // seed gives the same input on every run.
            for (int32_t& c : cells) c = static_cast<int32_t>(random() % 8001) - 4000;
        }
        EffectFrame out;
        const uint64_t before = test_kit::allocationCount();
        for (int i = 0; i < 20000; ++i) processor->processFrame(out, settings, input[static_cast<size_t>(i) % 64], 0);
        processor->skipSilent(out, settings, 100000);
        processor->idleBlockers(settings, false);
        EXPECT_EQ(test_kit::allocationCount(), before) << dual;
    }
}

TEST(HotPathAllocation, TheQueueAndTheUnitAllocateNothingOutsideATypeChange) {
    testkit::ControlRomBuilder builder;
    ControlRom rom(builder.image());
    auto processor = std::make_unique<EffectProcessor>();
    EffectParameters effects(rom);
    InsertionUnit unit(rom);
    effects.connectInsertion(&unit);
    effects.setEfxAssigned(true, *processor);
    effects.writeGsParameter(0x400300, 0x01, *processor, 0);
    effects.writeGsParameter(0x400301, 0x50, *processor, 0);
    effects.settle(*processor);
    // A type change may allocate, so the one queued above has to finish before counting starts. If
    // it were still pending, its work would fall inside the measured part, hence an assertion that
    // ends the test.
    ASSERT_FALSE(effects.isBusy());
    const uint64_t before = test_kit::allocationCount();
    // Reverb, chorus, delay and EQ changes and an EFX parameter, run through their ticks and samples.
    for (const auto& [address, value] : {std::pair{0x400131u, 2}, std::pair{0x40013Au, 90}, std::pair{0x400150u, 3},
                                         std::pair{0x400201u, 70}, std::pair{0x400304u, 40}}) {
        effects.writeGsParameter(address, static_cast<uint8_t>(value), *processor, 0);
    }
    int32_t out[2];
    for (int sample = 0; sample < 256 * 200; ++sample) {
        // Ticks fall on samples 0, 256, 512 and so on, 200 in all, each before that sample's
        // insertion step.
        if (sample % 256 == 0) effects.tick(*processor);
        effects.stepInsertion(out, 0x0010000000100000ull, *processor);
    }
    // Shows that the queued changes were worked through; otherwise an unchanged count would say
    // nothing about applying them.
    EXPECT_FALSE(effects.isBusy());
    EXPECT_EQ(test_kit::allocationCount(), before);
}

TEST(HotPathAllocation, ThePanelModelAllocatesNothing) {
    testkit::LcdDriver panel;
    std::vector<uint8_t> dots(64, 0x15);
    const uint64_t before = test_kit::allocationCount();
    for (int i = 0; i < 3000; ++i) {
        // Enough writes between looks to fill the ring, the backlog and the folded image.
        for (int k = 0; k < 30; ++k) panel.lcd.writeDisplayData(0x100100 + k, dots, panel.lastTime);
        // Of every four rounds, the first takes a full step and the other three only publish, so
        // writes pile up in between.
        panel.lcd.postMessage(i % 5, panel.lastTime);
        if (i % 4 == 0)
            panel.step();
        else
            panel.publishNext();
    }
    EXPECT_EQ(test_kit::allocationCount(), before);
}

}  // namespace
}  // namespace gs88
