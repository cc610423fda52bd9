/*
 * Takes a hard-disk controller through its bus phases, from selection and command bytes to data,
 * status and message, with the current phase deciding what the registers show and accept. Data
 * passes through one buffer, a sector at a time for reads and writes; the CPU and DMA use the same
 * two functions, and the buffer's last byte leads to the next sector or to the status. When the
 * image is not ready, the command waits and is tried again by a timer or by a status read. setup
 * has to run before reset, which uses the scheduler.
 */
#include "machine/storage/sasi.hpp"

#include <algorithm>

#include "machine/storage/image_file.hpp"

namespace x68k {

namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheck = 0x02;

// Status register values by phase: bit 0 REQ, 1 BSY, 2 I/O, 3 C/D, 4 MSG.
constexpr uint8_t kPhaseStatus[] = {0x00, 0x02, 0x0B, 0x02, 0x07, 0x03, 0x0F, 0x1F};

constexpr uint8_t kSenseReply[4] = {0x01, 0x00, 0x00, 0x00};
constexpr int32_t kDriveParameterBytes = 10;

// The top three bits give the length: 0x28 >> 5 is 1, so ten bytes, while 0x08 and 0xC2 fall to
// the default of six.
int commandLength(uint8_t first) {
    switch (first >> 5) {
        case 1:
            return 10;
        case 2:
            return 8;
        default:
            return 6;
    }
}

}  // namespace

const Sasi::CommandHandler Sasi::kCommands[] = {
    {0x00, &Sasi::testUnitReady}, {0x01, &Sasi::testUnitReady}, {0x0B, &Sasi::testUnitReady},
    {0x03, &Sasi::requestSense},  {0x04, &Sasi::format},        {0x06, &Sasi::format},
    {0x08, &Sasi::readSectors},   {0x0A, &Sasi::writeSectors},  {0xC2, &Sasi::driveParameters},
};

void Sasi::setup(Scheduler* scheduler, const HostCallbacks* host, Dmac* dmac, const MediaManager* media,
                 LineFn interrupt, void* context) {
    scheduler_ = scheduler;
    host_ = host;
    dmac_ = dmac;
    media_ = media;
    interrupt_ = interrupt;
    context_ = context;
    slot_ = scheduler->addSlot(&Sasi::onEvent, this);
}

void Sasi::reset() {
    scheduler_->cancel(slot_);
    phase_ = Phase::BusFree;
    commandCount_ = 0;
    setRequest(false);
    if (interrupt_) interrupt_(context_, false);
}

bool Sasi::hasPath(int unit) const {
    return unit >= 0 && unit < kUnits && !media_->hardDiskPath(unit).empty();
}

const char* Sasi::path() const {
    return media_->hardDiskPath(unit_).c_str();
}

uint16_t Sasi::read(uint32_t index, uint16_t) {
    switch (index & 0xF) {
        case 0:
            return static_cast<uint16_t>(0xFF00 | readData());
        case 1:
            return static_cast<uint16_t>(0xFF00 | statusRegister());
        default:
            return 0xFFFF;
    }
}

void Sasi::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (!(mask & kLaneOdd)) return;
    const auto byte = static_cast<uint8_t>(value);
    switch (index & 0xF) {
        case 0:
            writeData(byte);
            break;
        case 1:
            // Writing zero here ends the selection and opens the command phase; in other phases it
            // does nothing.
            if (phase_ == Phase::Selection && byte == 0) {
                phase_ = Phase::Command;
                commandCount_ = 0;
            }
            break;
        case 3:
            select(byte);
            break;
        default:
            break;
    }
}

uint8_t Sasi::statusRegister() {
    // A status read while waiting retries at once, so a polling program sees the phase that
    // follows the retry.
    if (phase_ == Phase::Waiting) onEvent(this, 0, slot_);
    return kPhaseStatus[static_cast<std::size_t>(phase_)];
}

// The lowest set bit names the target, and each target has two units: 0x04 is target 2 with units
// 4 and 5. One of them having an image is enough; otherwise the bus stays free. Zero is turned
// away first, as __builtin_ctz is undefined for it.
void Sasi::select(uint8_t value) {
    if (phase_ != Phase::BusFree || value == 0) return;
    const int target = __builtin_ctz(value);
    if (!hasPath(target * 2) && !hasPath(target * 2 + 1)) return;
    target_ = target;
    phase_ = Phase::Selection;
}

// Reading drives the phases on: the status byte leads to the message, and the message frees the
// bus and drops the interrupt.
uint8_t Sasi::readData() {
    switch (phase_) {
        case Phase::DataIn: {
            const int32_t byte = dmaRead();
            return byte < 0 ? 0xFF : static_cast<uint8_t>(byte);
        }
        case Phase::Status:
            phase_ = Phase::Message;
            return status_;
        case Phase::Message:
            phase_ = Phase::BusFree;
            if (interrupt_) interrupt_(context_, false);
            return 0x00;
        default:
            return 0xFF;
    }
}

void Sasi::writeData(uint8_t value) {
    if (phase_ == Phase::Command) {
        commandByte(value);
    } else if (phase_ == Phase::DataOut) {
        dmaWrite(value);
    }
}

int32_t Sasi::dmaRead() {
    if (phase_ != Phase::DataIn || bufferIndex_ >= bufferLength_) return -1;
    // The byte is taken out before dataInDone runs, which may refill the buffer with the next
    // sector.
    const uint8_t byte = buffer_[static_cast<std::size_t>(bufferIndex_++)];
    if (bufferIndex_ >= bufferLength_) dataInDone();
    return byte;
}

bool Sasi::dmaWrite(uint8_t value) {
    if (phase_ != Phase::DataOut || bufferIndex_ >= bufferLength_) return false;
    buffer_[static_cast<std::size_t>(bufferIndex_++)] = value;
    if (bufferIndex_ >= bufferLength_) dataOutDone();
    return true;
}

// The command bytes stay in command_ after execution starts, so a waiting command can be run again
// from them.
void Sasi::commandByte(uint8_t value) {
    if (commandCount_ == 0) commandLength_ = commandLength(value);
    command_[static_cast<std::size_t>(commandCount_++)] = value;
    if (commandCount_ < commandLength_) return;
    commandCount_ = 0;
    executeCommand();
}

void Sasi::executeCommand() {
    // With target 1, the bytes 0x21, 0x02, 0x03 give unit 1 + 2 = 3 and block 0x010203.
    unit_ = (command_[1] >> 5) + target_ * 2;
    block_ = static_cast<uint32_t>((command_[1] & 0x1F) << 16 | command_[2] << 8 | command_[3]);
    const auto* handler = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [this](const CommandHandler& h) { return h.opcode == command_[0]; });
    if (handler == std::end(kCommands)) {
        enterStatus(kStatusCheck);
        return;
    }
    (this->*handler->run)();
}

void Sasi::testUnitReady() {
    enterStatus(hasPath(unit_) ? kStatusGood : kStatusCheck);
}

void Sasi::requestSense() {
    std::copy(std::begin(kSenseReply), std::end(kSenseReply), buffer_.begin());
    sectorTransfer_ = false;
    // A length of 1 to 4 shortens the reply; anything else gets all four bytes.
    const int32_t length = command_[3] >= 1 && command_[3] <= 4 ? command_[3] : 4;
    enterData(Phase::DataIn, length);
}

void Sasi::format() {
    if (!hasPath(unit_)) {
        enterStatus(kStatusCheck);
        return;
    }
    const ImageFile image(host_, path());
    if (!image.opens()) {
        wait(Retry::Command);
        return;
    }
    const std::array<uint8_t, kSectorBytes> zeros{};
    // Writes a fixed number of zeroed sectors from the given block on and stops at the first
    // failure; sectors already written stay zeroed.
    for (uint32_t i = 0; i < kFormatSectors; ++i) {
        if (!image.write(uint64_t{block_ + i} * kSectorBytes, zeros.data(), kSectorBytes)) {
            enterStatus(kStatusCheck);
            return;
        }
    }
    enterStatus(kStatusGood);
}

void Sasi::readSectors() {
    startTransfer(false);
}

void Sasi::writeSectors() {
    startTransfer(true);
}

void Sasi::driveParameters() {
    // Without this flag the ten parameter bytes would be written to the image as a sector; with it
    // cleared, dataOutDone just reports good status.
    sectorTransfer_ = false;
    enterData(Phase::DataOut, kDriveParameterBytes);
}

void Sasi::startTransfer(bool write) {
    if (!hasPath(unit_)) {
        enterStatus(kStatusCheck);
        return;
    }
    // A count of 0 means 256 sectors.
    const uint32_t count = command_[4] == 0 ? 256 : command_[4];
    const int64_t size = ImageFile(host_, path()).size();
    if (size < 0) {
        wait(Retry::Command);
        return;
    }
    // The whole range is checked before any data moves, in 64 bits so that the product cannot
    // wrap. Block 10 with count 2 needs 12 full sectors in the file.
    if (static_cast<uint64_t>(size) < (uint64_t{block_} + count) * kSectorBytes) {
        enterStatus(kStatusCheck);
        return;
    }
    blocksLeft_ = count;
    writing_ = write;
    sectorTransfer_ = true;
    write ? beginDataOut() : nextSector();
}

// block_ and blocksLeft_ advance as soon as a sector is in the buffer, so they describe the next
// one to read. A wait leaves them alone and resumes at the same sector.
void Sasi::nextSector() {
    const ImageFile image(host_, path());
    const uint64_t offset = uint64_t{block_} * kSectorBytes;
    if (!image.ready(offset, kSectorBytes)) {
        wait(Retry::Sector);
        return;
    }
    if (!image.read(offset, buffer_.data(), kSectorBytes)) {
        enterStatus(kStatusCheck);
        return;
    }
    ++block_;
    --blocksLeft_;
    enterData(Phase::DataIn, kSectorBytes);
}

void Sasi::beginDataOut() {
    // Readiness is asked before any byte is accepted, so a wait never holds a sector already
    // received.
    if (!ImageFile(host_, path()).ready(uint64_t{block_} * kSectorBytes, kSectorBytes)) {
        wait(Retry::Sector);
        return;
    }
    enterData(Phase::DataOut, kSectorBytes);
}

void Sasi::dataInDone() {
    if (sectorTransfer_ && blocksLeft_ > 0) {
        nextSector();
    } else {
        enterStatus(kStatusGood);
    }
}

// Stores the full buffer first and only then advances, so a failed write ends the command at the
// block it concerns.
void Sasi::dataOutDone() {
    if (!sectorTransfer_) {
        enterStatus(kStatusGood);
        return;
    }
    if (!ImageFile(host_, path()).write(uint64_t{block_} * kSectorBytes, buffer_.data(), kSectorBytes)) {
        enterStatus(kStatusCheck);
        return;
    }
    ++block_;
    if (--blocksLeft_ == 0) {
        enterStatus(kStatusGood);
    } else {
        beginDataOut();
    }
}

void Sasi::enterData(Phase phase, int32_t length) {
    phase_ = phase;
    bufferIndex_ = 0;
    bufferLength_ = length;
    // The request comes last, because dmaRead and dmaWrite refuse bytes until the phase and buffer
    // are set.
    setRequest(true);
}

// Ends every command. The interrupt stays on until the message byte is read or a reset comes.
void Sasi::enterStatus(uint8_t status) {
    setRequest(false);
    status_ = status;
    phase_ = Phase::Status;
    if (interrupt_) interrupt_(context_, true);
}

// Parks the command: Retry::Command runs it again from its bytes, Retry::Sector goes on with the
// current block.
void Sasi::wait(Retry what) {
    setRequest(false);
    phase_ = Phase::Waiting;
    retry_ = what;
    scheduler_->schedule(slot_, scheduler_->currentTime() + kRetryTime, 0);
}

void Sasi::onEvent(void* context, int32_t, int32_t) {
    Sasi& sasi = *static_cast<Sasi*>(context);
    if (sasi.phase_ != Phase::Waiting) return;
    // statusRegister also calls this directly, so the timer may still be pending.
    sasi.scheduler_->cancel(sasi.slot_);
    if (sasi.retry_ == Retry::Command) {
        sasi.executeCommand();
    } else {
        sasi.writing_ ? sasi.beginDataOut() : sasi.nextSector();
    }
}

void Sasi::setRequest(bool on) {
    // Only changes reach the DMAC, so the request stays on from one sector to the next.
    if (dmaRequest_ == on) return;
    dmaRequest_ = on;
    if (dmac_) dmac_->setRequest(kDmaChannel, on);
}

}  // namespace x68k
