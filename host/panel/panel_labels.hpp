#pragma once
// The printed labels of the character panel: the words over the value fields, the scale dots beside the bars
// and the bar numbers, each a grid of 8-bit coverage values placed in thirds of a design unit. The artwork is
// drawn once, at first use, from the panel font in a bold style with anti-aliased edges.

#include <array>
#include <cstdint>
#include <span>

namespace mac {

struct LabelSprite {
    int32_t x;  // thirds of a design unit
    int32_t y;
    int32_t width;
    int32_t height;
    std::span<const uint8_t> coverage;  // width x height, rows packed, 0..255
};

inline constexpr size_t kPanelLabelCount = 33;

const std::array<LabelSprite, kPanelLabelCount>& panel_label_sprites();

}  // namespace mac
