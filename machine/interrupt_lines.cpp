/*
 * Holds the requested levels as bits 1 to 7 of one mask and reports the highest through the
 * connected callback. set reports even when the mask did not change, so the callback must accept
 * the same level repeatedly.
 */
#include "machine/interrupt_lines.hpp"

#include <bit>
#include <cstddef>

namespace x68k {

void InterruptLines::connect(PresentFn present, void* context) {
    present_ = present;
    presentContext_ = context;
}

void InterruptLines::clear() {
    levels_ = 0;
    providers_.fill(Provider{});
}

void InterruptLines::set(int level, bool on) {
    if (level < 1 || level > kNmiLevel) return;
    const uint32_t bit = 1u << level;
    levels_ = on ? (levels_ | bit) : (levels_ & ~bit);
    present();
}

int InterruptLines::highest() const {
    // Levels 3 and 6 give the mask 0x48, whose bit width is 7, so the result is 6.
    const uint32_t requested = levels_ & 0xFE;
    return requested ? std::bit_width(requested) - 1 : 0;
}

void InterruptLines::present() {
    if (present_) present_(presentContext_, highest());
}

void InterruptLines::setProvider(int level, VectorFn vector, void* context) {
    if (level < 1 || level >= kNmiLevel) return;
    providers_[static_cast<std::size_t>(level)] = Provider{vector, context};
}

uint32_t InterruptLines::acknowledge(int level) {
    if (level == kNmiLevel) {
        levels_ &= ~(1u << kNmiLevel);
        present();
        return kAutovectorCode;
    }
    if (level < 1 || level > 6) return kAutovectorCode;
    // The request bit stays set here, unlike the NMI's: the device has to release its level
    // through set.
    const Provider& p = providers_[static_cast<std::size_t>(level)];
    return p.vector ? p.vector(p.context) : kAutovectorCode;
}

}  // namespace x68k
