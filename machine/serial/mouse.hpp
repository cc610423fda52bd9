#pragma once
// The X68000 mouse on the SCC's channel B: when the software raises RTS, it answers with a three-byte packet
// (buttons and overflow flags, x motion, y motion) at 4800 baud, made from the motion the host has accumulated
// since the last packet.

#include <array>
#include <cstdint>

#include "machine/scheduler.hpp"
#include "machine/serial/scc.hpp"

namespace x68k {

class Mouse {
public:
    // One byte of eleven bits at 4800 baud.
    static constexpr uint64_t kBytePs = 2'291'667'000;

    // Takes the packet slot; no motion, no buttons, no packet in progress.
    void setup(Scheduler* scheduler, Scc* scc);

    // From the host: motion in host counts, added up until the next packet; the two buttons, bits 1 and 0 of
    // the packet's first byte, replace the last ones.
    void move(int32_t dx, int32_t dy, bool button1, bool button0);
    // The SCC's RTS listener: a rising RTS with no packet in progress starts one.
    void strobe(bool level);
    static void rtsListener(void* context, bool level);

    int32_t pendingDx() const { return dx_; }
    int32_t pendingDy() const { return dy_; }
    int32_t bytesToSend() const { return toSend_; }
    int32_t slot() const { return slot_; }

private:
    static void packetEvent(void* context, int32_t argument, int32_t slot);
    void sendNext();

    Scheduler* scheduler_ = nullptr;
    Scc* scc_ = nullptr;
    int32_t slot_ = -1;
    int32_t dx_ = 0;
    int32_t dy_ = 0;
    uint8_t buttons_ = 0;
    std::array<uint8_t, 3> packet_{};
    int32_t toSend_ = 0;
};

}  // namespace x68k
