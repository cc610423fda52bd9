#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "synth/cm64/cm32p/tests/kit/cm32p_rom_builder.hpp"

namespace {

constexpr uint32_t kMask = 0x3FFFF;

// A voice as the reference sees it: registers only, no derived fields, no preloaded deltas.
struct RefVoice {
    int32_t level, target, rate, step_count;
    uint8_t rate_byte;
    uint32_t position;
    uint16_t pitch;
    uint8_t bank;
    uint16_t loop_start_reg, loop_end_reg;
    int32_t accumulator;
    uint8_t phase;
};

struct RefResult {
    bool audible;
    bool ended;
    std::vector<uint32_t> words;  // 32 output words, only meaningful when audible
};

int32_t wrap12(int32_t x) {
    return int32_t(uint32_t(x) << 20) >> 20;
}

// The sample after (a, p), one at a time, from the loop rules: a straight loop caught running backward takes one
// step back and turns forward; otherwise the voice steps toward the boundary of its direction and, on it, either
// turns there (alternating, playing it again) or resumes at the loop start.
void ref_advance(uint32_t& a, uint8_t& p, uint32_t end, uint32_t start, uint32_t d, bool alt) {
    if (!alt && p == 1) {
        if (a != start) a = (a - d) & kMask;
        p = 0;
        return;
    }
    const uint32_t step = p ? (0u - d) & kMask : d;
    const uint32_t boundary = p ? start : end;
    if (a == boundary) {
        if (alt) {
            p ^= 1;
        } else {
            a = start;
            p = 0;
        }
        return;
    }
    a = (a + step) & kMask;
}

RefResult ref_render(RefVoice& v, const std::vector<uint8_t>& waves, int a = 32) {
    static const auto& weights = cm32p_interpolation_weights();
    const int64_t c = v.level, b = v.target;
    const int64_t r = v.rate_byte == 0 || v.rate_byte == 255 ? 0 : v.rate;
    const int64_t l = b - c;
    const int64_t up = std::max<int64_t>(l, 0), down = std::min<int64_t>(l, 0);
    const int64_t o = l >= 1 ? r : (l < 0 ? -r : 0);
    const auto clampd = [&](int64_t x) { return std::min(up, std::max(down, x)); };
    const int64_t t = c + clampd(a * o);
    const int64_t first = c + clampd(o);
    const bool silent = uint32_t(first) <= 1023 && uint32_t(t) <= 1023;

    const uint32_t d = v.bank & 0x10 ? kMask : 1;
    const bool alt = v.bank & 0x20;
    const uint32_t end = uint32_t(v.loop_end_reg) * 4 & kMask;
    const uint32_t s4 = uint32_t(v.loop_start_reg) * 4 & kMask;
    const uint32_t start = s4 == end ? end : (s4 + d) & kMask;
    const size_t base = size_t(v.bank & 15) * 0x40000;

    const uint32_t u = v.position & 0x3FFF;
    const uint32_t vp = u + uint32_t(a) * v.pitch;
    const int w = int(vp >> 14);
    int n = int((u + uint32_t(v.pitch) * uint32_t(a - 1)) >> 14) + 3;
    if (silent || w + 1 >= n) n = w + 1;

    std::vector<int32_t> delta(static_cast<size_t>(n)), value(static_cast<size_t>(n));
    uint32_t addr = v.position >> 14;
    uint8_t ph = v.phase;
    uint32_t new_addr = addr;
    uint8_t new_phase = ph;
    int32_t acc = v.accumulator;
    for (int k = 0; k < n; ++k) {
        if (k == w) {
            new_addr = addr;
            new_phase = ph;
        }
        value[size_t(k)] = acc;
        delta[size_t(k)] = cm32p_kit::code_delta(waves[base + addr]);
        acc = wrap12(acc + delta[size_t(k)]);
        if (k + 1 < n) ref_advance(addr, ph, end, start, d, alt);
    }
    RefResult result{!silent, false, std::vector<uint32_t>(size_t(a), 0)};
    if (!silent) {
        for (int i = 0; i < a; ++i) {
            const uint32_t x = u + uint32_t(i) * v.pitch;
            const uint32_t k = x >> 14;
            const auto& tw = weights[(x >> 7) & 127];
            const int32_t s =
                value[k] + ((delta[k] * tw[0]) >> 12) + ((delta[k + 1] * tw[1]) >> 12) + ((delta[k + 2] * tw[2]) >> 12);
            int64_t li;
            if (o == 0) {
                li = c;
            } else if (t == b) {
                li = c + clampd(o * (i + 1));
            } else {
                li = c + o * (i + 1);
            }
            result.words[size_t(i)] = uint32_t(int32_t((int64_t(s) * (li >> 10)) >> 10));
        }
    }
    v.accumulator = value[size_t(w)];
    v.position = (vp & 0x3FFF) | new_addr << 14;
    v.phase = new_phase;
    v.level = int32_t(t);
    if (a >= v.step_count) {
        result.ended = true;
        v.step_count = kCm32pNever;
    } else if (v.step_count != kCm32pNever) {
        v.step_count -= a;
    }
    return result;
}

class PcmVoice : public ::testing::Test {
protected:
    void SetUp() override {
        waves_ = cm32p_kit::random_bytes(0x400000, 77);
        gen_ = std::make_unique<Cm32pPcmGenerator>();
        gen_->wave_space = waves_;
        cm32p_generator_reset(*gen_);
    }

    void load(int v, const RefVoice& r) {
        Cm32pPcmGenerator& g = *gen_;
        g.level[v] = r.level;
        g.target_level[v] = r.target;
        g.level_rate[v] = r.rate;
        g.step_count[v] = r.step_count;
        g.rate_byte[v] = r.rate_byte;
        g.position[v] = r.position;
        g.pitch[v] = r.pitch;
        g.wave_bank[v] = r.bank;
        g.loop_start_reg[v] = r.loop_start_reg;
        g.loop_end_reg[v] = r.loop_end_reg;
        g.accumulator[v] = int16_t(r.accumulator);
        g.phase[v] = r.phase;
        cm32p_voice_derive(g, v);
    }

    // Renders one block of voice v; returns its 32 words.
    std::vector<uint32_t> render(int v, bool& audible, uint32_t& ended) {
        std::vector<uint32_t> out(32 * 32, 0xDEADBEEF);
        audible = cm32p_render_voice(*gen_, v, 32, out, ended);
        std::vector<uint32_t> words(32);
        for (int i = 0; i < 32; ++i) words[size_t(i)] = out[size_t(32 * i + v)];
        return words;
    }

    // Renders `blocks` blocks of `count` samples of voice v beside the reference: the voice's words match and no
    // other word of the buffer is written; its position, phase, accumulator and level follow.
    void expectBlocksMatch(int v, RefVoice& ref, int blocks, int count = 32) {
        for (int block = 0; block < blocks; ++block) {
            SCOPED_TRACE(block);
            const RefResult expected = ref_render(ref, waves_, count);
            std::vector<uint32_t> out(32 * 32, 0xDEADBEEF);
            uint32_t ended = 0;
            ASSERT_EQ(cm32p_render_voice(*gen_, v, count, out, ended), expected.audible);
            for (size_t i = 0; i < out.size(); ++i) {
                const bool written = expected.audible && i % 32 == size_t(v) && i / 32 < size_t(count);
                ASSERT_EQ(out[i], written ? expected.words[i / 32] : 0xDEADBEEF) << "word " << i;
            }
            ASSERT_EQ(gen_->position[v], ref.position);
            ASSERT_EQ(gen_->phase[v], ref.phase);
            ASSERT_EQ(gen_->accumulator[v], ref.accumulator);
            ASSERT_EQ(gen_->level[v], ref.level);
        }
    }

    std::vector<uint8_t> waves_;
    std::unique_ptr<Cm32pPcmGenerator> gen_;
};

TEST(Cm32pDeltaCode, CodesGiveTheirDeltas) {
    struct Case {
        uint8_t code;
        int32_t delta;
    };
    constexpr Case cases[] = {{0, 0},      {31, 31},  {32, 32},   {47, 62},    {48, 64},
                              {127, 1984}, {255, -1}, {224, -32}, {128, -2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(cm32p_delta_of(c.code), c.delta);
    }
}

RefVoice random_voice(std::mt19937& rng) {
    RefVoice v{};
    const auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    v.bank = uint8_t(pick(64));
    // Short loops (preloaded), long ones and degenerate ones.
    const uint16_t end = uint16_t(rng());
    const uint32_t kind = pick(4);
    v.loop_end_reg = end;
    v.loop_start_reg = kind == 0   ? end
                       : kind == 1 ? uint16_t(end - 1 - pick(8))
                       : kind == 2 ? uint16_t(end + 1 + pick(8))
                                   : uint16_t(rng());
    // Start inside, just before, on or far from the loop.
    const uint32_t e = uint32_t(end) * 4 & kMask;
    const uint32_t where = pick(4);
    const uint32_t address = where == 0   ? (e - pick(40)) & kMask
                             : where == 1 ? (e + pick(40)) & kMask
                             : where == 2 ? (uint32_t(v.loop_start_reg) * 4 + pick(3)) & kMask
                                          : pick(0x40000);
    v.position = address << 14 | pick(0x4000);
    v.phase = uint8_t(pick(2));
    const uint32_t pitch_kind = pick(3);
    v.pitch = uint16_t(pitch_kind == 0 ? 0xFFFF - pick(16) : pitch_kind == 1 ? pick(0x4000) : pick(0x10000));
    // Levels and rates on both sides of the silent threshold.
    const auto level = [&] {
        const uint32_t k = pick(4);
        return k == 0 ? int32_t(pick(1024)) : k == 1 ? int32_t(1024 + pick(64)) : int32_t(pick(0x4000000));
    };
    v.level = level();
    v.target = level();
    v.rate = int32_t(pick(4) == 0 ? pick(40) : pick(4000000));
    const uint8_t rates[] = {0, 1, 17, 128, 254, 255};
    v.rate_byte = rates[pick(6)];
    v.step_count = pick(3) == 0 ? kCm32pNever : int32_t(pick(100));
    v.accumulator = wrap12(int32_t(rng()));
    return v;
}

TEST_F(PcmVoice, MatchesTheSampleBySampleReferenceAtRandomRegisters) {
    std::mt19937 rng(5);
    int preloaded = 0, audible_blocks = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        const int v = int(rng() % 32);
        RefVoice ref = random_voice(rng);
        load(v, ref);
        preloaded += gen_->preload_count[v] != 0;
        for (int block = 0; block < 6; ++block) {
            SCOPED_TRACE(block);
            const RefResult expected = ref_render(ref, waves_);
            bool audible = false;
            uint32_t ended = 0;
            const std::vector<uint32_t> words = render(v, audible, ended);
            ASSERT_EQ(audible, expected.audible);
            audible_blocks += audible;
            if (audible) {
                ASSERT_EQ(words, expected.words);
            }
            ASSERT_EQ(ended, expected.ended ? 1u << v : 0u);
            ASSERT_EQ(gen_->position[v], ref.position);
            ASSERT_EQ(gen_->phase[v], ref.phase);
            ASSERT_EQ(gen_->accumulator[v], ref.accumulator);
            ASSERT_EQ(gen_->level[v], ref.level);
            ASSERT_EQ(gen_->step_count[v], ref.step_count);
        }
    }
    // The draw must reach both the preloaded loops and the mixers often.
    EXPECT_GT(preloaded, 600);
    EXPECT_GT(audible_blocks, 6000);
}

// Long runs at full pitch, decoded many bytes at a time, where they cross the bank's ends, stop mid-way on a
// loop boundary or turn on an alternating one, forward and backward, against the byte-by-byte reference.
TEST_F(PcmVoice, LongRunsAcrossTheBankEndsAndLoopBoundariesMatchTheReference) {
    struct Case {
        const char* what;
        uint8_t bank;
        uint32_t address;
        uint16_t loop_start_reg, loop_end_reg;
    } cases[] = {
        {"forward over the top of the bank", 0x03, 0x3FFF0, 0x0100, 0x0200},
        {"backward under address 0", 0x13, 0x0000C, 0xFF00, 0xFE00},
        {"forward onto a loop end 37 bytes on", 0x05, 0x12000, 0x4700, 0x4809},
        {"backward onto a loop end 29 bytes on", 0x15, 0x12000, 0x4900, 0x47F9},
        {"alternating over a 61-byte loop", 0x27, 0x20000, 0x7FF1, 0x8010},
        {"alternating backward over a 45-byte loop", 0x38, 0x30000, 0xC00B, 0xBFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefVoice ref{};
        ref.level = ref.target = 0x3000000;
        ref.step_count = kCm32pNever;
        ref.position = c.address << 14 | 0x1234;
        ref.pitch = 0xFFFF;
        ref.bank = c.bank;
        ref.loop_start_reg = c.loop_start_reg;
        ref.loop_end_reg = c.loop_end_reg;
        ref.accumulator = 0x123;
        load(7, ref);
        ASSERT_NO_FATAL_FAILURE(expectBlocksMatch(7, ref, 8));
    }
}

// Blocks at a constant level that end exactly on their loop boundary, one sample past it, or whose last vector
// load would cross the bank's edge, at one and at four samples per output sample: the voice's channel matches
// the reference and no other word of the block is written.
TEST_F(PcmVoice, FlatBlocksOnTheEdgesOfTheirRunMatchTheReference) {
    struct Case {
        const char* what;
        uint8_t bank;
        uint32_t address;
        uint16_t loop_start_reg, loop_end_reg;
        uint16_t pitch;
    } cases[] = {
        // From fraction 0 a block reads 34 source samples at pitch 1 and 127 at full pitch.
        {"forward, the last sample on the loop end", 0x02, 0x10000 - 33, 0x3000, 0x4000, 0x4000},
        {"forward, one sample past the loop end", 0x02, 0x10000 - 32, 0x3000, 0x4000, 0x4000},
        {"backward, the last sample on the loop end", 0x12, 0x10000 + 33, 0x5000, 0x4000, 0x4000},
        {"alternating against the direction onto the loop start", 0x24, 0x20001 + 33, 0x8000, 0x9000, 0x4000},
        {"forward, the loop end on the last bank's last word", 0x0F, 0x3FFD4, 0xF000, 0xFFFF, 0x4000},
        {"backward, the loop end on the first bank's first byte", 0x10, 40, 0x0100, 0x0000, 0x4000},
        {"forward at full pitch, the last sample on the loop end", 0x09, 0x30000 - 126, 0x8000, 0xC000, 0xFFFF},
        {"forward at full pitch, one sample past the loop end", 0x09, 0x30000 - 125, 0x8000, 0xC000, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefVoice ref{};
        ref.level = ref.target = 0x2345678;
        ref.step_count = kCm32pNever;
        ref.position = c.address << 14;
        ref.pitch = c.pitch;
        ref.bank = c.bank;
        ref.loop_start_reg = c.loop_start_reg;
        ref.loop_end_reg = c.loop_end_reg;
        ref.accumulator = -0x321;
        ref.phase = c.bank & kCm32pWaveAlternatingBit ? 1 : 0;
        load(11, ref);
        ASSERT_NO_FATAL_FAILURE(expectBlocksMatch(11, ref, 3));
    }
}

// Ramping levels where the vector mixers stop taking them (a level past 2^28 or below 0 inside the block, a step
// whose products leave 32 bits) and short blocks that end between groups of eight.
TEST_F(PcmVoice, RampsAtTheEdgesOfTheVectorMixersMatchTheReference) {
    struct Case {
        const char* what;
        int32_t level, target, rate;
        int count;
    } cases[] = {
        {"toward a target it reaches, a step just inside 2^26", 0x100000, 0x9000000, 0x3FFFFFF, 32},
        {"toward a target it reaches, a step of 2^26", 0x100000, 0x9000000, 0x4000000, 32},
        {"toward a target it reaches, a step of 2^30", 0x100000, 0x200000, 0x40000000, 32},
        {"up past 2^28 within the block", 0xFF00000, 0x7FFFFFFF, 0x10000, 32},
        {"up to just below 2^28", 0xFF00000, 0x7FFFFFFF, 0x7FFF, 32},
        {"up far past 2^28 within the block", 0x8000000, 0x7FFFFFFF, 0x3000000, 32},
        {"down past 0 within the block", 0x30000, -0x1000000, 0x2000, 32},
        {"down far below 0 onto its target", 0x1000, -0x70000000, 0x3FFFFFF, 32},
        {"down onto a target near 0", 0x30000, 0x400, 0x2000, 32},
        {"a ramp over 13 samples", 0x100000, 0x2000000, 0x1234, 13},
        {"a clamped ramp over 21 samples", 0x2000000, 0x100000, 0x123456, 21},
        {"a level held over 7 samples", 0x2000000, 0x2000000, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefVoice ref{};
        ref.level = c.level;
        ref.target = c.target;
        ref.rate = c.rate;
        ref.rate_byte = 17;
        ref.step_count = kCm32pNever;
        ref.position = 0x21000u << 14 | 0x2345;
        ref.pitch = 0x9876;
        ref.bank = 0x04;
        ref.loop_start_reg = 0x8000;
        ref.loop_end_reg = 0xC000;
        load(20, ref);
        ASSERT_NO_FATAL_FAILURE(expectBlocksMatch(20, ref, 3, c.count));
    }
}

// Whole generator blocks: the voices held at their level render in rows laid into the input together, beside
// voices that ramp, stay silent or cross their loop, in tiles of eight channels keyed whole, in part or not at
// all; every keyed voice matches the reference and the channels of the others keep their words.
TEST_F(PcmVoice, GeneratorBlocksMatchTheReferenceVoiceByVoice) {
    constexpr uint32_t kKeyMasks[] = {0xFFFFFFFF, 0x00FF00F1, 0x80000001, 0x7FFFFFFE, 0x0000FF00, 0x10000000};
    std::mt19937 rng(11);
    for (const uint32_t keys : kKeyMasks) {
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(testing::Message() << std::hex << keys << std::dec << " trial " << trial);
            std::array<RefVoice, 32> refs{};
            for (int v = 0; v < 32; ++v) {
                refs[size_t(v)] = random_voice(rng);
                if (rng() % 4 != 0) {
                    refs[size_t(v)].rate_byte = 0;
                    refs[size_t(v)].level = int32_t(1024 + rng() % 0x4000000);
                }
                load(v, refs[size_t(v)]);
            }
            gen_->key_on = keys;
            for (int block = 0; block < 4; ++block) {
                SCOPED_TRACE(block);
                std::vector<uint32_t> out(32 * 32, 0xDEADBEEF);
                const uint32_t ended = cm32p_render_voices(*gen_, out);
                uint32_t audible = 0, expected_ended = 0;
                for (int v = 0; v < 32; ++v) {
                    RefResult expected{false, false, {}};
                    if (keys >> v & 1) expected = ref_render(refs[size_t(v)], waves_);
                    audible |= uint32_t(expected.audible) << v;
                    expected_ended |= uint32_t(expected.ended) << v;
                    for (int i = 0; i < 32; ++i) {
                        const uint32_t word = out[size_t(32 * i + v)];
                        ASSERT_EQ(word, expected.audible ? expected.words[size_t(i)] : 0xDEADBEEF)
                            << "voice " << v << " sample " << i;
                    }
                    ASSERT_EQ(gen_->position[v], refs[size_t(v)].position) << "voice " << v;
                    ASSERT_EQ(gen_->accumulator[v], refs[size_t(v)].accumulator) << "voice " << v;
                    ASSERT_EQ(gen_->level[v], refs[size_t(v)].level) << "voice " << v;
                }
                ASSERT_EQ(gen_->audible, audible);
                ASSERT_EQ(ended, expected_ended);
            }
        }
    }
}

TEST_F(PcmVoice, SilentVoiceAdvancesAsIfRendered) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 200; ++trial) {
        RefVoice r = random_voice(rng);
        r.level = int32_t(rng() % 1024);
        r.target = int32_t(rng() % 1024);
        RefVoice loud = r;
        loud.level = loud.target = 0x100000;
        load(0, r);
        load(1, loud);
        bool audible0 = true, audible1 = false;
        uint32_t ended = 0;
        const std::vector<uint32_t> quiet = render(0, audible0, ended);
        render(1, audible1, ended);
        EXPECT_FALSE(audible0);
        EXPECT_TRUE(audible1);
        EXPECT_EQ(quiet, std::vector<uint32_t>(32, 0xDEADBEEF));  // nothing written
        EXPECT_EQ(gen_->audible & 1u, 0u);
        EXPECT_EQ(gen_->position[0], gen_->position[1]);
        EXPECT_EQ(gen_->accumulator[0], gen_->accumulator[1]);
        EXPECT_EQ(gen_->phase[0], gen_->phase[1]);
    }
}

// A wave of zero deltas but for a few marked addresses of bank 0, played one sample per output sample.
class MarkedLoop : public PcmVoice {
protected:
    void mark(uint32_t address, uint8_t code) { waves_[address] = code; }
    void SetUp() override {
        PcmVoice::SetUp();
        std::fill(waves_.begin(), waves_.begin() + 0x40000, uint8_t(0));
    }
    void play(uint8_t bank_byte) {
        RefVoice r{};
        r.level = r.target = 0x100000;
        r.step_count = kCm32pNever;
        r.position = 98u << 14;
        r.pitch = 0x4000;
        r.bank = bank_byte;
        r.loop_start_reg = 20;  // address 80
        r.loop_end_reg = 25;    // address 100
        load(0, r);
        bool audible = false;
        uint32_t ended = 0;
        render(0, audible, ended);
    }
};

TEST_F(MarkedLoop, StraightLoopResumesOnePastTheStartRegister) {
    // 98, 99, 100, then 81 to 100 again and 81 to 89: address 81 twice, 80 and 101 never.
    mark(81, 5);
    mark(80, 17);
    mark(101, 30);
    play(0x00);
    EXPECT_EQ(gen_->accumulator[0], 10);
    EXPECT_EQ(gen_->position[0] >> 14, 90u);
    EXPECT_EQ(gen_->phase[0], 0);
}

TEST_F(MarkedLoop, AlternatingLoopPlaysEachBoundaryTwice) {
    // 98, 99, 100, 100, 99 ... 81, 81, 82 ... 89: both boundaries twice in a row, 80 never.
    mark(100, 1);
    mark(81, 4);
    mark(80, 17);
    play(kCm32pWaveAlternatingBit);
    EXPECT_EQ(gen_->accumulator[0], 2 * 1 + 2 * 4);
    EXPECT_EQ(gen_->position[0] >> 14, 90u);
    EXPECT_EQ(gen_->phase[0], 0);
}

TEST_F(PcmVoice, RateBytesZeroAndTwoFiftyFiveHoldTheLevel) {
    struct Case {
        uint8_t rate_byte;
        int32_t level_after;
    };
    // Level 5000 toward 20000 at 100 per sample: a ramping voice moves 3200 in a block.
    constexpr Case cases[] = {{0, 5000}, {255, 5000}, {1, 8200}, {254, 8200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rate_byte));
        RefVoice r{};
        r.level = 5000;
        r.target = 20000;
        r.rate = 100;
        r.rate_byte = c.rate_byte;
        r.step_count = kCm32pNever;
        r.pitch = 0x4000;
        load(3, r);
        bool audible = false;
        uint32_t ended = 0;
        render(3, audible, ended);
        EXPECT_EQ(gen_->level[3], c.level_after);
        EXPECT_EQ(gen_->moving[3], c.level_after != 5000 ? 1 : 0);
    }
}

TEST_F(PcmVoice, ShortLoopsArePreloadedFromTheirBytes) {
    RefVoice r{};
    r.bank = kCm32pWaveAlternatingBit | kCm32pWaveBackwardBit | 3;
    r.loop_end_reg = 100;
    r.loop_start_reg = 103;
    load(2, r);
    // Backward with the start register at 412: the loop runs 411, 410 ... 400 and back up, 12 addresses each way.
    EXPECT_EQ(gen_->loop_start[2], 411u);
    EXPECT_EQ(gen_->loop_end[2], 400u);
    EXPECT_EQ(gen_->loop_length[2], 11u);
    ASSERT_EQ(gen_->preload_count[2], 24u);
    const size_t base = 3 * 0x40000;
    for (uint32_t j = 0; j < 12; ++j) {
        EXPECT_EQ(gen_->loop_deltas[2][j], cm32p_kit::code_delta(waves_[base + 411 - j]));
        EXPECT_EQ(gen_->loop_deltas[2][12 + j], cm32p_kit::code_delta(waves_[base + 400 + j]));
    }
}

}  // namespace
