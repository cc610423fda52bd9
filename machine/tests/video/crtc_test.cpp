/*
 * Drives a Crtc through its registers and the graphic and text memory windows, and compares
 * signals, timing and memory with figures worked out by hand. The controller runs on a real
 * Scheduler counting picoseconds and a real Bus. Its callbacks all append to one list of stamped
 * signals, which a test empties once it has reached the moment of interest and then filters by
 * kind. A new display mode starts with the next frame, so the mode test lets one frame pass before
 * it measures. Memory tests look at the bus storage directly, without going back through the
 * window under test.
 */
#include "machine/video/crtc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "machine/bus.hpp"
#include "machine/scheduler.hpp"
#include "machine/video/graphic_vram.hpp"
#include "machine/video/text_vram.hpp"

namespace x68k {
namespace {

// One millisecond in the scheduler's unit, the picosecond.
constexpr uint64_t kMs = 1'000'000'000;

// A controller on its own scheduler and bus, recording every signal with its picosecond.
class CrtcTest : public ::testing::Test {
protected:
    enum Kind { Vdisp, Raster, Hsync, Render, FrameEnd };
    struct Signal {
        Kind kind;
        int32_t value;
        uint64_t at;
    };

    // Some tests call this again for each case to start from a fresh controller. It does not empty
    // the signals list, so those tests clear it themselves or take the last entry of a kind.
    void SetUp() override {
        scheduler.reset(nullptr, nullptr, nullptr);
        Crtc::Signals signals;
        signals.verticalDisplay = &record<Vdisp>;
        signals.rasterMatch = &record<Raster>;
        signals.hsync = &record<Hsync>;
        signals.renderLine = &record<Render>;
        signals.frameEnd = &frameEnd;
        signals.context = this;
        crtc.setup(&scheduler, bus.get(), signals);
        gvram.setup(&crtc, bus.get());
        tvram.setup(&crtc, bus.get());
    }

    // A callback receives only a context and a value, so each kind gets its own instance of this
    // function, and the kind is fixed at compile time.
    template <Kind kind>
    static void record(void* context, int32_t value) {
        auto* self = static_cast<CrtcTest*>(context);
        self->signals.push_back({kind, value, self->scheduler.now()});
    }
    // The frame-end callback carries no value; 0 is stored so that it fits the common record.
    static void frameEnd(void* context) { record<FrameEnd>(context, 0); }

    void setRegisters(const std::vector<uint16_t>& r00to07, uint16_t r20) {
        for (uint32_t i = 0; i < r00to07.size(); ++i) crtc.write(i, r00to07[i], kLaneWord);
        crtc.write(20, r20, kLaneWord);
    }

    int frameEnds() const {
        return static_cast<int>(
            std::count_if(signals.begin(), signals.end(), [](const Signal& s) { return s.kind == FrameEnd; }));
    }

    // Runs events until the given number of further frames has ended.
    void runFrames(int frames) {
        // Counts from the frame ends already in the list, so the list must not be cleared while
        // the loop runs. Stepping one due time at a time stops the clock at the frame end itself,
        // which is also the start of raster 0 of the next frame.
        const int target = frameEnds() + frames;
        while (frameEnds() < target) scheduler.runUntil(scheduler.nextDue());
    }

    void runUntil(uint64_t ps) { scheduler.runUntil(ps); }

    // Keeps the recorded order, so front() is the earliest signal of the kind and back() the
    // latest.
    std::vector<Signal> only(Kind kind) const {
        std::vector<Signal> out;
        for (const Signal& s : signals) {
            if (s.kind == kind) out.push_back(s);
        }
        return out;
    }

    // The controller is given pointers to the scheduler and the bus, so both are declared before
    // it and destroyed after it.
    Scheduler scheduler;
    std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    Crtc crtc;
    Crtc::Gvram gvram;
    Crtc::Tvram tvram;
    std::vector<Signal> signals;
};

TEST_F(CrtcTest, ResetGivesThe768By512ModeAt31Khz) {
    const CrtcTiming& t = crtc.timing();
    // R00 = 0x89 gives (137 + 1) x 8 = 1104 pixels of 2 clocks, and 2208 clocks at 69,551,990 Hz
    // last 31,746,036 ps.
    EXPECT_EQ(t.linePs, 31'746'036u);
    EXPECT_EQ(t.totalLines, 568);
    EXPECT_EQ(t.framePs, uint64_t{568} * 31'746'036);
    EXPECT_EQ(crtc.frameWidth(), 768);
    EXPECT_EQ(crtc.frameHeight(), 512);
    EXPECT_EQ(crtc.aspect(), 1333);
    EXPECT_EQ(crtc.read(8, kLaneWord), 27);
}

// Expected figures worked out by hand from the registers: line = (R00 + 1) x 8 pixels of clocks / oscillator,
// display start = R02 x 8 pixels, frame = (R04 + 1) lines, width = (R03 - R02) x 8, the output lines by the
// scan mode, aspect = h / v as the controller defines them. Register values are the standard display modes.
struct ModeCase {
    const char* name;
    std::vector<uint16_t> registers;  // R00-R07
    uint16_t r20;
    bool highResolutionLine;
    uint64_t linePs;
    int32_t totalLines;
    // Time from the start of a line to its first displayed pixel. In the first mode R02 = 0x1C
    // gives 28 x 8 pixels x 2 clocks = 448 clocks, or 6,441,225 ps.
    uint64_t displayStartPs;
    // Whole microseconds, rounded down: 568 lines of 31,746,036 ps are 18,031.7 us and stand here
    // as 18,031.
    uint64_t frameUs;
    int32_t width;
    int32_t height;
    int32_t renderedLines;
    int32_t aspect;
};

// R07 - R06 is the number of displayed rasters, which need not equal the height. The 256x256 31
// kHz mode has 552 - 40 = 512 rasters for 256 lines, two rasters to a line, while the interlaced
// mode has 256 - 16 = 240 rasters for 480 lines, two lines to a raster. Both 15 kHz modes share
// one line time although one line is 608 pixels and the other 304, because the pixels of the
// second last twice as long.
const ModeCase kModes[] = {
    {"768x512 31 kHz",
     {0x89, 0x0E, 0x1C, 0x7C, 0x237, 0x05, 0x28, 0x228},
     0x16,
     false,
     31'746'036,
     568,
     6'441'225,
     18'031,
     768,
     512,
     512,
     1333},
    {"512x512 31 kHz",
     {0x5B, 0x09, 0x11, 0x51, 0x237, 0x05, 0x28, 0x228},
     0x15,
     false,
     31'746'036,
     568,
     5'866'115,
     18'031,
     512,
     512,
     512,
     1333},
    {"256x256 31 kHz",
     {0x2D, 0x04, 0x06, 0x26, 0x237, 0x05, 0x28, 0x228},
     0x10,
     false,
     31'746'036,
     568,
     4'140'787,
     18'031,
     256,
     256,
     256,
     1333},
    // The high-resolution-line bit stretches the 6-clock pixel to 8 clocks: a 24 kHz line.
    {"256x256 24 kHz",
     {0x2D, 0x04, 0x06, 0x26, 0x237, 0x05, 0x28, 0x228},
     0x10,
     true,
     42'328'048,
     568,
     5'521'050,
     24'042,
     256,
     256,
     256,
     1333},
    {"512x512 15 kHz interlaced",
     {0x4B, 0x03, 0x05, 0x45, 0x103, 0x02, 0x10, 0x100},
     0x05,
     false,
     62'577'788,
     260,
     4'116'960,
     16'270,
     512,
     480,
     480,
     1576},
    {"256x256 15 kHz",
     {0x25, 0x01, 0x00, 0x20, 0x103, 0x02, 0x10, 0x100},
     0x00,
     false,
     62'577'788,
     260,
     0,
     16'270,
     256,
     240,
     240,
     1576},
};

TEST_F(CrtcTest, StandardModesTiming) {
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        SetUp();
        signals.clear();
        crtc.setHighResolutionLine(m.highResolutionLine);
        setRegisters(m.registers, m.r20);
        // The shortest frame in the table has 260 lines, so raster 100 occurs in all of these
        // modes.
        crtc.write(9, 100, kLaneWord);  // raster interrupt at raster 100
        runFrames(1);                   // the new timing starts with the next frame
        // Drops the frame end of the old timing, so that front() below finds the one that closes
        // the first frame with the new timing.
        signals.clear();
        runFrames(1);
        const uint64_t frameStart = only(FrameEnd).front().at;  // raster 0's line start
        // From here the list collects exactly one frame, which makes the signal counts below
        // exact.
        signals.clear();
        runFrames(1);

        const uint64_t frameEnd = only(FrameEnd).front().at;
        EXPECT_EQ(crtc.timing().linePs, m.linePs);
        EXPECT_EQ(frameEnd - frameStart, m.linePs * static_cast<uint64_t>(m.totalLines));
        EXPECT_EQ((frameEnd - frameStart) / 1'000'000, m.frameUs);
        EXPECT_EQ(static_cast<int32_t>(only(Hsync).size()), 2 * m.totalLines);  // each line: 1 then 0
        EXPECT_EQ(crtc.frameWidth(), m.width);
        EXPECT_EQ(crtc.frameHeight(), m.height);
        EXPECT_EQ(crtc.aspect(), m.aspect);

        const std::vector<Signal> vdisp = only(Vdisp);
        // Stops the test on a wrong count, since the lines below index into the vector.
        ASSERT_EQ(vdisp.size(), 2u);
        EXPECT_EQ(vdisp[0].value, 1);
        // Vertical display changes at the start of a line: it rises at raster R06 and falls at
        // raster R07.
        EXPECT_EQ(vdisp[0].at, frameStart + m.registers[6] * m.linePs);
        EXPECT_EQ(vdisp[1].value, 0);
        EXPECT_EQ(vdisp[1].at, frameStart + m.registers[7] * m.linePs);

        const std::vector<Signal> raster = only(Raster);
        ASSERT_EQ(raster.size(), 2u);
        EXPECT_EQ(raster[0].value, 1);
        // The match rises at the display start within raster 100, not at the line start, and falls
        // when raster 101 begins. In the last mode R02 is 0, so the two moments coincide.
        EXPECT_EQ(raster[0].at, frameStart + 100 * m.linePs + m.displayStartPs);
        EXPECT_EQ(raster[1].value, 0);
        EXPECT_EQ(raster[1].at, frameStart + 101 * m.linePs);

        const std::vector<Signal> rendered = only(Render);
        ASSERT_EQ(static_cast<int32_t>(rendered.size()), m.renderedLines);
        // Lines to render are numbered from the top of the picture, not by raster, so the first is
        // 0 whatever R06 holds.
        EXPECT_EQ(rendered.front().value, 0);
        EXPECT_EQ(rendered.back().value, m.height - 1);
    }
}

TEST_F(CrtcTest, ARasterRegisterWrittenWithinTheLineComparesAtItsDisplayStart) {
    constexpr uint64_t kLine = 31'746'036;
    constexpr uint64_t kDisplayStart = 6'441'225;
    // One picosecond to either side of the comparison. Written just before it, the register still
    // matches in the current line; written just after, raster 5 has gone by and the match has to
    // wait for the next frame.
    for (const uint64_t writtenAt : {kDisplayStart - 1, kDisplayStart + 1}) {
        SCOPED_TRACE(writtenAt);
        SetUp();
        runFrames(1);
        const uint64_t raster0 = only(FrameEnd).back().at;
        runUntil(raster0 + 5 * kLine + writtenAt);  // raster 5
        signals.clear();
        crtc.write(9, 5, kLaneWord);
        // Far enough to see the match end at raster 6, but well short of raster 5 of the next
        // frame.
        runUntil(raster0 + 7 * kLine);
        const std::vector<Signal> raster = only(Raster);
        if (writtenAt < kDisplayStart) {
            ASSERT_EQ(raster.size(), 2u);
            EXPECT_EQ(raster[0].at, raster0 + 5 * kLine + kDisplayStart);
            EXPECT_EQ(raster[1].at, raster0 + 6 * kLine);
        } else {
            EXPECT_TRUE(raster.empty());
        }
    }
}

TEST_F(CrtcTest, HsyncEndsAtTheSyncEndOfTheLine) {
    runFrames(1);
    const uint64_t lineStart = only(FrameEnd).back().at;
    signals.clear();
    // Stops one picosecond before the next line, whose rising signal would otherwise be recorded
    // as well. The rise of this line came before the clear, so only the fall is left.
    runUntil(lineStart + 31'746'036 - 1);
    const std::vector<Signal> hsync = only(Hsync);
    ASSERT_EQ(hsync.size(), 1u);
    // R01 = 14: (14 + 1) x 8 pixels of 2 clocks at 69,551,990 Hz.
    EXPECT_EQ(hsync[0].at - lineStart, 3'450'656u);
    EXPECT_EQ(hsync[0].value, 0);
}

TEST_F(CrtcTest, RegistersReadBackTheirUsedBits) {
    struct Case {
        uint32_t index;
        uint16_t written;
        uint16_t read;
    };
    // R09 reads 0 although the controller does use the value written to it. R10 and R13 keep ten
    // bits, R14 and R19 nine, and an index past R23 reads as all ones whatever was written.
    const Case cases[] = {
        {0, 0xFFFF, 0xFFFF},  {9, 0x0123, 0x0000},  {10, 0xFFFF, 0x03FF}, {13, 0xFFFF, 0x03FF},  {14, 0xFFFF, 0x01FF},
        {19, 0xFFFF, 0x01FF}, {23, 0xA5A5, 0xA5A5}, {24, 0x1234, 0xFFFF}, {575, 0x1234, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        crtc.write(c.index, c.written, kLaneWord);
        EXPECT_EQ(crtc.read(c.index, kLaneWord), c.read);
    }
    // Relies on the 0xA5A5 that the loop left in R23: the odd lane replaces only the low byte,
    // giving 0xA511.
    crtc.write(23, 0x0011, kLaneOdd);
    EXPECT_EQ(crtc.read(23, kLaneWord), 0xA511);
}

TEST_F(CrtcTest, FastClearReadsBusyForFiveMilliseconds) {
    // A page has to be selected, or the clear would not start and the port would not report busy.
    crtc.write(21, 0x0001, kLaneWord);
    const uint64_t start = scheduler.now();
    crtc.write(Crtc::kOperationPortIndex, Crtc::kFastClearBit, kLaneWord);
    EXPECT_EQ(crtc.read(Crtc::kOperationPortIndex, kLaneWord) & 2, 2);
    // Busy must last to the final picosecond and be gone at exactly 5 ms.
    runUntil(start + 5 * kMs - 1);
    EXPECT_EQ(crtc.read(Crtc::kOperationPortIndex, kLaneWord) & 2, 2);
    runUntil(start + 5 * kMs);
    EXPECT_EQ(crtc.read(Crtc::kOperationPortIndex, kLaneWord) & 2, 0);

    // A write of the other byte while busy starts no new clear.
    crtc.write(Crtc::kOperationPortIndex, Crtc::kFastClearBit, kLaneWord);
    runUntil(scheduler.now() + 1);
    // A pixel planted in page 0 after the clear has done its work; a second clear would wipe it
    // out.
    bus->graphicVram()[0] = 0x000F;
    crtc.write(Crtc::kOperationPortIndex, 0x0000, kLaneEven);
    EXPECT_EQ(bus->graphicVram()[0], 0x000F);

    // Without a selected page nothing is cleared and the port does not report busy.
    crtc.write(21, 0x0000, kLaneWord);
    crtc.write(Crtc::kOperationPortIndex, Crtc::kFastClearBit, kLaneWord);
    // Only 1 ps has passed since the previous clear started, so the port has to drop its busy
    // report at this write rather than wait out the 5 ms.
    EXPECT_EQ(crtc.read(Crtc::kOperationPortIndex, kLaneWord), 0);
}

TEST_F(CrtcTest, FastClearClearsTheSelectedPagesFromTheScrollOrigin) {
    uint16_t* q = bus->graphicVram();
    // Each word holds one pixel of all four 16-colour pages, a nibble each, so clearing pages 0
    // and 2 turns 0xFFFF into 0xF0F0.
    std::fill_n(q, 0x40000, uint16_t{0xFFFF});
    // 256 x 256 16-colour screen scrolled to (16, 8); pages 0 and 2 selected.
    crtc.write(20, 0x0000, kLaneWord);
    crtc.write(12, 16, kLaneWord);
    crtc.write(13, 8, kLaneWord);
    crtc.write(21, 0x0005, kLaneWord);
    // Gives the lines touched from here on a newer stamp than the rest of the memory.
    bus->nextGeneration();
    crtc.write(Crtc::kOperationPortIndex, Crtc::kFastClearBit, kLaneWord);
    const auto at = [&](uint32_t x, uint32_t y) { return q[y * 512 + x]; };
    // Checked without advancing the clock: the memory is cleared at the write itself, and only the
    // busy report lasts. The four words just outside the 256 x 256 area must keep 0xFFFF.
    EXPECT_EQ(at(16, 8), 0xF0F0);
    EXPECT_EQ(at(16 + 255, 8 + 255), 0xF0F0);
    EXPECT_EQ(at(15, 8), 0xFFFF);
    EXPECT_EQ(at(16 + 256, 8), 0xFFFF);
    EXPECT_EQ(at(16, 7), 0xFFFF);
    EXPECT_EQ(at(16, 8 + 256), 0xFFFF);
    EXPECT_EQ(bus->graphicLineStamps()[8], bus->generation());
    EXPECT_EQ(bus->graphicLineStamps()[263], bus->generation());
    EXPECT_LT(bus->graphicLineStamps()[264], bus->generation());
}

TEST_F(CrtcTest, RasterCopyRunsAtOnceAndAtEveryLineStartWhileSet) {
    uint16_t* text = bus->textVram();
    constexpr uint32_t kPlane = 0x10000;
    crtc.write(21, 0x0003, kLaneWord);  // planes 0 and 1
    crtc.write(22, 0x0102, kLaneWord);  // block 1 (lines 4-7) onto block 2 (lines 8-11)
    // A line is 64 words and a block four lines, so block 1 starts at word 256 and block 2 at word
    // 512. Offset 255 in the next plane is the last word of the block and shows that the copy
    // reaches its end.
    text[256 + 5] = 0x1111;
    text[kPlane + 256 + 255] = 0x2222;
    text[2 * kPlane + 256 + 5] = 0x3333;
    crtc.write(Crtc::kOperationPortIndex, Crtc::kRasterCopyBit, kLaneWord);
    EXPECT_EQ(text[512 + 5], 0x1111);
    EXPECT_EQ(text[kPlane + 512 + 255], 0x2222);
    EXPECT_EQ(text[2 * kPlane + 512 + 5], 0);  // plane 2 not selected
    EXPECT_EQ(bus->textLineStamps()[8], bus->generation());
    EXPECT_EQ(bus->textLineStamps()[11], bus->generation());

    text[256 + 5] = 0x4444;
    runUntil(scheduler.nextDue());  // a line start
    EXPECT_EQ(text[512 + 5], 0x4444);

    crtc.write(Crtc::kOperationPortIndex, 0, kLaneWord);
    // With the bit off, the changed source must not reach block 2, which keeps 0x4444 through the
    // next two events.
    text[256 + 5] = 0x5555;
    runUntil(scheduler.nextDue() + 1);
    runUntil(scheduler.nextDue() + 1);
    EXPECT_EQ(text[512 + 5], 0x4444);
}

// Graphic VRAM through its window in each memory mode, starting from storage word 5 = 0x1234 and everything
// else 0.
TEST_F(CrtcTest, GraphicVramAccessModes) {
    struct Case {
        const char* name;
        uint16_t r20;
        uint32_t index;  // window word index
        uint16_t value;
        uint16_t mask;
        uint32_t storage;  // storage word index expected to change (or to stay)
        uint16_t stored;   // its value afterwards
        uint16_t readBack;
    };
    // A page spans 0x40000 window words. In 16 colours the page picks the nibble: index 0x40005 is
    // word 5 of page 1, so 0xAB leaves its low nibble in bits 4-7 and 0x1234 becomes 0x12B4. That
    // pixel sits in the low byte of the window word, so a write to the high byte alone changes
    // nothing. Windows that lead to no storage read 0xFFFF.
    const Case cases[] = {
        {"16 colours, page 0", 0x0000, 5, 0x000F, kLaneWord, 5, 0x123F, 0x000F},
        {"16 colours, page 1", 0x0000, 0x40005, 0x00AB, kLaneOdd, 5, 0x12B4, 0x000B},
        {"16 colours, page 3, last word", 0x0000, 0xFFFFF, 0x0007, kLaneWord, 0x3FFFF, 0x7000, 0x0007},
        {"16 colours, high byte only", 0x0000, 5, 0x0F00, kLaneEven, 5, 0x1234, 0x0004},
        {"256 colours, page 0", 0x0100, 5, 0x00CD, kLaneOdd, 5, 0x12CD, 0x00CD},
        {"256 colours, page 1 in the high bytes", 0x0100, 0x40005, 0x00EF, kLaneWord, 5, 0xEF34, 0x00EF},
        {"256 colours, beyond page 1", 0x0100, 0x80005, 0x00EF, kLaneWord, 5, 0x1234, 0xFFFF},
        {"no graphic mode", 0x0200, 5, 0xFFFF, kLaneWord, 5, 0x1234, 0xFFFF},
        {"65536 colours", 0x0300, 5, 0xBEEF, kLaneWord, 5, 0xBEEF, 0xBEEF},
        {"65536 colours, upper half", 0x0300, 0x40005, 0xBEEF, kLaneWord, 5, 0x1234, 0xFFFF},
        // Pixel (600, 700) of the 1024 x 1024 plane: quadrant (1, 1) is nibble 3 of word (700 - 512, 600 - 512).
        {"1024 plane", 0x0400, (700u << 10) | 600u, 0x0009, kLaneOdd, 188 * 512 + 88, 0x9000, 0x0009},
        {"plain words", 0x0800, 5, 0xCAFE, kLaneEven, 5, 0xCA34, 0xCA34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        uint16_t* q = bus->graphicVram();
        std::fill_n(q, 0x40000, uint16_t{0});
        // Four different nibbles, so the result shows which of them a write replaced.
        q[5] = 0x1234;
        // Taken before the generation advances, so that a line the write leaves alone can be
        // checked for its old stamp. A line is 512 words, hence the shift by 9.
        const uint64_t stampBefore = bus->graphicLineStamps()[c.storage >> 9];
        bus->nextGeneration();
        crtc.write(20, c.r20, kLaneWord);
        gvram.write(c.index, c.value, c.mask);
        EXPECT_EQ(q[c.storage], c.stored);
        EXPECT_EQ(gvram.read(c.index, kLaneWord), c.readBack);
        // A write that stores nothing must not stamp the line either.
        const bool changed = c.stored != (c.storage == 5 ? 0x1234 : 0);
        EXPECT_EQ(bus->graphicLineStamps()[c.storage >> 9], changed ? bus->generation() : stampBefore);
    }
}

// The bus callback takes no context for the test's own use, so the count lives outside the
// fixture. It is added up over calls and has to be zeroed before a measurement.
int reportedBlocks = 0;
void countBlocks(const void*, uint32_t length) {
    reportedBlocks += static_cast<int>(length / 64);
}

TEST_F(CrtcTest, AByteOutsideTheNibblePageRecordsNoBlock) {
    bus->forEachDirtyVram(&countBlocks);  // the first report covers everything
    crtc.write(20, 0x0000, kLaneWord);
    reportedBlocks = 0;
    // The page 1 pixel is in the low byte, so this even-lane write changes no storage.
    gvram.write(0x40000, 0x0F00, kLaneEven);
    bus->forEachDirtyVram(&countBlocks);
    EXPECT_EQ(reportedBlocks, 0);
    gvram.write(0x40000, 0x000F, kLaneOdd);
    // Words 0 and 1 fall in the same block, so two writes count as one. The earlier reports do not
    // show up again, because reporting a block also clears its mark.
    gvram.write(0x40001, 0x000F, kLaneOdd);
    bus->forEachDirtyVram(&countBlocks);
    EXPECT_EQ(reportedBlocks, 1);
}

TEST_F(CrtcTest, TextVramSimultaneousWritesAndWriteMask) {
    uint16_t* text = bus->textVram();
    constexpr uint32_t kPlane = 0x10000;
    const uint32_t offset = 70 * 64 + 3;  // line 70

    bus->nextGeneration();
    tvram.write(3 * kPlane + offset, 0xAAAA, kLaneWord);
    EXPECT_EQ(text[3 * kPlane + offset], 0xAAAA);
    EXPECT_EQ(tvram.read(3 * kPlane + offset, kLaneWord), 0xAAAA);
    EXPECT_EQ(bus->textLineStamps()[70], bus->generation());

    // Planes 0 and 2 at once, whatever plane the address names.
    crtc.write(21, 0x0150, kLaneWord);
    // R21 = 0x0150 has bit 8 set for simultaneous writing and bits 4 and 6 for planes 0 and 2. The
    // address names plane 3, which is not selected and keeps 0xAAAA.
    tvram.write(3 * kPlane + offset, 0x5555, kLaneWord);
    EXPECT_EQ(text[offset], 0x5555);
    EXPECT_EQ(text[kPlane + offset], 0);
    EXPECT_EQ(text[2 * kPlane + offset], 0x5555);
    EXPECT_EQ(text[3 * kPlane + offset], 0xAAAA);

    // The write mask keeps the bits set in R23.
    crtc.write(21, 0x0200, kLaneWord);
    // R21 = 0x0200 has also switched simultaneous writing off, so the address chooses the plane
    // again. The mask protects the high byte of a word that was 0, so writing 0xFFFF leaves
    // 0x00FF.
    crtc.write(23, 0xFF00, kLaneWord);
    tvram.write(kPlane + offset, 0xFFFF, kLaneWord);
    EXPECT_EQ(text[kPlane + offset], 0x00FF);
}

}  // namespace
}  // namespace x68k
