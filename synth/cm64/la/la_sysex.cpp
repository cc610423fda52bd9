/*
 * Parses a Roland data-set message, stores its data in the controller's memory and carries out the
 * consequences. la_sysex_store checks the frame, picks the area and feeds the data bytes to
 * AreaWriter, which limits them and marks the affected parts in a LaSysexResult. la_sysex then
 * reads those marks, releases or reloads parts and hands commands over. The time t is threaded
 * through these steps and returned, so their order affects when commands go out.
 */
#include "synth/cm64/la/la_sysex.hpp"

#include <algorithm>
#include <cstring>

#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_command_schedule.hpp"

namespace {

// F0, maker, device, model, command, three address bytes, checksum and F7 make ten, so a message
// of this length carries no data.
constexpr uint32_t kMinLength = 10;
constexpr uint8_t kRoland = 0x41;
constexpr uint8_t kModel = 0x16;
constexpr uint8_t kDataSet = 0x12;
constexpr uint8_t kBroadcastDevice = 16;
constexpr uint32_t kPatchTempBytes = kLaPartCount * sizeof(LaPatchTemp);
constexpr uint32_t kRhythmSetupBytes = kLaRhythmKeys * sizeof(LaRhythmKey);
constexpr uint64_t kSystemCost = 226;
constexpr uint64_t kReleaseCost = 979;
constexpr uint64_t kControlCost = 292;
constexpr uint64_t kResetCost = 3207;
constexpr uint64_t kResetMemoryDelay = 27286;
constexpr uint64_t kResetGeneratorDelay = 379012;

enum Area : uint8_t {
    kAreaTimbreTempOfChannel = 0x02,
    kAreaPatchTemp = 0x03,
    kAreaTimbreTemp = 0x04,
    kAreaPatchMemory = 0x05,
    kAreaTimbreMemory = 0x08,
    kAreaSystem = 0x10,
    kAreaAllReset = 0x7F,
};

uint8_t limit(const LaControlRomMap& map, size_t at) {
    return map.parameter_limits[at];
}

uint8_t* bytesOf(void* p) {
    return static_cast<uint8_t*>(p);
}

// Stores byte i of the message's data at area offset o; false when the offset lies beyond the area.
struct AreaWriter {
    const LaControlRomMap& map;
    LaControllerState& s;
    LaSysexResult& result;
    // Lets patchTemp tell the record in which the message starts from those it runs on into.
    uint32_t first_offset;
    // Needed for the channel-addressed timbre area; it is -1 for the other areas, which do not
    // read it.
    int channel_part;

    bool write(uint8_t area, uint32_t o, uint8_t d) {
        switch (area) {
            case kAreaPatchTemp:
                return patchTemp(o, d);
            case kAreaTimbreTemp:
                if (o >= kLaMelodicParts * sizeof(LaTimbre)) return false;
                // A value above the limit for its byte is lowered to it rather than refused, and
                // the write still counts as stored.
                bytesOf(s.timbre_temp)[o] = std::min(d, la_map_timbre_limit(map, o % sizeof(LaTimbre)));
                return true;
            case kAreaPatchMemory:
                if (o >= sizeof s.patch_memory) return false;
                bytesOf(s.patch_memory)[o] = std::min(d, limit(map, kLaPatchLimitsAt + (o & 7)));
                return true;
            case kAreaTimbreMemory: {
                if (o >= sizeof s.timbre_memory) return false;
                // Slots are 256 bytes apart, so offset 261 takes the limit of byte 5. Bytes of a
                // slot beyond the timbre itself are stored without a limit.
                const uint32_t byte = o & 255;
                bytesOf(s.timbre_memory)[o] = byte < sizeof(LaTimbre) ? std::min(d, la_map_timbre_limit(map, byte)) : d;
                return true;
            }
            case kAreaSystem:
                if (o >= sizeof(LaSystemArea)) return false;
                bytesOf(&s.system)[o] = std::min(d, limit(map, kLaSystemLimitsAt + o));
                // These nine bytes belong to parts 0 to 8, so a write at offset 15 sets bit 2,
                // even when the value stays the same.
                if (o >= 13 && o <= 21) result.channel_changed |= uint16_t(1u << (o - 13));
                result.system_written = true;
                return true;
            case kAreaTimbreTempOfChannel:
                if (o >= sizeof(LaTimbre)) return false;
                bytesOf(&s.timbre_temp[channel_part])[o] = std::min(d, la_map_timbre_limit(map, o));
                return true;
            default:
                return false;
        }
    }

    bool patchTemp(uint32_t o, uint8_t d) {
        if (o < kPatchTempBytes) {
            const uint32_t part = o / sizeof(LaPatchTemp);
            const uint32_t byte = o % sizeof(LaPatchTemp);
            bytesOf(s.patch_temp)[o] = std::min(d, limit(map, kLaPatchLimitsAt + byte));
            const bool firstRecord = part == first_offset / sizeof(LaPatchTemp);
            // Writing byte 1 of a melodic part's record marks its timbre. Byte 0 does so just in
            // the record where the message began, so a message that starts in record 0 and ends on
            // byte 0 of record 1 leaves part 1 unmarked.
            if (part < kLaMelodicParts && (byte == 1 || (byte == 0 && firstRecord))) {
                result.timbre_changed |= uint16_t(1u << part);
            }
            if (byte == 2) result.key_shift_changed |= uint16_t(1u << part);
            return true;
        }
        if (o < kPatchTempBytes + kRhythmSetupBytes) {
            // The limit index uses the offset from the start of the whole area, which matches the
            // byte within the key record as long as kPatchTempBytes is a multiple of four.
            bytesOf(s.rhythm_setup)[o - kPatchTempBytes] = std::min(d, limit(map, kLaRhythmSetupLimitsAt + (o & 3)));
            return true;
        }
        return false;
    }
};

// The length is tested first because the last test reads b[length - 1]. Address, data and checksum
// must add up to a multiple of 128: address 10 00 16 with data 64 (hex) sums to 138, so a checksum
// of 118 brings it to 256 and passes.
bool wellFormed(const uint8_t* b, uint32_t length) {
    if (length < kMinLength || b[0] != 0xF0 || b[1] != kRoland || b[2] > kBroadcastDevice || b[3] != kModel ||
        b[4] != kDataSet || b[length - 1] != 0xF7) {
        return false;
    }
    uint32_t sum = 0;
    for (uint32_t i = 5; i < length - 1; ++i) sum += b[i];
    return (sum & 0x7F) == 0;
}

// When several parts share the channel the lowest-numbered one wins; -1 means that no melodic part
// is on it.
int firstPartOnChannel(const LaControllerState& s, uint8_t channel) {
    for (int part = 0; part < kLaMelodicParts; ++part) {
        if (s.system.midi_channel[part] == channel) return part;
    }
    return -1;
}

// The channel-addressed timbre area is left out, because it needs a part and the broadcast device
// number does not select one.
bool knownBroadcastArea(uint8_t area) {
    switch (area) {
        case kAreaPatchTemp:
        case kAreaTimbreTemp:
        case kAreaPatchMemory:
        case kAreaTimbreMemory:
        case kAreaSystem:
        case kAreaAllReset:
            return true;
        default:
            return false;
    }
}

void resetControllers(LaPartRuntime& run) {
    run.second_level = 100;
    run.expression = 100;
    run.modulation = 0;
    run.hold = 0;
    run.pitch_bend = 0;
}

}  // namespace

// A rejected message returns the default result, with area kLaSysexIgnored and no marks. Device 16
// reaches the broadcast areas, while 0 to 15 is taken as a MIDI channel and leads to the timbre of
// the first part on it.
LaSysexResult la_sysex_store(const LaControlRomMap& map, LaControllerState& s, LaPartMemory& memory, const uint8_t* b,
                             uint32_t length) {
    LaSysexResult result;
    if (!wellFormed(b, length)) return result;
    const uint8_t device = b[2];
    const uint8_t area = b[5];
    int channelPart = -1;
    if (device == kBroadcastDevice) {
        if (!knownBroadcastArea(area)) return result;
    } else {
        if (area != kAreaTimbreTempOfChannel) return result;
        channelPart = firstPartOnChannel(s, device);
        if (channelPart < 0) return result;
    }
    result.area = area;
    if (area == kAreaAllReset) {
        result.all_reset = true;
        return result;
    }
    // Address bytes carry seven bits each, so 01 10 (hex) gives 128 + 16 = 144.
    const uint32_t offset = uint32_t(b[6]) << 7 | b[7];
    AreaWriter writer{map, s, result, offset, channelPart};
    // Stops before the checksum and F7. A byte beyond the area is dropped without ending the loop
    // and is not counted.
    for (uint32_t i = 8; i < length - 2; ++i) {
        if (writer.write(area, offset + (i - 8), b[i] & 0x7F)) ++result.stored;
    }
    // Applied once after the loop, so the reserves are totalled from the finished area and not
    // from a half-written one.
    if (result.system_written) la_apply_system_area(s, memory.reverb_image, *memory.queue);
    return result;
}

// Reserves are granted in part order up to 32 in total, and the trimmed values are written back
// into the system area: 10, 10, 10, 8, 4 becomes 10, 10, 10, 2, 0.
void la_apply_system_area(LaControllerState& s, uint8_t (&image)[3], LaCommandQueue& q) {
    LaSystemArea& system = s.system;
    uint32_t sum = 0;
    bool trimmed = false;
    for (int part = 0; part < kLaPartCount; ++part) {
        uint8_t& reserve = system.partial_reserve[part];
        if (trimmed) {
            reserve = 0;
        } else if (sum + reserve > 32) {
            reserve = uint8_t(32 - sum);
            trimmed = true;
        }
        sum += reserve;
        s.part[part].partial_reserve = reserve;
    }
    s.master_volume = system.master_volume;
    // Maps 64 to 0, with 0 giving -171 and 127 giving 168.
    s.master_tune_offset = int16_t(int32_t(system.master_tune) * 171 / 64 - 171);
    const uint8_t mode = system.reverb_mode;
    const uint8_t time = system.reverb_time;
    const uint8_t level = system.reverb_level;
    // The image splits the level: its bit 0 sits above the time, its upper two bits go to the next
    // byte. Mode 0, time 5 and level 3 give 0x0D and 0x01.
    image[0] = uint8_t((level & 1) << 3 | (time & 7));
    image[1] = uint8_t(((level >> 1) & 3) | (mode & 1) << 2);
    // Mode bits 1 to 3 keep their positions here, and the remaining bits of this byte are
    // preserved.
    image[2] = uint8_t((image[2] & ~0x0E) | (mode & 0x0E));
    LaSynthCommand reverb{};
    reverb.payload[0] = mode & 3;
    reverb.payload[1] = time & 7;
    reverb.payload[2] = level & 7;
    reverb.alternative = kLaCommandReverbSetting;
    la_queue_push(q, reverb);
}

uint64_t la_sysex(LaController& c, uint64_t t, const uint8_t* bytes, uint32_t length) {
    LaPartMemory& memory = *c.memory;
    LaControllerState& s = *memory.state;
    const LaSysexResult result = la_sysex_store(*memory.map, s, memory, bytes, length);
    // The floor equals the formula at ten bytes, 10 * 254 + 121 = 2661. An ignored message is
    // charged as well.
    t += length <= kMinLength ? 2661 : uint64_t(length) * 254 + 121;
    if (result.system_written) {
        t += kSystemCost;
        la_hand_over_queue(c, t, kLaFromMessage);
    }
    // Emptied whether or not a handover took place, so the work on the parts starts without older
    // commands.
    memory.queue->count = 0;
    for (int part = 0; part < kLaPartCount; ++part) {
        const uint16_t bit = uint16_t(1u << part);
        // A part marked for both takes the timbre path alone; a channel change is handled in
        // addition to either.
        if (result.timbre_changed & bit) {
            t = la_load_part_timbre(c, t, part);
        } else if (result.key_shift_changed & bit) {
            const uint32_t released = la_release_part(c, part, t);
            t = la_hand_over(c, t + kReleaseCost, released);
        }
        if (result.channel_changed & bit) {
            const uint32_t released = la_release_part(c, part, t);
            t = la_hand_over(c, t + kReleaseCost, released);
            // Clears hold before la_release_held is called for the part.
            resetControllers(s.part[part]);
            const uint32_t held = la_release_held(c, part, t + kControlCost);
            t = la_hand_over(c, t + kControlCost, held);
        }
    }
    if (result.all_reset) t = la_all_reset(c, t);
    return t;
}

// The parts are released before la_memory_defaults runs on the state that describes them, and each
// handover's time feeds the next release.
uint64_t la_all_reset(LaController& c, uint64_t t) {
    LaPartMemory& memory = *c.memory;
    LaControllerState& s = *memory.state;
    t += kResetCost;
    for (int part = 0; part < kLaPartCount; ++part) t = la_hand_over(c, t, la_release_part(c, part, t));
    la_memory_defaults(s, *memory.map, true);
    const uint8_t resetImage[3] = {0x0D, 0x01, 0x00};
    std::memcpy(memory.reverb_image, resetImage, sizeof resetImage);
    la_queue_push(*memory.queue, la_reverb_command(memory.reverb_image));
    // The delay is not added to t, so both handovers are timed from the end of the releases, this
    // one at 27286 and the last one at 379012.
    la_hand_over_queue(c, t + kResetMemoryDelay, kLaFromMessage);
    for (int part = 0; part < kLaMelodicParts; ++part) {
        s.part[part].hold = 0;
        la_read_part_timbre(c, part);
    }
    la_queue_generator_init(s, *memory.queue);
    la_lists_reset(s);
    t += kResetGeneratorDelay;
    la_hand_over_queue(c, t, kLaFromMessage);
    return t;
}
