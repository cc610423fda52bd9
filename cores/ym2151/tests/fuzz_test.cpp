#include <gtest/gtest.h>

#include <cstdint>

#include "cores/ym2151/engine.hpp"

namespace ym2151 {
namespace {

// A fixed-seed generator, so a failure repeats.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 16);
    }
    uint8_t byte() { return static_cast<uint8_t>(next()); }

private:
    uint64_t state_;
};

class Ym2151Fuzz : public testing::TestWithParam<uint64_t> {};

// Arbitrary writes to any register, split address and data writes, timer A notices and resets, in any order
// between samples: the sanitizer build checks that none of it reaches undefined behaviour.
TEST_P(Ym2151Fuzz, ArbitraryRegisterWritesAreSafe) {
    Random random(GetParam());
    Engine engine;
    uint64_t energy = 0;
    for (int round = 0; round < 400000; ++round) {
        const uint32_t choice = random.next() % 64;
        if (choice < 40) {
            engine.write(random.byte(), random.byte());
        } else if (choice < 48) {
            // Favour the sounding registers, so voices are keyed and modulated.
            engine.write(static_cast<uint8_t>(0x08 + (random.next() % 2) * 0x18), random.byte());
        } else if (choice < 52) {
            engine.writeAddress(random.byte());
        } else if (choice < 56) {
            engine.writeData(random.byte());
        } else if (choice < 58) {
            engine.timerAExpired();
        } else if (choice == 58 && random.next() % 64 == 0) {
            engine.reset();
        } else {
            for (uint32_t n = random.next() % 32; n > 0; --n) {
                const StereoSample s = engine.generate();
                energy += static_cast<uint64_t>(s.left < 0 ? -s.left : s.left);
            }
        }
    }
    EXPECT_GT(energy, 0u);  // the writes did make sound
    engine.reset();
    for (int i = 0; i < 1000; ++i) {
        const StereoSample s = engine.generate();
        ASSERT_EQ(s.left, 0);
        ASSERT_EQ(s.right, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Ym2151Fuzz, testing::Values(0x2151, 0x68000, 0x3012, 0xC0FFEE));

}  // namespace
}  // namespace ym2151
