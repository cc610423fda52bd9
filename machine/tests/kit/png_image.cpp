/*
 * Converts frames to RGB and moves RGB images to and from PNG files. Writing puts a zero filter
 * byte before each row, deflates the rows into one IDAT chunk and frames it with IHDR and IEND.
 * Reading walks the chunks, gathers the compressed data, inflates it to the exact size the header
 * implies and then undoes the row filters. Multi-byte numbers in the file are big-endian.
 */
#include "machine/tests/kit/png_image.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace x68k::test {

namespace {

constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t be32(const std::vector<uint8_t>& in, std::size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBe32(out, static_cast<uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so its start is taken after
    // the length is out.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    putBe32(out, static_cast<uint32_t>(crc));
}

// Filling the low bits from the top ones maps full scale to 255: 5-bit 31 becomes 248 | 7 = 255,
// and 16 becomes 128 | 4 = 132.
uint8_t widen(uint32_t value, int bits) {
    const uint32_t v = value << (8 - bits);
    return static_cast<uint8_t>(v | (v >> bits));
}

// Picks the neighbour closest to a + b - c. Ties go to a, then b, as the PNG standard requires.
// For 10, 20 and 12 the estimate is 18, so b is chosen.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

bool unfilter(std::vector<uint8_t>& raw, int32_t width, int32_t height, std::vector<uint8_t>& rgb) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    rgb.assign(rowBytes * static_cast<std::size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        // Rows in raw are one byte longer than in rgb because of the leading filter type.
        const uint8_t filter = raw[y * (rowBytes + 1)];
        const uint8_t* in = &raw[y * (rowBytes + 1) + 1];
        uint8_t* row = &rgb[y * rowBytes];
        const uint8_t* up = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            // The neighbours are taken from the output, already restored, so rows and bytes must
            // be processed in order. Left means the same channel one pixel back, 3 bytes;
            // neighbours outside the image count as zero.
            const int a = i >= 3 ? row[i - 3] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= 3) ? up[i - 3] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    // The sum is an int and may pass 255 before halving: 200 and 100 give 150.
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    return false;
            }
            // The cast wraps modulo 256, as the filters are defined: 250 + 10 becomes 4.
            row[i] = static_cast<uint8_t>(in[i] + predicted);
        }
    }
    return true;
}

// Returns false so that callers can report and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

RgbImage fromRgb565(const uint16_t* pixels, int32_t width, int32_t height, int32_t stride) {
    RgbImage image{width, height, {}};
    image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The stride counts pixels, not bytes, and those beyond width are skipped.
            const uint16_t p = pixels[y * stride + x];
            image.rgb.push_back(widen(p >> 11, 5));
            image.rgb.push_back(widen((p >> 5) & 0x3F, 6));
            image.rgb.push_back(widen(p & 0x1F, 5));
        }
    }
    return image;
}

bool writePng(const std::string& path, const RgbImage& image) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < image.height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), image.rgb.begin() + y * rowBytes, image.rgb.begin() + (y + 1) * rowBytes);
    }
    // compress2 takes the buffer's capacity here and replaces it with the length used, to which
    // the vector is then cut.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    putBe32(header, static_cast<uint32_t>(image.width));
    putBe32(header, static_cast<uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filters per row, no interlace
    std::vector<uint8_t> file(kSignature.begin(), kSignature.end());
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// A false return can leave the image with a new width and height but old pixels, since the header
// is stored before the rest is checked.
bool readPng(const std::string& path, RgbImage& image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), file.begin())) {
        return fail(error, path + " is not a PNG file");
    }
    std::vector<uint8_t> packed;
    bool haveHeader = false;
    // A chunk has 12 bytes besides its data: length, type and checksum.
    for (std::size_t at = kSignature.size(); at + 12 <= file.size();) {
        const uint32_t length = be32(file, at);
        // Compared by subtraction, which the loop condition keeps from wrapping, so a huge length
        // cannot overflow a sum.
        if (length > file.size() - at - 12) return fail(error, path + ": chunk past the end");
        const std::string type(file.begin() + at + 4, file.begin() + at + 8);
        const std::size_t data = at + 8;
        if (type == "IHDR") {
            if (length != 13) return fail(error, path + ": bad header");
            image.width = static_cast<int32_t>(be32(file, data));
            image.height = static_cast<int32_t>(be32(file, data + 4));
            if (file[data + 8] != 8 || file[data + 9] != 2 || file[data + 12] != 0) {
                return fail(error, path + ": only 8-bit RGB without interlacing is read");
            }
            // Dimensions of 2^31 or more turn negative in the cast and fail here too. The upper
            // limit holds the inflated buffer to about 50 MB.
            if (image.width <= 0 || image.height <= 0 || image.width > 4096 || image.height > 4096) {
                return fail(error, path + ": bad size");
            }
            haveHeader = true;
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks at arbitrary points, so
            // they are joined before inflating.
            packed.insert(packed.end(), file.begin() + data, file.begin() + data + length);
        }
        at = data + length + 4;
    }
    if (!haveHeader) return fail(error, path + ": no header");
    std::vector<uint8_t> raw((static_cast<std::size_t>(image.width) * 3 + 1) * image.height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    // Too much data makes uncompress fail, while too little shows only in rawSize; both are needed
    // before unfilter may index whole rows.
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size()) {
        return fail(error, path + ": damaged image data");
    }
    if (!unfilter(raw, image.width, image.height, image.rgb)) return fail(error, path + ": unknown row filter");
    return true;
}

}  // namespace x68k::test
