// Effect records of any content and GS values of any size: every command and every frame stays inside the
// delay lines and the 24-bit range (run under the sanitizers to catch what a value check cannot).

#include <gtest/gtest.h>

#include <random>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/tests/kit/effect_command_sweep.hpp"
#include "synth/gs88/tests/kit/effect_rom_records.hpp"

namespace gs88 {
namespace {

// Fuzzes the effect commands and the frame loop with seeded random data. Each round fills a
// control ROM image with random tables, runs the settings commands on random values, then feeds
// the processor 3000 frames of random cells and tests the words of each frame against the signed
// 24-bit range. ROM, commands and settings are new each round, but one processor lives through all
// of them, so its state carries over into the next program until a reset.
bool inRange(int32_t v) {
    return v >= -0x800000 && v <= 0x7FFFFF;
}

void randomEffectTables(testkit::ControlRomBuilder& rom, std::mt19937& random) {
    for (uint32_t at = 0x17644; at < 0x18600; ++at) rom.put8(at, static_cast<uint8_t>(random()));
    testkit::setMasterLevel(rom, static_cast<uint16_t>(random()));
}

void runEveryCommand(EffectCommands& commands, EffectSettings& settings, EffectProcessor& processor,
                     std::mt19937& random) {
    GsEffectValues values;
    for (uint8_t& b : values.bytes) b = static_cast<uint8_t>(random());
    // Characters run from -1 to 10 and offsets from -20000 to 19999, so both take negative values
    // too.
    for (int module = 0; module < 2; ++module) {
        commands.loadCharacter(settings, module, static_cast<int>(random() % 12) - 1,
                               static_cast<int32_t>(random() % 40000) - 20000);
    }
    testkit::sweepSettingsCommands(commands, settings, processor, values,
                                   1 | (random() % 2 == 0 ? 2 : 0) | (random() % 2 == 0 ? 4 : 0));
    for (int part = 0; part < 32; ++part) {
        EffectCommands::setPartSends(settings, part, static_cast<int32_t>(random() % 8192),
                                     static_cast<int32_t>(random() % 8192));
    }
    // Written after the commands, which set ramp targets themselves, so the frames meet targets
    // from the whole signed 16-bit range.
    for (int16_t& t : settings.ramps0) t = static_cast<int16_t>(random());
    for (int16_t& t : settings.ramps1) t = static_cast<int16_t>(random());
    settings.extraRamp = static_cast<int16_t>(random());
}

TEST(EffectProperties, RandomRecordsAndValuesStayInsideTheLinesAndTheRange) {
    std::mt19937 random(1234);
    auto processor = std::make_unique<EffectProcessor>();
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        testkit::ControlRomBuilder builder;
        randomEffectTables(builder, random);
        ControlRom rom(builder.image());
        EffectCommands commands(rom);
        EffectSettings settings;
        commands.applyDefaults(settings);
        // Set before the commands run, because loading a character assigns its taps by this mode.
        settings.dualMode = static_cast<uint8_t>(random() % 2);
        processor->setIdleOptimisation(random() % 4 != 0);
        runEveryCommand(commands, settings, *processor, random);
        MixCells cells{};
        for (int i = 0; i < 3000; ++i) {
            // About a third of the cells are raw 32-bit words, far beyond the 24-bit range; the
            // rest span exactly -0x800000 to 0x7FFFFF.
            for (int32_t& c : cells)
                c = random() % 3 == 0 ? static_cast<int32_t>(random())
                                      : static_cast<int32_t>(random() % 0x1000000) - 0x800000;
            if (random() % 50 == 0) cells.fill(0);
            EffectFrame out;
            processor->processFrame(out, settings, cells, (uint64_t{random()} << 32) | random());
            ASSERT_TRUE(inRange(out.left) && inRange(out.right) && inRange(out.left2) && inRange(out.right2));
            ASSERT_TRUE(inRange(static_cast<int32_t>(out.insertionSend)) &&
                        inRange(static_cast<int32_t>(out.insertionSend >> 32)));
        }
        // Skipping is entered only when canSkip agrees, and the shift keeps the count at or below
        // 0x7FFFFFFF.
        if (processor->canSkip(settings, 0)) {
            EffectFrame held;
            processor->skipSilent(held, settings, static_cast<uint32_t>(random()) >> 1);
        }
        processor->idleBlockers(settings, random() % 2 == 0);
        // Runs after rounds 5, 11, 17 and 23, so the rounds between inherit the processor's state.
        if (round % 6 == 5) processor->reset();
    }
}

}  // namespace
}  // namespace gs88
