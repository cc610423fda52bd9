/*
 * Runs floppy commands as a state machine with three phases: command bytes are gathered until the
 * expected length is reached, an execution phase moves sector data, and a result phase hands back
 * status bytes. Register accesses, DMA calls and scheduler events share the phase, the transfer
 * counters and the sector pointer, so data moves only when the phase allows it. Seeks run outside
 * those phases on one event slot per drive and finish with an interrupt that a sense command
 * collects. setup has to come first, since even reset reaches through the scheduler it stores.
 */
#include "machine/storage/fdc.hpp"

#include <algorithm>
#include <cstdlib>

namespace x68k {

namespace {

enum class Op : uint8_t {
    Specify,
    SenseDriveStatus,
    Recalibrate,
    SenseInterruptStatus,
    Seek,
    ReadDiagnostic,
    WriteData,
    ReadData,
    ReadId,
    WriteId,
    Scan,
};

// A form matches when the first byte ANDed with mask equals value. The length counts that first
// byte too.
struct CommandForm {
    uint8_t value;
    uint8_t mask;  // 0xFF: the whole first byte; 0x1F: its low five bits (the rest are MT, MF and SK)
    uint8_t length;
    Op op;
};

// Whole-byte forms first: they take precedence over the five-bit ones.
constexpr CommandForm kCommands[] = {
    {0x03, 0xFF, 3, Op::Specify},     {0x04, 0xFF, 2, Op::SenseDriveStatus},
    {0x07, 0xFF, 2, Op::Recalibrate}, {0x08, 0xFF, 1, Op::SenseInterruptStatus},
    {0x0F, 0xFF, 3, Op::Seek},        {0x02, 0x1F, 9, Op::ReadDiagnostic},
    {0x05, 0x1F, 9, Op::WriteData},   {0x09, 0x1F, 9, Op::WriteData},
    {0x06, 0x1F, 9, Op::ReadData},    {0x0C, 0x1F, 9, Op::ReadData},
    {0x0A, 0x1F, 2, Op::ReadId},      {0x0D, 0x1F, 6, Op::WriteId},
    {0x11, 0x1F, 9, Op::Scan},        {0x19, 0x1F, 9, Op::Scan},
    {0x1D, 0x1F, 9, Op::Scan},
};

// Returns the first matching form, or null when there is none. 0xE6 fails the whole-byte forms,
// then 0xE6 & 0x1F gives 0x06 and selects ReadData; 0x23 matches nothing, because the 0x03 form
// compares all eight bits.
const CommandForm* formOf(uint8_t first) {
    for (const CommandForm& f : kCommands) {
        if ((first & f.mask) == f.value) return &f;
    }
    return nullptr;
}

// The one-byte result both for an unknown first byte and for a sense interrupt command that finds
// no finished seek.
constexpr uint8_t kInvalidCommand = 0x80;
constexpr uint64_t kPsPerMs = 1'000'000'000;

// ST0 bits.
constexpr uint8_t kSt0Abnormal = 0x40;
constexpr uint8_t kSt0SeekEnd = 0x20;
constexpr uint8_t kSt0NotReady = 0x08;
constexpr uint8_t kSt0Head = 0x04;
// ST1 bits.
constexpr uint8_t kSt1EndOfCylinder = 0x80;
constexpr uint8_t kSt1NoData = 0x04;
constexpr uint8_t kSt1NotWritable = 0x02;
constexpr uint8_t kSt1MissingAddress = 0x01;
// ST3 bits.
constexpr uint8_t kSt3WriteProtected = 0x40;
constexpr uint8_t kSt3Ready = 0x20;
constexpr uint8_t kSt3Track0 = 0x10;
constexpr uint8_t kSt3TwoSided = 0x08;

// Drive-control bits.
constexpr uint8_t kEject = 0x20;
constexpr uint8_t kEjectDisabled = 0x40;

// Time charged for a recalibrate on units 2 and 3, wherever their head stands.
constexpr int kRecalibrateSteps = 77;
// READ ID finds IDs only this far out.
constexpr int kLastIdCylinder = 83;
// Size codes beyond 7 would shift past any sector; the entry's own size bounds the transfer anyway.
constexpr uint8_t kLargestSizeCode = 7;

}  // namespace

// The event slots and their callbacks keep this object's address, so it must not move afterwards.
void Fdc::setup(Scheduler* scheduler, Dmac* dmac, const Callbacks& callbacks) {
    scheduler_ = scheduler;
    dmac_ = dmac;
    callbacks_ = callbacks;
    for (Drive& d : drives_) d.slot = scheduler->addSlot(&Fdc::onDriveEvent, this);
    commandSlot_ = scheduler->addSlot(&Fdc::onCommandEvent, this);
}

// Drops any command and seek in progress along with their events. The inserted media, drive
// selection, SPECIFY bytes, wait mode and forced-ready flag stay as they were.
void Fdc::reset() {
    phase_ = Phase::Command;
    commandCount_ = 0;
    commandLength_ = 0;
    resultCount_ = resultIndex_ = 0;
    kind_ = Kind::None;
    terminalCount_ = false;
    sectorData_ = nullptr;
    bytesToMove_ = bytesMoved_ = 0;
    for (Drive& d : drives_) {
        scheduler_->cancel(d.slot);
        d.cylinder = d.target = 0;
        d.seeking = d.seekInterruptPending = false;
        d.seekSt0 = 0;
        d.readIdIndex = 0;
    }
    scheduler_->cancel(commandSlot_);
    clearInterrupt();
}

uint8_t Fdc::takeDiskActivity() {
    const uint8_t activity = diskActivity_;
    diskActivity_ = 0;
    return activity;
}

// Mode 1 paces the bytes one by one. Mode 2 moves them in bursts and also zeroes the step and
// head-load times; any other value gives bursts with those times kept.
void Fdc::setWaitMode(int mode) {
    burst_ = mode != 1;
    noDelay_ = mode == 2;
}

// An attached image that is empty counts as no media. The drive number wraps into 0 to 3.
bool Fdc::hasMedia(int drive) const {
    const FloppyImage* image = drives_[static_cast<std::size_t>(drive & 3)].image;
    return image && !image->empty();
}

void Fdc::setDrive(int drive, FloppyImage* image) {
    if (drive < 0 || drive >= kDrives) return;
    // Ends a running data command before the image is swapped: leaving the execution phase is what
    // stops later bytes from going through sectorData_ into the old image.
    if (phase_ == Phase::Execution && kind_ != Kind::None && unit_ == drive) {
        scheduler_->cancel(commandSlot_);
        st0_ |= kSt0Abnormal | kSt0NotReady;
        enterCommandResult();
    }
    Drive& d = drives_[static_cast<std::size_t>(drive)];
    d.image = image;
    d.readIdIndex = 0;
    if (callbacks_.mediaChanged) callbacks_.mediaChanged(callbacks_.context, drive);
}

// The high bits follow the phase: 0x80 ready for a byte, 0x40 the byte goes to the CPU, 0x20
// execution without DMA, 0x10 command in progress. The low four bits mark drives busy with a seek.
uint8_t Fdc::mainStatus() const {
    uint8_t status = 0;
    switch (phase_) {
        case Phase::Result:
            status = 0xD0;
            break;
        case Phase::Execution:
            status = 0x10;
            // Bytes are offered only while a found sector has some left; during a search the
            // status falls back to 0x10.
            if (nonDma() && bytesMoved_ < bytesToMove_ && sectorData_) status = kind_ == Kind::Read ? 0xF0 : 0xB0;
            break;
        case Phase::Command:
            status = commandCount_ > 0 ? 0x90 : 0x80;
            break;
    }
    for (int i = 0; i < kDrives; ++i) {
        const Drive& d = drives_[static_cast<std::size_t>(i)];
        // A drive's bit outlasts the movement: it stays set until the seek's interrupt has been
        // sensed.
        if (d.seeking || d.seekInterruptPending) status |= static_cast<uint8_t>(1 << i);
    }
    return status;
}

uint16_t Fdc::read(uint32_t index, uint16_t) {
    switch (index & 3) {
        case 0:
            return static_cast<uint16_t>(0xFF00 | mainStatus());
        case 1:
            return static_cast<uint16_t>(0xFF00 | readData());
        case 2: {
            // The highest selected drive wins: for a selection of 0x05 the sum is 31 - 29 = 2, so
            // drive 2's media is reported. Zero is tested first because __builtin_clz is undefined
            // for it.
            const int selected = driveSelect_ & 0x0F ? 31 - __builtin_clz(driveSelect_ & 0x0Fu) : -1;
            return static_cast<uint16_t>(0xFF00 | (selected >= 0 && hasMedia(selected) ? 0x80 : 0x00));
        }
        default:
            return 0xFFFF;
    }
}

void Fdc::write(uint32_t index, uint16_t value, uint16_t mask) {
    // The registers sit on the odd byte lane, so a write that misses it has no effect.
    if (!(mask & kLaneOdd)) return;
    const uint8_t byte = static_cast<uint8_t>(value);
    switch (index & 3) {
        case 1:
            writeData(byte);
            break;
        case 2:
            writeDriveControl(byte);
            break;
        case 3:
            accessControl_ = byte;
            break;
        default:
            break;
    }
}

uint8_t Fdc::readData() {
    switch (phase_) {
        case Phase::Result: {
            clearInterrupt();
            const uint8_t byte = result_[static_cast<std::size_t>(resultIndex_++)];
            if (resultIndex_ >= resultCount_) {
                phase_ = Phase::Command;
                kind_ = Kind::None;
                // Reading the result dropped the interrupt, which may also have stood for a
                // finished seek. It is raised again here, so two drives that finish together can
                // be sensed one after the other.
                if (std::any_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.seekInterruptPending; }))
                    raiseInterrupt();
            }
            return byte;
        }
        case Phase::Execution: {
            if (!nonDma() || kind_ != Kind::Read || !sectorData_ || bytesMoved_ >= bytesToMove_) return 0xFF;
            const uint8_t byte = sectorData_[bytesMoved_++];
            if (bytesMoved_ >= bytesToMove_) sectorEnd();
            return byte;
        }
        case Phase::Command:
            // Reading in the middle of a command feeds in 0xFF as its next byte, which may
            // complete the command and run it.
            if (commandCount_ > 0) commandByte(0xFF);
            return 0xFF;
    }
    return 0xFF;
}

void Fdc::writeData(uint8_t value) {
    // Any write to the data register drops the interrupt, whatever the phase.
    clearInterrupt();
    if (phase_ == Phase::Command) {
        commandByte(value);
        return;
    }
    if (phase_ != Phase::Execution || !nonDma() || kind_ != Kind::Write || !sectorData_) return;
    if (bytesMoved_ >= bytesToMove_) return;
    sectorData_[bytesMoved_++] = value;
    if (bytesMoved_ >= bytesToMove_) sectorEnd();
}

// The first byte fixes how many bytes to collect. An unknown one is not stored and goes straight
// to the result phase.
void Fdc::commandByte(uint8_t value) {
    if (commandCount_ == 0) {
        const CommandForm* form = formOf(value);
        if (!form) {
            const uint8_t invalid = kInvalidCommand;
            enterResult(1, &invalid);
            return;
        }
        commandLength_ = form->length;
        command_.fill(0);  // a short command (READ ID) must not report a longer one's bytes
    }
    // The longest form has nine bytes, exactly what command_ holds.
    command_[static_cast<std::size_t>(commandCount_++)] = value;
    if (commandCount_ >= commandLength_) execute();
}

// Decodes drive and head from the second byte: 0x06 means unit 2, head 1. The form lookup cannot
// be null here, because commandByte stores only a first byte that has a form.
void Fdc::execute() {
    // Cleared before dispatch, since SPECIFY and seeks return straight to the command phase, where
    // the next byte must count as a first byte.
    commandCount_ = 0;
    unit_ = command_[1] & 3;
    head_ = (command_[1] >> 2) & 1;
    switch (formOf(command_[0])->op) {
        case Op::Specify:
            specify_ = {command_[1], command_[2]};
            phase_ = Phase::Command;
            break;
        case Op::SenseDriveStatus:
            senseDriveStatus();
            break;
        case Op::Recalibrate:
            seek(true);
            break;
        case Op::Seek:
            seek(false);
            break;
        case Op::SenseInterruptStatus:
            senseInterruptStatus();
            break;
        case Op::ReadData:
            startDataCommand(Kind::Read);
            break;
        case Op::WriteData:
            startDataCommand(Kind::Write);
            break;
        case Op::ReadId:
            startDataCommand(Kind::ReadId);
            break;
        // The refusal comes after all parameter bytes are in, so none of them is taken for a new
        // command.
        case Op::ReadDiagnostic:
        case Op::WriteId:
        case Op::Scan:
            refuseCommand(static_cast<uint8_t>(headUnit() | kSt0Abnormal), 0);
            break;
    }
}

// Builds ST3 in order of precedence. Units 2 and 3 report only ready; on units 0 and 1, a writable
// disk at cylinder 0, head 0 in drive 0 gives 0x20 | 0x08 | 0x10 = 0x38, and forced ready without
// media adds write protection for 0x78.
void Fdc::senseDriveStatus() {
    const Drive& d = drive();
    const uint8_t hu = headUnit();
    const auto full = [&](uint8_t extra) {
        return static_cast<uint8_t>(hu | kSt3Ready | kSt3TwoSided | (d.cylinder == 0 ? kSt3Track0 : 0) | extra);
    };
    uint8_t st3 = hu;
    if (unit_ >= 2 && (hasMedia(unit_) || forceReady_)) {
        st3 = hu | kSt3Ready;
    } else if (hasMedia(unit_)) {
        st3 = full(d.image->writeProtected() ? kSt3WriteProtected : 0);
    } else if (forceReady_) {
        st3 = full(kSt3WriteProtected);
    }
    enterResult(1, &st3);
}

// Returns to the command phase at once, so other commands can be given while the head moves. The
// end is reported later through the drive's event and an interrupt.
void Fdc::seek(bool recalibrate) {
    Drive& d = drive();
    phase_ = Phase::Command;
    if (!hasMedia(unit_) && !forceReady_) {
        // Fails without any movement but still by interrupt: unit 1 leaves 0x69 for the sense
        // command.
        d.seekSt0 = static_cast<uint8_t>(unit_ | kSt0Abnormal | kSt0SeekEnd | kSt0NotReady);
        d.seekInterruptPending = true;
        raiseInterrupt();
        return;
    }
    d.target = recalibrate ? 0 : command_[2];
    // At least one step is charged, so a seek to the current cylinder also takes a step time. From
    // cylinder 10 to 40 it is 30 steps, 90 ms at 3 ms each.
    const int steps = recalibrate && unit_ >= 2 ? kRecalibrateSteps : std::max(1, std::abs(d.cylinder - d.target));
    d.seeking = true;
    scheduler_->schedule(d.slot, scheduler_->currentTime() + static_cast<uint64_t>(steps) * stepTime(), unit_);
}

void Fdc::onDriveEvent(void* context, int32_t argument, int32_t) {
    static_cast<Fdc*>(context)->finishSeek(argument);
}

// The cylinder changes only here, so until then commands see the old one. Unit 0 reports 0x20,
// while unit 2 reports 0x72, which includes the abnormal bit.
void Fdc::finishSeek(int unit) {
    Drive& d = drives_[static_cast<std::size_t>(unit & 3)];
    d.cylinder = d.target;
    d.seeking = false;
    d.seekSt0 = static_cast<uint8_t>(unit | (unit >= 2 ? 0x70 : kSt0SeekEnd));
    d.seekInterruptPending = true;
    raiseInterrupt();
}

// Reports one finished seek per command, lowest drive first, as its ST0 and cylinder.
void Fdc::senseInterruptStatus() {
    for (Drive& d : drives_) {
        if (!d.seekInterruptPending) continue;
        d.seekInterruptPending = false;
        const uint8_t bytes[2] = {d.seekSt0, static_cast<uint8_t>(d.cylinder)};
        enterResult(2, bytes);
        return;
    }
    const uint8_t invalid = kInvalidCommand;
    enterResult(1, &invalid);
}

void Fdc::startDataCommand(Kind kind) {
    kind_ = kind;
    st0_ = headUnit();
    st1_ = st2_ = 0;
    // READ ID sends only two bytes, so it gets the zeros commandByte filled in; findNextId
    // replaces them when it finds an ID.
    c_ = command_[2];
    h_ = command_[3];
    r_ = command_[4];
    n_ = command_[5];
    terminalCount_ = false;
    sectorData_ = nullptr;
    bytesToMove_ = bytesMoved_ = 0;
    if (!hasMedia(unit_) && !forceReady_) {
        refuseCommand(static_cast<uint8_t>(unit_ | kSt0Abnormal | kSt0NotReady), 0);
        return;
    }
    if (kind == Kind::Write && hasMedia(unit_) && drive().image->writeProtected()) {
        refuseCommand(static_cast<uint8_t>(headUnit() | kSt0Abnormal), kSt1NotWritable);
        return;
    }
    phase_ = Phase::Execution;
    // The head stays loaded until the deadline set by the last command result, so only a command
    // starting at or after it pays the load time.
    const bool headUnloaded = scheduler_->currentTime() >= headUnloadDeadline_;
    scheduleStep(kSearch, headUnloaded ? headLoadTime() : 0);
}

// Ends a command without an execution phase. The ID is loaded here because execute also refuses
// commands that never pass through startDataCommand.
void Fdc::refuseCommand(uint8_t st0, uint8_t st1) {
    st0_ = st0;
    st1_ = st1;
    st2_ = 0;
    c_ = command_[2];
    h_ = command_[3];
    r_ = command_[4];
    n_ = command_[5];
    enterCommandResult();
}

void Fdc::onCommandEvent(void* context, int32_t argument, int32_t) {
    Fdc& fdc = *static_cast<Fdc*>(context);
    // A step that arrives after the command has ended must not touch its result.
    if (fdc.phase_ != Phase::Execution) return;
    switch (argument) {
        case kSearch:
            fdc.kind_ == Kind::ReadId ? fdc.findNextId() : fdc.searchSector();
            break;
        case kTransfer:
            fdc.transfer();
            break;
        default:
            fdc.enterCommandResult();
            break;
    }
}

void Fdc::searchSector() {
    // Forced ready lets a command start without an image, so the media is checked again here.
    if (!hasMedia(unit_)) {
        st0_ |= kSt0Abnormal | kSt0NotReady;
        enterCommandResult();
        return;
    }
    // The track follows from the head's real position, for example cylinder 5, head 1 gives 11;
    // the command's C, H, R and N are only the ID to look for on it.
    const SectorEntry* e = drive().image->findSector(drive().cylinder * 2 + head_, c_, h_, r_, n_);
    if (!e) {
        st0_ |= kSt0Abnormal;
        st1_ |= kSt1NoData;
        scheduleStep(kDeferredResult, kNotFoundTime);
        return;
    }
    // Size code 2 asks for 128 << 2 = 512 bytes, while code 0 takes the length from the last
    // command byte. A shorter sector in the image limits the transfer.
    const uint32_t wanted = n_ == 0 ? command_[8] : 128u << std::min(n_, kLargestSizeCode);
    bytesToMove_ = std::min<uint32_t>(wanted, e->size);
    bytesMoved_ = 0;
    sectorData_ = drive().image->data() + e->offset;
    if (kind_ == Kind::Read) diskActivity_ = 1;
    // Without DMA, readData and writeData move the bytes and call sectorEnd themselves.
    if (nonDma()) return;
    if (burst_) {
        transfer();
    } else {
        scheduleStep(kTransfer, kByteTime);
    }
}

// Successive calls walk through the track's IDs: with 8 sectors, index 9 gives sector 1. The index
// belongs to the drive and carries on across tracks.
void Fdc::findNextId() {
    const FloppyImage* image = hasMedia(unit_) ? drive().image : nullptr;
    const int track = drive().cylinder * 2 + head_;
    const int count = image && drive().cylinder <= kLastIdCylinder ? image->sectorCount(track) : 0;
    if (count == 0) {
        st0_ |= kSt0Abnormal;
        st1_ |= kSt1MissingAddress;
        scheduleStep(kDeferredResult, kNotFoundTime);
        return;
    }
    const SectorEntry& e = image->sector(track, static_cast<int>(drive().readIdIndex++ % static_cast<uint32_t>(count)));
    c_ = e.c;
    h_ = e.h;
    r_ = e.r;
    n_ = e.n;
    scheduleStep(kDeferredResult, kReadIdTime);
}

void Fdc::transfer() {
    // Real timing moves at most one byte per event, so 1024 bytes take 1024 * 16 µs, about 16.4
    // ms.
    if (!burst_) {
        pulse();
        if (bytesMoved_ >= bytesToMove_ || terminalCount_) {
            sectorEnd();
        } else {
            scheduleStep(kTransfer, kByteTime);
        }
        return;
    }
    while (bytesMoved_ < bytesToMove_ && !terminalCount_) {
        const uint32_t before = bytesMoved_;
        pulse();
        // The count grows only when the DMAC takes or delivers a byte during the pulse. If it
        // stands still, the loop gives up and tries again later instead of spinning forever.
        if (bytesMoved_ == before && !terminalCount_) {
            scheduleStep(kTransfer, kBurstRetryTime);
            return;
        }
    }
    sectorEnd();
}

void Fdc::pulse() {
    dmac_->setRequest(kDmaChannel, true);
    dmac_->setRequest(kDmaChannel, false);
}

// Returns -1 when there is no byte to give.
int32_t Fdc::dmaRead() {
    if (phase_ != Phase::Execution || kind_ != Kind::Read || !sectorData_ || bytesMoved_ >= bytesToMove_) return -1;
    return sectorData_[bytesMoved_++];
}

// Bytes go straight into the image's memory. One that arrives outside a write is dropped, yet
// still accepted.
bool Fdc::dmaWrite(uint8_t value) {
    if (phase_ == Phase::Execution && kind_ == Kind::Write && sectorData_ && bytesMoved_ < bytesToMove_) {
        sectorData_[bytesMoved_++] = value;
    }
    return true;
}

// Advances the ID and chooses between the next sector and the result. With a last sector of 8, R =
// 7 becomes 8 and goes on unless terminal count came; after 8, a multi-track command on head 0
// moves to head 1, sector 1. Otherwise terminal count ends normally with C + 1 and R = 1, and its
// absence is an end-of-cylinder error.
void Fdc::sectorEnd() {
    if (kind_ == Kind::Write && hasMedia(unit_)) drive().image->markChanged();
    sectorData_ = nullptr;
    const uint8_t eot = command_[6];
    const bool multiTrack = command_[0] & 0x80;
    bool next = false;
    if (r_ != eot) {
        ++r_;
        next = !terminalCount_;
    } else if (multiTrack && head_ == 0) {
        head_ = 1;
        h_ = 1;
        r_ = 1;
        // ST0 was formed with head 0 when the command started, so it has to follow the switch.
        st0_ |= kSt0Head;
        next = !terminalCount_;
    } else if (terminalCount_) {
        ++c_;
        r_ = 1;
    } else {
        st0_ |= kSt0Abnormal;
        st1_ |= kSt1EndOfCylinder;
    }
    if (next) {
        scheduleStep(kSearch, 0);
        return;
    }
    enterCommandResult();
}

// Starts the head-unload time and delivers the seven result bytes. The interrupt comes last, so
// its receiver already finds the result phase.
void Fdc::enterCommandResult() {
    const uint8_t bytes[7] = {st0_, st1_, st2_, c_, h_, r_, n_};
    headUnloadDeadline_ = scheduler_->currentTime() + headUnloadTime();
    enterResult(7, bytes);
    raiseInterrupt();
}

// Raises no interrupt itself, as the sense commands and invalid ones use it too.
void Fdc::enterResult(int count, const uint8_t* bytes) {
    std::copy_n(bytes, count, result_.begin());
    resultCount_ = count;
    resultIndex_ = 0;
    commandCount_ = 0;
    phase_ = Phase::Result;
}

void Fdc::writeDriveControl(uint8_t value) {
    // Ejects on a select bit falling from 1 to 0. With drive 0 selected, 0x20 ejects it, but 0x21
    // keeps it selected and 0x60 blocks the eject. driveSelect_ is updated afterwards because the
    // test needs its old value.
    if ((value & kEject) && !(value & kEjectDisabled)) {
        for (int d = 0; d < kDrives; ++d) {
            const uint8_t bit = static_cast<uint8_t>(1 << d);
            if ((driveSelect_ & bit) && !(value & bit) && hasMedia(d)) {
                setDrive(d, nullptr);
                if (callbacks_.ejected) callbacks_.ejected(callbacks_.context, d);
            }
        }
    }
    driveSelect_ = value & 0x0F;
}

void Fdc::raiseInterrupt() {
    interruptPending_ = true;
    if (callbacks_.interrupt) callbacks_.interrupt(callbacks_.context, true);
}

void Fdc::clearInterrupt() {
    if (!interruptPending_) return;
    interruptPending_ = false;
    if (callbacks_.interrupt) callbacks_.interrupt(callbacks_.context, false);
}

void Fdc::scheduleStep(Step step, uint64_t delay) {
    scheduler_->schedule(commandSlot_, scheduler_->currentTime() + delay, step);
}

// The high four bits count down from 16 ms: 0xD gives 3 ms and 0 gives 16 ms.
uint64_t Fdc::stepTime() const {
    if (noDelay_) return 0;
    return static_cast<uint64_t>(16 - (specify_[0] >> 4)) * kPsPerMs;
}

// Bit 0 is the non-DMA flag, so it is shifted out; 0x10 gives 8 * 2 = 16 ms.
uint64_t Fdc::headLoadTime() const {
    if (noDelay_) return 0;
    return static_cast<uint64_t>(specify_[1] >> 1) * 2 * kPsPerMs;
}

// Zero stands for the longest time, 256 ms; 0xF gives 240 ms.
uint64_t Fdc::headUnloadTime() const {
    const uint64_t hut = specify_[0] & 0x0F;
    return (hut == 0 ? 256 : hut * 16) * kPsPerMs;
}

}  // namespace x68k
