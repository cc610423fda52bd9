#pragma once
// The SASI hard-disk interface at 0xE96000: the bus phases for eight targets of two units each (unit = target x 2
// + LUN), each unit served from a raw image of 256-byte sectors whose path the media manager keeps. Sector data
// moves through the data register or DMAC channel 1.

#include <array>
#include <cstdint>

#include "machine/dma_device.hpp"
#include "machine/host_face/host_callbacks.hpp"
#include "machine/io_device.hpp"
#include "machine/media/media_manager.hpp"
#include "machine/scheduler.hpp"
#include "machine/system/dmac.hpp"

namespace x68k {

class Sasi final : public IoDevice, public DmaDevice {
public:
    static constexpr int kUnits = 16;
    static constexpr int kDmaChannel = 1;
    static constexpr uint32_t kSectorBytes = 256;
    static constexpr int kFormatSectors = 33;
    static constexpr uint64_t kRetryTime = 1'000'000'000;  // 1 ms

    enum class Phase : uint8_t { BusFree, Selection, Command, Waiting, DataIn, DataOut, Status, Message };

    void setup(Scheduler* scheduler, const HostCallbacks* host, Dmac* dmac, const MediaManager* media, LineFn interrupt,
               void* context);
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;
    int32_t dmaRead() override;
    bool dmaWrite(uint8_t value) override;

    Phase phase() const { return phase_; }

private:
    enum class Retry : uint8_t { Command, Sector };
    struct CommandHandler {
        uint8_t opcode;
        void (Sasi::*run)();
    };
    static const CommandHandler kCommands[];

    static void onEvent(void* context, int32_t argument, int32_t slot);

    uint8_t statusRegister();
    uint8_t readData();
    void writeData(uint8_t value);
    void select(uint8_t value);
    void commandByte(uint8_t value);
    void executeCommand();
    void testUnitReady();
    void requestSense();
    void format();
    void readSectors();
    void writeSectors();
    void driveParameters();
    void startTransfer(bool write);
    void nextSector();
    void beginDataOut();
    void dataInDone();
    void dataOutDone();
    void enterData(Phase phase, int32_t length);
    void enterStatus(uint8_t status);
    void wait(Retry what);
    void setRequest(bool on);
    bool hasPath(int unit) const;
    const char* path() const;

    Scheduler* scheduler_ = nullptr;
    const HostCallbacks* host_ = nullptr;
    Dmac* dmac_ = nullptr;
    const MediaManager* media_ = nullptr;
    LineFn interrupt_ = nullptr;
    void* context_ = nullptr;
    int32_t slot_ = -1;
    Phase phase_ = Phase::BusFree;
    int target_ = 0;
    int unit_ = 0;
    std::array<uint8_t, 10> command_{};
    int commandLength_ = 0;
    int commandCount_ = 0;
    uint32_t block_ = 0;
    uint32_t blocksLeft_ = 0;
    bool writing_ = false;
    bool sectorTransfer_ = false;  // the data phase carries image sectors, not a reply or parameters
    uint8_t status_ = 0;
    bool dmaRequest_ = false;
    std::array<uint8_t, kSectorBytes> buffer_{};
    int32_t bufferIndex_ = 0;
    int32_t bufferLength_ = 0;
    Retry retry_ = Retry::Command;
};

}  // namespace x68k
