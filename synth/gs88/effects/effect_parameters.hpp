#pragma once
// The firmware side of the SC-88Pro's system effects: the GS effect values of the two effect modules, turned into
// timed command sequences run at control-tick pace, so that a reverb, chorus or delay change fades out, reloads
// and fades back in over several ticks as on the device. It owns the live effect settings the processor reads
// every sample and drives the insertion unit: type selection, EFX parameters, the connection and the per-sample
// step. Everything runs on the sound-module thread.

#include <array>
#include <cstdint>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/effects/effect_settings.hpp"
#include "synth/gs88/effects/gs_effect_values.hpp"
#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/rom/control_rom.hpp"

namespace gs88 {

class EffectParameters {
public:
    static constexpr int kQueueCapacity = 32;
    // Blocks `settle` runs at most: far more than the longest type change and effect set-up take (about 150).
    static constexpr int kSettleBlocks = 4000;

    explicit EffectParameters(const ControlRom& rom);

    void applyDefaults();
    bool writeGsParameter(uint32_t address, uint8_t value, EffectProcessor& processor, int32_t module);
    void setPartSends(int part, uint16_t chorusSend, uint16_t delaySend);
    void tick(EffectProcessor& processor);
    // Whether the part's sends are these already, so that setting them changes nothing.
    bool hasPartSends(int part, uint16_t chorusSend, uint16_t delaySend) const {
        if (part < 0 || part >= kParts) return true;
        const auto p = static_cast<size_t>(part);
        return settings_.chorus0.partSend[p] == int32_t{chorusSend} && settings_.delay.partSend[p] == int32_t{delaySend};
    }
    // Whether the next tick changes no setting, starts no command and moves no wait the frames read: nothing is
    // queued, pending or waited for.
    bool tickKeepsSettings() const;
    void stepInsertion(int32_t out[2], uint64_t packedInput, EffectProcessor& processor);
    // n frames of the system effects with the insertion effect between them: the same as n calls of the processor,
    // each followed by a step of the insertion unit on that call's send. insertionReturn carries the unit's output
    // from one call to the next.
    void processFrames(EffectProcessor& processor, EffectFrame* frames, const MixCells* cells, int n,
                       uint64_t& insertionReturn);
    void reset();
    void resetModule(int32_t module);
    void setSystemMode(bool dual, EffectProcessor& processor);
    void setOutputRouting(bool toSecond);
    void setEfxAssigned(bool assigned, EffectProcessor& processor);
    void settle(EffectProcessor& processor);
    bool isBusy() const;

    // The synth connects its unit once, after construction.
    void connectInsertion(InsertionUnit* unit) { insertion_ = unit; }

    const EffectSettings& settings() const { return settings_; }
    const GsEffectValues& values(int module) const { return values_[module == 0 ? 0 : 1]; }
    int32_t wait() const { return wait_; }
    int queuedCommands() const { return queueCount_; }

private:
    // One step of the unit alone; true when it ended a type change, whose queue run is then still to come.
    bool stepInsertionUnit(int32_t out[2], uint64_t packedInput);
    // Up to count steps of the unit alone, stopping after one that ends a type change.
    InsertionUnit::BlockRun stepInsertionBlock(uint64_t* outputs, const uint64_t* inputs, int count);
    void finishInsertionChange(EffectProcessor& processor);
    enum class Op : uint8_t;
    struct Command {
        Op op;
        uint8_t module;
        int32_t wait;
        GsEffectValues values;  // captured when queued, for the reverb and character commands
    };
    enum Group : int { reverb0 = 0, chorus0, delay, eqAndInsertion, reverb1, chorus1, groupCount };

    void enqueue(Op op, int module, int32_t wait, const GsEffectValues& values = {});
    void addWait(int32_t ticks);
    void clearQueue();
    void runQueue(EffectProcessor& processor);
    void run(const Command& command, EffectProcessor& processor);
    bool queuePendingUpdate();
    void queueReverbUpdate(int module);
    void queueCharacterChange(const GsEffectValues& values);
    void queueModuleCharacterChange(int module, const GsEffectValues& values);
    void queueChorusUpdate(int module);
    void queueChorusMute(int module);
    void queueDelayUpdate();
    void queueEqAndInsertionUpdate();
    bool writeEfxParameter(uint32_t address, uint8_t value, EffectProcessor& processor);
    void copyMacro(int module, int macroIndex, uint8_t macro);
    void flag(Group group, EffectProcessor& processor);
    void settleBlock(EffectProcessor& processor, uint64_t& insertionReturn);

    const ControlRom& rom_;
    EffectCommands commands_;
    std::array<GsEffectValues, 2> values_{};
    EffectSettings settings_;
    std::array<int32_t, 2> lastReverbCharacter_{-1, -1};
    std::array<int32_t, 2> lastChorusMacro_{-1, -1};
    int32_t lastDelayMacro_ = -1;
    std::array<uint8_t, groupCount> pending_{};
    std::array<uint8_t, groupCount> active_{};
    std::array<Command, kQueueCapacity> queue_{};
    int queueFirst_ = 0;
    int queueCount_ = 0;
    int32_t wait_ = 0;
    bool initialSettle_ = false;
    InsertionUnit* insertion_ = nullptr;
    uint8_t efxTypeMsb_ = 0;
};

}  // namespace gs88
