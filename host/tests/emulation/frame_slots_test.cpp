#include "host/emulation/frame_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace mac {
namespace {

constexpr int32_t kStride = 800;

// A frame buffer of the machine's shape whose every visible pixel carries the frame's tag, and whose pixels
// beyond the width carry something else, so that a copy at the wrong stride shows.
class TaggedFrame {
public:
    TaggedFrame() : pixels_(static_cast<std::size_t>(kStride) * 600, 0xDEAD) {}

    const x68k::FrameResult& make(int32_t width, int32_t height, uint16_t tag) {
        for (int32_t row = 0; row < height; ++row) {
            for (int32_t x = 0; x < kStride; ++x) {
                pixels_[static_cast<std::size_t>(row * kStride + x)] = x < width ? tag : 0xDEAD;
            }
        }
        result_ = {};
        result_.pixels = pixels_.data();
        result_.width = width;
        result_.height = height;
        result_.stride = kStride;
        result_.valid = 1;
        result_.aspect = 1333;
        return result_;
    }

private:
    std::vector<uint16_t> pixels_;
    x68k::FrameResult result_{};
};

class UiCopy {
public:
    UiCopy() : bytes_(FrameSlot::kPixelBytes, 0) { frame.pixels = bytes_.data(); }
    uint16_t pixel(std::size_t index) const {
        return static_cast<uint16_t>(bytes_[2 * index] | (bytes_[2 * index + 1] << 8));
    }
    // True when every pixel of the frame carries one tag.
    bool uniform(uint16_t tag) const {
        const std::size_t count = static_cast<std::size_t>(frame.width) * frame.height;
        for (std::size_t i = 0; i < count; ++i) {
            if (pixel(i) != tag) return false;
        }
        return true;
    }
    UiFrame frame{};

private:
    std::vector<uint8_t> bytes_;
};

TEST(FrameSlots, NothingToTakeBeforeTheFirstPublication) {
    FrameSlots slots;
    UiCopy ui;
    EXPECT_EQ(slots.take(ui.frame), 0);
}

TEST(FrameSlots, FirstFrameHasSequenceOneAndRowsPackedAtItsWidth) {
    FrameSlots slots;
    TaggedFrame source;
    slots.publish(source.make(640, 480, 0x1234));
    UiCopy ui;
    ASSERT_EQ(slots.take(ui.frame), 1);
    EXPECT_EQ(ui.frame.sequence, 1);
    EXPECT_EQ(ui.frame.width, 640);
    EXPECT_EQ(ui.frame.height, 480);
    EXPECT_EQ(ui.frame.aspect, 1333);
    EXPECT_TRUE(ui.uniform(0x1234));  // row 1 starts at byte 1280, not at the source's stride
    EXPECT_EQ(ui.pixel(640 * 480), 0);
}

TEST(FrameSlots, ATakeWithoutANewFrameLeavesTheCopyUntouched) {
    FrameSlots slots;
    TaggedFrame source;
    slots.publish(source.make(16, 16, 7));
    UiCopy ui;
    ASSERT_EQ(slots.take(ui.frame), 1);
    ui.frame.width = -5;
    EXPECT_EQ(slots.take(ui.frame), 0);
    EXPECT_EQ(ui.frame.width, -5);
}

TEST(FrameSlots, TwoPublicationsBeforeATakeShowOnlyTheSecond) {
    FrameSlots slots;
    TaggedFrame source;
    slots.publish(source.make(32, 8, 1));
    slots.publish(source.make(32, 8, 2));
    UiCopy ui;
    ASSERT_EQ(slots.take(ui.frame), 1);
    EXPECT_EQ(ui.frame.sequence, 2);
    EXPECT_TRUE(ui.uniform(2));
    EXPECT_EQ(slots.take(ui.frame), 0);
}

TEST(FrameSlots, EmptyInvalidAndOversizedFramesAreNotPublished) {
    TaggedFrame source;
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        bool valid;
        bool nullPixels;
    };
    for (const Case c : {Case{"zero width", 0, 10, true, false}, Case{"zero height", 10, 0, true, false},
                         Case{"invalid", 10, 10, false, false}, Case{"no pixels", 10, 10, true, true},
                         Case{"wider than a slot", 801, 10, true, false}}) {
        SCOPED_TRACE(c.what);
        FrameSlots slots;
        x68k::FrameResult frame = source.make(10, 10, 3);
        frame.width = c.width;
        frame.height = c.height;
        frame.valid = c.valid ? 1 : 0;
        if (c.nullPixels) frame.pixels = nullptr;
        slots.publish(frame);
        UiCopy ui;
        EXPECT_EQ(slots.take(ui.frame), 0);
    }
}

// A writer publishing as fast as it can and a reader taking as fast as it can: every frame the reader gets is
// whole (all pixels carry the sequence it is labelled with), newer than the one before, and the last frame
// published is the last frame taken.
TEST(FrameSlotsThreaded, ReaderNeverSeesATornOrStaleFrameAndGetsTheNewest) {
    constexpr uint16_t kFrames = 3000;
    FrameSlots slots;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        TaggedFrame source;
        for (uint16_t n = 1; n <= kFrames; ++n) {
            // Sizes change from frame to frame so that a mixed header and body would show too.
            slots.publish(source.make(64 + (n % 5) * 8, 48 + (n % 3) * 4, n));
        }
        writerDone.store(true);
    });
    UiCopy ui;
    int32_t last = 0;
    int taken = 0;
    bool finalTake = false;
    while (!finalTake) {
        finalTake = writerDone.load();
        if (slots.take(ui.frame) == 0) continue;
        ++taken;
        ASSERT_GT(ui.frame.sequence, last);
        ASSERT_EQ(ui.frame.width, 64 + (ui.frame.sequence % 5) * 8);
        ASSERT_TRUE(ui.uniform(static_cast<uint16_t>(ui.frame.sequence))) << "frame " << ui.frame.sequence;
        last = ui.frame.sequence;
    }
    writer.join();
    EXPECT_EQ(last, kFrames);
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace mac
