// The vector mixing kernels on both instruction sets against the mixing rule: level x sample / 512 rounded toward
// zero, each sum limited to -0x800000..0x7FFFFF where the rows may saturate, with the products in either width; a send
// that starts its row from a silent one in place of the row's own values; two voices added through the same rows.

#include "synth/gs88/voice/mix_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "synth/common/cpu_features.hpp"

namespace gs88 {
namespace {

using mix_lanes::Send;

TEST(MixLanes, BothInstructionSetsFollowTheMixingRule) {
    std::vector<std::pair<const char*, mix_lanes::AddForms>> kernels{{"SSE2", mix_lanes::addFormsSse2()}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", mix_lanes::addFormsAvx2());
    constexpr int kSamples = 256;
    for (const auto& [name, forms] : kernels) {
        for (uint32_t seed = 1; seed <= 50; ++seed) {
            SCOPED_TRACE(testing::Message() << name << ", seed " << seed);
            std::mt19937 random(seed);
            // Loud blocks saturate, on full rows also with products within 31 bits; quiet ones stay inside the
            // limits without the clamp, their products within 31 bits, up to the largest that fit (2^21 x 1023 +
            // 511), or past them (2^22 x 1023), split.
            const int kind = static_cast<int>(seed % 5);
            const bool loud = kind == 0 || kind == 3;
            const bool narrow = kind != 0 && kind != 4;
            const int32_t reach = kind == 0 ? 0x800000 : kind == 1 ? 0x4000 : kind == 4 ? 0x400000 : 0x200000;
            alignas(32) std::array<int32_t, kSamples> x;
            for (int32_t& v : x) {
                const uint32_t pick = random() % 8;
                v = pick == 0 ? -reach : pick == 1 ? reach - 1 : static_cast<int32_t>(random() % (2u * reach)) - reach;
            }
            alignas(32) std::array<std::array<int32_t, kSamples>, 2> rows;
            for (auto& row : rows) {
                for (int32_t& v : row) v = static_cast<int32_t>(random() % 0x1000000u) - 0x800000;
                if (!loud) std::fill(row.begin(), row.end(), 0);
            }
            const int sendCount = 1 + static_cast<int>(random() % 4);
            // On every other seed of a kind the first send to each row starts it from silence.
            alignas(32) static constexpr std::array<int32_t, kSamples> kSilent{};
            std::array<Send, 4> sends;
            auto expected = rows;
            for (int k = 0; k < sendCount; ++k) {
                const int32_t level = 1 + static_cast<int32_t>(random() % 1023);
                const bool fresh = seed / 5 % 2 == 1 && k < 2;
                sends[k] = {rows[k % 2].data(), fresh ? kSilent.data() : rows[k % 2].data(),
                            random() % 5 == 0 ? 1023 : level};
                if (fresh) expected[k % 2].fill(0);
            }
            for (int k = 0; k < sendCount; ++k) {
                auto& row = expected[k % 2];
                for (int s = 0; s < kSamples; ++s) {
                    const int64_t sum = row[s] + int64_t{sends[k].level} * x[s] / 512;
                    row[s] = static_cast<int32_t>(loud ? std::clamp<int64_t>(sum, -0x800000, 0x7FFFFF) : sum);
                }
            }
            forms[sendCount - 1][loud][narrow](x.data(), kSamples, sends.data());
            EXPECT_EQ(rows, expected);
        }
    }
}

TEST(MixLanes, PairFormsAddBothVoicesByTheMixingRule) {
    std::vector<std::pair<const char*, mix_lanes::AddPairForms>> kernels{{"SSE2", mix_lanes::addPairFormsSse2()}};
    if (synth::hasAvx2()) kernels.emplace_back("AVX2", mix_lanes::addPairFormsAvx2());
    constexpr int kSamples = 256;
    for (const auto& [name, forms] : kernels) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << name << ", seed " << seed);
            std::mt19937 random(seed);
            // Products within 31 bits (up to the largest that fit) or past them, split; the rows stay far inside
            // the limits, as the pairs are only formed where no sum can reach them.
            const bool narrow = seed % 2 == 0;
            const int32_t reach = narrow ? 0x200000 : 0x400000;
            alignas(32) std::array<std::array<int32_t, kSamples>, 2> voices;
            for (auto& voice : voices) {
                for (int32_t& v : voice) {
                    const uint32_t pick = random() % 8;
                    v = pick == 0   ? -reach
                        : pick == 1 ? reach - 1
                                    : static_cast<int32_t>(random() % (2u * reach)) - reach;
                }
            }
            alignas(32) std::array<std::array<int32_t, kSamples>, 2> rows;
            for (auto& row : rows) {
                for (int32_t& v : row) v = static_cast<int32_t>(random() % 0x10000u) - 0x8000;
            }
            const int sendCount = 1 + static_cast<int>(random() % 4);
            // Two sends of a voice may share a row; on every other seed pair the first send to each row starts it
            // from silence.
            alignas(32) static constexpr std::array<int32_t, kSamples> kSilent{};
            std::array<Send, 4> sends;
            std::array<Send, 4> pairSends;
            auto expected = rows;
            for (int k = 0; k < sendCount; ++k) {
                const bool fresh = seed / 2 % 2 == 1 && k < 2;
                sends[k] = {rows[k % 2].data(), fresh ? kSilent.data() : rows[k % 2].data(),
                            1 + static_cast<int32_t>(random() % 1023)};
                // Only the second voice's levels count.
                pairSends[k] = {nullptr, nullptr, random() % 5 == 0 ? 1023 : 1 + static_cast<int32_t>(random() % 1023)};
                if (fresh) expected[k % 2].fill(0);
            }
            for (int k = 0; k < sendCount; ++k) {
                auto& row = expected[k % 2];
                for (int s = 0; s < kSamples; ++s) {
                    row[s] += static_cast<int32_t>(int64_t{sends[k].level} * voices[0][s] / 512 +
                                                   int64_t{pairSends[k].level} * voices[1][s] / 512);
                }
            }
            forms[sendCount - 1][narrow](voices[0].data(), voices[1].data(), kSamples, sends.data(), pairSends.data());
            EXPECT_EQ(rows, expected);
        }
    }
}

}  // namespace
}  // namespace gs88
