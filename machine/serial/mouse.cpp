/*
 * Collects host motion and turns it into three-byte packets for the serial controller. move() adds
 * to the pending motion at any time; a high RTS level reaching strobe() freezes it into packet_
 * and clears it, and scheduled events then feed the bytes one by one to Scc::receive(). toSend_
 * marks a packet in progress and picks the next byte.
 */
#include "machine/serial/mouse.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace x68k {

namespace {

constexpr int32_t kPacketBytes = 3;

// Status byte flags: motion beyond a signed byte in each direction.
constexpr uint8_t kYUnderflow = 0x80;
constexpr uint8_t kYOverflow = 0x40;
constexpr uint8_t kXUnderflow = 0x20;
constexpr uint8_t kXOverflow = 0x10;

// The host may report any amount of motion between packets; the sum saturates instead of wrapping.
int32_t saturatingAdd(int32_t a, int32_t b) {
    const int64_t sum = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint8_t motionByte(int32_t d) {
    // Clamping keeps the direction of large motion: 300 becomes 127, where a plain cast would give
    // 44.
    return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(d, -128, 127)));
}

}  // namespace

void Mouse::setup(Scheduler* scheduler, Scc* scc) {
    scheduler_ = scheduler;
    scc_ = scc;
    slot_ = scheduler_->addSlot(&Mouse::packetEvent, this);
    dx_ = dy_ = 0;
    buttons_ = 0;
    packet_.fill(0);
    toSend_ = 0;
}

void Mouse::move(int32_t dx, int32_t dy, bool button1, bool button0) {
    dx_ = saturatingAdd(dx_, dx);
    dy_ = saturatingAdd(dy_, dy);
    buttons_ = static_cast<uint8_t>((button1 ? 2 : 0) | (button0 ? 1 : 0));
}

void Mouse::rtsListener(void* context, bool level) {
    static_cast<Mouse*>(context)->strobe(level);
}

void Mouse::strobe(bool level) {
    // A request during a packet is ignored, not queued, so packet_ cannot change while it is being
    // sent.
    if (!level || toSend_ > 0) return;
    uint8_t status = buttons_;
    if (dy_ < -128) status |= kYUnderflow;
    if (dy_ > 127) status |= kYOverflow;
    if (dx_ < -128) status |= kXUnderflow;
    if (dx_ > 127) status |= kXOverflow;
    packet_ = {status, motionByte(dx_), motionByte(dy_)};
    // Motion past the byte range is dropped with the rest: 300 sends 127 plus the overflow flag,
    // and nothing carries over.
    dx_ = dy_ = 0;
    toSend_ = kPacketBytes;
    scheduler_->schedule(slot_, scheduler_->currentTime() + kBytePs, 0);
}

void Mouse::packetEvent(void* context, int32_t, int32_t) {
    static_cast<Mouse*>(context)->sendNext();
}

void Mouse::sendNext() {
    if (toSend_ <= 0) return;
    // toSend_ counts down from 3, so the index runs 0, 1, 2.
    const uint8_t byte = packet_[static_cast<std::size_t>(kPacketBytes - toSend_)];
    --toSend_;
    scc_->receive(Scc::kChannelB, byte);
    if (toSend_ > 0) scheduler_->schedule(slot_, scheduler_->now() + kBytePs, 0);
}

}  // namespace x68k
