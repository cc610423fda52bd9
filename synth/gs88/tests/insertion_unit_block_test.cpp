// The insertion unit's block face against its single steps: the same stream of types, parameters, connections and
// inputs gives the same outputs and stops after the same type-change ends, however the calls cut the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"
#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace gs88 {
namespace {

// Single steps the way the block face promises to run them.
InsertionUnit::BlockRun stepOneByOne(InsertionUnit& unit, uint64_t* outputs, const uint64_t* inputs, int count) {
    for (int i = 0; i < count; ++i) {
        const bool wasBusy = unit.state() != 0;
        int32_t out[2];
        unit.step(out, inputs[i]);
        outputs[i] = uint64_t{static_cast<uint32_t>(out[0])} | (uint64_t{static_cast<uint32_t>(out[1])} << 32);
        if (wasBusy && unit.state() == 0) return {i + 1, true};
    }
    return {count, false};
}

// Sounding runs and silences of every length, among them long enough ones for a program to rest, and inputs whose
// only bits are the ones the unit masks off (silence to the programs).
class InputStream {
public:
    explicit InputStream(uint32_t seed) : random_(seed) {}
    uint64_t next() {
        if (left_ == 0) {
            sounding_ = !sounding_;
            const uint32_t kind = random_() % 8;
            left_ = kind == 0 ? 6000 + static_cast<int>(random_() % 3000) : 1 + static_cast<int>(random_() % 300);
        }
        --left_;
        if (!sounding_) return random_() % 16 == 0 ? uint64_t{random_() & 0x3F} << (random_() % 2 * 32) : 0;
        const auto half = [&] { return static_cast<uint32_t>(random_()) & (random_() % 8 == 0 ? 0x3Fu : ~0u); };
        return uint64_t{half()} | (uint64_t{half()} << 32);
    }

private:
    std::mt19937 random_;
    bool sounding_ = false;
    int left_ = 0;
};

TEST(InsertionUnitBlocks, BlocksGiveTheSingleStepsOutputsAndStops) {
    testkit::RandomInsertionRom tables(55);
    std::mt19937& random = tables.random;
    const ControlRom& rom = tables.rom;
    InsertionUnit single(rom);
    InsertionUnit blocked(rom);
    single.setConnectRequested(true);
    blocked.setConnectRequested(true);
    const auto types = insertionTypeTable();
    InputStream stream(56);
    std::vector<uint64_t> inputs(512);
    std::vector<uint64_t> expected(512);
    std::vector<uint64_t> actual(512);
    int changesEnded = 0;
    int samples = 0;
    int heard = 0;
    for (int round = 0; round < 1500; ++round) {
        // Between calls, what the effect parameters would do: a type, a parameter, a connection.
        const uint32_t pick = random() % 40;
        const InsertionTypeDescriptor* type = types[random() % types.size()];
        const int32_t parameter = static_cast<int32_t>(random() % 20) + 1;
        const int32_t value = static_cast<int32_t>(random() % 128);
        const bool connect = random() % 8 != 0;
        for (InsertionUnit* unit : {&single, &blocked}) {
            if (pick == 0) unit->selectType(type->msb, type->lsb);
            if (pick >= 1 && pick <= 6) unit->setParameter(parameter, value);
            if (pick == 7) unit->setConnectRequested(connect);
            if (unit->state() == 0 && unit->hasPendingChange()) unit->startTypeChange();
            unit->tickWait();
        }
        const int count = std::vector<int>{1, 2, 63, 64, 65, 200, 256, 512}[random() % 8];
        for (int i = 0; i < count; ++i) inputs[static_cast<size_t>(i)] = stream.next();
        for (int done = 0; done < count;) {
            const auto want = stepOneByOne(single, expected.data() + done, inputs.data() + done, count - done);
            const auto got = blocked.stepBlock(actual.data() + done, inputs.data() + done, count - done);
            ASSERT_EQ(got.samples, want.samples) << "round " << round << " at " << done;
            ASSERT_EQ(got.changeEnded, want.changeEnded) << "round " << round << " at " << done;
            for (int i = done; i < done + want.samples; ++i)
                ASSERT_EQ(actual[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                    << "round " << round << " sample " << i << " of " << count << ", type "
                    << single.current().displayName;
            for (int i = done; i < done + want.samples; ++i) heard += expected[static_cast<size_t>(i)] != 0 ? 1 : 0;
            changesEnded += want.changeEnded ? 1 : 0;
            done += want.samples;
            samples += want.samples;
        }
        ASSERT_EQ(blocked.isIdle(), single.isIdle());
        ASSERT_EQ(blocked.memory().writePosition, single.memory().writePosition);
    }
    // The stream really went through type changes and through programs that sounded.
    EXPECT_GT(changesEnded, 10);
    EXPECT_GT(samples, 40000);
    EXPECT_GT(heard, 20000);
}

// Fixed streams through the edges of the sounding runs: sound after a silence long enough for a hung program to be
// forced idle, a run cut by one silent sample, and sound while the output is disconnected.
TEST(InsertionUnitBlocks, RunsAfterLongSilencesAndWhileDisconnectedMatchTheSingleSteps) {
    struct Case {
        const char* name;
        uint8_t msb, lsb;
        bool connected;
    };
    const Case cases[] = {{"Overdrive", 0x01, 0x10, true},     {"GTR Multi 1", 0x04, 0x00, true},
                          {"Stereo Delay", 0x01, 0x50, true},  {"Stereo Flanger", 0x01, 0x23, true},
                          {"Overdrive, disconnected", 0x01, 0x10, false}};
    // Sound, silence and sound again, by the sample: square waves near the rails, then the silence.
    struct Stretch {
        int samples;
        int32_t level;
    };
    const Stretch stretches[] = {{4000, 0x300000}, {6000, 0}, {300, 0x280000}, {1, 0},   {200, 0x100000},
                                 {5000, 0},        {90, 0x1000}, {3000, 0},    {90, 0x40}, {3000, 0}};
    std::vector<uint64_t> inputs;
    for (const Stretch& s : stretches) {
        for (int i = 0; i < s.samples; ++i) {
            const int32_t v = (i % 40 < 20 ? s.level : -s.level) & ~0x3F;
            inputs.push_back(uint64_t{static_cast<uint32_t>(v)} | (uint64_t{static_cast<uint32_t>(v / 2)} << 32));
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::ControlRomBuilder builder = testkit::synthEffectsControlRom();
        ControlRom rom(builder.image());
        InsertionUnit single(rom);
        InsertionUnit blocked(rom);
        for (InsertionUnit* unit : {&single, &blocked}) {
            unit->setConnectRequested(true);
            unit->selectType(c.msb, c.lsb);
            unit->startTypeChange();
            uint64_t none[256] = {};
            uint64_t out[256];
            for (int i = 0; i < 2000 && (unit->state() != 0 || unit->pendingWrites() != 0); ++i) {
                unit->tickWait();
                unit->stepBlock(out, none, 256);
            }
            unit->setConnectRequested(c.connected);
            ASSERT_EQ(unit->state(), 0);
        }
        std::vector<uint64_t> expected(inputs.size());
        std::vector<uint64_t> actual(inputs.size());
        int heard = 0;
        for (size_t done = 0; done < inputs.size(); done += 64) {
            const int count = static_cast<int>(std::min<size_t>(64, inputs.size() - done));
            stepOneByOne(single, expected.data() + done, inputs.data() + done, count);
            blocked.stepBlock(actual.data() + done, inputs.data() + done, count);
        }
        for (size_t i = 0; i < inputs.size(); ++i) {
            ASSERT_EQ(actual[i], expected[i]) << "sample " << i;
            heard += expected[i] != 0 ? 1 : 0;
        }
        EXPECT_EQ(blocked.isIdle(), single.isIdle());
        if (c.connected) {
            EXPECT_GT(heard, 4000);
        }
    }
}

// A resting program whose silent output still moves: Lo-Fi 2's control network (oscillator, ramps, pulses) runs
// on in silence, and with these tables and values its output drifts slowly enough to hold the quiet window through
// a rest and then leave it, so the idle stretches end by themselves, at the sample that leaves, inside the calls.
TEST(InsertionUnitBlocks, AnIdleProgramWhoseSilentOutputLeavesTheWindowMatchesTheSingleSteps) {
    testkit::RandomInsertionRom tables(2);
    const int values[] = {16, 40, 72, 92};
    constexpr int kSilence = 60000;
    for (const int value : values) {
        SCOPED_TRACE(value);
        InsertionUnit single(tables.rom);
        InsertionUnit blocked(tables.rom);
        uint64_t none[256] = {};
        uint64_t out[256];
        for (InsertionUnit* unit : {&single, &blocked}) {
            unit->setConnectRequested(true);
            unit->selectType(0x01, 0x73);
            for (const bool withParameter : {false, true}) {
                if (withParameter) unit->setParameter(19, value);
                unit->startTypeChange();
                for (int i = 0; i < 2000 && (unit->state() != 0 || unit->pendingWrites() != 0); ++i) {
                    unit->tickWait();
                    unit->stepBlock(out, none, 256);
                }
                ASSERT_EQ(unit->state(), 0);
            }
            ASSERT_TRUE(unit->isIdle());
        }
        const std::vector<uint64_t> silence(kSilence, 0);
        std::vector<uint64_t> expected(kSilence);
        std::vector<uint64_t> actual(kSilence);
        stepOneByOne(single, expected.data(), silence.data(), kSilence);
        // Cuts of the unit's own run length, longer ones and odd ones, so the idle stretches end inside calls.
        const int cuts[] = {64, 256, 37, 1000};
        for (int done = 0, k = 0; done < kSilence; ++k) {
            const int count = std::min(cuts[k % 4], kSilence - done);
            ASSERT_EQ(blocked.stepBlock(actual.data() + done, silence.data() + done, count).samples, count);
            done += count;
        }
        for (int i = 0; i < kSilence; ++i)
            ASSERT_EQ(actual[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << "sample " << i;
        EXPECT_TRUE(blocked.isIdle());
        // The program rested all through, and its output did not stand still.
        EXPECT_NE(std::count(expected.begin(), expected.end(), expected.back()), kSilence);
    }
}

}  // namespace
}  // namespace gs88
