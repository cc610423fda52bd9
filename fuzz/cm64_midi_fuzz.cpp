// Fuzz target of the CM-64 module's MIDI input: whatever the MIDI board assembles (any status, any length up to
// the ring's limit, SysEx of any size and content) fed between render calls into a module built from a
// synthetic CM-32L set. The queue never holds more than its limits, and every render returns.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/cm64/cm64_block_loop.hpp"
#include "synth/cm64/cm64_midi_queue.hpp"
#include "synth/cm64/cm64_module.hpp"
#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"
#include "synth/cm64/tests/kit/cm64_module_roms.hpp"

namespace {

using la_kit::ByteStream;

void check_limits() {
    const Cm64Module& m = *cm64_active_module();
    if (m.queue.size() + m.events.size() > kCm64MaxPending || m.store_fill > kCm64StoreBytes) __builtin_trap();
}

void send(const std::vector<uint8_t>& message) {
    cm64_midi_in(message.data(), int(message.size()));
    check_limits();
}

// A Roland SysEx to the LA part of the given length, command 12h or 42h, with the stream's bytes.
std::vector<uint8_t> sysex(ByteStream& in, size_t length) {
    std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x16, uint8_t(in.next() & 1 ? 0x42 : 0x12)};
    while (m.size() + 1 < length) m.push_back(uint8_t(in.next() & 0x7F));
    m.push_back(0xF7);
    return m;
}

void render(uint32_t calls) {
    int16_t frames[2 * 96];
    for (uint32_t i = 0; i < calls; ++i) cm64_render(frames, 96);
    check_limits();
}

void drive(ByteStream& in) {
    while (!in.empty()) {
        const uint8_t op = in.next();
        switch (op & 7) {
            case 0:
            case 1:
            case 2: {
                std::vector<uint8_t> m = {uint8_t(0x80 | in.next())};
                for (int i = 0; i < op % 4; ++i) m.push_back(in.next());
                send(m);
                break;
            }
            case 3:
                send(sysex(in, 5 + in.next()));
                break;
            case 4:
                send(sysex(in, size_t(in.next()) << 8 | in.next()));
                break;
            case 5:
                render(1 + (op >> 4));
                break;
            case 6:
                for (int i = 0; i < 64 * (op >> 3); ++i) send({uint8_t(0x91 + i % 9), uint8_t(i & 0x7F), 100});
                break;
            default: {
                std::vector<uint8_t> raw;
                for (int i = 0; i <= op >> 3; ++i) raw.push_back(in.next());
                send(raw);
                break;
            }
        }
    }
    render(40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const cm64_kit::ScopedDigests digests(cm64_kit::playable_roms());
    cm64_destroy();
    if (!cm64_create(cm64_kit::rom_set_of(cm64_kit::cm32l_files()), {}, nullptr)) __builtin_trap();
    ByteStream in{data, size};
    drive(in);
    cm64_destroy();
    return 0;
}
