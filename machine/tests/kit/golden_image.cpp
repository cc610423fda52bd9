/*
 * Turns a composed RGB565 frame into 8-bit RGB, reads the golden PNG of the given name and
 * compares the two pixel by pixel. An unreadable golden, a different size and differing pixels all
 * end in one failure path, which writes the actual frame and puts the reason in the message.
 */
#include "machine/tests/kit/golden_image.hpp"

#include "machine/tests/kit/png_image.hpp"

namespace x68k::test {

::testing::AssertionResult matchesGolden(const std::string& name, const uint16_t* pixels, int32_t width, int32_t height,
                                         int32_t stride) {
    const RgbImage actual = fromRgb565(pixels, width, height, stride);
    const std::string expectedPath = std::string(TAVRO_GOLDEN_DIR) + "/" + name + ".png";
    const std::string actualPath = std::string(TAVRO_GOLDEN_OUT_DIR) + "/" + name + ".actual.png";
    RgbImage expected;
    std::string error;
    const bool read = readPng(expectedPath, expected, &error);
    std::string difference;
    if (!read) {
        difference = error;
    } else if (expected.width != width || expected.height != height) {
        difference = "size " + std::to_string(width) + "x" + std::to_string(height) + ", expected " +
                     std::to_string(expected.width) + "x" + std::to_string(expected.height);
    } else {
        // Equal sizes are established by now, so one index serves both buffers.
        int32_t mismatches = 0;
        for (std::size_t i = 0; i < actual.rgb.size(); i += 3) {
            if (actual.rgb[i] != expected.rgb[i] || actual.rgb[i + 1] != expected.rgb[i + 1] ||
                actual.rgb[i + 2] != expected.rgb[i + 2]) {
                // Only the first mismatch sets the position, while the count goes on: at width
                // 256, byte 1542 is pixel 514, reported as (2, 2).
                if (mismatches++ == 0) {
                    const auto pixel = static_cast<int32_t>(i / 3);
                    difference = "first difference at (" + std::to_string(pixel % width) + ", " +
                                 std::to_string(pixel / width) + ")";
                }
            }
        }
        if (mismatches == 0) return ::testing::AssertionSuccess();
        difference = std::to_string(mismatches) + " pixels differ, " + difference;
    }
    writePng(actualPath, actual);
    return ::testing::AssertionFailure() << name << ": " << difference << "; the actual frame is in " << actualPath;
}

}  // namespace x68k::test
