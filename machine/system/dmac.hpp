#pragma once
// The four-channel DMA controller (HD63450) at 0xE84000. Each channel moves units of one, two or four bytes
// between memory and its peer device (or, without a peer, the bus address in DAR), one scheduler event slot per
// channel. Channel 0 serves the floppy controller, 1 the hard-disk controllers, 3 the ADPCM; 2 has no peer.

#include <array>
#include <cstdint>

#include "machine/bus.hpp"
#include "machine/dma_device.hpp"
#include "machine/interrupt_lines.hpp"
#include "machine/io_device.hpp"
#include "machine/scheduler.hpp"

namespace x68k {

class Dmac final : public IoDevice {
public:
    static constexpr int kChannels = 4;
    static constexpr uint32_t kNoInterruptVector = 24;

    // CSR bits.
    static constexpr uint8_t kCsrComplete = 0x80;  // COC
    static constexpr uint8_t kCsrBlock = 0x40;     // BTC
    static constexpr uint8_t kCsrNormal = 0x20;    // NDT
    static constexpr uint8_t kCsrError = 0x10;     // ERR
    static constexpr uint8_t kCsrActive = 0x08;    // ACT
    static constexpr uint8_t kCsrPcTransition = 0x02;
    // CCR bits.
    static constexpr uint8_t kCcrStart = 0x80;
    static constexpr uint8_t kCcrContinue = 0x40;
    static constexpr uint8_t kCcrHalt = 0x20;
    static constexpr uint8_t kCcrAbort = 0x10;
    static constexpr uint8_t kCcrInterrupt = 0x08;

    static constexpr uint8_t kSoftwareAbortCode = 0x11;

    struct Registers {
        uint8_t csr = 0, cer = 0, dcr = 0, ocr = 0, scr = 0, ccr = 0;
        uint16_t mtc = 0, btc = 0;
        uint32_t mar = 0, dar = 0, bar = 0;
        uint8_t niv = 0x0F, eiv = 0x0F, mfc = 0, cpr = 0, dfc = 0, bfc = 0, gcr = 0;
    };

    // The machine's side: the level-3 line, the end of a channel's transfer, and bus time taken from the CPU.
    struct Callbacks {
        LineFn interruptLine = nullptr;
        void (*finished)(void* context, int channel) = nullptr;
        void (*busTime)(void* context, uint64_t ps) = nullptr;
        void* context = nullptr;
    };

    // Takes four event slots; peers stay as they were.
    void setup(Scheduler* scheduler, Bus* bus, const Callbacks& callbacks);
    void setPeer(int channel, DmaDevice* peer);
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // The channel's request line, driven by its peer; it acts only in the request modes that OCR bit 1 selects.
    void setRequest(int channel, bool high);
    // A peer's error: the channel stops with ERR and the code in CER.
    void raiseError(int channel, uint8_t code);

    // The level-3 acknowledge.
    uint32_t vector() const;

    const Registers& channel(int c) const { return channels_[index(c)]; }
    uint64_t unitsMoved(int c) const { return units_[index(c)]; }
    int pendingChannel() const { return pending_; }

private:
    static std::size_t index(int c) { return static_cast<std::size_t>(c & (kChannels - 1)); }
    static void onEvent(void* context, int32_t argument, int32_t slot);

    uint16_t readRegister(const Registers& r, uint32_t word) const;
    void writeRegister(int c, uint32_t word, uint16_t value, uint16_t mask);
    void writeStatus(int c, uint8_t clearBits);
    void writeControl(int c, uint8_t value);
    void start(int c);
    void abort(int c);
    void loadChainLink(Registers& r);
    bool transferUnit(int c);
    bool moveUnit(int c, uint32_t size);
    void endOfBlock(int c);
    void runEvent(int c);
    void requestInterrupt(int c);
    void rearbitrate(int c);
    bool wantsInterrupt(int c) const;
    bool running(int c) const;
    uint64_t unitPeriod(int c) const;
    void scheduleAfter(int c, uint64_t ps);
    void setLine(bool on);

    Scheduler* scheduler_ = nullptr;
    Bus* bus_ = nullptr;
    Callbacks callbacks_;
    std::array<Registers, kChannels> channels_{};
    std::array<int32_t, kChannels> slots_{-1, -1, -1, -1};
    std::array<DmaDevice*, kChannels> peers_{};
    std::array<bool, kChannels> halted_{};
    std::array<bool, kChannels> request_{};
    std::array<uint64_t, kChannels> units_{};
    int pending_ = -1;
};

}  // namespace x68k
