// Seeded random MIDI streams into a running controller: whatever the bytes, nothing reads out of bounds (the
// sanitizer pass runs this too), the controller keeps time, and a malformed message never stops it.

#include <gtest/gtest.h>

#include <vector>

#include "synth/sc55/tests/kit/sc55_controller_rig.hpp"

namespace {

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint32_t state_;
};

// A chunk of plausible traffic: channel messages, GS and display DT1 messages with random addresses and data
// (checksums right or wrong), bulk dumps, real-time and system common bytes, and plain noise.
std::vector<uint8_t> chunk(Random& r) {
    std::vector<uint8_t> out;
    switch (r.below(6)) {
        case 0:
            for (int i = 0; i < 3; ++i) out.push_back(uint8_t(i == 0 ? 0x80 | r.below(0x80) : r.below(0x80)));
            break;
        case 1:
        case 2: {
            const uint8_t heads[] = {0x40, 0x41, 0x48, 0x49, uint8_t(r.below(0x80))};
            std::vector<uint8_t> body = {heads[r.below(5)], uint8_t(r.below(0x80)), uint8_t(r.below(0x80))};
            const uint32_t length = r.below(40);
            for (uint32_t i = 0; i < length; ++i) body.push_back(uint8_t(r.below(0x80)));
            out = sc55test::roland_dt1(r.below(8) == 0 ? 0x45 : 0x42, body, r.below(10) == 0 ? 0x11 : 0x10);
            if (r.below(5) == 0) out[out.size() - 2] ^= 1;
            if (r.below(8) == 0) out.resize(r.below(uint32_t(out.size())));
            break;
        }
        case 3:
            out.push_back(uint8_t(0xF0 + r.below(16)));
            break;
        default: {
            const uint32_t length = 1 + r.below(8);
            for (uint32_t i = 0; i < length; ++i) out.push_back(uint8_t(r.next()));
            break;
        }
    }
    return out;
}

TEST(Sc55MidiStreamMutation, RandomTrafficKeepsTheControllerRunning) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        sc55test::ControllerRig rig;
        Random random(0x5C55 + seed);
        uint64_t rendered = 0;
        for (int round = 0; round < 400; ++round) {
            for (int k = 0; k < 8; ++k) rig.midi(chunk(random));
            rendered += rig.run(1 + random.below(64));
        }
        const Sc55Controller& c = rig.controller();
        EXPECT_GT(rendered, 0u);
        EXPECT_LE(c.ring.event_count, kSc55EventRingSize);
        EXPECT_LE(c.voice_control.command_count, kSc55CommandQueueSize);
        // Every value a message can carry is clamped on its way in, so no message stops the controller.
        EXPECT_FALSE(sc55_controller_stopped(c));
    }
}

}  // namespace
