// Fuzz target of the MU2000's SysEx handling: random bodies of any length, most behind the headers of the shapes
// the dispatcher knows, pass through the MIDI input as F0 ... F7 and are dispatched by the render loop.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace {

// The first bytes of the shapes: XG parameter change, XG bulk, GM, master volume, GS DT1, and none.
const std::array<std::vector<uint8_t>, 6> headers = {{
    {0x43, 0x10, 0x4C},
    {0x43, 0x00, 0x4C},
    {0x7E, 0x7F, 0x09},
    {0x7F, 0x7F, 0x04, 0x01},
    {0x41, 0x10, 0x42, 0x12},
    {},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool created = [] {
        mu2000_rom_set set = smu2000::testing::synthetic_rom_set().rom_set();
        return mu2000_create(set, nullptr);
    }();
    if (!created) return 0;
    std::vector<uint8_t> message;
    std::vector<int16_t> out(96 * 2);
    for (std::size_t at = 0; at + 1 < size;) {
        const uint8_t control = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        at += 2;
        message.assign({0xF0});
        const auto& header = headers[control % headers.size()];
        message.insert(message.end(), header.begin(), header.end());
        for (std::size_t i = 0; i < length; ++i) message.push_back(data[at + i] & 0x7F);
        message.push_back(0xF7);
        at += length;
        mu2000_midi_in(message.data(), uint32_t(message.size()));
        if (control & 0x80) mu2000_render(out.data(), 96);
    }
    for (int32_t call = 0; call < 4; ++call) mu2000_render(out.data(), 96);
    return 0;
}
