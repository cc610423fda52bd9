/*
 * Builds the engine's components around the ROM images and runs the loop that produces output
 * frames. render chooses between skipping a silent run and rendering a block of voice frames; both
 * advance the tick countdown and sampleTime_. Voice frames collect in voiceMix_ and pass through
 * the effects later, in flushEffects, which has to happen before a skip, before a control tick
 * that changes effect settings and before the call returns. Control ticks also hand the part sends
 * to the effects and, at every third one, publish the panel state.
 */
#include "synth/gs88/engine/synth.hpp"

#include <algorithm>
#include <utility>

namespace gs88 {

namespace {

constexpr int32_t kLongestRun = 0x7FFFFFFF;
static_assert(kPanelParts == kPartCount);

// The casts through uint32_t keep a negative first value from sign-extending over the second: {-1,
// 5} packs to 0x00000005FFFFFFFF.
uint64_t packStereo(const int32_t pair[2]) {
    return uint64_t{static_cast<uint32_t>(pair[0])} | (uint64_t{static_cast<uint32_t>(pair[1])} << 32);
}

void unpackStereo(uint64_t packed, int32_t pair[2]) {
    pair[0] = static_cast<int32_t>(static_cast<uint32_t>(packed));
    pair[1] = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
}

void copyName(std::array<char, 12>& out, const uint8_t* name, size_t length) {
    out.fill(' ');
    for (size_t i = 0; i < std::min<size_t>(length, out.size()); ++i) {
        if (name[i] == 0) break;
        out[i] = static_cast<char>(name[i] & 0x7F);
    }
}

}  // namespace

int clampVoiceLimit(int limit) {
    if (limit >= 132) return 128;
    if (limit < 32) return 32;
    return limit & ~3;
}

// images_ is declared before controlRomHandle_, so the moved-in images are in place when the
// handle is made from them. The ROM check runs before any component that takes the handle is
// built.
Synth::Synth(RomImages images, int voiceLimit) : images_(std::move(images)), controlRomHandle_(images_.controlRom) {
    checkControlRomImage(controlRomHandle_);
    voiceGenerator_ = std::make_unique<VoiceGenerator>(64);
    voiceMix_ = std::make_unique<MixCells>();
    controlLayer_ = std::make_unique<ControlLayer>(controlRomHandle_, *voiceGenerator_, clampVoiceLimit(voiceLimit));
    effectParameters_ = std::make_unique<EffectParameters>(controlRomHandle_);
    effectProcessor_ = std::make_unique<EffectProcessor>();
    insertionUnit_ = std::make_unique<InsertionUnit>(controlRomHandle_);
    for (int p = 0; p < kPartCount; ++p) {
        parts_[static_cast<size_t>(p)] = constructionPart(p);
        partPort_[static_cast<size_t>(p)] = p >= 16 ? 1 : 0;
        controlLayer_->setPartPort(p, partPort_[static_cast<size_t>(p)]);
    }
    for (DrumMapBlock& block : drumMaps_) block.set.toneEntries.fill(uint32_t{kNoDrumInstrument} << 16);
    lcd_ = std::make_unique<Lcd>();
    effectParameters_->connectInsertion(insertionUnit_.get());
    voiceGenerator_->setWaveRom(images_.waveRom.data(), images_.waveRom.size());
    controlLayer_->setRoutingFeatures(true);
    initDataAreas(userData_, controlRomHandle_);
    resetPort(1, ResetMode::powerOn);
    resetPort(0, ResetMode::powerOn);
    effectParameters_->settle(*effectProcessor_);
    lcd_->restart();
}

Synth::~Synth() = default;

void Synth::entry() {
    skipActive_ = false;
}

// The flush comes before the tests because the waiting frames still change the effects' state and
// insertionReturn_, which the tests read. It happens even when the answer turns out to be no.
bool Synth::canStartSkip(const Outputs& out) {
    if (!skipping_) return false;
    flushEffects(out);
    return insertionUnit_->isIdle() &&
           effectProcessor_->canSkip(effectParameters_->settings(), insertionReturn_);
}

// Stopping one short of the countdown leaves the tick itself to the poll in render. With a
// countdown of 100 and a voice event 40 frames off the result is 40; with no nearer event it is
// 99.
int32_t Synth::skipDistance() const {
    return std::min({kLongestRun, controlLayer_->tickCountdown() - 1, voiceGenerator_->nextEventDistance()});
}

void Synth::writeSilent(const Outputs& out, int at, int count, const EffectFrame& held) {
    std::fill_n(out.left + at, count, outputSample(held.left));
    std::fill_n(out.right + at, count, outputSample(held.right));
    if (out.left2 != nullptr) {
        std::fill_n(out.left2 + at, count, outputSample(held.left2));
        std::fill_n(out.right2 + at, count, outputSample(held.right2));
    }
}

// The insertion unit runs first because it decides how many of the count frames can pass; voices,
// countdown, effects and sample time then move by that same number and stay in step. In render,
// afterTick is 1 when a poll has just ticked and 0 when no poll came before the run.
int Synth::advanceSilent(int count, int afterTick, EffectFrame& held) {
    int32_t pair[2];
    unpackStereo(insertionReturn_, pair);
    const int advance = std::clamp(insertionUnit_->runSilent(count, pair), 0, count);
    insertionReturn_ = packStereo(pair);
    voiceGenerator_->skipFrames(static_cast<uint32_t>(advance));
    controlLayer_->moveTickCountdown(afterTick - advance);
    effectProcessor_->skipSilent(held, effectParameters_->settings(), static_cast<uint32_t>(advance));
    sampleTime_ += static_cast<uint64_t>(advance);
    return advance;
}

int Synth::skipSilentRun(int count, int afterTick) {
    EffectFrame held;
    return advanceSilent(count, afterTick, held);
}

// One skip run of up to `count` frames written at `done`; a run the insertion effect cuts short ends.
int Synth::runSkip(int count, int afterTick, const Outputs& out, int done) {
    flushEffects(out);
    EffectFrame held;
    const int advance = advanceSilent(count, afterTick, held);
    writeSilent(out, done, advance, held);
    if (advance < count) skipActive_ = false;
    return advance;
}

// The voices' frames join those waiting for the effects, which take them all at once when flushed.
int Synth::renderBlock(int remaining, const Outputs& out, int done) {
    // With voice events pending the block is a single frame, so processVoiceEvents gets its turn
    // after each one. Otherwise the block ends no later than the countdown.
    const int length = controlLayer_->hasVoiceEvents()
                           ? 1
                           : std::min({remaining, static_cast<int>(controlLayer_->tickCountdown()), kBlockLength});
    // voiceMix_ holds kBlockLength frames: if that is 256, 200 waiting and 100 more would overrun
    // it, so the 200 are flushed first.
    if (waitingFrames_ + length > kBlockLength) flushEffects(out);
    if (waitingFrames_ == 0) waitingAt_ = done;
    const int rendered = voiceGenerator_->render(voiceMix_->cells.data() + waitingFrames_, length, true);
    waitingFrames_ += rendered;
    // render polls once before each block, and the 1 keeps that frame from being counted twice: 64
    // rendered frames move the countdown by -63.
    controlLayer_->moveTickCountdown(1 - rendered);
    sampleTime_ += static_cast<uint64_t>(rendered);
    controlLayer_->processVoiceEvents();
    return rendered;
}

// The effects read nothing of the voices but their frames, so the frames of several blocks run through them
// together, as long as no setting changes between the blocks.
void Synth::flushEffects(const Outputs& out) {
    if (waitingFrames_ == 0) return;
    // The effects write every frame they are given.
    effectParameters_->processFrames(*effectProcessor_, effectFrames_.data(), voiceMix_->cells.data(), waitingFrames_,
                                     insertionReturn_);
    writeOutputFrames(effectFrames_.data(), waitingFrames_, out, waitingAt_);
    waitingFrames_ = 0;
}

// Compares the sends tickEffects is about to set with those the effects already hold, so it must
// be asked before that call. One differing part is enough to need a flush.
bool Synth::tickKeepsEffectSettings() const {
    for (int p = 0; p < kPartCount; ++p) {
        if (!effectParameters_->hasPartSends(p, controlLayer_->partChorusSend(p), controlLayer_->partDelaySend(p)))
            return false;
    }
    return effectParameters_->tickKeepsSettings();
}

void Synth::render(float* left, float* right, float* left2, float* right2, int n) {
    const Outputs out{left, right, left2 != nullptr && right2 != nullptr ? left2 : nullptr,
                      left2 != nullptr && right2 != nullptr ? right2 : nullptr};
    int done = 0;
    bool trySkip = true;
    while (done < n) {
        if (trySkip) {
            int count = 0;
            if (skipActive_) {
                // The skip may have begun in an earlier call. The signed difference is negative
                // once sampleTime_ is past skipUntil_, and a count of zero or less ends the skip
                // below.
                const int64_t untilEnd = static_cast<int64_t>(skipUntil_ - sampleTime_);
                count = static_cast<int>(std::min<int64_t>({n - done, controlLayer_->tickCountdown() - 1, untilEnd}));
            } else {
                const int32_t d = skipDistance();
                if (d > 0 && canStartSkip(out)) {
                    skipActive_ = true;
                    skipUntil_ = sampleTime_ + static_cast<uint64_t>(d);
                    count = std::min(d, n - done);
                }
            }
            if (count > 0) {
                done += runSkip(count, 0, out, done);
                trySkip = skipActive_ && done < n;
                continue;
            }
            skipActive_ = false;
            // After a failed try the loop renders blocks, and tries again only after a control
            // tick or in the next call.
            trySkip = false;
        }
        if (controlLayer_->pollControlTick()) {
            skipActive_ = false;
            ++controlTickCounter_;
            // Frames still waiting were rendered before this tick, so they must go through the
            // effects under the old settings.
            if (!tickKeepsEffectSettings()) flushEffects(out);
            tickEffects();
            if (++tickPhase_ == 3) {
                tickPhase_ = 0;
                publishLcdState();
            }
            trySkip = true;
            const int32_t d = skipDistance();
            if (d > 0 && canStartSkip(out)) {
                // The poll accounts for one frame, so a run right after it may be one longer: a
                // distance of 99 allows 100 frames, which move the countdown by 1 - 100 = -99.
                const int count = static_cast<int>(std::min<int64_t>(int64_t{d} + 1, n - done));
                skipActive_ = true;
                skipUntil_ = sampleTime_ + static_cast<uint64_t>(d) + 1;
                done += runSkip(count, 1, out, done);
                trySkip = skipActive_ && done < n;
                continue;
            }
        }
        done += renderBlock(n - done, out, done);
    }
    // waitingAt_ is an index into this call's buffers, so no frame may stay waiting past the
    // return.
    flushEffects(out);
}

void Synth::tickEffects() {
    for (int p = 0; p < kPartCount; ++p)
        effectParameters_->setPartSends(p, controlLayer_->partChorusSend(p), controlLayer_->partDelaySend(p));
    effectParameters_->tick(*effectProcessor_);
}

// Every part's meter level in one walk over the active voices.
std::array<int32_t, kPartCount> Synth::partMeterLevels() const {
    std::array<int32_t, kPartCount> levels{};
    for (uint8_t v : controlLayer_->activeVoices()) {
        const VoiceControl& voice = controlLayer_->voice(v);
        // The part bound guards the index into levels. Read as signed, an envelope level of 128 or
        // more is negative, and such a voice is left out.
        if (voice.part >= kPartCount || static_cast<int8_t>(voice.envelopeLevel) < 0) continue;
        int32_t& level = levels[voice.part];
        // The loudest voice counts, not the sum: an envelope level of 100 with a meterLevel of
        // 0x4000 gives 100 * 64 = 6400.
        level = std::max(level, int32_t{voice.envelopeLevel} * (controlLayer_->level(v).meterLevel >> 8));
    }
    return levels;
}

void Synth::fillPanelPart(int p, PanelPart& entry) const {
    const ControlPart& cp = controlLayer_->part(p);
    const SynthPart& sp = parts_[static_cast<size_t>(p)];
    entry.level = cp.level;
    entry.pan = cp.pan;
    entry.reverb = cp.reverbSend;
    entry.chorus = cp.chorusSend;
    entry.keyShift = cp.keyShift;
    entry.rxChannel = sp.rxChannel;
    entry.rxPortB = partPort_[static_cast<size_t>(p)];
    entry.drumMap = sp.drumMap;
    entry.programBank = sp.programBank;
    entry.programNumber = sp.programNumber;
    entry.bankSelectLsb = sp.bankSelectLsb;
    entry.toneMap = sp.toneMap0;
    entry.ignoreBankMsb = sp.ignoreBankMsb ? 1 : 0;
    // The first match gives the name: the drum set, then the active layered instrument, then the
    // part's own tone, then blanks.
    if (sp.drumMap != 0) {
        const DrumSetRecord& set = drumMaps_[static_cast<size_t>(drumBlockIndex(p))].set;
        copyName(entry.name, set.name.data(), set.name.size());
    } else if (sp.layerActive && sp.layerA) {
        copyName(entry.name, sp.layerA->header.bytes.data(), 12);
    } else if (cp.toneValid != 0) {
        copyName(entry.name, cp.tone.header.bytes.data(), 12);
    } else {
        entry.name.fill(' ');
    }
}

void Synth::publishLcdState() {
    PanelState& state = lcd_->writableState();
    state.serial = ++lcdStateSerial_;
    state.sampleTime = sampleTime_;
    state.doubleModule = dualModule_ ? 1 : 0;
    state.mapOverride = 0;
    for (int p = 0; p < kPartCount; ++p) fillPanelPart(p, state.parts[static_cast<size_t>(p)]);
    const std::array<int32_t, kPartCount> levels = partMeterLevels();
    std::copy(levels.begin(), levels.end(), state.levels.begin());
    // Publishing comes last because it hands the filled state over to the panel side.
    lcd_->publishState();
}

}  // namespace gs88
