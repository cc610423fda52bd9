#pragma once
// A minimal PNG codec for the golden-image tests: 8-bit RGB images without interlacing, written with zlib and
// read back with any of the five row filters.

#include <cstdint>
#include <string>
#include <vector>

namespace x68k::test {

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;  // rows of width x 3 bytes
};

// RGB565 pixels with the given stride, each channel widened to 8 bits by repeating its top bits.
RgbImage fromRgb565(const uint16_t* pixels, int32_t width, int32_t height, int32_t stride);

// False when the file cannot be written.
bool writePng(const std::string& path, const RgbImage& image);
// False, with the reason in *error, for a missing, damaged or unsupported file.
bool readPng(const std::string& path, RgbImage& image, std::string* error);

}  // namespace x68k::test
