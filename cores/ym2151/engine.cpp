/*
 * Turns register writes into per-operator state and renders the channels from it one sample at a
 * time. A data write is stored, then dispatched by register group; for channel and operator
 * registers the handler re-derives the affected fields from the register file. generate() moves
 * the noise, LFO and envelopes first, lets steps and attenuations follow them, and only then
 * renders and converts to DAC values. Phase steps are recomputed lazily through stale flags. While
 * all operators are silent, rendering is skipped and the phase advance is kept as a debt that
 * settlePhases() pays.
 */
#include "cores/ym2151/engine.hpp"

#include <algorithm>

#include "cores/ym2151/dac.hpp"
#include "cores/ym2151/waveform.hpp"

namespace ym2151 {
namespace {

// Key-on register bits 3-6 name the operators in the order M1, C1, M2, C2.
constexpr std::array<OperatorIndex, kOperatorsPerChannel> kKeyOnBitOperator = {kM1, kC1, kM2, kC2};

// The low three bits of a slot pick the channel and the next two the operator: slot 26 is channel
// index 2, operator index 3 (C2).
Operator& slotOperator(std::array<Channel, kChannels>& channels, int slot) {
    return channels[static_cast<size_t>(slot & 7)].operators[static_cast<size_t>((slot >> 3) & 3)];
}

}  // namespace

// Indexed by the numeric value of RegisterGroup, so the order here must match that of its
// enumerators.
const Engine::WriteHandler Engine::kWriteHandlers[] = {
    &Engine::writeStorage,   // RegisterGroup::Storage
    &Engine::writeTest,      // RegisterGroup::Test
    &Engine::writeKeyOn,     // RegisterGroup::KeyOn
    &Engine::writeNoise,     // RegisterGroup::Noise
    &Engine::writeControl,   // RegisterGroup::Control
    &Engine::writeLfo,       // RegisterGroup::Lfo
    &Engine::writeChannel,   // RegisterGroup::Channel
    &Engine::writeOperator,  // RegisterGroup::Operator
};

Engine::Engine() {
    reset();
}

void Engine::reset() {
    registers_.reset();
    channels_ = {};
    lfo_.reset();
    noise_.reset();
    address_ = 0;
    noiseEnabled_ = false;
    csmEnabled_ = false;
    csmKeyPending_ = false;
    envelopeDivider_ = 0;
    envelopeCounter_ = 0;
    silenceStale_ = true;
    owedSamples_ = 0;
    silentRun_ = 0;
    // Runs last because it derives the channel state from the cleared registers and the reset LFO;
    // it also marks all steps stale.
    for (int channel = 0; channel < kChannels; ++channel) refreshChannel(channel);
}

void Engine::writeData(uint8_t value) {
    // Stored before the handler runs, since refreshChannel and refreshOperator read the new value
    // back from the register file.
    registers_.write(address_, value);
    (this->*kWriteHandlers[static_cast<uint8_t>(registerGroup(address_))])(address_, value);
}

void Engine::write(uint8_t address, uint8_t value) {
    writeAddress(address);
    writeData(value);
}

void Engine::writeStorage(uint8_t, uint8_t) {}

void Engine::writeTest(uint8_t, uint8_t value) {
    lfo_.setHeld((value & 0x02) != 0);
}

void Engine::writeKeyOn(uint8_t, uint8_t value) {
    Channel& channel = channels_[value & 7];
    for (size_t i = 0; i < kKeyOnBitOperator.size(); ++i) {
        Operator& op = channel.operators[kKeyOnBitOperator[i]];
        // One write sets all four keys of a channel, and a clear bit keys its operator off: 0x28
        // on channel index 0 keys M1 and M2 on, C1 and C2 off.
        const bool on = (value >> (3 + i)) & 1;
        setKey(channel, op, on);
        // Kept apart from the envelope's state, which CSM can force on, so that generate() knows
        // which keys to hold afterwards.
        op.keyed = on;
    }
}

void Engine::setKey(const Channel& channel, Operator& op, bool on) {
    // The envelope state serves as the key state, so keying on an operator that already sounds
    // restarts neither its phase nor its attack.
    const bool sounding = op.envelope.state() != EnvelopeState::Release;
    if (on && !sounding) {
        // Owed samples must be paid before the phase is zeroed, or they would later be added to
        // the new note's phase.
        settlePhases();
        op.phase = 0;
        op.envelope.keyOn();
        refreshAttenuation(channel, op);
    } else if (!on && sounding) {
        op.envelope.keyOff();
    }
}

void Engine::writeNoise(uint8_t, uint8_t value) {
    noiseEnabled_ = (value & 0x80) != 0;
    noise_.setFrequency(value & 31);
    // The noise switch changes the attenuation channel 8's C2 must reach to count as silent.
    silenceStale_ = true;
}

void Engine::writeControl(uint8_t, uint8_t value) {
    csmEnabled_ = (value & 0x80) != 0;
}

void Engine::writeLfo(uint8_t address, uint8_t value) {
    if (address == 0x18) {
        lfo_.setFrequency(value);
    } else if (address == 0x19) {
        // Bit 7 of the value tells which of the two depths sharing this address is written.
        if (value & 0x80) {
            lfo_.setPitchDepth(value);
        } else {
            lfo_.setAmplitudeDepth(value);
        }
    } else {
        lfo_.setWaveform(value & 3);
    }
    // The channels otherwise follow the LFO only when a step moves its outputs; a new depth or waveform moves
    // them now.
    for (Channel& channel : channels_) {
        followPitchModulation(channel);
        followAmplitudeModulation(channel);
    }
}

void Engine::writeChannel(uint8_t address, uint8_t) {
    refreshChannel(address & 7);
}

void Engine::writeOperator(uint8_t address, uint8_t) {
    refreshOperator(address & 31);
}

void Engine::refreshChannel(int index) {
    Channel& channel = channels_[static_cast<size_t>(index)];
    const ChannelRegisters regs = registers_.channel(index);
    channel.leftMask = regs.left ? -1 : 0;
    channel.rightMask = regs.right ? -1 : 0;
    channel.feedbackShift = regs.feedback == 0 ? 0 : static_cast<uint8_t>(10 - regs.feedback);
    channel.routing = routing(regs.connection);
    channel.pms = regs.pms;
    channel.amplitudeScale = regs.ams == 0 ? 0 : 1u << (regs.ams - 1);
    followAmplitudeModulation(channel);
    channel.keyPosition = keyPosition(regs.keyCode, regs.keyFraction);
    channel.keyCode = regs.keyCode;
    // Key scaling, DT1 and the operators' pitches all follow the key code and fraction.
    for (int op = 0; op < kOperatorsPerChannel; ++op) refreshOperator(op * 8 + index);
}

void Engine::refreshOperator(int slot) {
    Channel& channel = channels_[static_cast<size_t>(slot & 7)];
    Operator& op = slotOperator(channels_, slot);
    const OperatorRegisters regs = registers_.slot(slot);
    op.position = channel.keyPosition + coarseDetune(regs.dt2);
    op.detune = fineDetune(regs.dt1, channel.keyCode);
    op.mul = regs.mul;
    op.totalLevel = regs.totalLevel;
    op.amplitudeMask = regs.amplitudeModulated ? ~0u : 0u;
    op.envelope.configure(
        {regs.attackRate, regs.decayRate, regs.sustainRate, regs.releaseRate, regs.sustainLevel, regs.keyScale},
        channel.keyCode);
    refreshAttenuation(channel, op);
    // The step is left for followPitchModulation, so several writes between two samples can share
    // one recomputation, and owed samples are still paid at the old step.
    channel.stepsStale = true;
    anyStepsStale_ = true;
}

// Total level steps are 0.75 dB, eight envelope units.
void Engine::refreshAttenuation(const Channel& channel, Operator& op) {
    // Envelope 32 with total level 10 gives 32 + 80 = 112; a modulation of 40 makes it 152. The
    // modulation is added after the cap, so the result may exceed kMaxAttenuation.
    op.attenuation = std::min(op.envelope.attenuation() + op.totalLevel * 8u, kMaxAttenuation) +
                     (channel.amplitude & op.amplitudeMask);
    silenceStale_ = true;
}

// The LFO's amplitude output moves only at its steps; the operators' attenuations follow it then.
void Engine::followAmplitudeModulation(Channel& channel) {
    const uint32_t amplitude = lfo_.amplitude() * channel.amplitudeScale;
    if (amplitude == channel.amplitude) return;
    channel.amplitude = amplitude;
    for (Operator& op : channel.operators) refreshAttenuation(channel, op);
}

void Engine::timerAExpired() {
    if (!csmEnabled_) return;
    for (Channel& channel : channels_) {
        for (Operator& op : channel.operators) setKey(channel, op, true);
    }
    // op.keyed is left untouched above; generate() uses it to undo the forced keys once the next
    // sample is rendered.
    csmKeyPending_ = true;
}

void Engine::tickEnvelopes() {
    ++envelopeCounter_;
    for (Channel& channel : channels_) {
        for (Operator& op : channel.operators) {
            if (op.envelope.tick(envelopeCounter_)) refreshAttenuation(channel, op);
        }
    }
}

void Engine::followPitchModulation(Channel& channel) {
    const KeyPosition offset = pitchModulation(lfo_.pitch(), channel.pms);
    if (!channel.stepsStale && offset == channel.pitchOffset) return;
    // The owed samples passed at the old step, so they are paid before it is replaced.
    settlePhases();
    channel.pitchOffset = offset;
    channel.stepsStale = false;
    for (Operator& op : channel.operators) {
        op.step = phaseStep(op.position + offset, op.detune, op.mul);
    }
}

// With every operator silent the tables are skipped: the sample is zero and the phases move later, at once.
ChannelMix Engine::renderMix() {
    if (silenceStale_) {
        silent_ = channelsSilent(channels_, noiseEnabled_);
        silenceStale_ = false;
    }
    if (!silent_) {
        settlePhases();
        silentRun_ = 0;
        return renderChannels(channels_, {noiseEnabled_, noise_.bit()});
    }
    // Two calls flush the outputs: with a last M1 output of 300, the first leaves 300 in
    // feedbackBefore and zero in the output, the second clears feedbackBefore too.
    if (silentRun_ < 2) {
        silenceOutputs(channels_);
        ++silentRun_;
    }
    // Wrapping this counter loses nothing, as phases and their products with the step are also
    // taken modulo 2^32.
    ++owedSamples_;
    return {0, 0};
}

void Engine::settlePhases() {
    if (owedSamples_ == 0) return;
    advancePhases(channels_, owedSamples_);
    owedSamples_ = 0;
}

StereoSample Engine::generate() {
    noise_.advance();
    const int32_t pitchBefore = lfo_.pitch();
    const uint32_t amplitudeBefore = lfo_.amplitude();
    // The LFO takes its random input from the noise generator, which has therefore advanced first.
    lfo_.advance(noise_.random());
    const bool pitchMoved = lfo_.pitch() != pitchBefore;
    const bool amplitudeMoved = lfo_.amplitude() != amplitudeBefore;
    if (++envelopeDivider_ == kSamplesPerEnvelopeTick) {
        envelopeDivider_ = 0;
        tickEnvelopes();
    }
    if (anyStepsStale_ || pitchMoved || amplitudeMoved) {
        for (Channel& channel : channels_) {
            // The steps follow the LFO only when its pitch value moves, which at most LFO rates is seldom.
            if (channel.stepsStale || (pitchMoved && channel.pms != 0)) followPitchModulation(channel);
            if (amplitudeMoved) followAmplitudeModulation(channel);
        }
        anyStepsStale_ = false;
    }
    const ChannelMix mix = renderMix();
    // Done after rendering so the forced keys sound in this sample; operators held by the key-on
    // register pass through setKey unchanged, and the others enter release.
    if (csmKeyPending_) {
        csmKeyPending_ = false;
        for (Channel& channel : channels_) {
            for (Operator& op : channel.operators) setKey(channel, op, op.keyed);
        }
    }
    return {dacValue(mix.left), dacValue(mix.right)};
}

}  // namespace ym2151
