// Every insertion type in the unit through tone, silence, parameter changes and connection changes, reduced to
// a checksum of every output word, every state and every idle answer. The unit's per-sample step is tuned for
// speed; this pins what it gives to what the plain step gave, word for word.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace gs88 {
namespace {

struct Hash {
    uint64_t value = 14695981039346656037ull;
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) value = (value ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
};

struct Run {
    explicit Run(bool randomTables) : random(randomTables ? 91 : 92) {
        if (randomTables) {
            testkit::fillInsertionTablesAtRandom(builder, random);
        }
        rom = std::make_unique<ControlRom>(builder.image());
        unit = std::make_unique<InsertionUnit>(*rom);
    }

    void step(uint64_t input) {
        if (sample++ % 256 == 0) unit->tickWait();
        if (unit->state() == 0 && unit->hasPendingChange()) unit->startTypeChange();
        int32_t out[2];
        unit->step(out, input);
        hash.add(static_cast<uint32_t>(out[0]));
        hash.add(static_cast<uint32_t>(out[1]));
        hash.add(static_cast<uint32_t>(unit->state()) | (unit->isIdle() ? 0x100u : 0u));
    }
    // A square tone, with words below bit 6 now and then (the unit hears those as silence).
    void tone(int samples) {
        for (int i = 0; i < samples; ++i) {
            const int32_t v = i % 50 < 25 ? 0x180000 : -0x180000;
            const bool faint = random() % 16 == 0;
            const uint64_t left = faint ? random() % 64 : static_cast<uint32_t>(v);
            const uint64_t right = faint ? random() % 64 : static_cast<uint32_t>(-v / 2);
            step(left | (right << 32));
        }
    }
    void silence(int samples) {
        for (int i = 0; i < samples; ++i) step(random() % 9 == 0 ? random() % 64 : 0);
    }

    std::mt19937 random;
    testkit::ControlRomBuilder builder;
    std::unique_ptr<ControlRom> rom;
    std::unique_ptr<InsertionUnit> unit;
    uint64_t sample = 0;
    Hash hash;
};

uint64_t render(bool randomTables) {
    Run run(randomTables);
    for (const InsertionTypeDescriptor* type : insertionTypeTable()) {
        run.unit->setConnectRequested(true);
        run.unit->selectType(type->msb, type->lsb);
        run.silence(2500);
        run.tone(1500);
        run.silence(6000);
        run.unit->setParameter(static_cast<int32_t>(run.random() % 20) + 1, static_cast<int32_t>(run.random() % 128));
        run.tone(800);
        run.unit->setConnectRequested(run.random() % 3 != 0);
        run.silence(5000);
    }
    return run.hash.value;
}

TEST(InsertionUnitChecksums, EveryTypeGivesTheWordsThePlainStepGave) {
    EXPECT_EQ(render(false), 7339054313755755186u);
    EXPECT_EQ(render(true), 15537026418967398115u);
}

}  // namespace
}  // namespace gs88
