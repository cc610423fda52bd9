/*
 * Accepts an image of at least 1,261,568 bytes and lays it out uniformly without examining its
 * contents.
 */
#include "machine/media/raw_2hd_format.hpp"

namespace x68k {

namespace {

constexpr int kCylinders = 77;
constexpr int kSectors = 8;
constexpr uint8_t kSizeCode = 3;

}  // namespace

bool indexRaw2hd(FloppyImage& image) {
    if (image.size() < kRaw2hdBytes) return false;
    return image.layOut(kCylinders, kSectors, kSizeCode);
}

}  // namespace x68k
