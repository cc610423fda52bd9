/*
 * Builds two 128-entry vibrato depth curves at compile time from lists of runs and hands out one
 * shared constant table by reference. Entries 0 to 64 are covered by no run and stay zero in both
 * curves; from 65 on the values never fall, and both end at 173.
 */
#include "synth/mu2000/notes/vibrato_depth_curves.hpp"

#include <cstddef>
#include <initializer_list>

namespace smu2000 {
namespace {

struct curve_run {
    int32_t first;
    int32_t last;
    uint8_t value;
};

// Both ends of a run are included, and a later run would overwrite an earlier one. An index above
// 127 would stop compilation, as the table is a constant expression.
constexpr std::array<uint8_t, 128> curve_from(std::initializer_list<curve_run> runs) {
    std::array<uint8_t, 128> curve{};
    for (const curve_run& run : runs) {
        for (int32_t i = run.first; i <= run.last; ++i) curve[static_cast<size_t>(i)] = run.value;
    }
    return curve;
}

constexpr vibrato_depth_curves curves = {
    curve_from({{65, 65, 29},
                {66, 66, 40},
                {67, 67, 52},
                {68, 68, 69},
                {69, 73, 86},
                {74, 78, 145},
                {79, 91, 150},
                {92, 103, 160},
                {104, 113, 163},
                {114, 123, 168},
                {124, 127, 173}}),
    curve_from({{65, 66, 6},     {67, 68, 12},    {69, 70, 17},    {71, 71, 23},    {72, 73, 29},    {74, 75, 35},
                {76, 76, 40},    {77, 78, 46},    {79, 80, 52},    {81, 82, 58},    {83, 83, 63},    {84, 85, 69},
                {86, 86, 75},    {87, 88, 81},    {89, 90, 86},    {91, 92, 92},    {93, 96, 104},   {97, 99, 115},
                {100, 103, 127}, {104, 106, 145}, {107, 109, 147}, {110, 112, 148}, {113, 114, 150}, {115, 115, 151},
                {116, 116, 154}, {117, 117, 155}, {118, 118, 158}, {119, 119, 160}, {120, 120, 165}, {121, 127, 173}}),
};

}  // namespace

const vibrato_depth_curves& vibrato_depth_curve_table() {
    return curves;
}

}  // namespace smu2000
