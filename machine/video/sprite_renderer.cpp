#include "machine/video/sprite_renderer.hpp"

#include <algorithm>
#include <array>

#include "machine/video/pixel_lanes.hpp"
#include "machine/video/pixel_vectors.hpp"

namespace x68k {

namespace {

constexpr int32_t kSpriteCount = 128;
constexpr int32_t kSpriteSize = 16;
constexpr int32_t kBgCells = 64;
constexpr uint32_t kPattern16Bytes = 128;
constexpr uint32_t kPattern8Bytes = 32;
constexpr uint32_t kPattern8Area = 0x2000;
constexpr uint32_t kPattern16Area = 0x8000;

// Floor division and modulo: BG coordinates go negative when the raster lies above the scroll origin.
int32_t floorDiv(int32_t a, int32_t b) {
    return (a >= 0 ? a : a - b + 1) / b;
}
int32_t floorMod(int32_t a, int32_t b) {
    return a - floorDiv(a, b) * b;
}

// The colour code of pixel (c, r) of a 16 x 16 pattern: four 8 x 8 blocks, the left column pair first.
uint32_t pixel16(const uint8_t* pcg, uint32_t pattern, uint32_t c, uint32_t r) {
    const uint32_t offset = (pattern * kPattern16Bytes + (c >= 8) * 64 + r * 4 + (c & 7) / 2) & (kPattern16Area - 1);
    return (c & 1) ? pcg[offset] & 0xF : pcg[offset] >> 4;
}

struct Sprite {
    int32_t number;
    int32_t x;    // text/sprite line index
    int32_t row;  // pattern row, flips applied
    uint16_t control;
    uint8_t pass;
};

class SpritePainter {
public:
    SpritePainter(const LineState& record, const VideoMemory& memory, LineBuffers& buffers)
        : record_(record), memory_(memory), buffers_(buffers) {}

    // The sprites that cross this line, highest number first.
    void collect() {
        const int32_t limit = buffers_.width + LineBuffers::kMargin;
        for (int32_t n = kSpriteCount - 1; n >= 0; --n) {
            const uint16_t* s = memory_.sprite + 4 * n;
            // The line test first: most sprites lie on other lines.
            const int32_t d = record_.spriteRaster - static_cast<int32_t>(s[1] & 0x3FF) - record_.spriteOffsetY;
            if (d < -kSpriteSize || d >= 0) continue;
            const uint8_t pass = s[3] & 3;
            if (pass == 0) continue;
            const int32_t x = (static_cast<int32_t>(s[0]) + record_.spriteOffsetX) & 0x3FF;
            if (x >= limit) continue;
            const int32_t row = d + kSpriteSize;
            sprites_[count_++] = Sprite{n, x, (s[2] & 0x8000) ? kSpriteSize - 1 - row : row, s[2], pass};
        }
    }

    void paintPass(uint8_t pass) {
        for (int32_t i = 0; i < count_; ++i) {
            if (sprites_[i].pass == pass) paint(sprites_[i]);
        }
    }

private:
    void paint(const Sprite& s) {
        const uint32_t pattern = s.control & 0xFF;
        const uint32_t block = ((s.control >> 8) & 0xF) << 4;
        const bool mirror = s.control & 0x4000;
        const uint16_t owner = static_cast<uint16_t>(s.number * 8);
        for (int32_t c = 0; c < kSpriteSize; ++c) {
            const uint32_t column = static_cast<uint32_t>(mirror ? kSpriteSize - 1 - c : c);
            const uint32_t p = pixel16(memory_.pcg, pattern, column, static_cast<uint32_t>(s.row));
            const int32_t at = s.x + c;
            if (p == 0 || buffers_.owner[at] < owner) continue;
            buffers_.ts[at] = buffers_.textColour(p | block);
            buffers_.flags[at] |= kSpritePixel;
            buffers_.owner[at] = owner;
        }
    }

    const LineState& record_;
    const VideoMemory& memory_;
    LineBuffers& buffers_;
    std::array<Sprite, kSpriteCount> sprites_{};
    int32_t count_ = 0;
};

uint64_t be32(const uint8_t* bytes) {
    return (uint64_t{bytes[0]} << 24) | (uint64_t{bytes[1]} << 16) | (uint64_t{bytes[2]} << 8) | bytes[3];
}

// The pattern bytes of one row of a BG cell, the left half's and the right half's for 16 x 16 cells.
template <int32_t Size>
std::array<const uint8_t*, 2> bgPatternRow(const uint8_t* pcg, uint32_t pattern, uint32_t row) {
    if constexpr (Size == 8) {
        const uint8_t* left = pcg + ((pattern * kPattern8Bytes + row * 4) & (kPattern8Area - 1));
        return {left, left};
    } else {
        const uint32_t left = (pattern * kPattern16Bytes + row * 4) & (kPattern16Area - 1);
        return {pcg + left, pcg + ((left + 64) & (kPattern16Area - 1))};
    }
}

// The row's nibbles in the opposite order, for a horizontally flipped cell.
template <int32_t Size>
uint64_t mirrored(uint64_t bits) {
    uint64_t r = __builtin_bswap64(bits);
    r = ((r & 0x0F0F0F0F0F0F0F0Full) << 4) | ((r >> 4) & 0x0F0F0F0F0F0F0F0Full);
    return Size == 8 ? r << 32 : r;
}

// Eight pixels of a cell row whose code 0 is transparent.
[[gnu::always_inline]] inline void paintOpaqueEight(uint32_t row, const uint32_t* colourPairs, uint16_t* ts,
                                                    uint8_t* flags) {
    drawEight<false>(rowPairs(row), colourPairs, ts);
    orLanes(flags, nonzeroLanes(nibbleLanes(row)) * kSpritePixel);
}

// A cell row whose code 0 is drawn too, where no sprite or BG pixel is yet.
template <int32_t Size>
void paintCellRowWithZero(uint64_t bits, const uint16_t* colours, uint16_t* ts, uint8_t* flags) {
    for (int32_t c = 0; c < Size; ++c) {
        const uint32_t p = (bits >> (60 - 4 * c)) & 0xF;
        const bool draw = p != 0 || !(flags[c] & kSpritePixel);
        ts[c] = draw ? colours[p] : ts[c];
        flags[c] = static_cast<uint8_t>(flags[c] | (draw ? kSpritePixel : 0));
    }
}

// One cell of a BG line: its pattern row (the right half's bytes too for 16 x 16 cells), its flip and where it
// lands on the line.
struct BgCell {
    const uint8_t* left;
    const uint8_t* right;
    bool mirror;
    uint32_t block;
    int32_t at;
    bool zeroDrawn;

    // The row's codes as nibbles from the top of a 64-bit word, the leftmost pixel first, flip applied.
    template <int32_t Size>
    uint64_t bits() const {
        const uint64_t row = (be32(left) << 32) | (Size == 16 ? be32(right) : 0);
        return mirror ? mirrored<Size>(row) : row;
    }
    // Nothing to draw: every code 0 and code 0 not drawn.
    template <int32_t Size>
    bool empty() const {
        return !zeroDrawn && (be32(left) | (Size == 16 ? be32(right) : 0)) == 0;
    }
};

// The cells that cover a line of one BG, left to right.
template <int32_t Size>
class BgCellWalk {
public:
    BgCellWalk(const LineState& record, const VideoMemory& memory, const LineBuffers& buffers, int32_t bg,
               bool drawColourZero)
        : pcg_(memory.pcg), drawColourZero_(drawColourZero), count_(buffers.width / Size + 1) {
        const int32_t h = (Size == 8 || drawColourZero) ? record.spriteOffsetX : 0;
        const int32_t g = static_cast<int32_t>(record.bgScrollY[bg]) + record.spriteRaster - record.spriteOffsetY;
        const int32_t cellRow = floorMod(floorDiv(g, Size), kBgCells);
        pixelRow_ = floorMod(g, Size);
        const int32_t u = static_cast<int32_t>(record.bgScrollX[bg]) - h;
        column_ = floorMod(floorDiv(u, Size), kBgCells);
        at_ = LineBuffers::kMargin - floorMod(u, Size);
        cells_ = memory.pcg + record.bgPage[bg] + cellRow * kBgCells * 2;
    }

    int32_t count() const { return count_; }

    BgCell cell(int32_t n) const {
        const int32_t column = (column_ + n) & (kBgCells - 1);
        const uint8_t attributes = cells_[column * 2];
        const uint32_t block = (attributes & 0xF) << 4;
        const bool zeroDrawn = drawColourZero_ && block != 0;
        const uint32_t row = static_cast<uint32_t>((attributes & 0x80) ? Size - 1 - pixelRow_ : pixelRow_);
        const auto [left, right] = bgPatternRow<Size>(pcg_, cells_[column * 2 + 1], row);
        return BgCell{left, right, (attributes & 0x40) != 0, block, at_ + n * Size, zeroDrawn};
    }

private:
    const uint8_t* pcg_;
    const uint8_t* cells_ = nullptr;
    bool drawColourZero_;
    int32_t count_;
    int32_t pixelRow_ = 0;
    int32_t column_ = 0;
    int32_t at_ = 0;
};

template <int32_t Size>
void paintBgCells(const BgCellWalk<Size>& walk, LineBuffers& buffers) {
    for (int32_t n = 0; n < walk.count(); ++n) {
        const BgCell cell = walk.cell(n);
        if (cell.empty<Size>()) continue;
        uint16_t* ts = buffers.ts.data() + cell.at;
        uint8_t* flags = buffers.flags.data() + cell.at;
        const uint64_t bits = cell.bits<Size>();
        if (cell.zeroDrawn) {
            paintCellRowWithZero<Size>(bits, buffers.palette.data() + cell.block, ts, flags);
            continue;
        }
        for (int32_t half = 0; half < Size / 8; ++half) {
            paintOpaqueEight(static_cast<uint32_t>(bits >> (32 - 32 * half)), buffers.textBlockPairs(cell.block >> 4),
                             ts + 8 * half, flags + 8 * half);
        }
    }
}

#if defined(__x86_64__)

// The codes of a cell row, flip applied, the left half in lanes 0-7.
template <int32_t Size>
X68K_PIXEL_VECTORS PixelCodes cellCodes(const BgCell& cell) {
    PixelCodes codes = codesOfPattern(cell.left);
    if constexpr (Size == 16) codes = _mm_unpacklo_epi64(codes, codesOfPattern(cell.right));
    return reversedIf<Size>(codes, cell.mirror);
}

// The same cells with each row of eight drawn in one vector step.
template <int32_t Size>
X68K_PIXEL_VECTORS void paintBgCellsVectors(const BgCellWalk<Size>& walk, LineBuffers& buffers) {
    for (int32_t n = 0; n < walk.count(); ++n) {
        const BgCell cell = walk.cell(n);
        if (cell.empty<Size>()) continue;
        uint16_t* ts = buffers.ts.data() + cell.at;
        uint8_t* flags = buffers.flags.data() + cell.at;
        const uint16_t* colours = buffers.palette.data() + cell.block;
        if (cell.zeroDrawn) {
            paintCellRowWithZero<Size>(cell.bits<Size>(), colours, ts, flags);
            continue;
        }
        const PixelCodes codes = cellCodes<Size>(cell);
        drawCodes<false>(codes, colours, ts, flags, kSpritePixel);
        if constexpr (Size == 16) drawCodes<false>(upperCodes(codes), colours, ts + 8, flags + 8, kSpritePixel);
    }
}

#endif

template <int32_t Size>
void paintBgLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, int32_t bg,
                 bool drawColourZero) {
    const BgCellWalk<Size> walk(record, memory, buffers, bg, drawColourZero);
#if defined(__x86_64__)
    if (pixelVectors()) {
        paintBgCellsVectors<Size>(walk, buffers);
        return;
    }
#endif
    paintBgCells<Size>(walk, buffers);
}

void paintBg(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, int32_t bg,
             bool drawColourZero) {
    if (record.bg16) {
        paintBgLine<16>(record, memory, buffers, bg, drawColourZero);
    } else {
        paintBgLine<8>(record, memory, buffers, bg, drawColourZero);
    }
}

}  // namespace

void renderSpriteLine(const LineState& record, const VideoMemory& memory, LineBuffers& buffers, bool fill,
                      bool drawBgColourZero) {
    const int32_t width = buffers.width;
    if (fill) std::fill_n(buffers.ts.begin() + LineBuffers::kMargin, width, buffers.textColour(0));
    std::fill_n(buffers.owner.begin(), width + 2 * LineBuffers::kMargin, LineBuffers::kNoOwner);

    SpritePainter sprites(record, memory, buffers);
    sprites.collect();
    const uint16_t control = record.bgControl();
    sprites.paintPass(1);
    if ((control & 0x0008) && !record.bg16) paintBg(record, memory, buffers, 1, drawBgColourZero);
    sprites.paintPass(2);
    if (control & 0x0001) paintBg(record, memory, buffers, 0, drawBgColourZero);
    sprites.paintPass(3);
}

}  // namespace x68k
