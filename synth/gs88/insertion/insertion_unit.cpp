#include "synth/gs88/insertion/insertion_unit.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "synth/gs88/insertion_types/insertion_type_table.hpp"
#include "synth/gs88/rom/engine_log.hpp"

namespace gs88 {

namespace {

constexpr int32_t kQuietWindow = 255;
constexpr int64_t kSettledMemory = 65536;
constexpr int kRunSamples = 64;  // samples one program run takes at most

// The states of a type change (1 to 12) and of a parameter or connection change (13, 14).
namespace st {
constexpr int32_t idle = 0;
constexpr int32_t fadeOut = 1;
constexpr int32_t firstWait = 2;
constexpr int32_t silence = 3;
constexpr int32_t secondWait = 4;
constexpr int32_t beforeLoad = 5;
constexpr int32_t load = 6;
constexpr int32_t afterLoad = 7;
constexpr int32_t thirdWait = 8;
constexpr int32_t initGroup = 9;
constexpr int32_t gains = 10;
constexpr int32_t fadeInOutput = 11;
constexpr int32_t fadeInInput = 12;
constexpr int32_t connection = 13;
constexpr int32_t changePass = 14;
}  // namespace st

// Scratch registers the steps expect after a type change.
constexpr std::array<std::pair<int, int32_t>, 8> kScratchAtChange{
    {{22, 0}, {30, 25}, {31, 71}, {32, 59}, {34, 48}, {35, 76}, {36, 80}, {37, 0}}};

const InsertionTypeDescriptor& thru() {
    return *insertionTypeTable()[0];
}

bool isThru(const InsertionTypeDescriptor& type) {
    return type.msb == 0 && type.lsb == 0;
}

bool validCoefficient(int index) {
    return index >= 0 && index < 256;
}

}  // namespace

InsertionUnit::InsertionUnit(const ControlRom& rom)
    : rom_(rom),
      current_(&thru()),
      memory_(std::make_unique<DelayMemory>()),
      target_(&thru()),
      writes_(std::make_unique<std::array<DspWrite, kQueueCapacity>>()) {
    memory_->clear();
    selectType(thru().msb, thru().lsb);
}

InsertionUnit::~InsertionUnit() = default;

int32_t InsertionUnit::registerValue(int index) const {
    return reg(index);
}

int32_t InsertionUnit::reg(int index) const {
    return index >= 0 && index < kRegisters ? registers_[static_cast<size_t>(index)] : 0;
}

void InsertionUnit::setReg(int index, int32_t value) {
    if (index >= 0 && index < kRegisters) registers_[static_cast<size_t>(index)] = value;
}

void InsertionUnit::selectType(uint8_t msb, uint8_t lsb) {
    target_ = &findInsertionType(msb, lsb);
    for (int p = 0; p < kParameters; ++p)
        registers_[static_cast<size_t>(p)] = target_->parameters[static_cast<size_t>(p)].defaultValue;
    changed_.fill(0);
    typeChangePending_ = true;
    if (state_ == st::load || state_ == st::initGroup || state_ == st::changePass) {
        depth_ = 0;
        clearQueue();
        scanPosition_ = kParameters;
    }
}

bool InsertionUnit::setParameter(int32_t number, int32_t value) {
    if (number < 1 || number > kParameters || target_->fixedParameters != 0 || isThru(*target_)) return false;
    const InsertionParameterRecord& record = target_->parameters[static_cast<size_t>(number - 1)];
    if (value < record.min || value > record.max) return false;
    registers_[static_cast<size_t>(number - 1)] = value;
    changed_[static_cast<size_t>(number - 1)] = 1;
    return true;
}

void InsertionUnit::reset() {
    selectType(thru().msb, thru().lsb);
    depth_ = 0;
    clearQueue();
    wait_ = 0;
    direct_ = false;
    state_ = st::idle;
}

bool InsertionUnit::hasPendingChange() const {
    if (typeChangePending_ || connectRequested_ != outputConnected_) return true;
    return std::any_of(changed_.begin(), changed_.end(), [](uint8_t c) { return c != 0; });
}

void InsertionUnit::startTypeChange() {
    enterState(typeChangePending_ ? st::fadeOut : st::connection);
}

void InsertionUnit::tickWait() {
    if (wait_ > 0) --wait_;
}

bool InsertionUnit::isIdle() const {
    if (state_ != st::idle) return false;
    if (program_ == nullptr) return true;
    return programIdle_ && memory_->nonZeroCount == 0;
}

// ---- write primitives ----

void InsertionUnit::queue(DspWrite write) {
    // A queue holds the writes of one step or state at a time, far below its capacity; an overflow would be a
    // descriptor fault and is dropped rather than allocated for on the sound-module thread.
    if (writeCount_ < kQueueCapacity) (*writes_)[writeCount_++] = write;
}

void InsertionUnit::clearQueue() {
    writeCount_ = 0;
    readIndex_ = 0;
}

void InsertionUnit::queueNoOps(int count) {
    for (int i = 0; i < count; ++i) queue({DspWrite::noOp, 0, 0, 1});
}

void InsertionUnit::writeCoefficient(int index, uint8_t value, bool paced) {
    if (!validCoefficient(index)) return;
    if (direct_) {
        block_.coefficients.set(static_cast<size_t>(index), value);
        return;
    }
    queue({DspWrite::coefficient, static_cast<int16_t>(index), value, static_cast<uint8_t>(paced ? 1 : 0)});
}

void InsertionUnit::writeShiftFlag(int index, bool on, bool paced) {
    if (!validCoefficient(index)) return;
    if (direct_) {
        block_.shiftFlags.set(static_cast<size_t>(index), on);
        return;
    }
    queue({DspWrite::shiftFlag, static_cast<int16_t>(index), static_cast<uint16_t>(on ? 1 : 0),
           static_cast<uint8_t>(paced ? 1 : 0)});
}

void InsertionUnit::writeDelayOffset(int index, int16_t value) {
    if (index < 0 || index >= static_cast<int>(block_.delayOffsets.size())) return;
    if (direct_) {
        block_.delayOffsets[static_cast<size_t>(index)] = value;
        return;
    }
    queue({DspWrite::delayOffset, static_cast<int16_t>(index), static_cast<uint16_t>(value), 1});
}

void InsertionUnit::fadePair(int16_t a, int16_t b, uint8_t targetA, uint8_t targetB) {
    if (!validCoefficient(a) || !validCoefficient(b)) return;
    uint8_t va = block_.coefficients[static_cast<size_t>(a)];
    uint8_t vb = block_.coefficients[static_cast<size_t>(b)];
    while (va != targetA || vb != targetB) {
        if (va != targetA) {
            va = static_cast<uint8_t>(va < targetA ? va + 1 : va - 1);
            writeCoefficient(a, va);
        }
        if (vb != targetB) {
            vb = static_cast<uint8_t>(vb < targetB ? vb + 1 : vb - 1);
            writeCoefficient(b, vb);
        }
    }
}

// ---- write queue ----

void InsertionUnit::applyWriteQueue() {
    writeCredit_ += writeRate_;
    while (writeCredit_ >= 1.0) {
        if (!applySlot()) break;
        writeCredit_ -= 1.0;
    }
    // Credit never accumulates while the queue is idle.
    if (writeCredit_ >= 1.0) writeCredit_ = 0.0;
}

void InsertionUnit::applyEntry(const DspWrite& write) {
    const size_t i = static_cast<size_t>(write.index);
    switch (write.kind) {
        case DspWrite::coefficient:
            block_.coefficients.set(i, static_cast<uint8_t>(write.value));
            break;
        case DspWrite::shiftFlag:
            block_.shiftFlags.set(i, write.value != 0);
            break;
        case DspWrite::delayOffset:
            block_.delayOffsets[i] = static_cast<int16_t>(write.value);
            break;
        default:
            break;
    }
}

bool InsertionUnit::applySlot() {
    for (int guard = 0; guard < kStepsPerSlot; ++guard) {
        if (wait_ > 0) return false;
        while (readIndex_ < writeCount_) {
            const DspWrite& write = (*writes_)[readIndex_++];
            applyEntry(write);
            if (write.paced != 0) return true;
            if (wait_ > 0) return false;
        }
        clearQueue();
        if (depth_ > 0) {
            GroupCursor& top = groups_[static_cast<size_t>(depth_ - 1)];
            if (top.next < top.end) {
                const int32_t index = top.next++;
                runStep(current_->stepTable()[static_cast<size_t>(index)]);
            } else {
                --depth_;
            }
            continue;
        }
        if (state_ == st::idle) return false;
        advanceStateMachine();
    }
    logLine("SC-88Pro insertion: step groups ran without writing; the running groups were abandoned");
    depth_ = 0;
    return false;
}

// ---- state machine ----

void InsertionUnit::enterState(int32_t state) {
    state_ = state;
    const InsertionTypeDescriptor& type = *current_;
    switch (state) {
        case st::fadeOut:
            if (outputConnected_) fadePair(type.outputFadeIndex[0], type.outputFadeIndex[1], 0, 0);
            break;
        case st::firstWait:
            wait_ = 3;
            break;
        case st::silence:
            outputConnected_ = false;
            program_.reset();
            programIdle_ = false;
            memory_->clear();
            queueNoOps(758);
            for (const auto& [r, value] : kScratchAtChange) setReg(r, value);
            break;
        case st::secondWait:
            wait_ = 9;
            break;
        case st::beforeLoad:
            queueNoOps(384);
            break;
        case st::load:
            typeChangePending_ = false;
            current_ = target_;
            loadBlock();
            changed_.fill(0);
            direct_ = true;
            scanPosition_ = 0;
            parameterPass();
            break;
        case st::afterLoad:
            direct_ = false;
            memory_->clear();
            program_ = current_->factory();
            programIdle_ = false;
            queueNoOps(384);
            break;
        case st::thirdWait:
            wait_ = 5;
            break;
        case st::initGroup:
            if (type.initGroup >= 0 && !typeChangePending_ && depth_ <= kStackDepth - 1) pushGroup(type.initGroup);
            break;
        case st::gains:
            for (int k = 0; k < 2; ++k)
                writeCoefficient(type.inputGainIndex[static_cast<size_t>(k)],
                                 type.inputGainValue[static_cast<size_t>(k)]);
            for (int k = 0; k < 2; ++k)
                writeCoefficient(type.outputGainIndex[static_cast<size_t>(k)],
                                 type.outputGainValue[static_cast<size_t>(k)]);
            break;
        case st::fadeInOutput:
            if (connectRequested_) {
                outputConnected_ = true;
                fadePair(type.outputFadeIndex[0], type.outputFadeIndex[1], type.outputFadeTarget[0],
                         type.outputFadeTarget[1]);
            }
            break;
        case st::fadeInInput:
            fadePair(type.inputFadeIndex[0], type.inputFadeIndex[1], type.inputFadeTarget[0], type.inputFadeTarget[1]);
            break;
        case st::connection:
            if (connectRequested_ && !outputConnected_) {
                outputConnected_ = true;
                fadePair(type.outputFadeIndex[0], type.outputFadeIndex[1], type.outputFadeTarget[0],
                         type.outputFadeTarget[1]);
            } else if (!connectRequested_ && outputConnected_) {
                fadePair(type.outputFadeIndex[0], type.outputFadeIndex[1], 0, 0);
            }
            break;
        case st::changePass:
            scanPosition_ = 0;
            parameterPass();
            break;
        default:
            break;
    }
}

void InsertionUnit::advanceStateMachine() {
    switch (state_) {
        case st::load:
        case st::changePass:
            parameterPass();
            break;
        case st::fadeInInput:
            finishTypeChange();
            break;
        case st::connection:
            if (!connectRequested_) outputConnected_ = false;
            enterState(st::changePass);
            break;
        default:
            enterState(state_ + 1);
            break;
    }
}

void InsertionUnit::parameterPass() {
    while (scanPosition_ < kParameters) {
        const int p = scanPosition_++;
        const InsertionParameterRecord& record = current_->parameters[static_cast<size_t>(p)];
        const bool take = direct_ ? record.skipAtLoad == 0 : changed_[static_cast<size_t>(p)] != 0;
        if (!take) continue;
        changed_[static_cast<size_t>(p)] = 0;
        if (record.group < 0) continue;
        setReg(kValueRegister, registers_[static_cast<size_t>(p)]);
        if (depth_ <= kStackDepth - 1) pushGroup(record.group);
        return;
    }
    if (state_ == st::load)
        enterState(st::afterLoad);
    else
        state_ = st::idle;
}

void InsertionUnit::finishTypeChange() {
    if (!typeChangePending_) {
        for (int p = 0; p < kParameters; ++p) {
            if (current_->parameters[static_cast<size_t>(p)].skipAtLoad != 0) changed_[static_cast<size_t>(p)] = 1;
        }
    }
    state_ = st::idle;
}

void InsertionUnit::loadBlock() {
    block_ = CoefficientBlock{};
    const auto coefficients = current_->coefficientTable();
    for (size_t i = 0; i < std::min<size_t>(coefficients.size(), 256); ++i) {
        block_.coefficients.set(i, coefficients[i].initialValue);
        block_.shiftFlags.set(i, coefficients[i].initialShiftFlag != 0);
    }
    const auto offsets = current_->delayOffsetTable();
    for (size_t j = 0; j < std::min<size_t>(offsets.size(), 64); ++j) block_.delayOffsets[j] = offsets[j].initialOffset;
}

// ---- group stack ----

void InsertionUnit::pushGroup(int group) {
    const auto groups = current_->stepGroupTable();
    if (group < 0 || static_cast<size_t>(group) >= groups.size() || depth_ >= kStackDepth) return;
    const StepGroup& g = groups[static_cast<size_t>(group)];
    const int32_t steps = static_cast<int32_t>(current_->stepTable().size());
    const int32_t first = std::clamp(g.first, 0, steps);
    groups_[static_cast<size_t>(depth_++)] = {first, std::clamp(first + std::max(g.count, 0), first, steps)};
}

void InsertionUnit::replaceGroup(int group) {
    if (depth_ == 0) return;
    --depth_;
    pushGroup(group);
}

// ---- per-sample step ----

void InsertionUnit::stepFully(int32_t out[2], uint64_t packedInput) {
    equalOutputRun_ = 0;
    if (queueIdle())
        writeCredit_ = 0.0;  // nothing to apply: the credit would be used up on nothing and dropped
    else
        applyWriteQueue();
    if (program_ == nullptr) {
        out[0] = out[1] = 0;
        return;
    }
    const uint64_t input = packedInput & kInputMask;
    DelayMemory& memory = *memory_;
    if (!programIdle_ && quietCount_ >= kQuietSamples) forceIdleWhenHung(memory, input);
    int32_t raw[2] = {0, 0};
    if (input != 0) {
        // A sounding input: no program is idle, and the output window starts again at this output.
        programIdle_ = false;
        program_->process(raw, block_, memory, input);
        ++memory.writePosition;
        const volatile int32_t* stored = raw;
        const int32_t left = stored[0];
        const int32_t right = stored[1];
        quietCount_ = 0;
        windowMin_ = {left, right};
        windowMax_ = {left, right};
        emit(out, left, right);
        return;
    }
    // A program's isIdle is false whenever its input sounds, so it is asked only in silence.
    programIdle_ = programIdle_ || program_->isIdle(memory, input);
    if (programIdle_)
        program_->processSilence(raw, block_, memory);
    else
        program_->process(raw, block_, memory, input);
    ++memory.writePosition;
    // The program stored the words one by one: read them so (volatile keeps the compiler from merging the two
    // reads into one wider load, which the two stores cannot forward to and which would stall for them).
    const volatile int32_t* stored = raw;
    const int32_t left = stored[0];
    const int32_t right = stored[1];
    trackQuietWindow(left, right);
    emit(out, left, right);
}

// An idle program in silence with its output window full: nothing is queued, nothing can force it idle, and an
// output inside the window leaves the window as it is.
void InsertionUnit::stepIdle(int32_t out[2]) {
    equalOutputRun_ = 0;
    writeCredit_ = 0.0;
    idleSample(out);
}

// stepIdle's sample, after its two resets.
void InsertionUnit::idleSample(int32_t out[2]) {
    DelayMemory& memory = *memory_;
    int32_t raw[2] = {0, 0};
    program_->processSilence(raw, block_, memory);
    ++memory.writePosition;
    const volatile int32_t* stored = raw;
    const int32_t left = stored[0];
    const int32_t right = stored[1];
    if (left < windowMin_[0] || left > windowMax_[0] || right < windowMin_[1] || right > windowMax_[1]) {
        trackQuietWindow(left, right);
    }
    emit(out, left, right);
}

InsertionUnit::BlockRun InsertionUnit::stepBlock(uint64_t* outputs, const uint64_t* inputs, int count) {
    std::array<uint64_t, kRunSamples> masked;
    int done = 0;
    while (done < count) {
        // After a sounding sample with nothing to apply, the next sounding ones need none of step's tests.
        if (quietCount_ == 0 && queueIdle() && program_ != nullptr) {
            const int run = soundingRun(masked.data(), inputs + done, std::min(count - done, kRunSamples));
            if (run > 0) {
                runSounding(outputs + done, masked.data(), run);
                done += run;
                continue;
            }
        }
        // An idle program in silence with nothing queued runs the whole silence at once.
        if (programIdle_ && queueIdle()) {
            const int run = silentRun(inputs + done, std::min(count - done, kRunSamples));
            if (run > 0) {
                done += runIdle(outputs + done, run);
                continue;
            }
        }
        const bool wasBusy = state_ != 0;
        int32_t out[2];
        step(out, inputs[done]);
        outputs[done++] = uint64_t{static_cast<uint32_t>(out[0])} | (uint64_t{static_cast<uint32_t>(out[1])} << 32);
        if (wasBusy && state_ == 0) return {done, true};
    }
    return {done, false};
}

// The leading samples whose masked input sounds, masked into `masked`.
int InsertionUnit::soundingRun(uint64_t* masked, const uint64_t* inputs, int count) const {
    int n = 0;
    while (n < count && (inputs[n] & kInputMask) != 0) {
        masked[n] = inputs[n] & kInputMask;
        ++n;
    }
    return n;
}

// The number of leading samples whose masked input is silent.
int InsertionUnit::silentRun(const uint64_t* inputs, int count) {
    int n = 0;
    while (n < count && (inputs[n] & kInputMask) == 0) ++n;
    return n;
}

// count silent samples of an idle program with nothing queued: each is stepFully's, its program's silence and
// its output joining the window, so the program runs them as one. An output inside a full window leaves it as it
// is. Returns the samples run.
int InsertionUnit::runIdle(uint64_t* outputs, int count) {
    std::array<int32_t, 2 * kRunSamples> raw{};
    equalOutputRun_ = 0;
    writeCredit_ = 0.0;
    program_->processSilenceRun(raw.data(), block_, *memory_, count);
    for (int n = 0; n < count; ++n) {
        const int32_t left = raw[static_cast<size_t>(2 * n)];
        const int32_t right = raw[static_cast<size_t>(2 * n + 1)];
        if (quietCount_ != kQuietSamples || left < windowMin_[0] || left > windowMax_[0] || right < windowMin_[1] ||
            right > windowMax_[1]) {
            trackQuietWindow(left, right);
        }
    }
    emitRun(outputs, raw.data(), count);
    return count;
}

// stepFully's sounding path for count samples at once: nothing queued, no program idle, the output window
// restarted at the last output.
void InsertionUnit::runSounding(uint64_t* outputs, const uint64_t* masked, int count) {
    std::array<int32_t, 2 * kRunSamples> raw;
    equalOutputRun_ = 0;
    writeCredit_ = 0.0;
    programIdle_ = false;
    program_->processRun(raw.data(), block_, *memory_, masked, count);
    const int32_t left = raw[2 * count - 2];
    const int32_t right = raw[2 * count - 1];
    windowMin_ = {left, right};
    windowMax_ = {left, right};
    emitRun(outputs, raw.data(), count);
}

// emit for count samples' raw words, packed as stepBlock's outputs. A sample's two words, each scaled down and
// masked in place, lie in memory as its packed output (the left one in the low half), so that the words are
// treated alike, side by side.
void InsertionUnit::emitRun(uint64_t* outputs, int32_t* raw, int count) const {
    static_assert(std::endian::native == std::endian::little);
    const int32_t connected = outputConnected_ ? -1 : 0;
    for (int i = 0; i < 2 * count; ++i) raw[i] = (raw[i] >> 8) & connected;
    std::memcpy(outputs, raw, sizeof(uint64_t) * static_cast<size_t>(count));
}

void InsertionUnit::forceIdleWhenHung(DelayMemory& memory, uint64_t input) {
    if (memory.nonZeroCount != 0 &&
        static_cast<int64_t>(memory.writePosition) - memory.lastChangePosition < kSettledMemory) {
        return;
    }
    // The output has hung within 255 of a constant through 4096 silent samples while the memory stopped
    // changing: the program is forced idle.
    if (!program_->isIdle(memory, input)) {
        program_->reset();
        if (memory.nonZeroCount != 0) memory.clear();
    }
}

// A silent input's output: it joins the window while both channels stay within 255, else a new window starts.
void InsertionUnit::trackQuietWindow(int32_t left, int32_t right) {
    const int32_t minLeft = std::min(windowMin_[0], left);
    const int32_t maxLeft = std::max(windowMax_[0], left);
    const int32_t minRight = std::min(windowMin_[1], right);
    const int32_t maxRight = std::max(windowMax_[1], right);
    const bool fits =
        quietCount_ > 0 && int64_t{maxLeft} - minLeft <= kQuietWindow && int64_t{maxRight} - minRight <= kQuietWindow;
    if (fits) {
        windowMin_ = {minLeft, minRight};
        windowMax_ = {maxLeft, maxRight};
        quietCount_ = std::min(quietCount_, kQuietSamples - 1) + 1;
        return;
    }
    quietCount_ = 1;
    windowMin_ = {left, right};
    windowMax_ = {left, right};
}

int32_t InsertionUnit::runSilent(int32_t count, int32_t out[2]) {
    writeCredit_ = 0.0;
    out[0] = out[1] = 0;
    if (program_ == nullptr) return count;
    DelayMemory& memory = *memory_;
    const bool thruType = isThru(*current_);
    if (thruType && equalOutputRun_ > 3) {
        memory.writePosition += static_cast<uint64_t>(std::max(count, 0));
        out[0] = lastOutput_[0];
        out[1] = lastOutput_[1];
        return lastOutput_ != std::array<int32_t, 2>{} ? 1 : count;
    }
    for (int32_t n = 1; n <= count; ++n) {
        int32_t raw[2] = {0, 0};
        program_->processSilence(raw, block_, memory);
        ++memory.writePosition;
        const std::array<int32_t, 2> now{outputConnected_ ? raw[0] >> 8 : 0, outputConnected_ ? raw[1] >> 8 : 0};
        out[0] = now[0];
        out[1] = now[1];
        if (thruType) {
            equalOutputRun_ = n == 1 ? 0 : (now == lastOutput_ ? equalOutputRun_ + 1 : 0);
            lastOutput_ = now;
        }
        if (now != std::array<int32_t, 2>{}) return n;
    }
    return count;
}

}  // namespace gs88
