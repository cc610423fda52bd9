// The coefficient step interpreter, kind by kind, on an insertion unit with the Thru type current: what each step
// writes (counted in queued writes and read back from the block once applied), and what it leaves in the
// registers. Registers are loaded with kind-21 steps, as type programs load them.

#include "synth/gs88/insertion/step_interpreter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"

namespace gs88 {
namespace {

// Value-initialisation zeroes the fields, but 0 is itself a register number, so the scale register
// is set to -1 to leave scaling out.
CoefficientStep blankStep(uint8_t kind) {
    CoefficientStep s{};
    s.kind = kind;
    s.scaleRegister = -1;
    return s;
}

// The pointers are null until start() runs, so table bytes go into the builder first, then
// start(), then the helpers that run steps. The unit is built on the ROM object and declared after
// it, so it is destroyed first.
struct Rig {
    testkit::ControlRomBuilder builder;
    std::unique_ptr<ControlRom> rom;
    std::unique_ptr<InsertionUnit> unit;

    void start() {
        rom = std::make_unique<ControlRom>(builder.image());
        unit = std::make_unique<InsertionUnit>(*rom);
    }
    // The register holds the value as soon as the step has run, so tests read registers back
    // without a drain.
    void load(int reg, int32_t value) {
        CoefficientStep s = blankStep(stepKind::load);
        s.registerDest = static_cast<int16_t>(reg);
        s.constant2 = value;
        unit->runStep(s);
    }
    // Applies every queued write (two a sample).
    void drain() {
        // The bound of 4096 samples, room for 8192 writes, ends the loop even if the queue never
        // empties. A ramp of 224 writes needs 112 samples.
        int32_t out[2];
        for (int i = 0; i < 4096 && unit->pendingWrites() > 0; ++i) unit->step(out, 0);
    }
    // Drains before returning, so that the pending count a test reads next belongs to its own step
    // alone.
    void setCoefficient(int index, uint8_t value) {
        CoefficientStep s = blankStep(stepKind::writeCoefficient);
        s.coefficient = static_cast<int16_t>(index);
        s.constant = value;
        unit->runStep(s);
        drain();
    }
    // Reads the block, which changes only as samples apply the queue: a write still pending does
    // not show here.
    uint8_t coefficient(int index) const { return unit->block().coefficients[static_cast<size_t>(index)]; }
};

// Fills both the single index and the high/low pair, so one helper serves the kinds that write one
// byte and those that write two; the low byte goes to index + 1.
CoefficientStep rampTo(uint8_t kind, int index, int32_t value) {
    CoefficientStep s = blankStep(kind);
    s.coefficient = static_cast<int16_t>(index);
    s.coefficientHigh = static_cast<int16_t>(index);
    s.coefficientLow = static_cast<int16_t>(index + 1);
    s.constant = value;
    return s;
}

TEST(StepInterpreter, RampsAndWritesTakeOneQueuedWriteAStep) {
    struct Case {
        const char* what;
        uint8_t kind;
        uint8_t from;
        int32_t value;
        size_t writes;
        uint8_t after;      // the coefficient once applied
        uint8_t firstStep;  // the byte after the first sample's two writes (ramps only)
    };
    // Kind 0 counts as if the bytes were signed: 70h is 112 and 90h is -112, so it takes 224 steps
    // down, and 10h to F0h takes 32. Kind 2 takes the shorter way round the byte, 32 steps up for
    // 70h to 90h, and adds one write for the low byte.
    const std::vector<Case> cases{
        {"kind 0 to the same byte", stepKind::rampCoefficient, 0x40, 0x40, 0, 0x40, 0x40},
        {"kind 1 to the same byte", stepKind::writeCoefficient, 0x40, 0x40, 1, 0x40, 0x40},
        {"kind 0 70h to 90h runs down through 0", stepKind::rampCoefficient, 0x70, 0x90, 224, 0x90, 0x6E},
        {"kind 0 10h to F0h runs down through 0", stepKind::rampCoefficient, 0x10, 0xF0, 32, 0xF0, 0x0E},
        {"kind 2 70h to 90h runs up", stepKind::rampHighByte, 0x70, 0x9055, 32 + 1, 0x90, 0x72},
        {"kind 2 10h to F0h runs down through 0", stepKind::rampHighByte, 0x10, 0xF055, 32 + 1, 0xF0, 0x0E},
        {"kind 2 unchanged high byte still writes the low", stepKind::rampHighByte, 0x33, 0x3355, 1, 0x33, 0x33},
        {"kind 3 writes both, no ramp", stepKind::writePair, 0x00, 0x7F01, 2, 0x7F, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.start();
        rig.setCoefficient(10, c.from);
        rig.unit->runStep(rampTo(c.kind, 10, c.value));
        // Counted before a sample runs, as each sample takes up to two writes off the queue.
        EXPECT_EQ(rig.unit->pendingWrites(), c.writes);
        int32_t out[2];
        // One sample applies two writes, so a downward ramp from 70h stands at 6Eh afterwards,
        // which shows its direction as well as its pace.
        rig.unit->step(out, 0);
        EXPECT_EQ(rig.coefficient(10), c.firstStep);
        rig.drain();
        EXPECT_EQ(rig.coefficient(10), c.after);
        if (c.kind == stepKind::rampHighByte || c.kind == stepKind::writePair) {
            EXPECT_EQ(rig.coefficient(11), c.value & 0xFF);
        }
    }
}

TEST(StepInterpreter, SourceValueFromTableWithAddShiftAndScale) {
    Rig rig;
    // Table 2 (E7962h, 128 words): element 5 = 1234h.
    rig.builder.put16(0xE7962 + 5 * 2, 0x1234);
    // The ROM image is taken here, so the table element has to be in the builder by now.
    rig.start();
    // The value register is the index into the source table: 5 picks the element put above.
    rig.load(InsertionUnit::kValueRegister, 5);
    rig.load(25, 3);
    CoefficientStep s = blankStep(stepKind::writePair);
    s.coefficientHigh = 20;
    s.coefficientLow = 21;
    s.fromTable = 1;
    s.sourceTable = 2;
    s.add = 0x10;
    s.subtract = 0x4;
    s.shiftRight = 4;
    s.shiftLeft = 8;
    s.scaleRegister = 25;
    s.scaleMultiplier = 0x100;
    // The pair takes only the low 16 bits of the result: 12700h gives 27h and 00h, and bit 16 is
    // dropped.
    rig.unit->runStep(s);
    rig.drain();
    // ((1234h + 10h - 4h) >> 4) << 8 = 12400h, + 3 x 100h = 12700h: bytes 27h, 00h.
    EXPECT_EQ(rig.coefficient(20), 0x27);
    EXPECT_EQ(rig.coefficient(21), 0x00);
    // Outside the table the element is 0; a shift of 32 clears the value instead of being undefined.
    rig.load(InsertionUnit::kValueRegister, 128);
    // With the scale left on, register 25 would still add 3 x 100h and coefficient 20 would not be
    // 0.
    s.scaleRegister = -1;
    // Keeps the value ahead of the left shift nonzero although the element is 0: (0 + 1FFh - 4h)
    // >> 4 = 1Fh. The zeros below therefore come from the shift by 32; a plain x86 shift masks
    // that count to 0 and would leave 1Fh in coefficient 21.
    s.add = 0x1FF;
    s.shiftLeft = 32;
    rig.unit->runStep(s);
    rig.drain();
    EXPECT_EQ(rig.coefficient(20), 0);
    EXPECT_EQ(rig.coefficient(21), 0);
}

// The step is sign and magnitude, with bit 7 as the sign: 8Ah is -10, so 5 falls to -5 and is held
// at 0, and 83h is -3, so 60 becomes 57. Upwards, 120 + 10 = 130 is held at 127.
TEST(StepInterpreter, Kind4StepsVWithinZeroTo127) {
    struct Case {
        int32_t v;
        int32_t step;
        int32_t after;
    };
    for (const Case& c : {Case{120, 10, 127}, Case{5, 0x8A, 0}, Case{60, 0x83, 57}, Case{60, 4, 64}}) {
        Rig rig;
        rig.start();
        rig.load(InsertionUnit::kValueRegister, c.v);
        rig.load(30, c.step);
        CoefficientStep s = rampTo(stepKind::stepValue, 40, 0);
        s.registerA = 30;
        s.stepMultiplier = 1;
        s.lookupTable = 2;
        rig.unit->runStep(s);
        EXPECT_EQ(rig.unit->registerValue(InsertionUnit::kValueRegister), c.after) << c.v << " " << c.step;
    }
}

TEST(StepInterpreter, Kind5WritesOnlyWhenTheByteChanges) {
    Rig rig;
    // Table 224 (E4F2Ch, 10678 bytes): element 7 = 12h, element 9 = 04h (bit 2 set).
    rig.builder.put8(0xE4F2C + 7, 0x12);
    rig.builder.put8(0xE4F2C + 9, 0x04);
    rig.start();
    rig.load(25, 3);
    rig.load(26, 4);
    // The two registers sum to 3 + 4 = 7. Offset A of 0 makes element 7 the target byte, and
    // offset B of 2 makes element 9 the one whose bit 2 gives the flag.
    CoefficientStep s = blankStep(stepKind::bandCoefficient);
    s.coefficient = 50;
    s.registerSum1 = 25;
    s.registerSum2 = 26;
    s.offsetA = 0;
    s.offsetB = 2;
    s.bit = 2;
    rig.unit->runStep(s);
    EXPECT_EQ(rig.unit->pendingWrites(), 0x12u + 1u);  // 18 ramp steps and the unpaced flag
    rig.drain();
    EXPECT_EQ(rig.coefficient(50), 0x12);
    EXPECT_EQ(rig.unit->block().shiftFlags[50], 1);
    // The block now holds both the byte and the flag this step would produce, so the same step has
    // nothing to queue.
    rig.unit->runStep(s);
    EXPECT_EQ(rig.unit->pendingWrites(), 0u);  // unchanged: neither byte nor flag
    // Index 10678 lies past the table: the target is 0.
    s.offsetA = 10678 - 7;
    rig.unit->runStep(s);
    rig.drain();
    // The sum of 7 plus the new offset is 10678, one past the last element, 10677. Coefficient 50
    // held 12h before, so reading 0 shows that the step did write.
    EXPECT_EQ(rig.coefficient(50), 0);
}

TEST(StepInterpreter, Kind7QueuesFiveNoOpsBeforeTheOffset) {
    Rig rig;
    rig.start();
    CoefficientStep s = blankStep(stepKind::delayOffset);
    s.delayIndex = 3;
    s.constant = 0x4321;
    rig.unit->runStep(s);
    EXPECT_EQ(rig.unit->pendingWrites(), 6u);
    // At two writes a sample, two samples use up four of the no-ops; the third applies the fifth
    // together with the offset.
    int32_t out[2];
    rig.unit->step(out, 0);
    rig.unit->step(out, 0);
    EXPECT_EQ(rig.unit->block().delayOffsets[3], 0);
    rig.unit->step(out, 0);
    EXPECT_EQ(rig.unit->block().delayOffsets[3], 0x4321);
}

// The index 4100 is held to 3600, which is why elements 3600 mod 100 = 0 and 3600 div 100 = 36 are
// the ones filled. Bit 15 depends on the index before clamping, since 3600 itself is not above the
// limit.
TEST(StepInterpreter, PitchValueClampsTheIndexAndSetsBit15) {
    struct Case {
        uint16_t fine, coarse;
        uint16_t value;
    };
    // c x d x 4 = 40000h: y = (40000000h - 40000h) >> 16 = 3FFCh; x 8 >> 3 = 3FFCh; m0 = 4100 > 3600: + 8000h.
    // With both elements FFFFh the product wraps in unsigned 32 bits: y = 4008h, x 1 >> 3 = 801h.
    for (const auto& [c, d, h, value] :
         {std::tuple<uint16_t, uint16_t, uint8_t, uint16_t>{0x100, 0x100, 8, 0xBFFC},
          std::tuple<uint16_t, uint16_t, uint8_t, uint16_t>{0xFFFF, 0xFFFF, 1, 0x8801}}) {
        Rig rig;
        rig.builder.put16(0xE464C, c);       // table 225, element 0 (m mod 100)
        rig.builder.put16(0xE4602 + 72, d);  // table 227, element 36 (m div 100)
        rig.builder.put8(0xE4714 + 2, h);    // table 226, element 2
        rig.start();
        rig.load(21, 114);  // fine: t = 100
        rig.load(22, 40);   // coarse: s = 40 x 100 + 200 - 100 = 4100
        rig.load(23, 2);    // scale
        CoefficientStep s = rampTo(stepKind::pitch, 60, 0);
        s.registerFine = 21;
        s.registerCoarse = 22;
        s.registerScale = 23;
        rig.unit->runStep(s);
        rig.drain();
        // The value is split over two coefficients, high byte first: BFFCh gives BFh in 60 and FCh
        // in 61.
        EXPECT_EQ(rig.coefficient(60), value >> 8);
        EXPECT_EQ(rig.coefficient(61), value & 0xFF);
    }
}

TEST(StepInterpreter, RegisterKinds) {
    Rig rig;
    rig.start();
    auto run = [&](uint8_t kind, int source, int dest) {
        CoefficientStep s = blankStep(kind);
        s.registerSource = static_cast<int16_t>(source);
        s.registerDest = static_cast<int16_t>(dest);
        s.registerX = 24;
        s.registerY = 25;
        rig.unit->runStep(s);
        return rig.unit->registerValue(dest);
    };
    // Distance from 64 with bit 7 as the sign: 44 is 20 below, giving 128 + 20 = 148, and 84 is 20
    // above, giving 20.
    const std::vector<std::pair<int32_t, int32_t>> signMagnitude{{44, 148}, {63, 129}, {64, 0}, {84, 20}};
    for (const auto& [x, expected] : signMagnitude) {
        rig.load(30, x);
        EXPECT_EQ(run(stepKind::signMagnitude, 30, 31), expected) << x;
    }
    // 43 and 85 lie just outside the accepted 44..84, and the destination keeps its old value; the
    // 7 makes that visible.
    rig.load(31, 7);
    for (const int32_t x : {43, 85}) {
        rig.load(30, x);
        EXPECT_EQ(run(stepKind::signMagnitude, 30, 31), 7) << x;
    }
    // The division rounds down: -9 / 8 gives -2, where C++ integer division would give -1.
    rig.load(30, -9);
    EXPECT_EQ(run(stepKind::divideBy8, 30, 32), -2);
    // The result wraps to a byte: 400 - 256 = 144.
    rig.load(30, 200);
    EXPECT_EQ(run(stepKind::doubleByte, 30, 32), 144);
    // The results fit x - 52 held to 0..24: 60 gives 8, 77 would give 25 and is held at 24, and 51
    // would give -1 and is held at 0.
    for (const auto& [x, expected] : {std::pair{80, 24}, std::pair{77, 24}, std::pair{60, 8}, std::pair{51, 0}}) {
        rig.load(30, x);
        EXPECT_EQ(run(stepKind::gainIndex, 30, 32), expected) << x;
    }
    // Registers 24 and 25 are the X and Y inputs that the lambda names in each step.
    rig.load(24, 3);
    rig.load(25, 2);
    EXPECT_EQ(run(stepKind::bandIndex, 0, 33), 85);
    // 21 is just over the limit, so the 5 already in the destination stays; 20 is still copied.
    rig.load(30, 21);
    rig.load(34, 5);
    EXPECT_EQ(run(stepKind::copyUpTo20, 30, 34), 5);
    rig.load(30, 20);
    EXPECT_EQ(run(stepKind::copyUpTo20, 30, 34), 20);
    // Registers outside 0..37 are neither read nor written.
    EXPECT_EQ(run(stepKind::copy, 99, 35), 0);
    run(stepKind::load, 0, 38);
    EXPECT_EQ(rig.unit->registerValue(38), 0);
}

TEST(StepInterpreter, GroupKindsOutsideTheirRangesPushNothing) {
    Rig rig;
    rig.start();
    // With two operands the values 0 and 1 select one, so -1 and 2 are the nearest misses on
    // either side.
    for (const int32_t v : {-1, 2, 100}) {
        rig.load(InsertionUnit::kValueRegister, v);
        CoefficientStep s = blankStep(stepKind::pushByValue);
        s.operandCount = 2;
        rig.unit->runStep(s);
        EXPECT_EQ(rig.unit->depth(), 0) << v;
    }
    CoefficientStep push = blankStep(stepKind::push);
    push.group = 5000;
    rig.unit->runStep(push);
    EXPECT_EQ(rig.unit->depth(), 0);
    // A kind the interpreter does not know is passed over without queueing a write.
    CoefficientStep unknown = blankStep(29);
    rig.unit->runStep(unknown);
    EXPECT_EQ(rig.unit->pendingWrites(), 0u);
}

}  // namespace
}  // namespace gs88
