// The performance receive channel in performance mode: its program changes recall performances and its
// controllers act on the four performance parts at once.
#include <algorithm>
#include <array>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/sysex/performance.hpp"

namespace smu2000 {
namespace {

// A controller that offsets one byte of every performance part record: the byte's position and the XG multi-part
// parameter it is sent to.
struct part_offset_controller {
    uint8_t controller;
    uint8_t position;
    uint8_t parameter;
};

constexpr std::array<part_offset_controller, 11> part_offset_controllers = {{
    {71, 10, 0x19},
    {72, 13, 0x1C},
    {73, 11, 0x1A},
    {74, 9, 0x18},
    {75, 12, 0x1B},
    {76, 14, 0x15},
    {77, 15, 0x16},
    {78, 16, 0x17},
    {91, 6, 0x13},
    {93, 5, 0x12},
    {94, 7, 0x14},
}};

constexpr uint8_t bank_select = 0;
constexpr uint8_t volume_controller = 7;
constexpr uint8_t pan_controller = 10;
constexpr uint8_t last_ignored_controller = 32;

// The stored byte moved by the controller value about its centre of 64, held to 0-127.
uint8_t offset_byte(int32_t stored, int32_t value) {
    return uint8_t(std::clamp(stored + value - 64, 0, 127));
}

}  // namespace

bool native_engine::handle_performance_control(const timed_event& event) {
    if (event.kind == event_kind::program_change) {
        recall_performance(int32_t(performance_select_bank), event.data1);
        return true;
    }
    if (event.kind != event_kind::control_change) return false;
    const uint8_t controller = event.data1;
    const uint8_t v = event.data2;
    if (controller == bank_select) {
        if (v == 1 || v == 2) performance_select_bank = v - 1u;
        return true;
    }
    if (controller == volume_controller) {
        send_performance_volumes(*this, v);
        return true;
    }
    if (controller == pan_controller) {
        send_performance_pans(*this, v);
        return true;
    }
    if (controller <= last_ignored_controller) return true;
    for (const part_offset_controller& c : part_offset_controllers) {
        if (c.controller != controller) continue;
        for (int32_t k = 0; k < performance_part_count; ++k) {
            const uint8_t stored = current_performance[size_t(k) * performance_part_size + c.position];
            const uint8_t body[] = {0x43, 0x10, 0x4C, 0x08, uint8_t(k), c.parameter, offset_byte(stored, v)};
            send_internal_sysex(body);
        }
        return true;
    }
    return false;
}

}  // namespace smu2000
