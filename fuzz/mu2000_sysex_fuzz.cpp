// Fuzz target of the MU2000's SysEx handling: random bodies of any length, most behind the headers of the shapes
// the module knows, pass through the MIDI input as F0 ... F7 and are dispatched by the render loop. Each message
// is led by a control byte: bits 0-3 choose the header, bit 6 flips performance mode, bit 7 renders a call after
// it. Headers with a varied second byte take it from the first data byte.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/mu2000_module.hpp"
#include "synth/mu2000/tests/kit/synthetic_rom_set.hpp"

namespace {

struct header {
    std::vector<uint8_t> bytes;
    uint8_t varied_second_mask;  // 0: the second byte as listed; else the data byte masked and ORed in
};

// XG parameter change, XG bulk, GM, master volume, GS DT1, none; then the Yamaha models 4C, 49, 59 with the
// message kind and device number varied (bulk, change, dump request, parameter request) and GS with any device.
const std::array<header, 10> headers = {{
    {{0x43, 0x10, 0x4C}, 0},
    {{0x43, 0x00, 0x4C}, 0},
    {{0x7E, 0x7F, 0x09}, 0},
    {{0x7F, 0x7F, 0x04, 0x01}, 0},
    {{0x41, 0x10, 0x42, 0x12}, 0},
    {{}, 0},
    {{0x43, 0x00, 0x4C}, 0x3F},
    {{0x43, 0x00, 0x49}, 0x3F},
    {{0x43, 0x00, 0x59}, 0x3F},
    {{0x41, 0x10, 0x42, 0x12}, 0x0F},
}};

smu2000::module_state& module() {
    static smu2000::module_state state;
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool created = [] {
        mu2000_rom_set set = smu2000::testing::synthetic_rom_set().rom_set();
        return module().create(set, nullptr);
    }();
    if (!created) return 0;
    smu2000::native_engine& engine = *module().engine();
    std::vector<uint8_t> message;
    std::vector<int16_t> out(96 * 2);
    for (std::size_t at = 0; at + 1 < size;) {
        const uint8_t control = data[at];
        std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        at += 2;
        const header& h = headers[(control & 0x0F) % headers.size()];
        message.assign({0xF0});
        message.insert(message.end(), h.bytes.begin(), h.bytes.end());
        if (h.varied_second_mask != 0 && length > 0) {
            message[2] = uint8_t(message[2] | (data[at] & h.varied_second_mask));
            ++at;
            --length;
        }
        for (std::size_t i = 0; i < length; ++i) message.push_back(data[at + i] & 0x7F);
        message.push_back(0xF7);
        at += length;
        if (control & 0x40) engine.performance_mode ^= 1;
        module().midi_in(message.data(), uint32_t(message.size()));
        if (control & 0x80) module().render(out.data(), 96);
    }
    for (int32_t call = 0; call < 4; ++call) module().render(out.data(), 96);
    engine.performance_mode = 0;
    return 0;
}
