/*
 * Keeps GS effect writes as clamped values for two modules and plays them into the live settings
 * as timed commands. A write marks its update group in pending_; runQueue then turns marked
 * groups, one at a time, into commands in a ring buffer and runs them until one asks for a wait.
 * tick counts that wait down and resumes the queue, so effect changes advance only while ticks
 * keep coming. A busy insertion unit also holds the queue, and the sample step that ends its type
 * change restarts it. Frame processing therefore has to alternate with ticks, since either can
 * change the settings the processor reads.
 */
#include "synth/gs88/effects/effect_parameters.hpp"

#include <algorithm>
#include <cstdio>

#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/rom/engine_log.hpp"

namespace gs88 {

// Each value is an index into kHandlers in run, so both lists must keep the same order. count
// sizes that table; an operation added here without a handler would leave a null pointer at the
// table's end.
enum class EffectParameters::Op : uint8_t {
    none,
    reverbWithLevel,
    reverbGateClosed,
    reverbPreDelay,
    characterMute,
    characterClearing,
    characterGateClosed,
    characterPreDelay,
    characterLoad,
    moduleCharacterClear,
    moduleCharacterLoad,
    chorusMute,
    chorusPreLpf,
    chorusDelay,
    chorusRate,
    chorusDepth,
    delayMacroMute,
    delayClearingOn,
    delayClearingOff,
    delayPreLpf,
    delayLeftTap,
    delayCenterTap,
    delayRightTap,
    delayFinal,
    eqAndInsertion,
    count,
};

namespace {

// One GS effect parameter: its address, its index among the module's values, its range and update group.
struct ParameterRecord {
    uint32_t address;
    gsfx::Index index;
    uint8_t min;
    uint8_t max;
    int group;  // 0 reverb, 1 chorus, 2 delay, 3 EQ
};

constexpr ParameterRecord parameter(uint32_t address, int index, uint8_t min, uint8_t max, int group) {
    return {address, static_cast<gsfx::Index>(index), min, max, group};
}

// Indices run from 0 to 31 without a gap, but addresses do not: 0x400140 is followed by 0x400150,
// and 0x40015A by 0x400200. An index therefore cannot be had by subtracting a base address.
constexpr std::array<ParameterRecord, 32> kParameters{{
    parameter(0x400130, 0, 0, 7, 0),    parameter(0x400131, 1, 0, 7, 0),    parameter(0x400132, 2, 0, 7, 0),
    parameter(0x400133, 3, 0, 127, 0),  parameter(0x400134, 4, 0, 127, 0),  parameter(0x400135, 5, 0, 127, 0),
    parameter(0x400136, 6, 0, 127, 0),  parameter(0x400137, 7, 0, 127, 0),  parameter(0x400138, 8, 0, 7, 1),
    parameter(0x400139, 9, 0, 7, 1),    parameter(0x40013A, 10, 0, 127, 1), parameter(0x40013B, 11, 0, 127, 1),
    parameter(0x40013C, 12, 0, 127, 1), parameter(0x40013D, 13, 0, 127, 1), parameter(0x40013E, 14, 0, 127, 1),
    parameter(0x40013F, 15, 0, 127, 1), parameter(0x400140, 16, 0, 127, 1), parameter(0x400150, 17, 0, 9, 2),
    parameter(0x400151, 18, 0, 7, 2),   parameter(0x400152, 19, 1, 115, 2), parameter(0x400153, 20, 1, 120, 2),
    parameter(0x400154, 21, 1, 120, 2), parameter(0x400155, 22, 0, 127, 2), parameter(0x400156, 23, 0, 127, 2),
    parameter(0x400157, 24, 0, 127, 2), parameter(0x400158, 25, 0, 127, 2), parameter(0x400159, 26, 0, 127, 2),
    parameter(0x40015A, 27, 0, 127, 2), parameter(0x400200, 28, 0, 1, 3),   parameter(0x400201, 29, 52, 76, 3),
    parameter(0x400202, 30, 0, 1, 3),   parameter(0x400203, 31, 52, 76, 3),
}};

const ParameterRecord* findParameter(uint32_t address) {
    const auto* it = std::find_if(kParameters.begin(), kParameters.end(),
                                  [&](const ParameterRecord& r) { return r.address == address; });
    // A null result is an ordinary outcome: writeGsParameter then tries the address as an
    // insertion effect write.
    return it == kParameters.end() ? nullptr : it;
}

// The index must be one from the table, 0 to 31, because the search result is dereferenced without
// a test for the end.
const ParameterRecord& recordOf(int index) {
    return *std::find_if(kParameters.begin(), kParameters.end(),
                         [&](const ParameterRecord& r) { return r.index == index; });
}

uint8_t clampTo(const ParameterRecord& r, uint8_t value) {
    // Out-of-range values are pulled to the nearest limit, not refused: at 0x400152, with range 1
    // to 115, a 0 is stored as 1 and a 127 as 115.
    return std::clamp(value, r.min, r.max);
}

// A macro's record: its table and how many bytes it copies, from the index after the macro's own.
struct MacroRecord {
    RomTable table;
    int bytes;
};
// The byte counts are the group sizes in kParameters less the macro itself: groups 0, 1 and 2 have
// 8, 9 and 11 entries, which gives 7, 8 and 10. An index that is neither of the first two is taken
// for the delay macro.
constexpr MacroRecord macroOf(int index) {
    if (index == gsfx::reverbMacro) return {effectTables::reverbMacros, 7};
    if (index == gsfx::chorusMacro) return {effectTables::chorusMacros, 8};
    return {effectTables::delayMacros, 10};
}

// The longest block the processor takes at once from processFrames.
constexpr int kBlockFrames = 256;
constexpr uint32_t kEfxBase = 0x400300;
constexpr uint32_t kEfxTypeMsb = 0x400300;
constexpr uint32_t kEfxTypeLsb = 0x400301;
constexpr uint32_t kEfxFirstParameter = 0x400303;
constexpr uint32_t kEfxLastParameter = 0x400316;
constexpr uint32_t kEfxSendFirst = 0x400317;
constexpr uint32_t kEfxSendLast = 0x400319;
constexpr uint32_t kEfxSendEqSwitch = 0x40031F;
constexpr int32_t kWaitWithoutInsertion = 24;
// Both waits are in control ticks: this one passes before the first command after a full reset,
// the one above after the reset's own updates when no insertion unit is connected.
constexpr int32_t kResetWait = 5;
// Counted in blocks of kBlockSamples frames, so the tail is 32 x 256 = 8192 frames.
constexpr int kSettleTail = 32;
constexpr int kBlockSamples = 256;

// Characters 6 and up skip the gate and pre-delay steps, both when the character is loaded and
// when its settings are updated.
constexpr bool isDelayCharacter(int character) {
    return character > 5;
}

}  // namespace

EffectParameters::EffectParameters(const ControlRom& rom) : rom_(rom), commands_(rom) {
    applyDefaults();
    // insertion_ is still null here, and no processor is at hand, so this can only set flags and
    // the wait; the first commands run from a later tick or write.
    reset();
}

// Replaces the values and settings but leaves the queue, the flags and the last seen character and
// macros alone; a caller that needs those cleared does it itself, as setSystemMode does for the
// queue and flags.
void EffectParameters::applyDefaults() {
    values_ = {GsEffectValues{}, GsEffectValues{}};
    commands_.applyDefaults(settings_);
}

// ---- the command queue ----

void EffectParameters::enqueue(Op op, int module, int32_t wait, const GsEffectValues& values) {
    // One group's commands at a time: far below the capacity.
    if (queueCount_ == kQueueCapacity) return;
    // The slot wraps round the ring: with the first command at 30 and five queued, the next goes
    // to 35 % 32 = 3.
    queue_[static_cast<size_t>((queueFirst_ + queueCount_) % kQueueCapacity)] = {op, static_cast<uint8_t>(module), wait,
                                                                                 values};
    ++queueCount_;
}

void EffectParameters::addWait(int32_t ticks) {
    // The command itself does nothing; its wait starts once it has been taken from the queue.
    enqueue(Op::none, 0, ticks);
}

void EffectParameters::clearQueue() {
    // wait_ is left as it is, so a caller that wants the next command to run at once must also
    // zero it.
    queueFirst_ = 0;
    queueCount_ = 0;
}

void EffectParameters::runQueue(EffectProcessor& processor) {
    // Commands with a wait of 0 run back to back in the same call; the first one with a wait ends
    // the loop until tick has counted it down.
    while (wait_ == 0) {
        // Tested before each command, because the one just run may have started a type change. The
        // remaining commands then stay queued in order until the unit's state is 0 again.
        if (insertion_ != nullptr && insertion_->state() != 0) return;
        if (queueCount_ == 0 && !queuePendingUpdate()) return;
        // A group that queued nothing has still had its flag cleared, so going round again moves
        // on to the next group or finds none and returns.
        if (queueCount_ == 0) continue;
        const Command command = queue_[static_cast<size_t>(queueFirst_)];
        queueFirst_ = (queueFirst_ + 1) % kQueueCapacity;
        --queueCount_;
        run(command, processor);
        // The wait belongs after its command: it is the gap before the next one. With 4, the next
        // command runs on the fourth tick from now.
        wait_ = command.wait;
    }
}

void EffectParameters::run(const Command& c, EffectProcessor& processor) {
    using Handler = void (*)(EffectParameters&, EffectProcessor&, const Command&);
    // Indexed by Op. The reverb and character load handlers use the values captured in the
    // command, while the chorus, delay and EQ handlers read values_ when they run, so a write made
    // during a wait already reaches the later steps of a sequence in progress.
    static constexpr std::array<Handler, static_cast<size_t>(Op::count)> kHandlers{{
        [](EffectParameters&, EffectProcessor&, const Command&) {},
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.reverbSettingsWithLevel(e.settings_, c.module, c.values);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.reverbSettingsGateClosed(e.settings_, c.module, c.values);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.reverbPreDelay(e.settings_, c.module, c.values);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.characterMute(e.settings_, c.module);
        },
        [](EffectParameters& e, EffectProcessor& p, const Command&) { e.commands_.characterClearing(e.settings_, p); },
        [](EffectParameters& e, EffectProcessor&, const Command&) { e.commands_.characterGateClosed(e.settings_); },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.characterPreDelay(e.settings_, c.values);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.characterLoad(e.settings_, c.values);
        },
        [](EffectParameters& e, EffectProcessor& p, const Command& c) {
            e.commands_.moduleCharacterClear(p, c.module);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.moduleCharacterLoad(e.settings_, c.module, c.values);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) { e.commands_.chorusMute(e.settings_, c.module); },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.chorusPreLpfAndFeedback(e.settings_, c.module, e.values_[c.module]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.chorusDelay(e.settings_, c.module, e.values_[c.module]);
        },
        [](EffectParameters& e, EffectProcessor& p, const Command& c) {
            e.commands_.chorusRate(e.settings_, p, c.module, e.values_[c.module]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command& c) {
            e.commands_.chorusDepth(e.settings_, c.module, e.values_[c.module]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command&) { e.commands_.delayMacroMute(e.settings_); },
        [](EffectParameters& e, EffectProcessor&, const Command&) { e.commands_.delayClearingOn(e.settings_); },
        [](EffectParameters& e, EffectProcessor&, const Command&) { e.commands_.delayClearingOff(e.settings_); },
        [](EffectParameters& e, EffectProcessor&, const Command&) {
            // Delay and EQ have no second-module group, so their handlers read module 0's values.
            e.commands_.delayPreLpf(e.settings_, e.values_[0]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command&) {
            e.commands_.delayLeftTap(e.settings_, e.values_[0]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command&) {
            e.commands_.delayCenterTap(e.settings_, e.values_[0]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command&) {
            e.commands_.delayRightTap(e.settings_, e.values_[0]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command&) {
            e.commands_.delayFinal(e.settings_, e.values_[0]);
        },
        [](EffectParameters& e, EffectProcessor&, const Command&) {
            e.commands_.eqAndInsertion(e.settings_, e.values_[0]);
            // The type change starts after the settings above have been written; from then on a
            // nonzero unit state holds the queue in runQueue.
            if (e.insertion_ != nullptr && e.insertion_->hasPendingChange()) e.insertion_->startTypeChange();
        },
    }};
    kHandlers[static_cast<size_t>(c.op)](*this, processor, c);
}

// Works with two sets of flags: pending_ gathers writes, active_ is the batch being worked off.
// pending_ moves over only when the batch is empty, so a group written ten times meanwhile is
// updated once in the next batch. Returns false when there is nothing left to start.
bool EffectParameters::queuePendingUpdate() {
    const bool anyActive = std::any_of(active_.begin(), active_.end(), [](uint8_t a) { return a != 0; });
    if (!anyActive) {
        // Reached once after a full reset, when the reset's own batch has been worked off. Without
        // an insertion unit a pause of 24 ticks is queued before any pending write is taken up;
        // with one, pending writes follow directly.
        if (initialSettle_) {
            initialSettle_ = false;
            if (insertion_ == nullptr) {
                addWait(kWaitWithoutInsertion);
                return true;
            }
        }
        if (std::none_of(pending_.begin(), pending_.end(), [](uint8_t p) { return p != 0; })) return false;
        active_ = pending_;
        pending_.fill(0);
    }
    // The order of Group is the order of service: with chorus0 and eqAndInsertion both set, the
    // chorus goes first and the EQ when the queue next runs empty. A set flag is certain here,
    // since an empty batch was refilled or left above.
    const auto first = std::find_if(active_.begin(), active_.end(), [](uint8_t a) { return a != 0; });
    const Group group = static_cast<Group>(first - active_.begin());
    *first = 0;
    switch (group) {
        case reverb0:
            queueReverbUpdate(0);
            break;
        case chorus0:
            queueChorusUpdate(0);
            break;
        case delay:
            queueDelayUpdate();
            break;
        case eqAndInsertion:
            queueEqAndInsertionUpdate();
            break;
        case reverb1:
            queueReverbUpdate(1);
            break;
        case chorus1:
            queueChorusUpdate(1);
            break;
        default:
            break;
    }
    return true;
}

// ---- update sequences ----

void EffectParameters::queueReverbUpdate(int module) {
    // One snapshot serves the whole sequence, so a write that arrives during its waits cannot mix
    // old and new values; that write raises its own flag and gets a later update.
    const GsEffectValues copy = values_[static_cast<size_t>(module)];
    const int character = copy[gsfx::reverbCharacter];
    const bool dual = settings_.dualMode != 0;
    // A reset stores -1, which no byte value equals, so the first update after it reloads the
    // character even if the number is the same as before.
    if (character != lastReverbCharacter_[static_cast<size_t>(module)]) {
        lastReverbCharacter_[static_cast<size_t>(module)] = character;
        if (dual)
            queueModuleCharacterChange(module, copy);
        else
            queueCharacterChange(copy);
    }
    if (isDelayCharacter(character) || dual) {
        enqueue(Op::reverbWithLevel, module, 0, copy);
        return;
    }
    // The four ticks separate the settings with the gate closed from the pre-delay command. With a
    // change to character 2 in single mode, the whole update waits 4 + 8 + 4 + 2 + 4 = 22 ticks.
    enqueue(Op::reverbGateClosed, module, 4, copy);
    enqueue(Op::reverbPreDelay, module, 0, copy);
}

void EffectParameters::queueCharacterChange(const GsEffectValues& values) {
    const bool delayCharacter = isDelayCharacter(values[gsfx::reverbCharacter]);
    enqueue(Op::characterMute, 0, 4);
    // A delay character gets two more ticks here but no gate or pre-delay steps, so its change
    // waits 4 + 10 = 14 ticks against 4 + 8 + 4 + 2 = 18 for the others.
    enqueue(Op::characterClearing, 0, delayCharacter ? 10 : 8);
    if (!delayCharacter) {
        enqueue(Op::characterGateClosed, 0, 4);
        enqueue(Op::characterPreDelay, 0, 2, values);
    }
    enqueue(Op::characterLoad, 0, 0, values);
}

void EffectParameters::queueModuleCharacterChange(int module, const GsEffectValues& values) {
    // The dual-mode sequence names its module in each command, so the other module's reverb is not
    // addressed; its waits come to 10 ticks.
    enqueue(Op::characterMute, module, 4);
    enqueue(Op::moduleCharacterClear, module, 6);
    enqueue(Op::moduleCharacterLoad, module, 0, values);
}

void EffectParameters::queueChorusMute(int module) {
    enqueue(Op::chorusMute, module, 4);
}

void EffectParameters::queueChorusUpdate(int module) {
    const int macro = values_[static_cast<size_t>(module)][gsfx::chorusMacro];
    // Compares the macro number, not the values it loaded: writing the same macro again copies its
    // table anew but adds no extra mute.
    if (macro != lastChorusMacro_[static_cast<size_t>(module)]) {
        lastChorusMacro_[static_cast<size_t>(module)] = macro;
        queueChorusMute(module);
    }
    enqueue(Op::chorusPreLpf, module, 0);
    // A mute with its four-tick wait stands before each of the three later steps, so an update
    // takes 12 ticks, or 16 when a new macro puts one in front as well.
    queueChorusMute(module);
    enqueue(Op::chorusDelay, module, 0);
    queueChorusMute(module);
    enqueue(Op::chorusRate, module, 0);
    queueChorusMute(module);
    enqueue(Op::chorusDepth, module, 0);
}

void EffectParameters::queueDelayUpdate() {
    const int macro = values_[0][gsfx::delayMacro];
    if (macro != lastDelayMacro_) {
        lastDelayMacro_ = macro;
        // A new macro adds mute and clearing, 4 + 13 = 17 ticks, ahead of the 16 ticks of the
        // ordinary steps. delayClearingOff has to follow delayClearingOn, which is why clearing
        // the queue midway needs care; see reset.
        enqueue(Op::delayMacroMute, 0, 4);
        enqueue(Op::delayClearingOn, 0, 13);
        enqueue(Op::delayClearingOff, 0, 0);
    }
    enqueue(Op::delayPreLpf, 0, 4);
    enqueue(Op::delayLeftTap, 0, 4);
    enqueue(Op::delayCenterTap, 0, 4);
    enqueue(Op::delayRightTap, 0, 4);
    enqueue(Op::delayFinal, 0, 0);
}

void EffectParameters::queueEqAndInsertionUpdate() {
    enqueue(Op::eqAndInsertion, 0, 0);
}

// ---- GS writes ----

void EffectParameters::flag(Group group, EffectProcessor& processor) {
    pending_[static_cast<size_t>(group)] = 1;
    // Running the queue here lets a write take effect at once when nothing is waited for;
    // otherwise it just leaves the flag for a later run.
    runQueue(processor);
}

// Overwrites the individual values that follow the macro, so edits to those must come after the
// macro write. The macro must already be clamped, as it selects the table entry; the caller passes
// the stored value, not the raw byte.
void EffectParameters::copyMacro(int module, int macroIndex, uint8_t macro) {
    const MacroRecord record = macroOf(macroIndex);
    RomProbe probe(rom_, RomReadForm::runTime);
    const uint64_t at = probe.elementOffset(record.table, macro);
    GsEffectValues& values = values_[static_cast<size_t>(module)];
    for (int i = 0; i < record.bytes; ++i) {
        // A foreign control ROM could hold any byte here; each is held to its parameter's range as a written
        // value is, so that the settings never look past their tables.
        const int index = macroIndex + 1 + i;
        values.bytes[static_cast<size_t>(index)] =
            clampTo(recordOf(index), static_cast<uint8_t>(probe.u8(at + static_cast<uint64_t>(i))));
    }
    probe.settle();
}

// Returns whether the address was recognised, not whether anything changed. A module number other
// than 0 counts as module 1.
bool EffectParameters::writeGsParameter(uint32_t address, uint8_t value, EffectProcessor& processor, int32_t module) {
    const ParameterRecord* record = findParameter(address);
    // The page test comes first, so writeEfxParameter sees only addresses from 0x400300 to
    // 0x4003FF.
    if (record == nullptr) return (address & 0xFFFF00) == kEfxBase && writeEfxParameter(address, value, processor);
    const int m = module == 0 ? 0 : 1;
    values_[static_cast<size_t>(m)][record->index] = clampTo(*record, value);
    if (record->index == gsfx::reverbMacro || record->index == gsfx::chorusMacro || record->index == gsfx::delayMacro) {
        copyMacro(m, record->index, values_[static_cast<size_t>(m)][record->index]);
    }
    // In dual mode delay and EQ writes are stored and reported as handled, but start no update.
    if (settings_.dualMode != 0) {
        if (record->group == 0) flag(m == 0 ? reverb0 : reverb1, processor);
        if (record->group == 1) flag(m == 0 ? chorus0 : chorus1, processor);
        return true;
    }
    constexpr std::array<Group, 4> kSingleGroups{reverb0, chorus0, delay, eqAndInsertion};
    flag(kSingleGroups[static_cast<size_t>(record->group)], processor);
    return true;
}

bool EffectParameters::writeEfxParameter(uint32_t address, uint8_t value, EffectProcessor& processor) {
    // Without a unit the whole EFX page counts as unrecognised. With one, unlisted addresses such
    // as 0x400302 also give false.
    if (insertion_ == nullptr) return false;
    GsEffectValues& v = values_[0];
    if (address == kEfxTypeMsb) {
        // The high byte is only remembered; the low byte makes the selection. The high byte must
        // therefore come first, and a low byte sent alone is paired with the last high byte, which
        // a reset does not clear.
        efxTypeMsb_ = value;
        return true;
    }
    if (address == kEfxTypeLsb) {
        insertion_->selectType(efxTypeMsb_, value);
        // Choosing a type also puts its sends back to fixed starting values, 0x28 being 40, so
        // send writes have to follow the type selection to last.
        v[gsfx::efxSendToReverb] = 0x28;
        v[gsfx::efxSendToChorus] = 0;
        v[gsfx::efxSendToDelay] = 0;
        v[gsfx::efxSendEqSwitch] = 1;
        flag(eqAndInsertion, processor);
        return true;
    }
    if (address >= kEfxFirstParameter && address <= kEfxLastParameter) {
        // Parameters are numbered from 1: 0x400303 gives 1 and 0x400316 gives 20. No update is
        // started when the unit returns false.
        if (insertion_->setParameter(static_cast<int32_t>(address - (kEfxFirstParameter - 1)), value))
            flag(eqAndInsertion, processor);
        return true;
    }
    if (address >= kEfxSendFirst && address <= kEfxSendLast) {
        // Relies on the three send values lying next to each other in the order of their
        // addresses: 0x400318 lands one past efxSendToReverb.
        v.bytes[static_cast<size_t>(gsfx::efxSendToReverb + (address - kEfxSendFirst))] = std::min<uint8_t>(value, 127);
        flag(eqAndInsertion, processor);
        return true;
    }
    if (address == kEfxSendEqSwitch) {
        // An out-of-range switch is ignored rather than clamped, unlike the table's parameters,
        // yet still counts as handled.
        if (value > 1) return true;
        v[gsfx::efxSendEqSwitch] = value;
        flag(eqAndInsertion, processor);
        return true;
    }
    return false;
}

void EffectParameters::setPartSends(int part, uint16_t chorusSend, uint16_t delaySend) {
    // Goes straight into the live settings, past the queue and its waits.
    EffectCommands::setPartSends(settings_, part, chorusSend, delaySend);
}

// ---- per tick and per sample ----

bool EffectParameters::tickKeepsSettings() const {
    const auto set = [](uint8_t f) { return f != 0; };
    if (wait_ != 0 || queueCount_ != 0 || initialSettle_) return false;
    if (std::any_of(pending_.begin(), pending_.end(), set) || std::any_of(active_.begin(), active_.end(), set))
        return false;
    // Asks for the unit's wait, which tick moves, where isBusy asks for its state; the two tests
    // are not interchangeable.
    return insertion_ == nullptr || insertion_->wait() == 0;
}

void EffectParameters::tick(EffectProcessor& processor) {
    // Counting down before running the queue makes a wait of 1 end on the very next tick.
    if (wait_ > 0) --wait_;
    if (insertion_ != nullptr) insertion_->tickWait();
    runQueue(processor);
}

void EffectParameters::stepInsertion(int32_t out[2], uint64_t packedInput, EffectProcessor& processor) {
    if (stepInsertionUnit(out, packedInput)) finishInsertionChange(processor);
}

bool EffectParameters::stepInsertionUnit(int32_t out[2], uint64_t packedInput) {
    if (insertion_ == nullptr) {
        out[0] = out[1] = 0;
        return false;
    }
    // Only the step from busy to idle is reported, so the queue is not run again on each idle
    // sample.
    const bool wasBusy = insertion_->state() != 0;
    insertion_->step(out, packedInput);
    return wasBusy && insertion_->state() == 0;
}

void EffectParameters::finishInsertionChange(EffectProcessor& processor) {
    // A change requested while the last one was running is still pending in the unit. Raising the
    // flag brings round another eqAndInsertion command, which starts it.
    if (insertion_->hasPendingChange()) pending_[eqAndInsertion] = 1;
    runQueue(processor);
}

InsertionUnit::BlockRun EffectParameters::stepInsertionBlock(uint64_t* outputs, const uint64_t* inputs, int count) {
    if (insertion_ != nullptr) return insertion_->stepBlock(outputs, inputs, count);
    // With no unit the block is silence and is taken in full, so processFrames never stops early
    // for it.
    std::fill(outputs, outputs + count, uint64_t{0});
    return {count, false};
}

void EffectParameters::processFrames(EffectProcessor& processor, EffectFrame* frames, const MixCells* cells, int n,
                                     uint64_t& insertionReturn) {
    // The unit's steps change no settings and touch nothing of the processor, but for the step that ends a type
    // change, which runs the queue: each call's send is known from the cells ahead, so the unit runs ahead of the
    // processor's block up to that step, and the queue runs once the processor has taken the calls before it.
    std::array<uint64_t, kBlockFrames> sends;
    // returns[i] is the unit's output before call i: the previous block's last, then this block's own.
    std::array<uint64_t, kBlockFrames + 1> returns;
    // 600 frames go as 256, 256 and 88. If a type change ends after 100 steps, just those 100
    // frames are taken and the next round starts at frame 100, working out its sends anew from the
    // settings as they then stand.
    for (int done = 0; done < n;) {
        const int count = std::min(n - done, kBlockFrames);
        processor.insertionSends(sends.data(), settings_, cells + done, count);
        returns[0] = insertionReturn;
        const InsertionUnit::BlockRun run = stepInsertionBlock(returns.data() + 1, sends.data(), count);
        // Outputs are stored one place on, so after 100 steps the processor reads returns[0] to
        // returns[99] and returns[100] is carried into the next round.
        insertionReturn = returns[static_cast<size_t>(run.samples)];
        processor.processBlock(frames + done, settings_, cells + done, returns.data(), run.samples, nullptr,
                               sends.data());
        if (run.changeEnded) finishInsertionChange(processor);
        done += run.samples;
    }
}

// ---- resets and switches ----

void EffectParameters::reset() {
    // In dual mode the modules are only flagged for update: commands already queued and the
    // current wait run on. Outside it, everything below starts afresh.
    if (settings_.dualMode != 0) {
        resetModule(1);
        resetModule(0);
        return;
    }
    values_[0] = GsEffectValues{};
    if (insertion_ != nullptr) insertion_->reset();
    lastReverbCharacter_ = {-1, -1};
    lastChorusMacro_ = {-1, -1};
    lastDelayMacro_ = -1;
    clearQueue();
    // The queue just dropped may have held a delayClearingOff that will now never run, so the mode
    // is set back directly.
    settings_.delay.clearMode = 0;
    pending_.fill(0);
    active_.fill(0);
    initialSettle_ = true;
    // These go into active_ and not pending_, so the four updates run before queuePendingUpdate
    // reaches the initial settle step. They begin once the five-tick wait is over.
    active_[reverb0] = active_[chorus0] = active_[delay] = active_[eqAndInsertion] = 1;
    wait_ = kResetWait;
}

void EffectParameters::resetModule(int32_t module) {
    // reset calls this method only in dual mode and this calls reset only outside it, so the two
    // cannot call each other endlessly.
    if (settings_.dualMode == 0) {
        if (module == 0)
            reset();
        else
            values_[1] = GsEffectValues{};
        return;
    }
    const size_t m = module == 0 ? 0 : 1;
    values_[m] = GsEffectValues{};
    lastReverbCharacter_[m] = -1;
    lastChorusMacro_[m] = -1;
    // No processor is passed in, so the queue is not run here; the next tick or write picks the
    // flags up.
    pending_[m == 0 ? reverb0 : reverb1] = 1;
    pending_[m == 0 ? chorus0 : chorus1] = 1;
    if (m == 0 && insertion_ != nullptr) {
        insertion_->reset();
        pending_[eqAndInsertion] = 1;
    }
}

void EffectParameters::setSystemMode(bool dual, EffectProcessor& processor) {
    clearQueue();
    wait_ = 0;
    initialSettle_ = false;
    pending_.fill(0);
    active_.fill(0);
    // Replaces settings_ as a whole, dualMode included, so the mode must be set after it. Nothing
    // is queued by the switch itself: update sequences start with a later write or reset.
    applyDefaults();
    settings_.dualMode = dual ? 1 : 0;
    settings_.extraRamp = settings_.ramps0[ramp::master];
    processor.reset();
}

void EffectParameters::setOutputRouting(bool toSecond) {
    EffectCommands::setOutputRouting(settings_, toSecond);
}

void EffectParameters::setEfxAssigned(bool assigned, EffectProcessor& processor) {
    if (insertion_ == nullptr) return;
    insertion_->setConnectRequested(assigned);
    // Starts an update only if the request left the unit with a change to make, so repeating the
    // present assignment need not disturb the queue.
    if (insertion_->hasPendingChange()) flag(eqAndInsertion, processor);
}

bool EffectParameters::isBusy() const {
    if (wait_ > 0 || queueCount_ > 0 || initialSettle_) return true;
    if (insertion_ != nullptr && insertion_->state() != 0) return true;
    const auto set = [](uint8_t f) { return f != 0; };
    return std::any_of(pending_.begin(), pending_.end(), set) || std::any_of(active_.begin(), active_.end(), set);
}

void EffectParameters::settleBlock(EffectProcessor& processor, uint64_t& insertionReturn) {
    // One tick goes before each 256 silent frames, so waits run down while the processor and unit
    // also advance; a type change needs the frames, a queue wait the tick.
    tick(processor);
    const MixCells silence{};
    for (int i = 0; i < kBlockSamples; ++i) {
        EffectFrame frame;
        processor.processFrame(frame, settings_, silence, insertionReturn);
        int32_t out[2];
        stepInsertion(out, frame.insertionSend, processor);
        // Left goes in the low 32 bits, right in the high. The cast to uint32_t keeps a negative
        // left value from spreading its sign into the right half: -1 becomes 0x00000000FFFFFFFF.
        insertionReturn = uint64_t{static_cast<uint32_t>(out[0])} | (uint64_t{static_cast<uint32_t>(out[1])} << 32);
    }
}

void EffectParameters::settle(EffectProcessor& processor) {
    uint64_t insertionReturn = 0;
    int blocks = 0;
    // Bounded: a unit or queue that never went idle would otherwise hang the module's set-up.
    while (isBusy() && blocks < kSettleBlocks) {
        settleBlock(processor, insertionReturn);
        ++blocks;
    }
    if (isBusy()) {
        char line[96];
        std::snprintf(line, sizeof line, "SC-88Pro effects: still busy after %d blocks of set-up; going on", blocks);
        logLine(line);
    }
    // An empty queue means the targets are set, not that the processor's ramps have arrived, as
    // these glide on from frame to frame. The tail runs even when the bound above was hit.
    for (int i = 0; i < kSettleTail; ++i) settleBlock(processor, insertionReturn);
}

}  // namespace gs88
