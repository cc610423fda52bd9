/*
 * Models a SCSI protocol controller between the guest's registers and the targets. A selection
 * connects one target; bytes then move either singly through temp_ with manual cycles, or through
 * the FIFO under pump(), which counts them down in counter_. Nothing here runs on its own: a
 * transfer advances only when a register access or a DMA call reaches pump(), and waiting targets
 * are polled in the same way. Causes collect in ints_, and updateLine() must follow a change to
 * them or to sctl_ for the interrupt line to agree.
 */
#include "machine/storage/spc.hpp"

namespace x68k {

namespace {

enum Register : uint32_t {
    kBdid = 0,
    kSctl = 1,
    kScmd = 2,
    kInts = 4,
    kPsns = 5,
    kSsts = 6,
    kPctl = 8,
    kDreg = 10,
    kTemp = 11,
    kTch = 12,
    kTcm = 13,
    kTcl = 14,
};

constexpr uint8_t kSctlReset = 0x80;
constexpr uint8_t kSctlInterruptEnable = 0x01;
constexpr uint8_t kScmdBusReset = 0x10;

enum Command : uint8_t {
    kSelect = 1,
    kTransfer = 4,
    kTransferPad = 5,
    kEndManual = 6,
    kManualByte = 7,
};

// PSNS handshake bits.
constexpr uint8_t kPsnsRequest = 0x80;
constexpr uint8_t kPsnsAck = 0x40;
constexpr uint8_t kPsnsBusy = 0x08;

}  // namespace

// Must come before reset(), which walks the targets. The array is only pointed to, so it has to
// outlive this object.
void Spc::setup(std::array<ScsiTarget, kTargets>* targets, LineFn interrupt, void* context) {
    targets_ = targets;
    interrupt_ = interrupt;
    context_ = context;
}

void Spc::reset() {
    ownId_ = 7;
    sctl_ = kSctlReset;
    scmd_ = ints_ = pctl_ = temp_ = lastDreg_ = 0;
    counter_ = 0;
    connected_ = -1;
    transferring_ = selectionTimeout_ = manual_ = false;
    fifoRead_ = fifoCount_ = 0;
    for (ScsiTarget& t : *targets_) t.busFree();
    line_ = true;  // forces the report below
    updateLine();
}

ScsiTarget* Spc::target() {
    return connected_ >= 0 ? &(*targets_)[static_cast<std::size_t>(connected_)] : nullptr;
}

uint8_t Spc::readRegister(uint32_t a) {
    switch (a) {
        case kBdid:
            return static_cast<uint8_t>(1u << ownId_);
        case kSctl:
            return sctl_;
        case kScmd:
            return scmd_;
        case kInts:
            return ints_;
        case kPsns:
            return phaseSense();
        case kSsts:
            // Pumping first lets a guest that merely polls the status move a stalled transfer
            // along.
            pump();
            return status();
        case kPctl:
            return pctl_;
        case kDreg: {
            pump();
            // With the FIFO empty, the last byte read is returned again. The second pump() refills
            // the freed place and can complete the transfer once the last byte is out.
            if (fifoCount_ > 0) lastDreg_ = fifoPop();
            pump();
            return lastDreg_;
        }
        case kTemp:
            return temp_;
        case kTch:
            return static_cast<uint8_t>(counter_ >> 16);
        case kTcm:
            return static_cast<uint8_t>(counter_ >> 8);
        case kTcl:
            return static_cast<uint8_t>(counter_);
        default:
            return 0;
    }
}

void Spc::writeRegister(uint32_t a, uint8_t value) {
    switch (a) {
        case kBdid:
            ownId_ = value & 7;
            break;
        case kSctl:
            sctl_ = value;
            // Stops the transfer and empties the FIFO, but leaves the target connected and the
            // pending causes as they are.
            if (value & kSctlReset) {
                transferring_ = false;
                fifoRead_ = fifoCount_ = 0;
            }
            updateLine();
            break;
        case kScmd:
            command(value);
            break;
        case kInts: {
            // Worked out before the flags below are cleared. Acknowledging a selection timeout
            // while the counter is not zero starts the selection again; with a counter of 0 it
            // ends there.
            const bool retrySelection = (value & kIntSelectionTimeout) && selectionTimeout_ && counter_ != 0;
            ints_ &= static_cast<uint8_t>(~value);
            if (value & kIntSelectionTimeout) selectionTimeout_ = false;
            // Done before the retry, so the line can drop and a new result can raise it again.
            updateLine();
            if (retrySelection) selectTarget();
            break;
        }
        case kPctl:
            pctl_ = value;
            break;
        case kDreg:
            if (!fifoFull()) fifoPush(value);
            pump();
            break;
        case kTemp:
            temp_ = value;
            break;
        case kTch:
            // The three counter registers each replace one byte of a 24-bit value: 0x01, 0x02,
            // 0x03 make 0x010203.
            counter_ = (counter_ & 0x00FFFF) | uint32_t{value} << 16;
            break;
        case kTcm:
            counter_ = (counter_ & 0xFF00FF) | uint32_t{value} << 8;
            break;
        case kTcl:
            counter_ = (counter_ & 0xFFFF00) | value;
            break;
        default:
            break;
    }
}

void Spc::command(uint8_t value) {
    scmd_ = value;
    if (value & kScmdBusReset) {
        busReset();
        return;
    }
    // The command is the top three bits, so 0x20 selects and 0x80 starts a transfer.
    switch (value >> 5) {
        case kSelect:
            selectTarget();
            break;
        case kTransfer:
        case kTransferPad:
            if (target()) {
                transferring_ = true;
                pump();
            }
            break;
        case kEndManual:
            endManualCycle();
            break;
        case kManualByte:
            manualByte();
            break;
        default:
            break;
    }
}

void Spc::busReset() {
    for (ScsiTarget& t : *targets_) t.busFree();
    connected_ = -1;
    fifoRead_ = fifoCount_ = 0;
    transferring_ = selectionTimeout_ = manual_ = false;
}

void Spc::selectTarget() {
    int id = -1;
    for (int i = 0; i < kTargets; ++i) {
        // Takes the lowest ID set in temp_, passing over the controller's own bit, which the guest
        // may set along with the target's.
        if (i != ownId_ && (temp_ & (1 << i))) {
            id = i;
            break;
        }
    }
    ScsiTarget* t = id >= 0 ? &(*targets_)[static_cast<std::size_t>(id)] : nullptr;
    if (t && t->hasImage()) {
        t->select();
        connected_ = id;
        selectionTimeout_ = false;
        ints_ |= kIntCommandComplete;
    } else {
        selectionTimeout_ = true;
        ints_ |= kIntSelectionTimeout;
    }
    updateLine();
}

void Spc::manualByte() {
    ScsiTarget* t = target();
    // manual_ stands for a held acknowledge: until endManualCycle() releases it, a further manual
    // byte is ignored.
    if (!t || manual_ || t->phase() == ScsiTarget::kBusFree) return;
    t->poll();
    if (t->isInput() && t->ready()) {
        temp_ = t->readByte();
    } else if (t->isOutput()) {
        t->writeByte(temp_);
    }
    manual_ = true;
}

void Spc::endManualCycle() {
    manual_ = false;
    ScsiTarget* t = target();
    // The target leaves the bus only when the acknowledge of its message byte is released, which
    // ends the connection.
    if (t && t->phase() == ScsiTarget::kMessageIn && t->messageDone()) t->busFree();
    if (t && t->phase() == ScsiTarget::kBusFree) disconnect();
}

void Spc::disconnect() {
    connected_ = -1;
    transferring_ = false;
    fifoRead_ = fifoCount_ = 0;
    // Assigned, not added: the disconnection replaces any causes still pending.
    ints_ = kIntDisconnected;
    updateLine();
}

void Spc::pump() {
    ScsiTarget* t = target();
    if (!t || !transferring_) return;
    if (t->phase() == ScsiTarget::kBusFree) {
        disconnect();
        return;
    }
    while (counter_ != 0 && !manual_) {
        t->poll();
        // Leaves transferring_ set, so a later pump() resumes once the host's image is ready.
        if (t->phase() == ScsiTarget::kWaiting || t->messageDone()) break;
        // The guest states the phase it expects in pctl_. When the target moves to another, the
        // transfer stops with the remaining count kept in counter_.
        if (t->reportedPhase() != (pctl_ & 7)) {
            transferring_ = false;
            ints_ |= kIntServiceRequired;
            updateLine();
            return;
        }
        if (t->isInput()) {
            if (fifoFull()) break;
            const bool message = t->phase() == ScsiTarget::kMessageIn;
            fifoPush(t->readByte());
            // The last message byte keeps its acknowledge held, so the guest must end the manual
            // cycle before the target goes free.
            if (--counter_ == 0 && message) manual_ = true;
        } else {
            if (fifoCount_ == 0) break;
            t->writeByte(fifoPop());
            --counter_;
        }
    }
    // An input transfer is complete only when the guest has also drained the FIFO: with a count of
    // 3, the interrupt comes after the third byte is taken out, not when it arrives.
    if (counter_ == 0 && fifoCount_ == 0) {
        transferring_ = false;
        ints_ |= kIntCommandComplete;
        updateLine();
    }
}

uint8_t Spc::phaseSense() {
    ScsiTarget* t = target();
    if (!t) return 0;
    t->poll();
    if (t->phase() == ScsiTarget::kBusFree) {
        disconnect();
        return 0;
    }
    const auto phase = static_cast<uint8_t>(t->reportedPhase() & 7);
    if (manual_) return phase | kPsnsAck | kPsnsBusy;
    // Without the request bit the guest sees a busy target that is not yet ready for a byte. A
    // ready data-in phase reads 0x89, a waiting one 0x09.
    if (t->phase() == ScsiTarget::kWaiting || t->messageDone()) return phase | kPsnsBusy;
    return phase | kPsnsRequest | kPsnsBusy;
}

uint8_t Spc::status() {
    // The bits add up: connected, transferring, count not zero and FIFO empty gives 0xB1.
    uint8_t s = selectionTimeout_ ? 0xA0 : (connected_ >= 0 ? 0x80 : 0x00);
    if (transferring_) s |= 0x30;
    if (counter_ == 0) s |= 0x04;
    if (fifoFull()) s |= 0x02;
    if (fifoCount_ == 0) s |= 0x01;
    return s;
}

int32_t Spc::dmaRead() {
    pump();
    // -1 means no byte is available now, which is distinct from every byte value.
    if (fifoCount_ == 0) return -1;
    const uint8_t byte = fifoPop();
    pump();
    return byte;
}

bool Spc::dmaWrite(uint8_t value) {
    if (fifoFull()) return false;
    fifoPush(value);
    pump();
    return true;
}

// Callers check fifoFull() first; a push into a full ring would overwrite its oldest byte.
void Spc::fifoPush(uint8_t value) {
    fifo_[static_cast<std::size_t>((fifoRead_ + fifoCount_) % kFifoBytes)] = value;
    ++fifoCount_;
}

uint8_t Spc::fifoPop() {
    const uint8_t byte = fifo_[static_cast<std::size_t>(fifoRead_)];
    fifoRead_ = (fifoRead_ + 1) % kFifoBytes;
    --fifoCount_;
    return byte;
}

void Spc::updateLine() {
    const bool on = ints_ != 0 && (sctl_ & kSctlInterruptEnable);
    // Only changes are reported, so callers may call this freely after touching ints_ or sctl_.
    if (on == line_) return;
    line_ = on;
    if (interrupt_) interrupt_(context_, on);
}

}  // namespace x68k
