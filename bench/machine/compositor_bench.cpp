// Full recomposition of a 768 x 512 frame: every line composed with every plane on - the text planes, 128
// sprites, both BGs and a 65536-colour page - as when each line changed. Prints the time per frame (goal: at
// most 1.0 ms on one core) and a checksum of the composed frame, which must not change from run to run.
// A second checksum covers a sweep of lines with random registers - every colour mode, priority order, special
// mode, contrast, scroll and sprite setting - so that a faster compositor shows it draws the same pixels.
//
// usage: compositor_bench [frames per round]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "machine/video/line_compositor.hpp"

namespace {

constexpr int32_t kWidth = 768;
constexpr int32_t kLines = 512;
constexpr int32_t kStride = 800;
constexpr int kRounds = 10;

struct Memories {
    std::vector<uint16_t> text = std::vector<uint16_t>(0x40000);
    std::vector<uint16_t> graphic = std::vector<uint16_t>(0x40000);
    std::vector<uint8_t> pcg = std::vector<uint8_t>(0x8000);
    std::vector<uint16_t> sprite = std::vector<uint16_t>(0x4000);
    std::vector<uint8_t> palette = std::vector<uint8_t>(0x400);
};

// Random planes; sprites spread over the screen in all three passes; BG cells of the first 128 patterns.
void fill(Memories& m) {
    std::mt19937 random(68000);
    for (auto& w : m.text) w = static_cast<uint16_t>(random());
    for (auto& w : m.graphic) w = static_cast<uint16_t>(random());
    for (auto& b : m.pcg) b = static_cast<uint8_t>(random());
    for (auto& b : m.palette) b = static_cast<uint8_t>(random());
    for (uint32_t n = 0; n < 128; ++n) {
        m.sprite[4 * n] = static_cast<uint16_t>(16 + random() % kWidth);
        m.sprite[4 * n + 1] = static_cast<uint16_t>(16 + random() % kLines);
        m.sprite[4 * n + 2] = static_cast<uint16_t>(random() & 0xCFFF);
        m.sprite[4 * n + 3] = static_cast<uint16_t>(1 + n % 3);
    }
    for (uint32_t cell = 0; cell < 2 * 64 * 64; ++cell) m.pcg[0x4000 + 2 * cell + 1] &= 0x7F;
}

x68k::LineState lineRecord(int32_t line) {
    x68k::LineState r{};
    r.line = static_cast<uint16_t>(line);
    r.width = kWidth;
    r.textScrollX = 3;
    r.textScrollY = 5;
    r.graphicScrollX = {7, 0, 0, 0};
    r.graphicScrollY = {9, 0, 0, 0};
    r.spriteRaster = line;
    r.bgPage = {0x4000, 0x6000};
    r.bgScrollX = {11, 13};
    r.bgScrollY = {17, 19};
    r.lineMode = 2;
    r.contrast = -1;
    x68k::LineState::putBe16(&r.videoRegisters[0], 0x0003);  // 65536 colours
    x68k::LineState::putBe16(&r.videoRegisters[2], 0x06E4);  // sprites front, text middle, graphic back
    x68k::LineState::putBe16(&r.videoRegisters[4], 0x007F);  // every plane on
    x68k::LineState::putBe16(&r.spriteControl[0], 0x0209);   // display on, BG0 and BG1
    return r;
}

uint64_t hashPixels(uint64_t sum, const uint16_t* pixels, int32_t count) {
    for (int32_t x = 0; x < count; ++x) sum = (sum ^ pixels[x]) * 0x100000001B3ull;
    return sum;
}

// A line record with every register random, the width within the compositor's 768 pixels.
x68k::LineState randomRecord(std::mt19937& random, int8_t contrast) {
    x68k::LineState r{};
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<uint8_t>(random());
    r.width = static_cast<uint16_t>(1 + random() % 768);
    r.spriteRaster = static_cast<int32_t>(random() % 1100) - 40;
    r.bgPage = {static_cast<uint16_t>(random() & 0x6000), static_cast<uint16_t>(random() & 0x6000)};
    r.bg16 = random() & 1;
    r.contrast = contrast;
    return r;
}

uint64_t sweepChecksum(x68k::LineCompositor& compositor, uint8_t* palette) {
    constexpr int32_t kSweepLines = 200000;
    std::mt19937 random(68030);
    std::vector<uint16_t> row(kStride);
    uint64_t sum = 0xCBF29CE484222325ull;
    int8_t contrast = -1;
    for (int32_t n = 0; n < kSweepLines; ++n) {
        // Every 64 lines a palette write and a new contrast, whose colour table takes as long as many lines.
        if (n % 64 == 0) {
            palette[random() & 0x3FF] = static_cast<uint8_t>(random());
            contrast = static_cast<int8_t>(static_cast<int32_t>(random() % 17) - 1);
        }
        const x68k::LineState record = randomRecord(random, contrast);
        compositor.convertPalettes(record.contrast, n / 64);
        compositor.compose(record, row.data());
        sum = hashPixels(sum, row.data(), record.width);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: compositor_bench [frames per round]\n");
        return 2;
    }
    auto memories = std::make_unique<Memories>();
    fill(*memories);
    auto compositor = std::make_unique<x68k::LineCompositor>();
    compositor->setup(x68k::VideoMemory{memories->text.data(), memories->graphic.data(), memories->pcg.data(),
                                        memories->sprite.data(), memories->palette.data()});
    std::vector<x68k::LineState> records;
    for (int32_t line = 0; line < kLines; ++line) records.push_back(lineRecord(line));
    std::vector<uint16_t> frame(static_cast<std::size_t>(kStride) * kLines);

    int32_t paletteChanges = 0;
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; ++f) {
            ++paletteChanges;  // a palette write before each frame: every line is recomposed
            for (int32_t line = 0; line < kLines; ++line) {
                compositor->convertPalettes(-1, paletteChanges);
                compositor->compose(records[line], frame.data() + line * kStride);
            }
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    uint64_t sum = 0xCBF29CE484222325ull;
    for (int32_t line = 0; line < kLines; ++line) sum = hashPixels(sum, frame.data() + line * kStride, kWidth);
    std::printf(
        "full recomposition, 768x512, all planes, 128 sprites, 2 BGs, 65536 colours: %.3f ms per frame, "
        "best of %d rounds of %d frames\n",
        best / frames * 1e3, kRounds, frames);
    std::printf("frame checksum %016llx\n", static_cast<unsigned long long>(sum));
    const uint64_t sweep = sweepChecksum(*compositor, memories->palette.data());
    std::printf("register sweep checksum %016llx\n", static_cast<unsigned long long>(sweep));
    return 0;
}
