#pragma once
// The floppy disk controller (uPD72065 command set) at 0xE94000 for drives 0 and 1. It finds sectors in the
// drives' images by ID, moves their bytes through DMAC channel 0 (one request pulse per byte) or through the
// data register, and models seek, head-load and rotation delays with scheduler events.

#include <array>
#include <cstdint>

#include "machine/dma_device.hpp"
#include "machine/io_device.hpp"
#include "machine/media/floppy_image.hpp"
#include "machine/scheduler.hpp"
#include "machine/system/dmac.hpp"

namespace x68k {

class Fdc final : public IoDevice, public DmaDevice {
public:
    static constexpr int kDrives = 4;
    static constexpr int kDmaChannel = 0;

    // Picosecond timings.
    static constexpr uint64_t kByteTime = 16'000'000;
    static constexpr uint64_t kNotFoundTime = 333'333'334'000;
    static constexpr uint64_t kReadIdTime = 20'833'333'375;
    static constexpr uint64_t kBurstRetryTime = 1'024'000'000;

    struct Callbacks {
        void (*interrupt)(void* context, bool on) = nullptr;
        void (*mediaChanged)(void* context, int drive) = nullptr;
        void (*ejected)(void* context, int drive) = nullptr;
        void* context = nullptr;
    };

    // Takes five event slots (one per drive, then the command's).
    void setup(Scheduler* scheduler, Dmac* dmac, const Callbacks& callbacks);
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;
    int32_t dmaRead() override;
    bool dmaWrite(uint8_t value) override;

    // The media in a drive (null: none). A command running on the drive ends as not ready.
    void setDrive(int drive, FloppyImage* image);
    bool hasMedia(int drive) const;
    // DMAC channel 0 reached its end of transfer.
    void terminalCount() { terminalCount_ = true; }
    // The host's floppy wait mode: 0 fast, 1 real timing, 2 no wait.
    void setWaitMode(int mode);
    // OPM CT1: every drive reports ready.
    void setForceReady(bool on) { forceReady_ = on; }
    // Set when a read starts moving a found sector; cleared by the taker.
    uint8_t takeDiskActivity();

    uint8_t mainStatus() const;
    int cylinder(int drive) const { return drives_[static_cast<std::size_t>(drive & 3)].cylinder; }

private:
    enum class Phase : uint8_t { Command, Execution, Result };
    enum class Kind : uint8_t { None, Read, Write, ReadId };
    enum Step : int32_t { kSearch, kTransfer, kDeferredResult };

    struct Drive {
        FloppyImage* image = nullptr;
        int cylinder = 0;
        int target = 0;
        bool seeking = false;
        bool seekInterruptPending = false;
        uint8_t seekSt0 = 0;
        uint32_t readIdIndex = 0;
        int32_t slot = -1;
    };

    static void onDriveEvent(void* context, int32_t argument, int32_t slot);
    static void onCommandEvent(void* context, int32_t argument, int32_t slot);

    void commandByte(uint8_t value);
    void execute();
    void senseDriveStatus();
    void seek(bool recalibrate);
    void senseInterruptStatus();
    void startDataCommand(Kind kind);
    void refuseCommand(uint8_t st0, uint8_t st1);
    void searchSector();
    void findNextId();
    void transfer();
    void pulse();
    void sectorEnd();
    void enterResult(int count, const uint8_t* bytes);
    void enterCommandResult();
    void finishSeek(int drive);
    uint8_t readData();
    void writeData(uint8_t value);
    void writeDriveControl(uint8_t value);
    void raiseInterrupt();
    void clearInterrupt();
    void scheduleStep(Step step, uint64_t delay);
    bool nonDma() const { return specify_[1] & 1; }
    uint64_t stepTime() const;
    uint64_t headLoadTime() const;
    uint64_t headUnloadTime() const;
    uint8_t headUnit() const { return static_cast<uint8_t>((head_ << 2) | unit_); }
    Drive& drive() { return drives_[unit_]; }

    Scheduler* scheduler_ = nullptr;
    Dmac* dmac_ = nullptr;
    Callbacks callbacks_;
    bool interruptPending_ = false;
    Phase phase_ = Phase::Command;
    std::array<uint8_t, 9> command_{};
    int commandCount_ = 0;
    int commandLength_ = 0;
    std::array<uint8_t, 7> result_{};
    int resultCount_ = 0;
    int resultIndex_ = 0;
    std::array<uint8_t, 2> specify_{};
    Kind kind_ = Kind::None;
    uint8_t unit_ = 0;
    uint8_t head_ = 0;
    uint8_t st0_ = 0, st1_ = 0, st2_ = 0;
    uint8_t c_ = 0, h_ = 0, r_ = 0, n_ = 0;
    uint8_t* sectorData_ = nullptr;
    uint32_t bytesToMove_ = 0;
    uint32_t bytesMoved_ = 0;
    bool terminalCount_ = false;
    uint64_t headUnloadDeadline_ = 0;
    uint8_t driveSelect_ = 0;
    uint8_t accessControl_ = 0;
    bool burst_ = true;
    bool noDelay_ = false;
    bool forceReady_ = false;
    uint8_t diskActivity_ = 0;
    std::array<Drive, kDrives> drives_{};
    int32_t commandSlot_ = -1;
};

}  // namespace x68k
