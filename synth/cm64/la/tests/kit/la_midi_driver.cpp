/*
 * Turns arbitrary bytes or a call counter into MIDI messages for an LA part. drive_midi takes one
 * operation byte at a time, whose low two bits choose between three kinds of message and a render.
 * Its messages go through send_at_clock, which keeps their times from running backwards.
 * dense_stream_messages only builds its messages and leaves the sending to the caller.
 */
#include "synth/cm64/la/tests/kit/la_midi_driver.hpp"

#include <vector>

#include "synth/cm64/la/la_run_loop.hpp"

namespace la_kit {

void send_at_clock(LaPart& part, const std::vector<uint8_t>& bytes) {
    // With the clock at 960 and the last event at 1000 the message is stamped 1000; the clock
    // counts again once it has passed that.
    const uint64_t t = part.last_event_time > part.sample_clock ? part.last_event_time : part.sample_clock;
    part.last_event_time = t;
    la_controller_input(*part.controller, t, bytes.data(), uint32_t(bytes.size()));
}

namespace {

std::vector<uint8_t> timbreEdit(uint8_t part, uint8_t value) {
    const uint16_t offset = uint16_t(part * 246 + 14 + 23);  // partial 1's cutoff
    std::vector<uint8_t> m = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x04, uint8_t(offset >> 7), uint8_t(offset & 0x7F), value};
    // The checksum covers address and data: part 1 with value 40 has offset 283, address bytes 4,
    // 2 and 27, sum 73 and checksum 55.
    const uint32_t sum = 0x04 + (offset >> 7) + (offset & 0x7F) + value;
    m.push_back(uint8_t((128 - (sum & 0x7F)) & 0x7F));
    m.push_back(0xF7);
    return m;
}

std::vector<uint8_t> sysexFrom(ByteStream& in) {
    static constexpr uint8_t kAreas[] = {0x02, 0x03, 0x04, 0x05, 0x08, 0x10, 0x7F, 0x00, 0x41};
    const uint8_t shape = in.next();
    // Gives 0 to 1099 data bytes: a length byte of 200 with low shape bits of 3 makes 1603, which
    // is cut to 503.
    const size_t length = (size_t(in.next()) << 3 | (shape & 7)) % 1100;
    std::vector<uint8_t> m = {0xF0,
                              0x41,
                              uint8_t(shape & 0x20 ? in.next() & 0x1F : 0x10),
                              0x16,
                              0x12,
                              kAreas[in.next() % sizeof kAreas],
                              uint8_t(in.next() & 0x7F),
                              uint8_t(in.next() & 0x7F)};
    uint32_t sum = 0;
    for (size_t i = 5; i < m.size(); ++i) sum += m[i];
    for (size_t i = 0; i < length; ++i) {
        const uint8_t d = uint8_t(in.empty() ? i * 37 : in.next() & 0x7F);
        m.push_back(d);
        sum += d;
    }
    m.push_back((shape & 0x40) ? uint8_t(in.next() & 0x7F) : uint8_t((128 - (sum & 0x7F)) & 0x7F));
    m.push_back(0xF7);
    return m;
}

}  // namespace

std::vector<std::vector<uint8_t>> dense_stream_messages(uint32_t call) {
    std::vector<std::vector<uint8_t>> messages;
    if (call % 4 == 0) {
        for (uint8_t p = 0; p < 8; ++p) {
            const uint8_t key = uint8_t(36 + (call / 4 * 5 + p * 7) % 48);
            // Releases the key this part began four calls earlier, so both key formulas must stay
            // in step: on call 4 part 0 releases 36 and plays 41.
            messages.push_back({uint8_t(0x81 + p), uint8_t(36 + ((call / 4 - 1) * 5 + p * 7) % 48), 0});
            messages.push_back({uint8_t(0x91 + p), key, uint8_t(60 + p * 8)});
        }
    }
    const uint8_t sweep = uint8_t(call * 3 % 128);
    messages.push_back({uint8_t(0xB1 + call % 8), 1, sweep});
    messages.push_back({uint8_t(0xE1 + call % 8), 0, uint8_t(0x30 + call % 32)});
    if (call % 16 == 8) messages.push_back(timbreEdit(uint8_t(call / 16 % 8), uint8_t(40 + call % 60)));
    return messages;
}

void drive_midi(LaPart& part, const uint8_t* data, size_t size) {
    ByteStream in{data, size};
    std::vector<float> left(96), right(96);
    while (!in.empty()) {
        const uint8_t op = in.next();
        switch (op & 3) {
            case 0: {
                const uint8_t status = uint8_t(0x80 | (op & 0x70) | (in.next() & 0x0F));
                send_at_clock(part, {status, uint8_t(in.next() & 0x7F), uint8_t(in.next() & 0x7F)});
                break;
            }
            case 1:
                send_at_clock(part, sysexFrom(in));
                break;
            case 2:
                la_render(part, left.data(), right.data(), 96);
                break;
            default: {
                // One to sixteen bytes, not masked to seven bits, so status bytes can fall
                // anywhere in the run.
                std::vector<uint8_t> raw(1 + (op >> 4));
                for (auto& b : raw) b = in.next();
                send_at_clock(part, raw);
                break;
            }
        }
    }
    // Another 3840 samples, so that the part also runs on after the last message.
    for (int i = 0; i < 40; ++i) la_render(part, left.data(), right.data(), 96);
}

}  // namespace la_kit
