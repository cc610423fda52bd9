/*
 * Emulates the four DMA channels behind a word-register window, moving data over the bus or
 * through a channel's peer. Setting the start bit in CCR activates a channel; its units then move
 * inside that write, on scheduler events or on a rising request line. All three paths use
 * transferUnit, which steps the addresses and count and, once the count runs out, loads the next
 * chain entry or ends the block. Block ends and errors set CSR bits and compete for the single
 * interrupt held in pending_. Call setup before starting a channel, because transfers use the bus
 * and scheduler unchecked.
 */
#include "machine/system/dmac.hpp"

namespace x68k {

namespace {

// A channel's window is 32 words, so word index 0x45 is word 5 of channel 2.
constexpr uint32_t kWordsPerChannel = 0x20;

// OCR fields.
constexpr uint8_t kOcrDeviceToMemory = 0x80;
constexpr uint8_t kOcrSizeMask = 0x30;
constexpr uint8_t kOcrSizeWord = 0x10;
constexpr uint8_t kOcrSizeLong = 0x20;
constexpr uint8_t kOcrChainMask = 0x0C;
constexpr uint8_t kOcrChainArray = 0x08;
constexpr uint8_t kOcrChainLinked = 0x0C;
constexpr uint8_t kOcrRequestMask = 0x03;
constexpr uint8_t kOcrRequestAuto = 0x01;
constexpr uint8_t kOcrRequestExternal = 0x02;
constexpr uint8_t kOcrRequestLine = 0x02;  // modes 2 and 3 listen to the request line

// SCR counting fields.
constexpr uint8_t kScrMemoryUp = 0x04;
constexpr uint8_t kScrMemoryDown = 0x08;
constexpr uint8_t kScrDeviceUp = 0x01;
constexpr uint8_t kScrDeviceDown = 0x02;

// CSR bits that a write of 1 leaves alone, and those that ask for an interrupt.
constexpr uint8_t kCsrKeptOnWrite = 0x09;
constexpr uint8_t kCsrInterruptCauses = 0xF2;

// DCR values below this have both top bits clear and take the burst periods; 0x80, for one, takes
// the cycle-steal ones.
constexpr uint8_t kDcrBurstBelow = 0x40;
// runEvent moves this many units at once outside external-request mode, then waits for the whole
// batch's time, so the average rate still follows the unit period.
constexpr int kUnitsPerEvent = 64;

// Picoseconds per unit by channel: burst transfers, then cycle-steal ones.
constexpr std::array<uint64_t, Dmac::kChannels> kBurstUnitPs{2'000'000, 450'000, 450'000, 50'000};
constexpr std::array<uint64_t, Dmac::kChannels> kStealUnitPs{2'000'000, 450'000, 4'000'000, 128'000'000};

// Word indexes within a channel.
enum Word : uint32_t {
    kStatusWord = 0,
    kDeviceControlWord = 2,
    kSequenceControlWord = 3,
    kMemoryCountWord = 5,
    kMemoryAddressHigh = 6,
    kMemoryAddressLow = 7,
    kDeviceAddressHigh = 10,
    kDeviceAddressLow = 11,
    kBaseCountWord = 13,
    kBaseAddressHigh = 14,
    kBaseAddressLow = 15,
    kNormalVectorWord = 18,
    kErrorVectorWord = 19,
    kMemoryFunctionWord = 20,
    kPriorityWord = 22,
    kDeviceFunctionWord = 24,
    kBaseFunctionWord = 28,
    kGeneralControlWord = 31,
};

// Merges only the lanes that the mask selects: 0x1234 written over 0xABCD with mask 0xFF00 gives
// 0x12CD.
uint16_t masked16(uint16_t old, uint16_t value, uint16_t mask) {
    return static_cast<uint16_t>((value & mask) | (old & ~mask));
}

// Software can reach only 16 bits at a time, so the other half of the 32-bit register has to
// survive the write, as does an unselected byte of this half.
void setHalf(uint32_t& reg, bool high, uint16_t value, uint16_t mask) {
    const int shift = high ? 16 : 0;
    const uint16_t old = static_cast<uint16_t>(reg >> shift);
    reg = (reg & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(masked16(old, value, mask)) << shift);
}

// The byte registers that read and write in the low lane; null for any other word.
template <typename Registers>
auto lowByteRegister(Registers& r, uint32_t word) -> decltype(&r.niv) {
    // The return type follows the constness of r: reads get a pointer to const, writes a
    // modifiable one, from the same table.
    switch (word) {
        case kNormalVectorWord:
            return &r.niv;
        case kErrorVectorWord:
            return &r.eiv;
        case kMemoryFunctionWord:
            return &r.mfc;
        case kPriorityWord:
            return &r.cpr;
        case kDeviceFunctionWord:
            return &r.dfc;
        case kBaseFunctionWord:
            return &r.bfc;
        case kGeneralControlWord:
            return &r.gcr;
        default:
            return nullptr;
    }
}

uint32_t unitSize(uint8_t ocr) {
    switch (ocr & kOcrSizeMask) {
        case kOcrSizeWord:
            return 2;
        case kOcrSizeLong:
            return 4;
        // Size code 0x30 also ends up here and counts as bytes.
        default:
            return 1;
    }
}

// Up wins when both direction bits are set; with neither, the address stays fixed, as a device
// port needs.
uint32_t stepAddress(uint32_t address, uint32_t size, bool up, bool down) {
    if (up) return address + size;
    if (down) return address - size;
    return address;
}

}  // namespace

void Dmac::setup(Scheduler* scheduler, Bus* bus, const Callbacks& callbacks) {
    scheduler_ = scheduler;
    bus_ = bus;
    callbacks_ = callbacks;
    for (int c = 0; c < kChannels; ++c) slots_[index(c)] = scheduler->addSlot(&Dmac::onEvent, this);
    units_.fill(0);
}

void Dmac::setPeer(int channel, DmaDevice* peer) {
    peers_[index(channel)] = peer;
}

// Clearing CCR and the active bit stops every channel, but addresses, counts, the request levels
// and CSR bit 0 survive. The scheduler check allows a reset before setup.
void Dmac::reset() {
    for (int c = 0; c < kChannels; ++c) {
        Registers& r = channels_[index(c)];
        r.niv = r.eiv = 0x0F;
        r.cpr = r.dcr = r.ocr = r.scr = r.ccr = 0;
        r.csr &= 0x01;
        r.cer = 0;
        r.gcr = 0;
        if (scheduler_) scheduler_->cancel(slots_[index(c)]);
        halted_[index(c)] = false;
    }
    pending_ = -1;
    setLine(false);
}

uint16_t Dmac::read(uint32_t index, uint16_t) {
    return readRegister(channels_[Dmac::index(static_cast<int>(index / kWordsPerChannel))], index % kWordsPerChannel);
}

uint16_t Dmac::readRegister(const Registers& r, uint32_t word) const {
    switch (word) {
        case kStatusWord:
            return static_cast<uint16_t>(r.csr << 8 | r.cer);
        case kDeviceControlWord:
            return static_cast<uint16_t>(r.dcr << 8 | r.ocr);
        case kSequenceControlWord:
            return static_cast<uint16_t>(r.scr << 8 | r.ccr);
        case kMemoryCountWord:
            return r.mtc;
        case kMemoryAddressHigh:
            return static_cast<uint16_t>(r.mar >> 16);
        case kMemoryAddressLow:
            return static_cast<uint16_t>(r.mar);
        case kDeviceAddressHigh:
            return static_cast<uint16_t>(r.dar >> 16);
        case kDeviceAddressLow:
            return static_cast<uint16_t>(r.dar);
        case kBaseCountWord:
            return r.btc;
        case kBaseAddressHigh:
            return static_cast<uint16_t>(r.bar >> 16);
        case kBaseAddressLow:
            return static_cast<uint16_t>(r.bar);
        default:
            break;
    }
    const uint8_t* byte = lowByteRegister(r, word);
    // Words without a register read as 0x00FF, while the byte registers read with a zero high
    // byte.
    return byte ? *byte : 0x00FF;
}

void Dmac::write(uint32_t index, uint16_t value, uint16_t mask) {
    writeRegister(static_cast<int>(Dmac::index(static_cast<int>(index / kWordsPerChannel))), index % kWordsPerChannel,
                  value, mask);
}

void Dmac::writeRegister(int c, uint32_t word, uint16_t value, uint16_t mask) {
    Registers& r = channels_[index(c)];
    const bool high = mask & kLaneEven;
    const bool low = mask & kLaneOdd;
    const uint8_t highByte = static_cast<uint8_t>(value >> 8);
    const uint8_t lowByte = static_cast<uint8_t>(value);
    switch (word) {
        case kStatusWord:
            // CER shares this word but ignores writes; it goes to zero when the error bit is
            // cleared.
            if (high) writeStatus(c, highByte);
            return;
        case kDeviceControlWord:
            if (high) r.dcr = highByte;
            if (low) r.ocr = lowByte;
            return;
        case kSequenceControlWord:
            if (high) r.scr = highByte;
            if (low) writeControl(c, lowByte);
            return;
        case kMemoryCountWord:
            r.mtc = masked16(r.mtc, value, mask);
            return;
        case kMemoryAddressHigh:
            setHalf(r.mar, true, value, mask);
            return;
        case kMemoryAddressLow:
            setHalf(r.mar, false, value, mask);
            return;
        case kDeviceAddressHigh:
            setHalf(r.dar, true, value, mask);
            return;
        case kDeviceAddressLow:
            setHalf(r.dar, false, value, mask);
            return;
        case kBaseCountWord:
            r.btc = masked16(r.btc, value, mask);
            return;
        case kBaseAddressHigh:
            setHalf(r.bar, true, value, mask);
            return;
        case kBaseAddressLow:
            setHalf(r.bar, false, value, mask);
            return;
        default:
            break;
    }
    uint8_t* byte = lowByteRegister(r, word);
    if (byte && low) *byte = lowByte;
}

// Writing 1 clears a bit, except for the active bit and bit 0: 0xFF written over 0xE9 leaves 0x09.
// Once the pending channel has no cause left, the interrupt passes to another channel or the line
// drops.
void Dmac::writeStatus(int c, uint8_t clearBits) {
    Registers& r = channels_[index(c)];
    r.csr &= static_cast<uint8_t>(~(clearBits & ~kCsrKeptOnWrite));
    if (clearBits & kCsrError) r.cer = 0;
    if (pending_ == c && (r.csr & kCsrInterruptCauses) == 0) rearbitrate(c);
}

// The value is stored before anything acts on it, because start can run a whole transfer and
// endOfBlock then reads and changes CCR. Start comes before abort and halt, so a write that
// combines them starts the channel first.
void Dmac::writeControl(int c, uint8_t value) {
    Registers& r = channels_[index(c)];
    r.ccr = value;
    if (value & kCcrStart) start(c);
    if (value & kCcrAbort) abort(c);
    if (value & kCcrHalt) {
        halted_[index(c)] = true;
        scheduler_->cancel(slots_[index(c)]);
    }
    // Continue has two uses: here it resumes a halted channel, while in endOfBlock it asks for
    // another block.
    if ((value & kCcrContinue) && halted_[index(c)]) {
        halted_[index(c)] = false;
        scheduleAfter(c, 0);
    }
    if (value & kCcrInterrupt) {
        // Enabling the interrupt after the cause has already been recorded still raises it. Asking
        // twice for the same channel changes nothing.
        if (r.csr & kCsrInterruptCauses) requestInterrupt(c);
    } else if (pending_ == c) {
        rearbitrate(c);
    }
}

// Loads the first chain entry if there is one, then either runs the transfer on the spot,
// schedules it or leaves it waiting for the request line.
void Dmac::start(int c) {
    Registers& r = channels_[index(c)];
    r.csr = static_cast<uint8_t>((r.csr & 0x07) | kCsrActive);
    const uint8_t chain = r.ocr & kOcrChainMask;
    if (chain == kOcrChainLinked) {
        loadChainLink(r);
        // A link holds a 4-byte address, a 2-byte count and, at offset 6, the address of the next
        // link. BAR now points at that next link, and zero there ends the chain.
        r.bar = bus_->read32(r.bar + 6);
    } else if (chain == kOcrChainArray) {
        loadChainLink(r);
        // Array entries are 6 bytes and lie back to back. With BTC at 3, this first load leaves 2,
        // and transferUnit loads those two before the block ends.
        r.bar += 6;
        if (r.btc != 0) --r.btc;
    }
    halted_[index(c)] = false;
    if ((r.ocr & kOcrRequestMask) == kOcrRequestAuto) {
        // Auto-request mode moves everything within the CCR write and reports the bus time as one
        // sum: 256 burst units on channel 2 cost 256 x 450,000 ps, or 115.2 us. A peer that is not
        // ready breaks the loop, and the rest is left to events.
        uint64_t busPs = 0;
        while (running(c) && transferUnit(c)) busPs += unitPeriod(c);
        if (busPs != 0 && callbacks_.busTime) callbacks_.busTime(callbacks_.context, busPs);
    }
    if (!running(c)) return;
    // With the request line low there is nothing to schedule; the rising edge in setRequest moves
    // the first unit.
    if ((r.ocr & kOcrRequestMask) == kOcrRequestExternal && !request_[index(c)]) return;
    scheduleAfter(c, 0);
}

void Dmac::loadChainLink(Registers& r) {
    const uint32_t link = r.bar;
    r.mar = bus_->read32(link);
    r.mtc = bus_->read16(link + 4);
}

void Dmac::abort(int c) {
    // An idle channel ignores the abort, so no error is recorded for it.
    if (channels_[index(c)].csr & kCsrActive) raiseError(c, kSoftwareAbortCode);
}

void Dmac::raiseError(int c, uint8_t code) {
    Registers& r = channels_[index(c)];
    scheduler_->cancel(slots_[index(c)]);
    // The mask drops the active bit, so running() turns false and no further unit moves; block and
    // normal bits from earlier stay.
    r.csr = static_cast<uint8_t>((r.csr & 0x67) | kCsrComplete | kCsrError);
    r.cer = code;
    // Clears start and continue, leaving the interrupt enable for the test below.
    r.ccr &= 0x3F;
    if (r.ccr & kCcrInterrupt) requestInterrupt(c);
}

bool Dmac::running(int c) const {
    return (channels_[index(c)].csr & kCsrActive) && !halted_[index(c)];
}

// One unit; false when the channel was idle or its peer was not ready, so that nothing moved.
bool Dmac::transferUnit(int c) {
    if (!running(c)) return false;
    Registers& r = channels_[index(c)];
    const uint32_t size = unitSize(r.ocr);
    // Count and addresses are untouched when nothing moved, so a later attempt repeats the same
    // unit.
    if (!moveUnit(c, size)) return false;
    ++units_[index(c)];
    // The test keeps a zero count from wrapping to 0xFFFF.
    if (r.mtc != 0) --r.mtc;
    r.mar = stepAddress(r.mar, size, r.scr & kScrMemoryUp, r.scr & kScrMemoryDown);
    r.dar = stepAddress(r.dar, size, r.scr & kScrDeviceUp, r.scr & kScrDeviceDown);
    if (r.mtc != 0) return true;
    const uint8_t chain = r.ocr & kOcrChainMask;
    // BAR already names the following link, so zero means that the link just finished was the
    // last.
    if (chain == kOcrChainLinked && r.bar != 0) {
        loadChainLink(r);
        r.bar = bus_->read32(r.bar + 6);
    } else if (chain == kOcrChainArray && r.btc != 0) {
        --r.btc;
        loadChainLink(r);
        r.bar += 6;
    } else {
        endOfBlock(c);
    }
    return true;
}

bool Dmac::moveUnit(int c, uint32_t size) {
    Registers& r = channels_[index(c)];
    const bool toMemory = r.ocr & kOcrDeviceToMemory;
    const uint32_t source = toMemory ? r.dar : r.mar;
    const uint32_t destination = toMemory ? r.mar : r.dar;
    // Word and long units go over the bus to the address in DAR even if the channel has a peer;
    // only byte units use the peer's calls.
    if (size == 4) {
        bus_->write32(destination, bus_->read32(source));
        return true;
    }
    if (size == 2) {
        bus_->write16(destination, bus_->read16(source));
        return true;
    }
    DmaDevice* peer = peers_[index(c)];
    if (toMemory) {
        const int32_t byte = peer ? peer->dmaRead() : bus_->read8(r.dar);
        // A negative result means the peer has no byte yet, which keeps all values from 0x00 to
        // 0xFF usable as data.
        if (byte < 0) return false;
        bus_->write8(r.mar, static_cast<uint8_t>(byte));
        return true;
    }
    const uint8_t byte = bus_->read8(r.mar);
    if (!peer) {
        bus_->write8(r.dar, byte);
        return true;
    }
    // If the peer refuses the byte, MAR has not moved, so the next attempt reads it from memory
    // again.
    return peer->dmaWrite(byte);
}

void Dmac::endOfBlock(int c) {
    Registers& r = channels_[index(c)];
    // Continue reloads address and count from BAR and BTC and keeps the channel active. The bit is
    // used up here, so software has to set it again for each further block.
    if (r.ccr & kCcrContinue) {
        r.mar = r.bar;
        r.mtc = r.btc;
        r.csr |= kCsrBlock;
        r.ccr &= static_cast<uint8_t>(~kCcrContinue);
    } else {
        scheduler_->cancel(slots_[index(c)]);
        // Replaces active with complete, block and normal: a CSR of 0x09 becomes 0xE1.
        r.csr = static_cast<uint8_t>((r.csr & 0x17) | kCsrComplete | kCsrBlock | kCsrNormal);
        r.ccr &= 0x3F;
        if (callbacks_.finished) callbacks_.finished(callbacks_.context, c);
    }
    if (r.ccr & kCcrInterrupt) requestInterrupt(c);
}

void Dmac::onEvent(void* context, int32_t, int32_t slot) {
    Dmac& dmac = *static_cast<Dmac*>(context);
    for (int c = 0; c < kChannels; ++c) {
        if (dmac.slots_[index(c)] == slot) dmac.runEvent(c);
    }
}

// In external-request mode one event moves one unit and goes on only while the line is high. Other
// modes move a batch, and running() is tested before each unit because a block may end partway.
void Dmac::runEvent(int c) {
    const Registers& r = channels_[index(c)];
    if ((r.ocr & kOcrRequestMask) == kOcrRequestExternal) {
        if (!request_[index(c)]) return;
        transferUnit(c);
        if (running(c) && request_[index(c)]) scheduleAfter(c, unitPeriod(c));
        return;
    }
    for (int i = 0; i < kUnitsPerEvent && running(c); ++i) transferUnit(c);
    if (running(c)) scheduleAfter(c, kUnitsPerEvent * unitPeriod(c));
}

// Acts on edges only: a rise moves one unit at once and schedules the next, a fall cancels it. The
// level is recorded even in modes that ignore it, because start looks at it later.
void Dmac::setRequest(int c, bool high) {
    const std::size_t i = index(c);
    const bool rising = high && !request_[i];
    const bool falling = !high && request_[i];
    request_[i] = high;
    if (!(channels_[i].ocr & kOcrRequestLine)) return;
    if (rising) {
        transferUnit(c);
        if (running(c)) scheduleAfter(c, unitPeriod(c));
    } else if (falling) {
        scheduler_->cancel(slots_[i]);
    }
}

uint64_t Dmac::unitPeriod(int c) const {
    const bool burst = channels_[index(c)].dcr < kDcrBurstBelow;
    return burst ? kBurstUnitPs[index(c)] : kStealUnitPs[index(c)];
}

void Dmac::scheduleAfter(int c, uint64_t ps) {
    scheduler_->schedule(slots_[index(c)], scheduler_->currentTime() + ps, 0);
}

bool Dmac::wantsInterrupt(int c) const {
    const Registers& r = channels_[index(c)];
    return (r.ccr & kCcrInterrupt) && (r.csr & kCsrInterruptCauses);
}

// A lower value in CPR's low two bits wins, and a tie keeps the current channel. A channel that
// loses out keeps its CSR bits, so rearbitrate can still find it.
void Dmac::requestInterrupt(int c) {
    if (pending_ < 0) {
        pending_ = c;
        setLine(true);
    } else if ((channels_[index(c)].cpr & 3) < (channels_[index(pending_)].cpr & 3)) {
        pending_ = c;
    }
}

// Tries the other three channels in ring order, so c = 1 checks 2, 3, then 0. Both callers have
// just established that c itself no longer wants the interrupt. Adding kChannels keeps the step of
// -1 from going negative: from 0 it gives 3.
void Dmac::rearbitrate(int c) {
    for (int step : {1, 2, -1}) {
        const int candidate = (c + step + kChannels) % kChannels;
        if (wantsInterrupt(candidate)) {
            pending_ = candidate;
            return;
        }
    }
    pending_ = -1;
    setLine(false);
}

// Reading the vector does not end the request; that takes a write to CSR or CCR.
uint32_t Dmac::vector() const {
    if (pending_ < 0) return kNoInterruptVector;
    const Registers& r = channels_[index(pending_)];
    return (r.csr & kCsrError) ? r.eiv : r.niv;
}

void Dmac::setLine(bool on) {
    if (callbacks_.interruptLine) callbacks_.interruptLine(callbacks_.context, on);
}

}  // namespace x68k
