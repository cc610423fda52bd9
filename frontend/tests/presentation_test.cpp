/*
 * Checks how an emulated frame reaches the window: converted from RGB565, scaled to its aspect,
 * centred between black bars and presented only when something changed. The fixture opens an
 * offscreen window, fills the shared UI frame with a red and a blue half and reads the drawn
 * pixels back, so both position and colour can be probed. The last two tests need no window and
 * check the rectangle arithmetic and the pixel conversion alone.
 */
#include "frontend/presentation.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

constexpr uint16_t kRed = 0xF800;
constexpr uint16_t kBlue = 0x001F;
// Pixels read back are 0xAARRGGBB, unlike the RGB565 frame colours above: kRed comes back as
// 0xFFFF0000.
constexpr uint32_t kOpaqueBlack = 0xFF000000;

// A window of SDL's offscreen video driver, drawn by the software renderer.
class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(platform::start_video_system());
        ASSERT_TRUE(window_.create("Tavro", 1280, 720));
        ASSERT_TRUE(init_presentation(window_, true));
        renderer().output_size(width_, height_);
    }
    void TearDown() override {
        shutdown_presentation();
        window_.destroy();
        platform::stop_video_system();
    }

    // A frame whose left half is red and right half blue.
    void take_split_frame(int width, int height, int32_t aspect) {
        UiFrame& frame = ui_frame();
        uint16_t* pixels = frame_pixels(frame);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) pixels[y * width + x] = x < width / 2 ? kRed : kBlue;
        }
        frame.width = width;
        frame.height = height;
        // Width over height in thousandths, independent of the pixel counts: 1333 is 4:3 and 2000
        // is 2:1. It alone decides the shape on the window.
        frame.aspect = aspect;
        frame.sequence += 1;
        upload_ui_frame();
    }

    // The picture is stored row by row without padding and the index is not checked, so callers
    // first assert that the picture is not empty.
    uint32_t pixel(const std::vector<uint32_t>& picture, int x, int y) const {
        return picture[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    }

    platform::Window window_;
    int width_ = 0;
    int height_ = 0;
};

TEST_F(PresentationTest, NothingButBlackBeforeTheFirstFrame) {
    draw_presentation(nullptr);
    std::vector<uint32_t> picture = renderer().read_pixels();
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(width_ * height_));
    // ASSERT stops at the first wrong pixel; EXPECT could report every one of the picture's
    // pixels.
    for (uint32_t p : picture) ASSERT_EQ(p, kOpaqueBlack);
}

TEST_F(PresentationTest, AFrameIsPillarboxedAtItsAspect) {
    ASSERT_EQ(width_, 1280);
    ASSERT_EQ(height_, 720);
    take_split_frame(512, 512, 1333);
    draw_presentation(nullptr);
    std::vector<uint32_t> picture = renderer().read_pixels();
    ASSERT_FALSE(picture.empty());
    // The 960 x 720 picture starts at x = 160: black bars beside it, red then blue inside.
    struct Probe {
        int x;
        uint32_t colour;
    };
    // The probes stay 3 pixels off the edges at 160 and 1120 and 10 off the colour change at 640,
    // where scaling may mix colours. Rows 0 and 719 show that the picture fills the full height.
    const Probe probes[] = {{0, kOpaqueBlack}, {157, kOpaqueBlack}, {163, 0xFFFF0000},    {630, 0xFFFF0000},
                            {650, 0xFF0000FF}, {1116, 0xFF0000FF},  {1122, kOpaqueBlack}, {1279, kOpaqueBlack}};
    for (int y : {0, 360, 719}) {
        for (const Probe& probe : probes) {
            SCOPED_TRACE(testing::Message() << "x " << probe.x << " y " << y);
            EXPECT_EQ(pixel(picture, probe.x, y), probe.colour);
        }
    }
}

TEST_F(PresentationTest, AWideFrameIsLetterboxed) {
    // The frame's pixels are 3:2, but the aspect of 2000 makes it 1280 / 2 = 640 high, leaving
    // (720 - 640) / 2 = 40 rows of black above and below.
    take_split_frame(768, 512, 2000);
    draw_presentation(nullptr);
    std::vector<uint32_t> picture = renderer().read_pixels();
    ASSERT_FALSE(picture.empty());
    // 1280 x 640 at y = 40.
    EXPECT_EQ(pixel(picture, 300, 37), kOpaqueBlack);
    EXPECT_EQ(pixel(picture, 300, 43), 0xFFFF0000u);
    EXPECT_EQ(pixel(picture, 1000, 676), 0xFF0000FFu);
    EXPECT_EQ(pixel(picture, 1000, 683), kOpaqueBlack);
}

TEST_F(PresentationTest, ThePanelTextureIsMadeOnceAtItsLargestSize) {
    std::vector<uint16_t> panel(kPanelTextureWidth * kPanelTextureHeight, kRed);
    platform::StreamingTexture* first = create_panel_texture(panel.data(), kPanelTextureWidth, kPanelTextureHeight);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), kPanelTextureWidth);
    EXPECT_EQ(first->height(), kPanelTextureHeight);
    // A smaller picture gets the same texture back, so a change of the panel's size needs no new
    // one.
    EXPECT_EQ(create_panel_texture(panel.data(), 320, 64), first);
}

// The callbacks capture nothing and so record through these two variables, which the test sets at
// its start.
std::vector<std::string> steps;
bool frame_to_take = false;

// The UI takes the newest frame after it built the overlay, just before it draws, and presents only a changed
// picture: a redraw, a new frame; not an unchanged overlay over the old frame.
TEST_F(PresentationTest, TheFrameIsTakenJustBeforeTheDrawAndOnlyAChangeIsPresented) {
    const auto draw = [] { steps.push_back("overlay"); };
    const auto take = [] {
        steps.push_back("take");
        return frame_to_take;
    };
    steps.clear();
    frame_to_take = false;
    EXPECT_TRUE(present_if_changed(draw, take, true));
    EXPECT_EQ(steps, (std::vector<std::string>{"overlay", "take"}));
    EXPECT_FALSE(present_if_changed(draw, take, false)) << "nothing changed";

    take_split_frame(512, 512, 1333);
    // take_split_frame has already uploaded the frame; the callback only reports that there is a
    // new one.
    frame_to_take = true;
    EXPECT_TRUE(present_if_changed(draw, take, false));
    std::vector<uint32_t> picture = renderer().read_pixels();
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(pixel(picture, width_ / 2 - 100, height_ / 2), 0xFFFF0000u) << "the new frame is shown";
}

TEST(FrameRectangle, LargestRectangleOfTheAspectCentred) {
    struct Case {
        int w, h;
        int32_t aspect;
        platform::Rect expected;
    };
    // The side that limits is kept and the other rounded to the nearest pixel: 720 * 1.333 =
    // 959.76 gives 960, and 800 / 1.333 = 600.15 gives 600. The rest is halved for the offset,
    // (1280 - 960) / 2 = 160. In a 1 x 1 window the height of 0.75 still becomes 1, not an empty
    // rectangle.
    const Case cases[] = {
        {1280, 720, 1333, {160, 0, 960, 720}},
        {1920, 1080, 0, {240, 0, 1440, 1080}},  // no aspect yet: 4:3
        {800, 1000, 1333, {0, 200, 800, 600}},
        {1, 1, 1333, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        platform::Rect r = frame_rectangle(c.w, c.h, c.aspect);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
    }
}

TEST(Rgb565Conversion, FullChannelsAndTheLowestStep) {
    auto bytes = [](uint16_t pixel) {
        uint32_t word = rgb565_to_rgba_bytes(pixel);
        std::vector<uint8_t> b(4);
        // Copying the word out compares its bytes in memory order, red first, whatever the
        // machine's byte order.
        std::memcpy(b.data(), &word, 4);
        return b;
    };
    EXPECT_EQ(bytes(0xF800), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
    // 0x0821 has the value 1 in each channel: one step is 8 in the 5-bit red and blue but 4 in the
    // 6-bit green. Full channels must reach 0xFF, which a plain shift would miss at 0xF8.
    EXPECT_EQ(bytes(0x0821), (std::vector<uint8_t>{0x08, 0x04, 0x08, 0xFF}));
    EXPECT_EQ(bytes(0xFFFF), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytes(0x0000), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xFF}));
}

}  // namespace
}  // namespace frontend
