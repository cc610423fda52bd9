#pragma once
// The chip's register file: 256 byte registers, what each address belongs to, and the fields of the channel
// and operator registers. Operators are numbered as the chip's slots: slot = operator * 8 + channel, with the
// operators in register order M1, M2, C1, C2.

#include <array>
#include <cstdint>

namespace ym2151 {

inline constexpr int kChannels = 8;
inline constexpr int kOperatorsPerChannel = 4;
inline constexpr int kSlots = kChannels * kOperatorsPerChannel;

// Operator index within a channel, in slot order.
enum OperatorIndex : uint8_t { kM1 = 0, kM2 = 1, kC1 = 2, kC2 = 3 };

// What a write to an address affects. Addresses with no function on the chip are plain storage, as are the
// timer registers, whose timing the machine models itself.
enum class RegisterGroup : uint8_t {
    Storage,
    Test,      // 0x01: bit 1 holds the LFO at its start
    KeyOn,     // 0x08
    Noise,     // 0x0F
    Control,   // 0x14: bit 7 selects the CSM key-on at timer A expiry
    Lfo,       // 0x18 LFRQ, 0x19 AMD/PMD, 0x1B waveform (its CT bits drive pins, not sound)
    Channel,   // 0x20-0x3F
    Operator,  // 0x40-0xFF
};

RegisterGroup registerGroup(uint8_t address);

struct ChannelRegisters {
    bool left;            // 0x20 bit 6
    bool right;           // 0x20 bit 7
    uint8_t feedback;     // 0x20 bits 3-5
    uint8_t connection;   // 0x20 bits 0-2
    uint8_t keyCode;      // 0x28 bits 0-6
    uint8_t keyFraction;  // 0x30 bits 2-7, kept in place
    uint8_t pms;          // 0x38 bits 4-6
    uint8_t ams;          // 0x38 bits 0-1
};

struct OperatorRegisters {
    uint8_t dt1;              // 0x40 bits 4-6
    uint8_t mul;              // 0x40 bits 0-3
    uint8_t totalLevel;       // 0x60 bits 0-6
    uint8_t keyScale;         // 0x80 bits 6-7
    uint8_t attackRate;       // 0x80 bits 0-4
    bool amplitudeModulated;  // 0xA0 bit 7
    uint8_t decayRate;        // 0xA0 bits 0-4
    uint8_t dt2;              // 0xC0 bits 6-7
    uint8_t sustainRate;      // 0xC0 bits 0-4
    uint8_t sustainLevel;     // 0xE0 bits 4-7
    uint8_t releaseRate;      // 0xE0 bits 0-3
};

class RegisterFile {
public:
    void reset() { values_.fill(0); }
    void write(uint8_t address, uint8_t value) { values_[address] = value; }
    uint8_t read(uint8_t address) const { return values_[address]; }

    ChannelRegisters channel(int channel) const;
    OperatorRegisters slot(int slot) const;

private:
    std::array<uint8_t, 256> values_{};
};

}  // namespace ym2151
