// The machine's video path end to end: stand-in 68000 programs set a display mode and draw, the CRT controller's
// line events compose each line, and the frame is compared with a golden picture.
//
// The golden pictures in golden/ are written by golden/make_golden.py, which builds each one from what the scene
// draws (programs/standin_video.s) and from the display's rules: palette words shown as RGB565, planes in the
// order the priority register gives, scrolled planes wrapping, sprites and BG cells placed from their registers.
// It shares no code with the emulator; the pictures were checked by eye.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "machine/machine.hpp"
#include "machine/tests/kit/golden_image.hpp"
#include "machine/tests/kit/memory_host.hpp"
#include "machine/tests/kit/standin_roms.hpp"

namespace x68k {
namespace {

using test::Scene;

class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.files["/x68k/iplrom.dat"] = test::standinVideoRom();
        host.files["/x68k/cgrom.dat"] = test::characterRomImage();
        machine.setCpuMhz(10);
        machine.setLineObserver(nullptr, nullptr);
        machine.setCompositionOff(false);
    }

    // A fresh machine whose video memories start cleared, running the scene.
    void boot(Scene scene) {
        Bus& bus = machine.bus();
        std::fill_n(bus.textVram(), Bus::kTextVramBytes / 2, uint16_t{0});
        std::fill_n(bus.graphicVram(), Bus::kGraphicVramBytes / 2, uint16_t{0});
        std::fill_n(bus.pcg(), Bus::kPcgBytes, uint8_t{0});
        std::fill_n(bus.sprite(), Bus::kSpriteBytes / 2, uint16_t{0});
        std::fill_n(bus.palette(), Bus::kPaletteBytes, uint8_t{0});
        ASSERT_TRUE(machine.init(host.callbacks(), "/x68k", nullptr));
        machine.bus().write16(test::kSelectorAddress, static_cast<uint16_t>(scene));
    }

    FrameResult runFrame() {
        FrameResult result{};
        machine.runFrame(result);
        return result;
    }

    // Frames until the scene is drawn, then two more: one in which every line shows the finished scene and one
    // more to be sure nothing moves.
    FrameResult runUntilDrawn() {
        for (int frame = 0; frame < 400 && machine.bus().read32(test::kSceneDoneAddress) != 1; ++frame) runFrame();
        EXPECT_EQ(machine.bus().read32(test::kSceneDoneAddress), 1u);
        runFrame();
        return runFrame();
    }

    std::array<uint64_t, 256> lineGenerations() const {
        std::array<uint64_t, 256> out{};
        for (std::size_t line = 0; line < out.size(); ++line) out[line] = machine.lineCache()[line].generation;
        return out;
    }

    test::MemoryHost host;
    Machine& machine = Machine::instance();
};

struct GoldenCase {
    Scene scene;
    int32_t contrast;  // -1: the system port never set one
    const char* golden;
};

TEST_F(VideoTest, ScenesMatchTheirGoldenPictures) {
    const GoldenCase cases[] = {
        {Scene::Text, -1, "text"},
        {Scene::Graphic16, -1, "graphic16"},
        {Scene::Graphic16, 7, "graphic16_contrast7"},
        {Scene::Graphic65536, -1, "graphic65536"},
        {Scene::SpritesBg, -1, "sprites_bg"},
        {Scene::Special, -1, "special"},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        boot(c.scene);
        if (c.contrast >= 0) machine.video().setContrast(c.contrast);
        const FrameResult frame = runUntilDrawn();
        ASSERT_EQ(frame.width, 256);
        ASSERT_EQ(frame.height, 256);
        EXPECT_EQ(frame.aspect, 1333);
        EXPECT_EQ(frame.frameTimeUs, 18'031u);  // 568 rasters of 31.746 us
        EXPECT_TRUE(test::matchesGolden(c.golden, frame.pixels, frame.width, frame.height, frame.stride));
        for (int line = 0; line < 256; ++line) ASSERT_EQ(frame.lineFlags[line], 1) << line;
    }
}

TEST_F(VideoTest, AnUnchangedLineIsNotRecomposed) {
    boot(Scene::Text);
    runUntilDrawn();
    const std::array<uint64_t, 256> before = lineGenerations();
    runFrame();
    runFrame();
    EXPECT_EQ(lineGenerations(), before);
}

// Each write between frames recomposes exactly the lines that show what it changed, once.
TEST_F(VideoTest, AWriteRecomposesTheLinesItAffects) {
    struct Case {
        const char* name;
        uint32_t address;
        uint16_t value;
        std::vector<int> lines;  // empty: every line
    };
    const Case cases[] = {
        // Text VRAM line 20 of plane 0; the scene scrolls the text up by 8 lines.
        {"text VRAM", 0xE00000 + 20 * 128 + 4, 0x00FF, {12}},
        // Graphic VRAM line 100 (every page is unscrolled vertically).
        {"graphic VRAM", 0xC00000 + 100 * 1024 + 8, 0x0003, {100}},
        {"palette", 0xE82202, 0x001E, {}},
        {"CRTC register", 0xE80014, 17, {}},  // text scroll X
        {"sprite area", 0xEB0000, 0x0040, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(Scene::Text);
        runUntilDrawn();
        const std::array<uint64_t, 256> before = lineGenerations();
        machine.bus().write16(c.address, c.value);
        runFrame();
        const std::array<uint64_t, 256> after = lineGenerations();
        for (int line = 0; line < 256; ++line) {
            const bool expected = c.lines.empty() || std::find(c.lines.begin(), c.lines.end(), line) != c.lines.end();
            ASSERT_EQ(after[line] != before[line], expected) << "line " << line;
        }
        runFrame();
        EXPECT_EQ(lineGenerations(), after);
    }
}

TEST_F(VideoTest, TheLineObserverSeesEveryLineAndCompositionCanBeSwitchedOff) {
    struct Seen {
        int lines = 0;
        int withRow = 0;
        int lastLine = -1;
        static void observe(void* context, const LineState& record, const uint16_t* destination) {
            auto* seen = static_cast<Seen*>(context);
            ++seen->lines;
            seen->withRow += destination != nullptr;
            seen->lastLine = record.line;
        }
    };
    boot(Scene::Text);
    runUntilDrawn();
    Seen seen;
    machine.setLineObserver(&Seen::observe, &seen);
    runFrame();
    EXPECT_EQ(seen.lines, 256);
    EXPECT_EQ(seen.withRow, 256);
    EXPECT_EQ(seen.lastLine, 255);

    seen = Seen{};
    machine.setCompositionOff(true);
    const std::array<uint64_t, 256> before = lineGenerations();
    machine.bus().write16(0xE82202, 0x001E);
    runFrame();
    EXPECT_EQ(seen.lines, 256);
    EXPECT_EQ(seen.withRow, 0);
    EXPECT_EQ(lineGenerations(), before);
    machine.setLineObserver(nullptr, nullptr);
    machine.setCompositionOff(false);
}

TEST_F(VideoTest, VideoControllerRegistersAndPalette) {
    boot(Scene::Spin);
    Bus& bus = machine.bus();
    const int32_t changes = machine.video().changeCount();
    bus.write16(0xE82000, 0x1234);
    bus.write8(0xE82001, 0x56);  // the low byte alone
    EXPECT_EQ(bus.read16(0xE82000), 0x1256);
    EXPECT_EQ(bus.palette()[0], 0x12);  // the store keeps big-endian order
    EXPECT_EQ(bus.palette()[1], 0x56);
    bus.write16(0xE823FE, 0xABCD);  // last text palette entry
    EXPECT_EQ(bus.read16(0xE823FE), 0xABCD);
    EXPECT_EQ(machine.video().changeCount(), changes + 3);

    bus.write16(0xE825FE, 0x1A2B);  // R1 repeats over its 256 bytes
    EXPECT_EQ(bus.read16(0xE82500), 0x1A2B);
    EXPECT_EQ(bus.read16(0xE825FE), 0x00FF);
    bus.write8(0xE82601, 0x7F);
    EXPECT_EQ(machine.video().control(), 0x007F);
    bus.write16(0xE82400, 0x0003);
    EXPECT_EQ(bus.read16(0xE82400), 0x0003);
    EXPECT_EQ(bus.read16(0xE82700), 0x00FF);
    EXPECT_EQ(machine.video().changeCount(), changes + 3);  // registers are not palette writes

    machine.video().setContrast(9);
    machine.video().setContrast(9);
    EXPECT_EQ(machine.video().changeCount(), changes + 4);
    machine.powerOnReset();
    EXPECT_EQ(machine.video().control(), 0);
    EXPECT_EQ(machine.video().contrast(), -1);
    EXPECT_EQ(machine.video().changeCount(), changes + 5);
}

TEST_F(VideoTest, LinesBeyondTheFrameBufferAreNeverComposed) {
    struct Seen {
        int calls = 0;
        const uint16_t* destination = reinterpret_cast<const uint16_t*>(1);
        static void observe(void* context, const LineState&, const uint16_t* destination) {
            auto* seen = static_cast<Seen*>(context);
            ++seen->calls;
            seen->destination = destination;
        }
    } seen;
    boot(Scene::Spin);
    machine.setLineObserver(&Seen::observe, &seen);
    const std::vector<uint16_t> before(machine.frameBuffer(), machine.frameBuffer() + 800 * 600);
    for (int32_t line : {600, 1000, 65535}) machine.renderScanline(line);
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(seen.destination, nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.frameBuffer()));
    machine.setLineObserver(nullptr, nullptr);
}

// Whatever the emulated program writes into the video registers and memories, every line is composed inside
// the frame buffer's row and the timing stays within the frame buffer; the sanitizer pass checks the accesses.
TEST_F(VideoTest, RandomRegistersAndMemoryStayInsideTheBuffers) {
    boot(Scene::Spin);
    Bus& bus = machine.bus();
    std::mt19937 random(1987);
    const auto word = [&] { return static_cast<uint16_t>(random()); };
    for (uint32_t i = 0; i < Bus::kPcgBytes; ++i) bus.pcg()[i] = static_cast<uint8_t>(random());
    for (uint32_t i = 0; i < 0x400; ++i) bus.sprite()[i] = word();
    for (int round = 0; round < 64; ++round) {
        SCOPED_TRACE(round);
        for (uint32_t r = 0; r < 24; ++r) bus.write16(0xE80000 + 2 * r, word());
        for (uint32_t address : {0xE82400u, 0xE82500u, 0xE82600u}) bus.write16(address, word());
        for (uint32_t r = 0; r < 9; ++r) bus.write16(0xEB0800 + 2 * r, word());
        bus.write16(0xE82000 + 2 * (random() % 512), word());
        machine.crtc().setHighResolutionLine(random() & 1);
        const CrtcTiming timing = crtcTiming(
            [&] {
                std::array<uint16_t, 24> registers{};
                for (uint32_t r = 0; r < 24; ++r) registers[r] = machine.crtc().reg(r);
                return registers;
            }(),
            random() & 1);
        EXPECT_GT(timing.linePs, 0u);
        EXPECT_LE(timing.width, 768);
        EXPECT_LE(timing.height, 600);
        EXPECT_GE(timing.height, 1);
        for (int32_t line = 0; line < 600; line += 7) machine.renderScanline(line);
    }
}

}  // namespace
}  // namespace x68k
