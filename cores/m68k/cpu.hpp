#pragma once
// Our own MC68000 interpreter. The host supplies the memory hooks and the interrupt acknowledge through
// m68k::Bus; the core keeps no global state, so several cores can run side by side.

#include <array>
#include <cstdint>
#include <memory>

namespace m68k {

// Value of Bus::interruptAck that asks for the level's autovector (24 + level).
inline constexpr uint32_t kAutovector = 0xFFFFFFFFu;

// The hooks the core calls. Addresses are 24-bit; values are big-endian as the processor sees them.
// Instruction fetches go through read16/read32 like data; a long access is one 32-bit call.
class Bus {
public:
    virtual ~Bus() = default;
    virtual uint8_t read8(uint32_t address) = 0;
    virtual uint16_t read16(uint32_t address) = 0;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual void write8(uint32_t address, uint8_t value) = 0;
    virtual void write16(uint32_t address, uint16_t value) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;
    // Called when the core takes an interrupt of this level: a vector number, or kAutovector.
    virtual uint32_t interruptAck(int level) = 0;
};

enum class CpuType { M68000 };

// The programmer-visible state. a[7] is the active stack pointer; usp and ssp hold the inactive one's value
// (the core keeps them in step when the S bit changes).
struct Registers {
    std::array<uint32_t, 8> d{};
    std::array<uint32_t, 8> a{};
    uint32_t usp = 0;
    uint32_t ssp = 0;
    uint32_t pc = 0;
    uint16_t sr = 0x2700;
};

// With both options off the core runs instruction bodies built without these checks at all.
struct Options {
    bool addressErrors = false;  // odd word and long accesses raise an address error
    bool busErrors = false;      // Cpu::signalBusError from inside a hook raises a bus error
};

class Cpu {
public:
    explicit Cpu(Bus& bus);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // The core's own name, as the machine reports it.
    static const char* name();

    void initialise();
    void setType(CpuType type);
    void setOptions(const Options& options);

    // SSP from a 32-bit read of address 0, PC from address 4, supervisor mode, mask 7, STOP cleared.
    void pulseReset();

    // Runs whole instructions until the budget is used or the slice is ended; returns the cycles consumed,
    // which may exceed the budget by the last instruction. While stopped it consumes the whole budget.
    int execute(int cycles);
    // Cycles consumed so far inside the running execute call.
    int cyclesRun() const;
    // Callable from inside a hook: the current instruction completes, then execute returns.
    void endTimeslice();
    // Changes the running slice's remaining cycles (negative takes cycles away); execute's result includes it.
    void adjustRemainingCycles(int delta);
    int remainingCycles() const;

    // Level 0..7, compared with the mask at instruction boundaries. A change to 7 from any other level is an
    // edge that raises the non-maskable interrupt once.
    void setInterruptLevel(int level);

    // From inside a memory hook, when Options::busErrors is on: the current access ends in a bus error.
    void signalBusError();

    // registers().pc is the address of the next instruction. setRegisters refills the prefetch queue from
    // memory at the start of the next execute.
    Registers registers() const;
    void setRegisters(const Registers& registers);
    bool stopped() const;

    // The prefetch queue as the processor holds it between instructions: the opcode about to run (ir), the word
    // after it (irc) and the address of the next prefetch, 4 bytes past the opcode. setPipeline takes the queue
    // as given, without reading memory, for replaying a recorded processor state.
    struct Pipeline {
        uint32_t fetchAddress = 0;
        uint16_t ir = 0;
        uint16_t irc = 0;
    };
    Pipeline pipeline() const;
    void setPipeline(const Pipeline& pipeline);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace m68k
