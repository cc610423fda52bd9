#pragma once
// The SC-88Pro's insertion effect unit: it hosts one insertion type at a time, runs its program every internal
// sample, and reprograms the effect DSP the way the device does while it plays: coefficient bytes, scale flags and
// delay offsets are written a few at a time through a write queue paced at two writes a sample, with fades and
// pauses around a type change. What a parameter change writes is the type's program of coefficient steps, run by
// the step interpreter (step_interpreter.cpp).

#include <array>
#include <cstdint>
#include <memory>

#include "synth/gs88/insertion_types/coefficient_block.hpp"
#include "synth/gs88/insertion_types/delay_memory.hpp"
#include "synth/gs88/insertion_types/insertion_program.hpp"
#include "synth/gs88/insertion_types/insertion_type_descriptor.hpp"
#include "synth/gs88/rom/control_rom.hpp"

namespace gs88 {

struct DspWrite {
    enum Kind : uint8_t { noOp = 0, coefficient = 1, shiftFlag = 2, delayOffset = 3 };
    uint8_t kind;
    int16_t index;
    uint16_t value;
    uint8_t paced;  // 1: takes one write slot; 0: applied with the next paced entry
};

class InsertionUnit {
public:
    static constexpr int kParameters = 20;
    static constexpr int kRegisters = 38;
    static constexpr int kValueRegister = 20;
    static constexpr int kStackDepth = 8;
    static constexpr size_t kQueueCapacity = 2048;
    // Steps and state changes one write slot may run before it gives up: a guard against step groups that replace
    // each other without writing anything.
    static constexpr int kStepsPerSlot = 16384;
    // Silent samples of a steady output after which a hung program is forced idle.
    static constexpr int kQuietSamples = 4096;
    // The input bits the programs hear: bits 0..5 of each half are cleared.
    static constexpr uint64_t kInputMask = 0xFFFFFFC0FFFFFFC0ull;

    explicit InsertionUnit(const ControlRom& rom);
    ~InsertionUnit();
    InsertionUnit(const InsertionUnit&) = delete;
    InsertionUnit& operator=(const InsertionUnit&) = delete;

    void selectType(uint8_t msb, uint8_t lsb);
    bool setParameter(int32_t number, int32_t value);
    void reset();
    bool hasPendingChange() const;
    void startTypeChange();
    void tickWait();
    // One internal sample. An idle program in silence with its output window full takes the short way, decided
    // here so that the caller's code makes the choice without a call.
    void step(int32_t out[2], uint64_t packedInput) {
        // programIdle_ is only ever set while a program runs.
        if (programIdle_ && quietCount_ == kQuietSamples && (packedInput & kInputMask) == 0 && queueIdle())
            stepIdle(out);
        else
            stepFully(out, packedInput);
    }
    // What a block of steps did: the samples run, and whether the last one ended a type change.
    struct BlockRun {
        int samples;
        bool changeEnded;
    };
    // Up to count steps, inputs and outputs packed as step's input (left in the low half): runs of sounding
    // samples with nothing queued go to the program as one run. Stops after a step that ends a type change, so
    // that the caller can run what follows it first.
    BlockRun stepBlock(uint64_t* outputs, const uint64_t* inputs, int count);
    bool isIdle() const;
    int32_t runSilent(int32_t count, int32_t out[2]);

    void setConnectRequested(bool on) { connectRequested_ = on; }
    bool connectRequested() const { return connectRequested_; }
    int32_t state() const { return state_; }

    // Views for diagnostics and tests.
    const InsertionTypeDescriptor& current() const { return *current_; }
    const InsertionTypeDescriptor& target() const { return *target_; }
    const CoefficientBlock& block() const { return block_; }
    const DelayMemory& memory() const { return *memory_; }
    bool hasProgram() const { return program_ != nullptr; }
    bool outputConnected() const { return outputConnected_; }
    int32_t registerValue(int index) const;
    int32_t wait() const { return wait_; }
    size_t pendingWrites() const { return writeCount_ - readIndex_; }
    int32_t depth() const { return depth_; }

    // The step interpreter: runs one step of the current type (step_interpreter.cpp).
    void runStep(const CoefficientStep& step);

private:
    struct GroupCursor {
        int32_t next;
        int32_t end;
    };

    // Write primitives: straight into the block while a type loads, else queued.
    void writeCoefficient(int index, uint8_t value, bool paced = true);
    void writeShiftFlag(int index, bool on, bool paced = true);
    void writeDelayOffset(int index, int16_t value);
    void queue(DspWrite write);
    void queueNoOps(int count);
    void clearQueue();
    void fadePair(int16_t a, int16_t b, uint8_t targetA, uint8_t targetB);

    // Write queue and state machine.
    // Nothing queued, no group running and no change under way.
    bool queueIdle() const { return state_ == 0 && depth_ == 0 && readIndex_ == writeCount_; }
    void applyWriteQueue();
    bool applySlot();
    void applyEntry(const DspWrite& write);
    void enterState(int32_t state);
    void advanceStateMachine();
    void parameterPass();
    void finishTypeChange();
    void loadBlock();
    void stepIdle(int32_t out[2]);
    [[gnu::always_inline]] inline void idleSample(int32_t out[2]);
    void stepFully(int32_t out[2], uint64_t packedInput);
    int soundingRun(uint64_t* masked, const uint64_t* inputs, int count) const;
    void runSounding(uint64_t* outputs, const uint64_t* masked, int count);
    static int silentRun(const uint64_t* inputs, int count);
    int runIdle(uint64_t* outputs, int count);
    void emitRun(uint64_t* outputs, int32_t* raw, int count) const;
    void forceIdleWhenHung(DelayMemory& memory, uint64_t input);
    [[gnu::always_inline]] inline void trackQuietWindow(int32_t left, int32_t right);
    // The unit's output of a sample: the program's raw words scaled down, or silence while disconnected.
    void emit(int32_t out[2], int32_t left, int32_t right) const {
        const int32_t connected = outputConnected_ ? -1 : 0;
        out[0] = (left >> 8) & connected;
        out[1] = (right >> 8) & connected;
    }

    // Registers and the group stack, bounds-tested: descriptors are trusted, but an index outside its range is
    // ignored rather than followed.
    int32_t reg(int index) const;
    void setReg(int index, int32_t value);
    void pushGroup(int group);
    void replaceGroup(int group);
    int64_t tableElement(size_t table, int64_t index) const;
    // Entry `position` of the operand list, or `outside` past its ends.
    int32_t operand(int position, int32_t outside) const;

    // Step kinds (step_interpreter.cpp).
    int32_t sourceValue(const CoefficientStep& step) const;
    void signedRamp(int index, uint8_t target);
    void highByteRamp(int high, int low, uint32_t value);
    int32_t pitchValue(const CoefficientStep& step) const;

    const ControlRom& rom_;
    const InsertionTypeDescriptor* current_;
    CoefficientBlock block_{};
    std::unique_ptr<DelayMemory> memory_;
    std::unique_ptr<InsertionProgram> program_;
    bool outputConnected_ = false;
    bool programIdle_ = false;
    int32_t equalOutputRun_ = 0;
    std::array<int32_t, 2> lastOutput_{};
    int32_t quietCount_ = 0;
    std::array<int32_t, 2> windowMin_{};
    std::array<int32_t, 2> windowMax_{};
    const InsertionTypeDescriptor* target_;
    bool typeChangePending_ = true;
    bool connectRequested_ = false;
    std::array<int32_t, kRegisters> registers_{};
    std::array<uint8_t, kParameters> changed_{};
    int32_t state_ = 0;
    int32_t scanPosition_ = 0;
    bool direct_ = false;
    int32_t wait_ = 0;
    std::unique_ptr<std::array<DspWrite, kQueueCapacity>> writes_;
    size_t writeCount_ = 0;
    size_t readIndex_ = 0;
    std::array<GroupCursor, kStackDepth> groups_{};
    int32_t depth_ = 0;
    double writeRate_ = 2.0;
    double writeCredit_ = 0.0;
};

}  // namespace gs88
