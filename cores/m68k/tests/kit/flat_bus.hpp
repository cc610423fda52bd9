/*
 * Backs a core's bus with a byte vector and passes each bus read or write to a hook. The bus calls
 * report what they do, while the peeks, pokes, `load` and `ram` reach the same bytes silently, for
 * setup and checks. RAM is touched before the hook runs, so a hook finds a write already stored
 * and cannot change the value its read returns.
 */
#pragma once
// Test support: flat big-endian RAM behind m68k::Bus. Addresses wrap at the RAM size (a power of two), so a
// small RAM mirrors across the whole 24-bit space. Tests watch accesses through onAccess and answer interrupt
// acknowledges through onInterruptAck.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "cores/m68k/cpu.hpp"

namespace m68k::test {

// The address is kept as the caller gave it, before wrapping, so a hook that compares addresses
// must mask them itself.
struct Access {
    uint32_t address;
    int bits;  // 8, 16 or 32
    bool write;
    uint32_t value;
};

class FlatBus : public Bus {
public:
    // The mask works only for a nonzero power of two: size 0x100000 gives 0xFFFFF, so address
    // 0x100004 lands on byte 4.
    explicit FlatBus(uint32_t size = 1u << 24) : ram_(size), mask_(size - 1) {}

    uint8_t read8(uint32_t address) override {
        uint8_t value = ram_[address & mask_];
        report({address, 8, false, value});
        return value;
    }
    uint16_t read16(uint32_t address) override {
        uint16_t value = peek16(address);
        report({address, 16, false, value});
        return value;
    }
    uint32_t read32(uint32_t address) override {
        uint32_t value = peek32(address);
        report({address, 32, false, value});
        return value;
    }
    void write8(uint32_t address, uint8_t value) override {
        ram_[address & mask_] = value;
        report({address, 8, true, value});
    }
    void write16(uint32_t address, uint16_t value) override {
        poke16(address, value);
        report({address, 16, true, value});
    }
    // Reported once, after both halves are stored, so a hook never sees half a long.
    void write32(uint32_t address, uint32_t value) override {
        poke32(address, value);
        report({address, 32, true, value});
    }
    // The level is recorded before the hook runs, so it is already the last entry in there.
    uint32_t interruptAck(int level) override {
        acknowledged.push_back(level);
        return onInterruptAck ? onInterruptAck(level) : kAutovector;
    }

    uint8_t peek8(uint32_t address) const { return ram_[address & mask_]; }
    // Each byte is masked separately, so odd addresses work and a word at the last byte takes its
    // low half from address 0.
    uint16_t peek16(uint32_t address) const { return static_cast<uint16_t>(peek8(address) << 8 | peek8(address + 1)); }
    uint32_t peek32(uint32_t address) const {
        // Widened before the shift, since a uint16_t would promote to signed int.
        return static_cast<uint32_t>(peek16(address)) << 16 | peek16(address + 2);
    }
    void poke8(uint32_t address, uint8_t value) { ram_[address & mask_] = value; }
    void poke16(uint32_t address, uint16_t value) {
        poke8(address, static_cast<uint8_t>(value >> 8));
        poke8(address + 1, static_cast<uint8_t>(value));
    }
    void poke32(uint32_t address, uint32_t value) {
        poke16(address, static_cast<uint16_t>(value >> 16));
        poke16(address + 2, static_cast<uint16_t>(value));
    }
    // Places 68000 code or data given as big-endian words.
    void pokeWords(uint32_t address, std::initializer_list<uint16_t> words) {
        for (uint16_t word : words) {
            poke16(address, word);
            address += 2;
        }
    }
    void load(uint32_t address, std::span<const uint8_t> bytes) {
        for (uint8_t byte : bytes) poke8(address++, byte);
    }
    std::span<uint8_t> ram() { return ram_; }
    std::span<const uint8_t> ram() const { return ram_; }

    // A hook should use the peeks and pokes, as a bus call from inside it would report again and
    // re-enter it.
    std::function<void(const Access&)> onAccess;
    std::function<uint32_t(int level)> onInterruptAck;
    std::vector<int> acknowledged;

private:
    void report(const Access& access) {
        if (onAccess) onAccess(access);
    }

    std::vector<uint8_t> ram_;
    uint32_t mask_;
};

}  // namespace m68k::test
