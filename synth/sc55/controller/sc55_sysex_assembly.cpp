/*
 * Collects the bytes of one exclusive message across many events and classifies it when it ends. A
 * start event clears the state, data events append, and the event that ends the message hands the
 * buffer to finish for the header, device and checksum tests. The result's body points into the
 * assembly's buffer, so it must be used before the next message is collected.
 */
#include "synth/sc55/controller/sc55_sysex_assembly.hpp"

namespace {

uint32_t headerLength(const Sc55SysexAssembly& a) {
    if (a.buffer[0] == 0x41) return 1;
    if (a.length >= 3 && a.buffer[0] == 0 && a.buffer[1] == 0 && a.buffer[2] == 0x41) return 3;
    return 0;
}

bool isUniversal(const Sc55SysexAssembly& a, uint8_t last) {
    return a.length == 4 && a.buffer[0] == 0x7E && a.buffer[1] == 0x7F && a.buffer[2] == 0x09 && a.buffer[3] == last;
}

Sc55SysexResult finish(Sc55SysexAssembly& a, uint8_t device_id, uint8_t ignore_checksum) {
    if (isUniversal(a, 0x01)) return {kSc55SysexGmOn, 0, 0, nullptr, 0};
    if (isUniversal(a, 0x02)) return {kSc55SysexGmOff, 0, 0, nullptr, 0};
    const uint32_t h = headerLength(a);
    // Behind the header there must be at least seven bytes: device, model, command, three address
    // bytes and the checksum.
    if (h == 0 || a.length < h + 7) return {kSc55SysexForeign, 0, 0, nullptr, 0};
    const uint8_t model = a.buffer[h + 1];
    const uint8_t command = a.buffer[h + 2];
    if (a.buffer[h] != device_id || (model != kSc55ModelGs && model != kSc55ModelDisplay) ||
        (command != kSc55Rq1 && command != kSc55Dt1)) {
        return {kSc55SysexForeign, 0, 0, nullptr, 0};
    }
    if (ignore_checksum == 0) {
        uint32_t sum = 0;
        // The sum takes in the checksum byte itself, so a good message gives a multiple of 128:
        // 0x40 + 0x00 + 0x7F + checksum 0x41 = 256.
        for (uint64_t i = h + 3; i < a.length; ++i) sum += a.buffer[i];
        if (sum % 128 != 0) return {kSc55SysexChecksumError, 0, 0, nullptr, 0};
    }
    return {kSc55SysexRoland, model, command, a.buffer.data() + h + 3, a.length - h - 4};
}

}  // namespace

Sc55SysexResult sc55_sysex_assemble(Sc55SysexAssembly& a, const Sc55Event& event, uint8_t device_id,
                                    uint8_t rx_exclusive, uint8_t ignore_checksum) {
    switch (event.kind) {
        case kSc55SysexAbort:
            a.in_progress = 0;
            a.length = 0;
            return {kSc55SysexAborted, 0, 0, nullptr, 0};
        case kSc55SysexStart:
            a.length = 0;
            a.in_progress = 1;
            a.overflow = 0;
            return {kSc55SysexCollecting, 0, 0, nullptr, 0};
        case kSc55RealTime:
            // Real-time events may arrive in the middle of a message and leave it as it is.
            return {kSc55SysexCollecting, 0, 0, nullptr, 0};
        default:
            break;
    }
    if (a.in_progress == 0) return {kSc55SysexForeign, 0, 0, nullptr, 0};
    if (event.kind == kSc55SysexData) {
        if (a.length < kSc55SysexBuffer) {
            a.buffer[a.length++] = event.data1;
        } else {
            // Extra bytes are dropped, and the flag makes the whole message too long at its end.
            a.overflow = 1;
        }
        return {kSc55SysexCollecting, 0, 0, nullptr, 0};
    }
    a.in_progress = 0;
    if (rx_exclusive == 0 || a.length == 0) return {kSc55SysexForeign, 0, 0, nullptr, 0};
    if (a.overflow != 0) return {kSc55SysexTooLong, 0, 0, nullptr, 0};
    return finish(a, device_id, ignore_checksum);
}
