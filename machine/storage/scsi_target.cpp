/*
 * Plays the target's side of a SCSI bus as a phase machine driven one byte at a time. select()
 * opens the command phase, writeByte() collects the command and runs execute(), and the command
 * leads to a data phase, a wait or a status; readByte() then hands out the status and a message
 * byte. Blocks, replies and parameters share buffer_, with index_ and length_ marking progress.
 * When the image is not ready the phase becomes kWaiting, and the caller must keep calling poll()
 * to move on. Sense data survives busFree(), so a later selection can still fetch it.
 */
#include "machine/storage/scsi_target.hpp"

#include <algorithm>
#include <cstring>

#include "machine/media/floppy_image.hpp"
#include "machine/storage/image_file.hpp"

namespace x68k {

namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheck = 0x02;

// Sense keys and additional sense codes.
constexpr uint8_t kMediumError = 3;
constexpr uint8_t kIllegalRequest = 5;
constexpr uint8_t kDataProtect = 7;
constexpr uint8_t kAscReadError = 0x11;
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscBlockOutOfRange = 0x21;
constexpr uint8_t kAscInvalidField = 0x24;
constexpr uint8_t kAscInvalidLun = 0x25;
constexpr uint8_t kAscWriteProtected = 0x27;

constexpr uint32_t kSenseBytes = 18;
constexpr uint32_t kInquiryBytes = 56;
constexpr uint32_t kLunInquiryBytes = 36;
constexpr uint32_t kModeSenseBytes = 12;
constexpr uint8_t kLeadOutTrack = 0xAA;
constexpr uint32_t kFramesPerSecond = 75;
constexpr uint32_t kLeadInFrames = 150;
// The largest address an MSF entry holds: minute 255, second 59, frame 74.
constexpr uint64_t kLargestMsfFrames = 255 * 60 * kFramesPerSecond + 59 * kFramesPerSecond + 74;
// Block numbers are 32 bits wide: a transfer may end at block 0xFFFFFFFF and no further.
constexpr uint64_t kAddressableBlocks = uint64_t{1} << 32;
constexpr uint32_t kLargest24 = 0xFFFFFF;
constexpr uint32_t kLargest32 = 0xFFFFFFFF;

// inquiry() copies the strings at these fixed widths without a terminator, so each must be padded
// with spaces to its full length; a shorter one would be read past its end.
struct Identity {
    uint8_t deviceType, removable, version, responseFormat, additionalLength;
    const char* vendor;    // 8 characters
    const char* product;   // 16 characters
    const char* revision;  // 4 characters
};

constexpr Identity kCdRomIdentity{5, 0x80, 5, 2, 0x20, "Sony    ", "CDU-76S         ", "1.0 "};
constexpr Identity kDiskIdentity{0, 0, 5, 1, 0x34, " SEAGATE", "          ST225N", "1.00"};

// Opcodes that succeed without data: test unit ready, rezero, format, reassign, reserve, release, start/stop,
// send diagnostic, prevent removal, seek, verify, synchronize cache.
constexpr uint8_t kNoDataOpcodes[] = {0x00, 0x01, 0x04, 0x0B, 0x16, 0x17, 0x1B, 0x1D, 0x1E, 0x2B, 0x2F, 0x35};

// The first byte fixes the length of the whole command. The longest result, 12, is also the size
// of command_, so a new length above that needs a larger array.
int commandLength(uint8_t first) {
    if (first >= 0x20 && first <= 0x5F) return 10;
    if (first >= 0xA0 && first <= 0xBF) return 12;
    return 6;
}

void putBe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void putBe24(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 16);
    putBe16(at + 1, value);
}

void putBe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    putBe24(at + 1, value);
}

// Capacity minus 1 as a field of the given largest value: an image larger than the field reports the field's
// largest value, as disks do. An image of no whole block has no last block and reports that value too.
uint32_t lastBlockField(int64_t blocks, uint32_t largest) {
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(blocks) - 1, largest));
}

uint32_t be32(const uint8_t* at) {
    // The top byte is cast before the shift because a uint8_t promotes to int, where a value of
    // 0x80 or more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | at[2] << 8 | at[3];
}

}  // namespace

// execute() looks here only after kNoDataOpcodes, so an opcode listed there would never reach a
// handler in this table.
const ScsiTarget::CommandHandler ScsiTarget::kCommands[] = {
    {0x03, &ScsiTarget::requestSense}, {0x12, &ScsiTarget::inquiry},      {0x15, &ScsiTarget::modeSelect},
    {0x1A, &ScsiTarget::modeSense},    {0x25, &ScsiTarget::readCapacity}, {0x08, &ScsiTarget::read6},
    {0x28, &ScsiTarget::read10},       {0x0A, &ScsiTarget::write6},       {0x2A, &ScsiTarget::write10},
    {0x43, &ScsiTarget::readToc},
};

int ScsiTarget::open(const char* path) {
    // A path that is too long is refused before anything changes, so the previous image stays in
    // place.
    if (path && std::strlen(path) > kMaxPath) return -1;
    path_ = path ? path : "";
    cdRom_ = hasExtension(path_.c_str(), "iso");
    // Also undoes a block size that an earlier mode select chose for a CD-ROM.
    blockSize_ = cdRom_ ? kCdBlock : kDiskBlock;
    busFree();
    return 0;
}

// Drops the command and any transfer in progress, but keeps the sense key and code, the block size
// and the image path.
void ScsiTarget::busFree() {
    phase_ = kBusFree;
    commandCount_ = 0;
    blocksActive_ = false;
    modeSelectData_ = false;
    messageDone_ = false;
}

void ScsiTarget::select() {
    busFree();
    phase_ = kCommand;
}

void ScsiTarget::poll() {
    if (phase_ != kWaiting) return;
    // Each case repeats the step that found the image not ready. The steps change no transfer
    // state before their probe succeeds, so they can be repeated any number of times.
    switch (resumePhase_) {
        case kDataIn:
            nextBlock();
            break;
        case kDataOut:
            beginDataOut();
            break;
        default:
            execute();
            break;
    }
}

uint8_t ScsiTarget::readByte() {
    switch (phase_) {
        case kDataIn: {
            // The byte is taken before dataInDone() runs, because that call may load the next
            // block over buffer_.
            const uint8_t byte = buffer_[index_++];
            if (index_ >= length_) dataInDone();
            return byte;
        }
        case kStatus:
            // The status can be read once; the next read returns the message byte. After that
            // messageDone_ makes ready() false until the bus is freed.
            phase_ = kMessageIn;
            return status_;
        case kMessageIn:
            messageDone_ = true;
            return 0x00;
        default:
            return 0xFF;
    }
}

void ScsiTarget::writeByte(uint8_t value) {
    if (phase_ == kCommand) {
        if (commandCount_ == 0) commandLength_ = commandLength(value);
        command_[static_cast<std::size_t>(commandCount_++)] = value;
        if (commandCount_ >= commandLength_) {
            // Only the count is cleared. The bytes in command_ must stay, since a waiting command
            // is decoded from them again by poll().
            commandCount_ = 0;
            execute();
        }
    } else if (phase_ == kDataOut) {
        buffer_[index_++] = value;
        if (index_ >= length_) dataOutDone();
    }
}

// Decodes command_ from the start, both when its last byte arrives and on each retry after
// hostReady() has failed.
void ScsiTarget::execute() {
    const uint8_t opcode = command_[0];
    // The top three bits of byte 1 are the logical unit. Only unit 0 exists: for the others
    // inquiry reports no device, request sense still answers, and the rest fail.
    if ((command_[1] >> 5) != 0) {
        if (opcode == 0x12) {
            buffer_.fill(0);
            buffer_[0] = 0x7F;  // no device on this unit
            reply(kLunInquiryBytes, command_[4]);
        } else if (opcode == 0x03) {
            requestSense();
        } else {
            checkCondition(kIllegalRequest, kAscInvalidLun);
        }
        return;
    }
    // Sense data describes the latest command, so each new one clears it, except request sense,
    // which has yet to report it.
    if (opcode != 0x03) senseKey_ = asc_ = 0;
    if (std::find(std::begin(kNoDataOpcodes), std::end(kNoDataOpcodes), opcode) != std::end(kNoDataOpcodes)) {
        goodStatus();
        return;
    }
    const auto* handler = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [opcode](const CommandHandler& h) { return h.opcode == opcode; });
    if (handler == std::end(kCommands)) {
        checkCondition(kIllegalRequest, kAscInvalidOpcode);
        return;
    }
    (this->*handler->run)();
}

void ScsiTarget::goodStatus() {
    enterStatus(kStatusGood);
}

void ScsiTarget::requestSense() {
    buffer_.fill(0);
    buffer_[0] = 0x70;
    buffer_[2] = senseKey_;
    // The number of bytes that follow byte 7: 18 in all less the first 8.
    buffer_[7] = 10;
    buffer_[12] = asc_;
    // Cleared once copied, so a second request in a row reports no error.
    senseKey_ = asc_ = 0;
    // An allocation length of 0 asks for 4 bytes here, where the other replies would send nothing.
    reply(kSenseBytes, command_[4] == 0 ? 4 : command_[4]);
}

void ScsiTarget::inquiry() {
    const Identity& id = cdRom_ ? kCdRomIdentity : kDiskIdentity;
    buffer_.fill(0);
    buffer_[0] = id.deviceType;
    buffer_[1] = id.removable;
    buffer_[2] = id.version;
    buffer_[3] = id.responseFormat;
    buffer_[4] = id.additionalLength;
    std::memcpy(&buffer_[8], id.vendor, 8);
    std::memcpy(&buffer_[16], id.product, 16);
    std::memcpy(&buffer_[32], id.revision, 4);
    reply(kInquiryBytes, command_[4]);
}

void ScsiTarget::modeSelect() {
    // No parameters means no data phase: writeByte() stores a byte before it compares index_ with
    // length_, so a length of 0 would still swallow one.
    if (command_[4] == 0) {
        goodStatus();
        return;
    }
    modeSelectData_ = true;
    phase_ = kDataOut;
    index_ = 0;
    // The length is a single byte, at most 255, so the parameters always fit in buffer_.
    // dataOutDone() interprets them.
    length_ = command_[4];
}

void ScsiTarget::modeSense() {
    if (!hostReady(0, 0)) return;
    const int64_t blocks = capacity();
    if (blocks < 0) {
        checkCondition(kMediumError, kAscReadError);
        return;
    }
    buffer_.fill(0);
    // Byte 0 counts the bytes after itself, 11 of 12. Byte 2 carries the write-protect bit for a
    // CD-ROM, and byte 3 the length of the one block descriptor that follows.
    buffer_[0] = 11;
    buffer_[2] = cdRom_ ? 0x80 : 0x00;
    buffer_[3] = 8;
    putBe24(&buffer_[5], lastBlockField(blocks, kLargest24));
    putBe24(&buffer_[9], blockSize_);
    reply(kModeSenseBytes, command_[4]);
}

void ScsiTarget::readCapacity() {
    if (!hostReady(0, 0)) return;
    const int64_t blocks = capacity();
    if (blocks < 0) {
        checkCondition(kMediumError, kAscReadError);
        return;
    }
    buffer_.fill(0);
    putBe32(&buffer_[0], lastBlockField(blocks, kLargest32));
    putBe32(&buffer_[4], blockSize_);
    reply(8, 8);
}

void ScsiTarget::read6() {
    const uint32_t block = static_cast<uint32_t>((command_[1] & 0x1F) << 16 | command_[2] << 8 | command_[3]);
    // The block number has 21 bits: bytes 0x01, 0x02, 0x03 give block 0x010203. A count of 0 means
    // 256 blocks here, whereas in the 10-byte commands it means none.
    startBlocks(block, command_[4] == 0 ? 256 : command_[4], false);
}

void ScsiTarget::read10() {
    startBlocks(be32(&command_[2]), static_cast<uint32_t>(command_[7] << 8 | command_[8]), false);
}

void ScsiTarget::write6() {
    const uint32_t block = static_cast<uint32_t>((command_[1] & 0x1F) << 16 | command_[2] << 8 | command_[3]);
    startBlocks(block, command_[4] == 0 ? 256 : command_[4], true);
}

void ScsiTarget::write10() {
    startBlocks(be32(&command_[2]), static_cast<uint32_t>(command_[7] << 8 | command_[8]), true);
}

// Checks the whole range before any data moves, so a transfer that would run past the end fails
// without touching a block.
void ScsiTarget::startBlocks(uint32_t block, uint32_t count, bool write) {
    if (write && cdRom_) {
        checkCondition(kDataProtect, kAscWriteProtected);
        return;
    }
    if (!hostReady(0, 0)) return;
    const int64_t blocks = capacity();
    if (blocks < 0) {
        checkCondition(kMediumError, write ? kAscWriteError : kAscReadError);
        return;
    }
    // The sum is 64 bits wide so that it cannot wrap: block 0xFFFFFFFF with a count of 1 ends at
    // exactly 2^32, which is still allowed.
    const uint64_t end = uint64_t{block} + count;
    if (end > kAddressableBlocks || static_cast<uint64_t>(blocks) < end) {
        checkCondition(kIllegalRequest, kAscBlockOutOfRange);
        return;
    }
    // Tested after the range, so an empty transfer succeeds at the block just past the end but
    // fails further out.
    if (count == 0) {
        goodStatus();
        return;
    }
    blocksActive_ = true;
    blocksWrite_ = write;
    nextBlock_ = block;
    blocksLeft_ = count;
    write ? beginDataOut() : nextBlock();
}

// Loads one block into buffer_ and opens the data phase for it. The position advances only after a
// successful read, so a retry from poll() asks for the same block.
void ScsiTarget::nextBlock() {
    const ImageFile image(host_, path_.c_str());
    const uint64_t offset = uint64_t{nextBlock_} * blockSize_;
    if (!image.ready(offset, static_cast<int32_t>(blockSize_))) {
        wait(kDataIn);
        return;
    }
    if (!image.read(offset, buffer_.data(), static_cast<int32_t>(blockSize_))) {
        checkCondition(kMediumError, kAscReadError);
        return;
    }
    ++nextBlock_;
    --blocksLeft_;
    phase_ = kDataIn;
    index_ = 0;
    length_ = blockSize_;
}

// Probes the image before accepting the block's bytes, so the initiator is held off while the host
// is not ready. The write itself happens in dataOutDone().
void ScsiTarget::beginDataOut() {
    const uint64_t offset = uint64_t{nextBlock_} * blockSize_;
    if (!ImageFile(host_, path_.c_str()).ready(offset, static_cast<int32_t>(blockSize_))) {
        wait(kDataOut);
        return;
    }
    phase_ = kDataOut;
    index_ = 0;
    length_ = blockSize_;
}

// Also reached at the end of a reply such as inquiry data, where blocksActive_ is false and the
// status follows at once.
void ScsiTarget::dataInDone() {
    if (blocksActive_ && blocksLeft_ > 0) {
        nextBlock();
        return;
    }
    blocksActive_ = false;
    goodStatus();
}

void ScsiTarget::dataOutDone() {
    if (modeSelectData_) {
        modeSelectData_ = false;
        // Only a CD-ROM may change its block size, and only if the 8-byte descriptor arrived
        // complete, up to byte 11. Other parameters are accepted and dropped.
        if (cdRom_ && length_ > 11 && buffer_[3] == 8) {
            const uint32_t size = static_cast<uint32_t>(buffer_[9] << 16 | buffer_[10] << 8 | buffer_[11]);
            // After a switch from 2048 to 512, capacity() counts four times as many blocks and
            // block numbers address the image in 512-byte steps.
            if (size == kCdBlock || size == kDiskBlock) blockSize_ = size;
        }
        goodStatus();
        return;
    }
    const uint64_t offset = uint64_t{nextBlock_} * blockSize_;
    if (!ImageFile(host_, path_.c_str()).write(offset, buffer_.data(), static_cast<int32_t>(blockSize_))) {
        checkCondition(kMediumError, kAscWriteError);
        return;
    }
    ++nextBlock_;
    // blocksLeft_ is at least 1 here, because startBlocks() turns away a count of 0; otherwise the
    // decrement would wrap.
    if (--blocksLeft_ > 0) {
        beginDataOut();
        return;
    }
    blocksActive_ = false;
    goodStatus();
}

void ScsiTarget::readToc() {
    if (!cdRom_) {
        checkCondition(kIllegalRequest, kAscInvalidOpcode);
        return;
    }
    const uint8_t startTrack = command_[6];
    if (startTrack != 0 && startTrack != 1 && startTrack != kLeadOutTrack) {
        checkCondition(kIllegalRequest, kAscInvalidField);
        return;
    }
    if (!hostReady(0, 0)) return;
    const bool msf = command_[1] & 0x02;
    const int64_t size = ImageFile(host_, path_.c_str()).size();
    if (size < 0) {
        checkCondition(kMediumError, kAscReadError);
        return;
    }
    // Counted in 2048-byte blocks whatever size mode select chose, so the table of contents does
    // not change with it.
    const uint64_t leadOut = static_cast<uint64_t>(size) / kCdBlock;
    buffer_.fill(0);
    uint32_t length = 4;
    // Appends one 8-byte track descriptor at length and moves length on. As minute, second and
    // frame, address 0 becomes 150 frames, which is 0:02:00.
    const auto entry = [&](uint8_t track, uint64_t address) {
        uint8_t* e = &buffer_[length];
        e[1] = 0x14;
        e[2] = track;
        if (msf) {
            const uint64_t frames = std::min(address + kLeadInFrames, kLargestMsfFrames);
            e[5] = static_cast<uint8_t>(frames / (kFramesPerSecond * 60));
            e[6] = static_cast<uint8_t>(frames / kFramesPerSecond % 60);
            e[7] = static_cast<uint8_t>(frames % kFramesPerSecond);
        } else {
            putBe32(&e[4], static_cast<uint32_t>(std::min<uint64_t>(address, kLargest32)));
        }
        length += 8;
    };
    if (startTrack < 2) entry(1, 0);
    entry(kLeadOutTrack, leadOut);
    // The length field leaves out its own two bytes: with both entries length is 20 and the field
    // holds 18; with the lead-out alone, 12 and 10.
    putBe16(&buffer_[0], length - 2);
    buffer_[2] = 1;
    buffer_[3] = 1;
    reply(length, static_cast<uint32_t>(command_[7] << 8 | command_[8]));
}

void ScsiTarget::reply(uint32_t length, uint32_t allocation) {
    // The initiator's allocation cuts a longer reply short. A result of 0 must skip the data
    // phase, since readByte() hands out a byte before it checks the length.
    length_ = std::min(length, allocation);
    index_ = 0;
    if (length_ == 0) {
        goodStatus();
        return;
    }
    phase_ = kDataIn;
}

void ScsiTarget::checkCondition(uint8_t key, uint8_t asc) {
    senseKey_ = key;
    asc_ = asc;
    // A transfer can fail with blocks still to go, and dataInDone() would fetch more as long as
    // this flag is set.
    blocksActive_ = false;
    enterStatus(kStatusCheck);
}

void ScsiTarget::enterStatus(uint8_t status) {
    status_ = status;
    phase_ = kStatus;
}

void ScsiTarget::wait(Phase resume) {
    resumePhase_ = resume;
    phase_ = kWaiting;
}

// The probe for the start of a command that needs the image; false leaves the command waiting.
bool ScsiTarget::hostReady(uint64_t offset, int32_t length) {
    if (ImageFile(host_, path_.c_str()).ready(offset, length)) return true;
    wait(kCommand);
    return false;
}

int64_t ScsiTarget::capacity() const {
    const int64_t size = ImageFile(host_, path_.c_str()).size();
    // A partial block at the end is not counted: 1,000,000 bytes make 1953 blocks of 512.
    return size < 0 ? -1 : size / blockSize_;
}

}  // namespace x68k
