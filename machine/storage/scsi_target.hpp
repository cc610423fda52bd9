#pragma once
// One SCSI target (IDs 0-6) behind the protocol controller: a hard disk of 512-byte blocks, or a CD-ROM of
// 2048-byte blocks when the image's name ends in ".iso" in any case. Every block access opens the image
// through the host, seeks, reads or writes and closes it.

#include <array>
#include <cstdint>
#include <string>

#include "machine/host_face/host_callbacks.hpp"

namespace x68k {

class ScsiTarget {
public:
    static constexpr std::size_t kMaxPath = 299;
    static constexpr uint32_t kDiskBlock = 512;
    static constexpr uint32_t kCdBlock = 2048;

    // Bus phases, numbered as the protocol controller reports them.
    enum Phase : int8_t {
        kWaiting = -2,  // for the host's image; retried when the controller looks next
        kBusFree = -1,
        kDataOut = 0,
        kDataIn = 1,
        kCommand = 2,
        kStatus = 3,
        kMessageIn = 7,
    };

    void setHost(const HostCallbacks* host) { host_ = host; }
    // Takes the image path ("" for none); -1 for a path too long to keep.
    int open(const char* path);
    bool hasImage() const { return !path_.empty(); }
    bool isCdRom() const { return cdRom_; }
    uint32_t blockSize() const { return blockSize_; }

    void select();
    void busFree();
    Phase phase() const { return phase_; }
    // The phase a waiting target will resume; its own phase otherwise.
    int reportedPhase() const { return phase_ == kWaiting ? resumePhase_ : phase_; }
    bool isInput() const { return phase_ == kDataIn || phase_ == kStatus || phase_ == kMessageIn; }
    bool isOutput() const { return phase_ == kDataOut || phase_ == kCommand; }
    bool messageDone() const { return messageDone_; }
    // Ready to move a byte in its phase.
    bool ready() const { return (isInput() || isOutput()) && !messageDone_; }
    // A waiting target tries again.
    void poll();

    // Input phases: the next byte for the initiator. Output phases: a byte from it.
    uint8_t readByte();
    void writeByte(uint8_t value);

    uint8_t senseKey() const { return senseKey_; }
    uint8_t asc() const { return asc_; }

private:
    struct CommandHandler {
        uint8_t opcode;
        void (ScsiTarget::*run)();
    };
    static const CommandHandler kCommands[];

    void execute();
    void goodStatus();
    void requestSense();
    void inquiry();
    void modeSelect();
    void modeSense();
    void readCapacity();
    void read6();
    void read10();
    void write6();
    void write10();
    void readToc();
    void startBlocks(uint32_t block, uint32_t count, bool write);
    void nextBlock();
    void beginDataOut();
    void dataInDone();
    void dataOutDone();
    void reply(uint32_t length, uint32_t allocation);
    void checkCondition(uint8_t key, uint8_t asc);
    void enterStatus(uint8_t status);
    void wait(Phase resume);
    bool hostReady(uint64_t offset, int32_t length);
    // The image's size in whole blocks, or -1 when it cannot be opened.
    int64_t capacity() const;

    const HostCallbacks* host_ = nullptr;
    std::string path_;
    bool cdRom_ = false;
    uint32_t blockSize_ = kDiskBlock;
    Phase phase_ = kBusFree;
    Phase resumePhase_ = kCommand;
    std::array<uint8_t, 12> command_{};
    int commandLength_ = 0;
    int commandCount_ = 0;
    uint8_t status_ = 0;
    uint8_t senseKey_ = 0;
    uint8_t asc_ = 0;
    bool blocksActive_ = false;
    bool blocksWrite_ = false;
    bool modeSelectData_ = false;
    uint32_t nextBlock_ = 0;
    uint32_t blocksLeft_ = 0;
    bool messageDone_ = false;
    std::array<uint8_t, kCdBlock> buffer_{};
    uint32_t index_ = 0;
    uint32_t length_ = 0;
};

}  // namespace x68k
