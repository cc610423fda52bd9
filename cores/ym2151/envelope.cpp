#include "cores/ym2151/envelope.hpp"

#include <array>
#include <cstddef>

namespace ym2151 {
namespace {

constexpr uint32_t kMaxLevel = 1023;
constexpr uint8_t kMaxRate = 63;
// From this rate on the attack jumps straight to full level.
constexpr uint8_t kInstantAttackRate = 62;

// The four rates of a group step 4, 5, 6 and 7 times in eight ticks; each group of four is twice as fast as
// the one before; from rate 48 the pattern runs every tick with growing steps.
constexpr std::array<std::array<uint8_t, 8>, 4> kBasePatterns = {{
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1},
}};

constexpr std::array<std::array<uint8_t, 8>, 4> kFastPatterns = {{
    {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 2, 1, 1, 1, 2},
    {1, 2, 1, 2, 1, 2, 1, 2},
    {1, 2, 2, 2, 1, 2, 2, 2},
}};

constexpr EnvelopeRate rateRecord(uint8_t rate) {
    EnvelopeRate record{};
    if (rate < 2) {  // rates 0 and 1 hold the level
        record.shift = 31;
        return record;
    }
    if (rate < 48) {
        record.shift = static_cast<uint8_t>(11 - rate / 4);
        record.steps = kBasePatterns[rate % 4];
        return record;
    }
    if (rate >= 60) {
        record.steps.fill(8);
        return record;
    }
    const uint8_t scale = static_cast<uint8_t>(1u << (rate / 4 - 12));
    for (std::size_t i = 0; i < 8; ++i) record.steps[i] = static_cast<uint8_t>(kFastPatterns[rate % 4][i] * scale);
    return record;
}

constexpr std::array<EnvelopeRate, 64> buildRateTable() {
    std::array<EnvelopeRate, 64> table{};
    for (uint8_t rate = 0; rate < 64; ++rate) table[rate] = rateRecord(rate);
    return table;
}

// Effective rate: twice the register rate plus the key-scaling share, a zero register rate staying zero.
// RR has four bits; the chip widens it to the five-bit rate 2 RR + 1 before doubling it like the others.
uint8_t effectiveRate(uint32_t doubledRate, uint8_t keyCode, uint8_t keyScale) {
    if (doubledRate == 0) return 0;
    const uint32_t scaled = doubledRate + ((keyCode >> 2) >> (3 - (keyScale & 3)));
    return static_cast<uint8_t>(scaled > kMaxRate ? kMaxRate : scaled);
}

}  // namespace

constexpr std::array<EnvelopeRate, 64> kEnvelopeRates = buildRateTable();

void Envelope::reset() {
    attenuation_ = kMaxLevel;
    enter(EnvelopeState::Release);
}

void Envelope::enter(EnvelopeState state) {
    state_ = state;
    rate_ = &kEnvelopeRates[rateOf(state)];
    dueMask_ = (1u << rate_->shift) - 1;
}

void Envelope::configure(const EnvelopeParams& params, uint8_t keyCode) {
    rates_[0] = effectiveRate(2u * (params.attackRate & 31), keyCode, params.keyScale);
    rates_[1] = effectiveRate(2u * (params.decayRate & 31), keyCode, params.keyScale);
    rates_[2] = effectiveRate(2u * (params.sustainRate & 31), keyCode, params.keyScale);
    rates_[3] = effectiveRate(2u * (2u * (params.releaseRate & 15) + 1), keyCode, params.keyScale);
    // Each sustain step is 3 dB; the top step reaches the bottom of the range (93 dB).
    const uint8_t level = params.sustainLevel & 15;
    sustainAttenuation_ = static_cast<uint16_t>(level == 15 ? 31 << 5 : level << 5);
    enter(state_);
    if (state_ == EnvelopeState::Decay) enterSustainIfReached();
}

void Envelope::keyOn() {
    enter(EnvelopeState::Attack);
    if (rateOf(EnvelopeState::Attack) >= kInstantAttackRate) attenuation_ = 0;
    enterDecayIfAttackDone();
}

void Envelope::keyOff() {
    enter(EnvelopeState::Release);
}

void Envelope::enterDecayIfAttackDone() {
    if (state_ != EnvelopeState::Attack || attenuation_ != 0) return;
    enter(EnvelopeState::Decay);
    enterSustainIfReached();
}

void Envelope::enterSustainIfReached() {
    if (attenuation_ >= sustainAttenuation_) enter(EnvelopeState::Sustain);
}

// The attack closes in on full level exponentially: each step removes a share of the attenuation.
void Envelope::attack(uint32_t step) {
    const int32_t level = attenuation_;
    const int32_t next = level + ((~level * static_cast<int32_t>(step)) >> 4);
    attenuation_ = static_cast<uint16_t>(next < 0 ? 0 : next);
    enterDecayIfAttackDone();
}

}  // namespace ym2151
