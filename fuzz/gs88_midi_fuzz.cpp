// Fuzz target of the SC-88Pro engine's MIDI input: one synth on the kit's synthetic ROM set takes sequences of
// complete messages read from the input, a few frames rendered after each. Every input starts in one-module mode
// with a GS reset and all sound off on every channel of both ports.
// Input: records of a kind byte and its operands:
//   0: channel message (status, data 1, data 2, port)      3: display DT1 (address, length, data; valid checksum)
//   1: GS DT1 (address, length, data; valid checksum)      4: EFX write 40 03 xx (lo, value)
//   2: universal message (6 or 4 bytes by a flag)          5: raw SysEx (length, bytes; F0 put in front)
// then a byte of frames to render (0..63).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/gs88/tests/kit/synth_rig.hpp"

namespace {

using namespace gs88;

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void sendDt1(Synth& synth, uint8_t model, Reader& in, int port) {
    const int length = in.next();
    uint32_t address = 0;
    for (int i = 0; i < 3; ++i) address = (address << 8) | (in.next() & 0x7F);
    std::vector<uint8_t> data;
    for (int i = 0; i < length; ++i) data.push_back(in.next() & 0x7F);
    synth.systemExclusive(testkit::dt1Message(address, data, model), port);
}

void sendChannelMessage(Synth& synth, Reader& in) {
    const uint8_t status = static_cast<uint8_t>(0x80 | in.next());
    const uint8_t d1 = in.next();
    const uint8_t d2 = in.next();
    const int port = in.next() & 1;
    const int channel = status & 15;
    switch (status >> 4) {
    case 0x8: synth.noteOff(channel, d1, port); break;
    case 0x9: synth.noteOn(channel, d1, d2, port); break;
    case 0xA: synth.polyPressure(channel, d1, d2, port); break;
    case 0xB: synth.controlChange(channel, d1, d2, port); break;
    case 0xC: synth.programChange(channel, d1, port); break;
    case 0xD: synth.channelPressure(channel, d1, port); break;
    case 0xE: synth.pitchBend(channel, (d1 & 0x7F) | ((d2 & 0x7F) << 7), port); break;
    default: break;
    }
}

void startInput(testkit::SynthRig& rig) {
    if (rig.synth().dualModule()) rig.gsWrite(0x00007F, {0});
    rig.gsWrite(0x40007F, {0});
    for (int port : {0, 1})
        for (int channel = 0; channel < 16; ++channel) rig.synth().controlChange(channel, 120, 0, port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static testkit::SynthRig rig;
    static std::array<float, 64> left{}, right{};
    Synth& synth = rig.synth();
    startInput(rig);
    Reader in(data, size);
    while (in.more()) {
        const uint8_t kind = in.next();
        const int port = (kind >> 7) & 1;
        switch (kind % 6) {
        case 0: sendChannelMessage(synth, in); break;
        case 1: sendDt1(synth, 0x42, in, port); break;
        case 2: {
            std::vector<uint8_t> m{0xF0};
            const int length = (kind & 0x40) != 0 ? 6 : 4;
            for (int i = 0; i < length; ++i) m.push_back(in.next() & 0x7F);
            m.push_back(0xF7);
            synth.systemExclusive(m, port);
            break;
        }
        case 3: sendDt1(synth, 0x45, in, port); break;
        case 4: {
            const uint8_t lo = in.next() & 0x7F;
            const uint8_t value = in.next() & 0x7F;
            rig.gsWrite(0x400300 | lo, {value}, port);
            break;
        }
        default: {
            std::vector<uint8_t> m{0xF0};
            const int length = in.next();
            for (int i = 0; i < length; ++i) m.push_back(in.next());
            synth.systemExclusive(m, port);
            break;
        }
        }
        synth.renderStereo(left.data(), right.data(), in.next() & 63);
    }
    return 0;
}
