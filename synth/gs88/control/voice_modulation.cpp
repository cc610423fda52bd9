/*
 * Runs the two LFOs and works out pan and effect sends for each voice. LFO state lives in entries
 * of lfoBank_, with voices at their own number and note slots from 128 up, while an LfoUse names
 * the entry and its share: 0 for unshared, 1 for an owner others may join, 2 for a borrower. The
 * setup methods choose an entry, the tick methods advance those that aren't borrowed, and the
 * hand-over methods pass a shared one on when its owner goes. Pan and sends move one unit at a
 * time, and computeSendWords packs the results into four words.
 */
#include "synth/gs88/control/voice_modulation.hpp"

#include <algorithm>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/rom/control_rom_lookups.hpp"

namespace gs88 {

namespace {

// The largest phase step. A cycle is 65536, so even the fastest LFO takes more than six steps for
// one.
constexpr int kMaxLfoRate = 10486;
constexpr int kFirstShape = -1;  // the basic curve; 0..11 the rows of the other shapes
constexpr size_t kLfo1Wave = 23;
constexpr size_t kLfo1Sync = 24;
constexpr size_t kLfo1Phase = 25;
constexpr size_t kLfo1Rate = 26;
constexpr size_t kLfo1Delay = 27;
constexpr size_t kLfo1Fade = 28;
constexpr size_t kPanOffset = 4;
constexpr size_t kLfo2Wave = 7;
constexpr size_t kLfo2Sync = 8;
constexpr size_t kLfo2Phase = 9;
constexpr size_t kLfo2Rate = 10;
constexpr size_t kLfo2Delay = 12;
constexpr size_t kLfo2Fade = 14;

// Adapter that lets lfoCurve read the ROM through a plain function pointer. The context must point
// to a ControlRom, as advanceLfo passes it.
int16_t readShape(const void* context, int shape, int column) {
    const ControlRom& rom = *static_cast<const ControlRom*>(context);
    if (shape == kFirstShape) return static_cast<int16_t>(convert(atRunTime, rom, tables::convS16Row12, column));
    return static_cast<int16_t>(rowValue(atRunTime, rom, shape, column));
}

uint16_t byteSwap(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Moves by one unit per call to avoid audible jumps: from 64 to 70 takes six calls.
uint8_t stepToward(uint8_t now, int target) {
    if (now < target) return static_cast<uint8_t>(now + 1);
    if (now > target) return static_cast<uint8_t>(now - 1);
    return now;
}

// A full control amount of 4000 changes the rate by 5243, half of kMaxLfoRate.
int32_t rateControl(int32_t m) {
    return (m & 0xFFFF) != 0 ? (std::clamp(m, -4000, 4000) * 85902) >> 16 : 0;
}

}  // namespace

// Reads a curve of 128 intervals, with the top 7 bits of the phase as the column. The last
// interval reads column 128, so a curve needs 129 entries.
int16_t lfoCurve(LfoCurveReader read, const void* context, int shape, uint16_t x, int32_t rate) {
    const int e = x >> 9;
    const int16_t f = read(context, shape, e);
    // From 512 up, each step covers at least one whole column, so interpolation is left out.
    if (rate >= 512) return f;
    const int16_t g = read(context, shape, e + 1);
    // Builds a 16-bit fraction from the phase within the column, with the column number filling
    // the low byte. For x = 0x0300 the column is 1 and the weight 0x8001, about halfway to the
    // next entry.
    const int32_t w = ((int32_t{x} << 7) & 0xFF00) | e;
    const int32_t p = w * static_cast<int16_t>(g - f);
    return static_cast<int16_t>(f + p / 65536);
}

// Turns a phase into an output value. Only wave 6 uses the previous output, and only waves 5 and 6
// use the random value.
int16_t lfoShape(LfoCurveReader read, const void* context, int wave, uint16_t phase, int32_t rate, int16_t previous,
                 int16_t random) {
    const int16_t signedPhase = static_cast<int16_t>(phase);
    switch (wave) {
        case 0:
            return lfoCurve(read, context, kFirstShape, phase, rate);
        case 1:
            return signedPhase >= 0 ? int16_t{0x7FFF} : int16_t{-0x8000};
        case 3:
        case 4: {
            // Doubling the phase makes a ramp, and the complement folds back what leaves the
            // 16-bit range. Phase 0x4000 gives the peak 32767, and 0x6000 is on its way down at
            // 16383.
            const int32_t t = 2 * int32_t{signedPhase};
            int16_t r =
                t >= -0x8000 && t <= 0x7FFF ? static_cast<int16_t>(t) : static_cast<int16_t>(~static_cast<int16_t>(t));
            // Relies on 16-bit wrapping to turn the falling negative part into positive values:
            // -16384 becomes 16385.
            if (wave == 4 && r < 0) r = static_cast<int16_t>(r - 0x7FFF);
            return r;
        }
        case 5:
            return random;
        case 6:
            // Follows the random value by at most 450 per update. Near the ends of the range,
            // where previous plus or minus 450 would leave 16 bits, it goes straight to the random
            // value.
            if ((random < previous && previous < -32318) || (random >= previous && previous >= 32318)) return random;
            return static_cast<int16_t>(std::clamp<int32_t>(random, previous - 450, previous + 450));
        default:
            // Waves 8 to 19 are the ROM rows 0 to 11. Numbers without a case of their own give the
            // phase itself, a sawtooth.
            if (wave >= 8 && wave <= 19) return lfoCurve(read, context, wave - 8, phase, rate);
            return signedPhase;
    }
}

// Steps one bank entry and computes its output once at the end, so wave 6 moves by at most 450 per
// call, however many steps are taken.
void ControlLayer::advanceLfo(int entry, int steps, int32_t rate) {
    LfoBank& bank = lfoBank_;
    const size_t i = static_cast<size_t>(entry);
    for (int n = 0; n < steps; ++n) {
        const uint16_t before = bank.phase[i];
        bank.phase[i] = static_cast<uint16_t>(before + rate);
        // True once per cycle, as the phase enters its upper half. The step limit is well below
        // 0x8000, so the crossing can't be jumped over.
        if ((before & 0x8000) == 0 && (bank.phase[i] & 0x8000) != 0) {
            // The random state is shared by the whole bank. Mixing in the phase and swapping the
            // bytes carries changes in the low bits up to the high ones.
            bank.randomState = byteSwap(static_cast<uint16_t>(bank.phase[i] + bank.randomState));
            bank.random[i] = static_cast<int16_t>(bank.randomState);
        }
    }
    bank.value[i] = lfoShape(readShape, &rom_, bank.wave[i], bank.phase[i], rate, bank.value[i], bank.random[i]);
}

// Chooses the bank entry for a note slot's LFO. A synchronised tone joins the LFO of the slot just
// before it in the part's list if both play the same tone, so the slot must already be in that
// list to be matched.
void ControlLayer::setupSlotLfo(int s) {
    NoteSlot& slot = slots_[static_cast<size_t>(s)];
    LfoUse& use = lfo1_[static_cast<size_t>(s)];
    const ToneHeader& header = slot.tone.header;
    use.share = 0;
    if (header.u8(kLfo1Sync) != 0) {
        use.share = 1;
        const ByteList& list = parts_[slot.part].noteSlots;
        for (int i = 1; i < list.size(); ++i) {
            if (list[i] != s) continue;
            const NoteSlot& before = slots_[list[i - 1]];
            if (before.toneAddress == slot.toneAddress) {
                // The earlier slot may itself be a borrower; copying its index still leads to the
                // owner's entry.
                use.index = lfo1_[list[i - 1]].index;
                use.share = 2;
                return;
            }
        }
    }
    use.index = static_cast<uint8_t>(128 + s);
    // The tone gives the start phase in 256ths of a cycle: 0x40 becomes 0x4000, a quarter of the
    // way in.
    lfoBank_.phase[use.index] = static_cast<uint16_t>(header.u8(kLfo1Phase) << 8);
    lfoBank_.value[use.index] = 0;
    lfoBank_.random[use.index] = 0;
    lfoBank_.wave[use.index] = header.u8(kLfo1Wave) >> 1;
}

// The same choice for a voice's own LFO. It can join only the voice that plays the same partial in
// the preceding slot, so that voice must exist as well.
void ControlLayer::setupVoiceLfo(int v) {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const NoteSlot& slot = slots_[voice.slot];
    const TonePartial& partial = slot.tone.partials[voice.partial];
    LfoUse& use = lfo2_[static_cast<size_t>(v)];
    use.share = 0;
    if (partial.u8(kLfo2Sync) != 0) {
        use.share = 1;
        const ByteList& list = parts_[slot.part].noteSlots;
        for (int i = 1; i < list.size(); ++i) {
            if (list[i] != voice.slot) continue;
            const NoteSlot& before = slots_[list[i - 1]];
            const uint8_t w = before.voices[voice.partial];
            if (before.toneAddress == slot.toneAddress && w != kNone) {
                use.index = lfo2_[w].index;
                use.share = 2;
                return;
            }
        }
    }
    use.index = static_cast<uint8_t>(v);
    lfoBank_.phase[use.index] = static_cast<uint16_t>(partial.u8(kLfo2Phase) << 8);
    lfoBank_.value[use.index] = 0;
    lfoBank_.random[use.index] = 0;
    lfoBank_.wave[use.index] = partial.u8(kLfo2Wave) >> 1;
}

namespace {

// Copies the running state along with the wave, so the LFO continues without a jump under its new
// entry.
void copyEntry(LfoBank& bank, uint8_t from, uint8_t to) {
    bank.phase[to] = bank.phase[from];
    bank.value[to] = bank.value[from];
    bank.random[to] = bank.random[from];
    bank.wave[to] = bank.wave[from];
}

}  // namespace

// Frees a slot's LFO entry for reuse by moving it to another slot that still uses it. Does nothing
// unless the slot is an owner, and needs the part's list to still contain the borrowers.
void ControlLayer::handOverSlotLfo(int s) {
    LfoUse& old = lfo1_[static_cast<size_t>(s)];
    if (old.share != 1) return;
    old.share = 0;
    const uint8_t entry = old.index;
    const ByteList& list = parts_[slots_[static_cast<size_t>(s)].part].noteSlots;
    // Searches from the end of the list, so the last borrower becomes the new owner.
    for (int i = list.size() - 1; i >= 0; --i) {
        const uint8_t heir = list[i];
        if (heir == s || lfo1_[heir].index != entry) continue;
        const uint8_t own = static_cast<uint8_t>(128 + heir);
        copyEntry(lfoBank_, entry, own);
        lfo1_[heir].index = own;
        lfo1_[heir].share = 1;
        // The remaining borrowers must be moved to the new entry too, or they would follow one
        // that no longer belongs to their group.
        for (uint8_t other : list) {
            if (other != s && lfo1_[other].index == entry) lfo1_[other].index = own;
        }
        return;
    }
}

// The voice version of the hand-over. It finds borrowers through the voices of each slot in the
// part's list, and the new owner uses the entry with its own voice number.
void ControlLayer::handOverVoiceLfo(int v) {
    LfoUse& old = lfo2_[static_cast<size_t>(v)];
    if (old.share != 1) return;
    old.share = 0;
    const uint8_t entry = old.index;
    const ByteList& list = parts_[voices_[static_cast<size_t>(v)].part].noteSlots;
    for (int i = list.size() - 1; i >= 0; --i) {
        for (uint8_t heir : slots_[list[i]].voices) {
            if (heir == kNone || heir == v || lfo2_[heir].index != entry) continue;
            copyEntry(lfoBank_, entry, heir);
            lfo2_[heir].index = heir;
            lfo2_[heir].share = 1;
            for (uint8_t s : list) {
                for (uint8_t other : slots_[s].voices) {
                    if (other != kNone && other != v && lfo2_[other].index == entry) lfo2_[other].index = heir;
                }
            }
            return;
        }
    }
}

// Prepares the delay and fade-in of a slot's LFO, which stay separate for each slot even when the
// LFO itself is shared.
void ControlLayer::setupSlotLfoDelay(int s) {
    LfoUse& use = lfo1_[static_cast<size_t>(s)];
    const NoteSlot& slot = slots_[static_cast<size_t>(s)];
    const ControlPart& p = parts_[slot.part];
    use.fadeStep = slot.tone.header.u16(kLfo1Fade);
    const int d = slot.tone.header.s8(kLfo1Delay);
    // A negative delay gives a step of 0, so the LFO stays faded out until startRelease sets its
    // fade to 1.
    if (d < 0) {
        use.delayStep = use.delayPhase = 0;
        use.fade = 0;
        return;
    }
    const int index = std::clamp(d + 2 * (p.toneModify[7] + p.toneParameters[7]) - 256, 0, 127);
    // The phase starts one step in, so a step of 0x4000 ends the delay on the third tick. A step
    // of 0xFFFF means no delay, and the fade then starts at once with its first step.
    use.delayStep = use.delayPhase = static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16H, index));
    use.fade = use.delayStep == 0xFFFF ? use.fadeStep : 0;
}

// As for the slot, except that the voice's delay step is taken directly from the partial, without
// a table or part control.
void ControlLayer::setupVoiceLfoDelay(int v) {
    LfoUse& use = lfo2_[static_cast<size_t>(v)];
    const TonePartial& partial = setups_[static_cast<size_t>(v)].partial;
    use.fadeStep = partial.u16(kLfo2Fade);
    use.delayStep = use.delayPhase = partial.u16(kLfo2Delay);
    use.fade = use.delayStep == 0xFFFF ? use.fadeStep : 0;
}

// A fade of 0 means that the delay is still running. The tick that overflows the delay phase also
// adds the first fade step. With a step of 0x4000 the fade goes 0x4000, 0x8000, 0xC000 and then
// stays at 0xFFFF.
void ControlLayer::tickLfoFade(LfoUse& use, int ticks) {
    for (int i = 0; i < ticks; ++i) {
        if (use.fade == 0) {
            const uint32_t sum = uint32_t{use.delayPhase} + use.delayStep;
            use.delayPhase = static_cast<uint16_t>(sum);
            if (sum <= 0xFFFF) continue;
        }
        const uint32_t faded = uint32_t{use.fade} + use.fadeStep;
        use.fade = faded >= 0x10000 ? 0xFFFF : static_cast<uint16_t>(faded);
    }
}

// Advances a slot's LFO, with the given voice supplying the matrix control of its rate.
void ControlLayer::tickSlotLfo(int s, int v, int ticks) {
    LfoUse& use = lfo1_[static_cast<size_t>(s)];
    const NoteSlot& slot = slots_[static_cast<size_t>(s)];
    const ControlPart& p = parts_[slot.part];
    // A borrower must not advance the shared entry, or it would run once more for each voice group
    // using it. Its own fade still moves below.
    if (use.share != 2) {
        const int index =
            std::clamp(slot.tone.header.u8(kLfo1Rate) + p.toneModify[0] + p.toneParameters[0] - 128, 0, 127);
        const int32_t r =
            static_cast<int16_t>(convert(atRunTime, rom_, tables::convU16G, index) + rateControl(matrixSum(v, 3)));
        // A rate of zero or less stops the LFO and leaves its last value in place.
        if (r > 0) advanceLfo(use.index, ticks, std::min(r, kMaxLfoRate));
    }
    tickLfoFade(use, ticks);
}

// The voice's LFO takes its base rate directly from the partial, and only the matrix can change
// it.
void ControlLayer::tickVoiceLfo(int v, int ticks) {
    LfoUse& use = lfo2_[static_cast<size_t>(v)];
    if (use.share != 2) {
        const int32_t r =
            static_cast<int16_t>(setups_[static_cast<size_t>(v)].partial.s16(kLfo2Rate) + rateControl(matrixSum(v, 7)));
        if (r > 0) advanceLfo(use.index, ticks, std::min(r, kMaxLfoRate));
    }
    tickLfoFade(use, ticks);
}

// Adds the part, drum key, master and tone offsets around a centre of 64 and limits the sum to
// 1..127. A part pan of 84 with the others neutral gives 84. A part or drum pan of 0 isn't a
// position: it sets keep, which setupPanAndSends answers with a random pan and tickPan by leaving
// the pan alone.
uint8_t ControlLayer::panOf(int v, bool& keep) {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voice.part];
    const DrumSetRecord* drums = voice.isDrumVoice != 0 ? p.drumSet : nullptr;
    const int drumPan = drums != nullptr ? drums->keyArrays[kDrumPan][setup.key] : 64;
    keep = p.pan == 0 || (drums != nullptr && drumPan == 0);
    if (keep) return pan_[static_cast<size_t>(v)].panNow;
    const int pan = (p.pan - 64) + (drumPan - 64) + (moduleState(voice.part).masterPan - 64) +
                    pan_[static_cast<size_t>(v)].panOffset;
    if (pan < -63) return 1;
    return pan < 64 ? static_cast<uint8_t>(pan + 64) : 127;
}

// Packs the inputs that computeSendWords uses for its reverb and chorus words, so tickSends can
// skip unchanged ones with a single comparison. An input added there must be added here too, or
// its changes would go unnoticed. Bit 5 of the flags is always set, so the result is never 0.
uint64_t ControlLayer::effectSendInputs(int v) const {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voice.part];
    const PanSends& ps = pan_[static_cast<size_t>(v)];
    const bool routed = routingFeatures_ && outputRoutingFlag_ == 0;
    const bool assigned = routed && p.outputAssign != 0;
    const bool drums = voice.isDrumVoice != 0 && p.drumSet != nullptr;
    const uint32_t flags = uint32_t{routed} | uint32_t{assigned} << 1 | uint32_t{dualModule_ != 0} << 2 |
                           uint32_t{drums} << 3 | uint32_t{ps.drumUsesDelay != 0} << 4 | uint32_t{1} << 5;
    return uint64_t{ps.reverbNow} | uint64_t{ps.chorusNow} << 8 | uint64_t{voice.part} << 16 |
           uint64_t{partPort_[voice.part]} << 24 | uint64_t{flags} << 32;
}

// Builds the generator's four send words: the two pan sides, then reverb and chorus. The pan pair
// is rebuilt only on request, as tickSends has no need of it.
void ControlLayer::computeSendWords(int v, bool pans) {
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voice.part];
    PanSends& ps = pan_[static_cast<size_t>(v)];
    const uint8_t port = partPort_[voice.part];
    const bool routed = routingFeatures_ && outputRoutingFlag_ == 0;
    const bool assigned = routed && p.outputAssign != 0;
    if (pans) {
        const int r = (dualModule_ != 0 ? 0 : ((p.partFlags & 1) != 0 ? 8 : 4)) | port | (routed ? 2 : 0);
        const int c = assigned ? 1 : p.efxAssign != 0 ? 2 : 0;
        // An assigned output of 2 or more is one side of a pair: the voice goes wholly to it.
        const int pan = !assigned || p.outputAssign < 2 ? ps.panNow : p.outputAssign == 2 ? 1 : 127;
        // The two sides read the same table from opposite ends: pan 64 uses entry 64 twice, and
        // pan 1 uses 127 and 1.
        ps.sendWords[0] = static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16N, 128 - pan) |
                                                pairValue(atRunTime, rom_, r, c, 1));
        ps.sendWords[1] = static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16N, pan) |
                                                pairValue(atRunTime, rom_, r, c, 0));
    }
    // A voice with an assigned output sends nothing to reverb or chorus.
    const auto gain = [&](int x) {
        return assigned ? uint16_t{0} : static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16O, x & 0x7F));
    };
    const auto bus = [&](int e) {
        return static_cast<uint16_t>(convert(atRunTime, rom_, tables::convU16P, e | 4 * port));
    };
    // The second module's bus rows: by output assign, by the routing alone, or the plain bus.
    const int busRow = assigned ? 10 : routed ? 8 : 0;
    const uint16_t reverbRow = dualModule_ != 0 ? bus(busRow) : 10;
    // The top 10 bits hold the gain and the low 6 the bus row: a gain of 0x7FC5 with row 10 gives
    // 0x7FCA.
    ps.sendWords[2] = static_cast<uint16_t>((gain(ps.reverbNow) & 0xFFC0) | (reverbRow & 0x3F));
    // With one module each part has its own chorus row, so part 3 uses row 19. Drum voices use row
    // 11 for chorus or 12 for delay instead.
    uint16_t chorusRow = dualModule_ != 0 ? bus(busRow + 1) : static_cast<uint16_t>(voice.part + 16);
    if (dualModule_ == 0 && voice.isDrumVoice != 0 && p.drumSet != nullptr) chorusRow = ps.drumUsesDelay != 0 ? 12 : 11;
    ps.sendWords[3] = static_cast<uint16_t>((gain(ps.chorusNow) & 0xFFC0) | (chorusRow & 0x3F));
}

// Sets the pan and sends at note start. The voice must not be marked as sounding yet, since
// tickSends would then step towards the new sends instead of taking them directly.
void ControlLayer::setupPanAndSends(int v) {
    PanSends& ps = pan_[static_cast<size_t>(v)];
    const VoiceSetup& setup = setups_[static_cast<size_t>(v)];
    const NoteSlot& slot = slots_[voices_[static_cast<size_t>(v)].slot];
    const std::optional<RomCurve> follow =
        curve(atRunTime, rom_, tables::curvesS8A, setup.toneHeader, setup.toneHeader.u16(toneField::panCurve));
    ps.panOffset =
        static_cast<int8_t>((follow ? follow->at(atRunTime, slot.glideKey & 0x7F) : 0) + setup.partial.s8(kPanOffset));
    bool random = false;
    uint8_t pan = panOf(v, random);
    if (random) {
        // A drawn 0 is replaced by the centre, because 0 isn't a pan position.
        pan = static_cast<uint8_t>(nextRandom() & 0x7F);
        if (pan == 0) pan = 64;
    }
    ps.panNow = pan;
    ps.panChanged = 0;
    // Must run before the words are built, as it sets the reverb and chorus amounts they contain.
    tickSends(v);
    computeSendWords(v, true);
    VoiceStartParameters& start = setups_[static_cast<size_t>(v)].startParameters;
    for (size_t k = 0; k < 4; ++k) {
        // Splits each word for the generator, with the gain in the low bits and the bus row from
        // bit 16 up: 0x7FCA becomes 0x000A01FF.
        start.send[k] = (uint32_t{ps.sendWords[k]} >> 6) | ((uint32_t{ps.sendWords[k]} & 0x3F) << 16);
    }
}

// Moves the pan one unit towards its target and rebuilds the words only when it moved. A voice
// with a random pan keeps it for as long as the setting stays.
void ControlLayer::tickPan(int v) {
    PanSends& ps = pan_[static_cast<size_t>(v)];
    bool keep = false;
    const uint8_t pan = panOf(v, keep);
    if (keep || ps.panNow == pan) {
        ps.panChanged = 0;
        return;
    }
    ps.panNow = stepToward(ps.panNow, pan);
    computeSendWords(v, true);
    ps.panChanged = 1;
}

// Finds the voice's reverb and chorus amounts and moves them one unit per call.
void ControlLayer::tickSends(int v) {
    PanSends& ps = pan_[static_cast<size_t>(v)];
    const VoiceControl& voice = voices_[static_cast<size_t>(v)];
    const ControlPart& p = parts_[voice.part];
    const DrumSetRecord* drums = voice.isDrumVoice != 0 ? p.drumSet : nullptr;
    const uint8_t key = setups_[static_cast<size_t>(v)].key & 0x7F;
    int reverb = p.reverbSend;
    // A voice that isn't a drum sends at full level here; the part's own chorus amount is applied
    // through partSendLevels_, which stepPartSends maintains.
    int chorus = 127;
    if (drums != nullptr) {
        // Multiplies two 7-bit amounts and rounds up: 127 by 127 gives 127, 1 by 1 still gives 1,
        // and 0 on either side gives 0.
        reverb = (p.reverbSend * drums->keyArrays[kDrumReverbSend][key] * 2 + 254) >> 8;
        const int depth = drums->keyArrays[kDrumChorusSend][key];
        ps.drumUsesDelay = (drums->keyArrays[kDrumFlags][key] & 0x08) != 0 ? 1 : 0;
        chorus = ((ps.drumUsesDelay != 0 ? p.delaySend : p.chorusSend) * depth * 2 + 254) >> 8;
    }
    // With two modules the part's chorus amount is applied per voice, and drum voices use it even
    // where their key selects delay.
    if (dualModule_ != 0) {
        chorus =
            drums != nullptr ? (p.chorusSend * drums->keyArrays[kDrumChorusSend][key] * 2 + 254) >> 8 : p.chorusSend;
    }
    // A voice that isn't sounding yet takes its amounts at once; a sounding one approaches them
    // gradually.
    const bool first = voiceStates_[static_cast<size_t>(v)] != kVoiceSounding;
    ps.reverbNow = first ? static_cast<uint8_t>(reverb) : stepToward(ps.reverbNow, reverb);
    ps.chorusNow = first ? static_cast<uint8_t>(chorus) : stepToward(ps.chorusNow, chorus);
    const uint64_t inputs = effectSendInputs(v);
    if (inputs == ps.effectSendInputs) return;
    ps.effectSendInputs = inputs;
    computeSendWords(v, false);
}

// Moves a part's chorus and delay levels one unit per call and rewrites a level word only when its
// value moved. The words are the amount times 64, so 127 gives 8128.
void ControlLayer::stepPartSends(int p) {
    ControlPart& part = parts_[static_cast<size_t>(p)];
    if (part.chorusSendNow != part.chorusSend) {
        part.chorusSendNow = stepToward(part.chorusSendNow, part.chorusSend);
        partSendLevels_[0][static_cast<size_t>(p)] = static_cast<uint16_t>(part.chorusSendNow * 64);
    }
    if (part.delaySendNow != part.delaySend) {
        part.delaySendNow = stepToward(part.delaySendNow, part.delaySend);
        partSendLevels_[1][static_cast<size_t>(p)] = static_cast<uint16_t>(part.delaySendNow * 64);
    }
}

}  // namespace gs88
