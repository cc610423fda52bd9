#pragma once
// The envelope generator of one operator: attack, first decay down to the sustain level, second decay, and
// release, each at a rate of 0-63 built from the register rate and the key scaling. The generator is clocked
// once every three samples.

#include <array>
#include <cstdint>

namespace ym2151 {

inline constexpr uint32_t kSamplesPerEnvelopeTick = 3;

// How one effective rate moves the level: it acts on every 2^shift-th tick, and then by the step of an
// eight-tick pattern.
struct EnvelopeRate {
    uint8_t shift;
    std::array<uint8_t, 8> steps;
};

extern const std::array<EnvelopeRate, 64> kEnvelopeRates;

enum class EnvelopeState : uint8_t { Attack, Decay, Sustain, Release };

struct EnvelopeParams {
    uint8_t attackRate;    // AR, 0-31
    uint8_t decayRate;     // D1R, 0-31
    uint8_t sustainRate;   // D2R, 0-31
    uint8_t releaseRate;   // RR, 0-15
    uint8_t sustainLevel;  // D1L, 0-15
    uint8_t keyScale;      // KS, 0-3
};

class Envelope {
public:
    // Silent, in release.
    void reset();
    // `keyCode` is the channel's KC register; its top five bits drive the key scaling.
    void configure(const EnvelopeParams& params, uint8_t keyCode);
    void keyOn();
    void keyOff();
    // One envelope clock; `counter` is the generator's global tick count. Returns whether the level moved.
    // Most operators are not due at a given tick, so that test comes first and alone.
    bool tick(uint32_t counter) {
        if ((counter & dueMask_) != 0) return false;
        const uint32_t step = rate_->steps[(counter >> rate_->shift) & 7];
        if (step == 0) return false;
        if (state_ == EnvelopeState::Attack) {
            attack(step);
        } else {
            const uint32_t next = attenuation_ + step;
            attenuation_ = static_cast<uint16_t>(next > 1023 ? 1023 : next);
            if (state_ == EnvelopeState::Decay) enterSustainIfReached();
        }
        return true;
    }

    uint32_t attenuation() const { return attenuation_; }
    EnvelopeState state() const { return state_; }

private:
    uint8_t rateOf(EnvelopeState state) const { return rates_[static_cast<uint8_t>(state)]; }
    void enter(EnvelopeState state);
    void enterDecayIfAttackDone();
    void enterSustainIfReached();
    void attack(uint32_t step);

    const EnvelopeRate* rate_ = &kEnvelopeRates[0];  // the current state's
    uint32_t dueMask_ = ~0u;                         // ticks at which that rate acts have these bits clear
    uint16_t attenuation_ = 1023;
    uint16_t sustainAttenuation_ = 0;
    EnvelopeState state_ = EnvelopeState::Release;
    uint8_t rates_[4] = {};
};

}  // namespace ym2151
