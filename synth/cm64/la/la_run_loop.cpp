/*
 * Produces a part's audio by letting the modelled controller work up to each block's end and then
 * rendering that block. la_render splits a request into chunks, tries la_idle_length first, and
 * otherwise calls la_run_until and drains the generator's rings. Controller steps take a start
 * time and return their end time, so one running time passes through input, messages, partial
 * services and events. That time may overshoot a block's end, and the next block then starts with
 * less time left.
 */
#include "synth/cm64/la/la_run_loop.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "synth/cm64/la/la_block_render.hpp"
#include "synth/cm64/la/la_block_service.hpp"
#include "synth/cm64/la/la_channel_messages.hpp"
#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_midi_input.hpp"
#include "synth/cm64/la/la_partial_envelopes.hpp"
#include "synth/cm64/la/la_sysex.hpp"

namespace {

// Costs in controller time units, 125 to a sample. The run loop adds kStepOverhead to the time
// before it calls a step.
constexpr uint64_t kStepOverhead = 48;
constexpr uint64_t kMessageCost = 374;
constexpr uint64_t kSkipCost = 29;
constexpr uint64_t kSweepCost = 73;
constexpr uint64_t kSweepEndCost = 980;
constexpr uint64_t kGainCommandAt = 35;
constexpr uint64_t kServiceLead = 121;
constexpr uint64_t kRefreshHandOver = 291;
constexpr uint64_t kRefreshCost = 366;
constexpr uint32_t kRingMask = kLaRingSamples - 1;

// Costs of one partial-service step by the pitch update's flags (low 16 bits) and its count of immediate steps.
struct ServiceCost {
    uint16_t flags;
    uint16_t key;
    // Both are measured from kServiceLead before the step's own start; offset marks when the queue
    // is handed over, total when the step ends.
    uint16_t total;
    uint16_t offset;
};
constexpr std::array<ServiceCost, 26> kServiceCosts = {{
    {388, 0, 475, 439}, {386, 0, 547, 511},   {132, 0, 475, 439},   {258, 0, 540, 504},   {130, 0, 541, 505},
    {468, 0, 947, 911}, {460, 0, 879, 843},   {436, 1, 681, 645},   {2, 0, 541, 505},     {508, 3, 1836, 1800},
    {464, 0, 844, 808}, {260, 0, 475, 439},   {500, 2, 1539, 1503}, {500, 1, 1286, 1250}, {212, 0, 1003, 967},
    {340, 0, 986, 950}, {508, 1, 1180, 1144}, {180, 1, 681, 645},   {252, 3, 1828, 1792}, {204, 0, 873, 837},
    {332, 0, 890, 854}, {208, 0, 829, 793},   {380, 3, 1828, 1792}, {308, 1, 681, 645},   {372, 1, 1384, 1348},
    {84, 0, 993, 957},
}};

const ServiceCost& costRecord(uint16_t flags) {
    for (const ServiceCost& c : kServiceCosts) {
        if (c.flags == flags) return c;
    }
    return kServiceCosts[0];
}

// Looks for an exact match of flags and count, then falls back by single bits in this order. Flags
// 500 with count 1 cost 1286; flags 10 with count 0 are not listed, have bit 1 set and take the
// record of 386, total 547.
const ServiceCost& serviceCostFor(uint32_t flags) {
    const uint16_t low = uint16_t(flags);
    const uint16_t key = uint16_t((flags >> 16) & 0xFF);
    for (const ServiceCost& c : kServiceCosts) {
        if (c.flags == low && c.key == key) return c;
    }
    if (flags & 2) return costRecord(386);
    if (flags & 8) return costRecord(460);
    if (flags & 16) return costRecord(468);
    return costRecord(388);
}

// End of the block to be rendered next, in units: sample_clock 64 gives 64 * 125 + 4000 = 12000.
uint64_t blockEnd(const LaController& c) {
    return c.synth->sample_clock * kLaUnitsPerSample + kLaUnitsPerBlock;
}

bool partialsAllocated(const LaController& c) {
    const LaControllerState& s = *c.memory->state;
    return s.links.free_count < s.partial_count;
}

bool gainChanged(const LaController& c) {
    return la_master_attenuation(*c.memory->map, *c.memory->state) != c.last_attenuation;
}

bool bankIdle(const LaPartialBank& bank) {
    if (bank.sounding_mask != 0 || bank.test_level != 0) return false;
    for (int p = 0; p < kLaPartialsPerBank; ++p) {
        // A running ramp on an active partial still changes state even when nothing sounds, so a
        // clock jump would lose its movement.
        if (la_partial_active(bank, p) && (bank.ramp[0][p].rate != 0 || bank.ramp[1][p].rate != 0)) return false;
    }
    for (const LaGroup& group : bank.group) {
        if (!group.settled) return false;
    }
    return true;
}

void copyFromRings(LaSynth& synth, float* left, float* right, uint32_t n) {
    const uint32_t available = uint32_t(std::min<uint64_t>(synth.ring_fill, n));
    for (uint32_t i = 0; i < available; ++i) {
        const uint32_t at = uint32_t(synth.ring_read + i) & kRingMask;
        left[i] = synth.ring[0][at];
        right[i] = synth.ring[1][at];
    }
    // Whatever the rings could not fill is silence, not the caller's old samples.
    std::fill(left + available, left + n, 0.0f);
    std::fill(right + available, right + n, 0.0f);
    synth.ring_read = (synth.ring_read + available) & kRingMask;
    synth.ring_fill -= available;
}

// Events worked out before a clock jump no longer hold; these are the values a bank reset gives
// the three fields.
void clearPendingEvents(LaPartialBank& bank) {
    bank.event_mask = 0;
    bank.next_valid = 0;
    bank.stale_mask = ~uint32_t(0);
}

}  // namespace

bool la_synth_is_idle(const LaSynth& synth) {
    if (synth.item_count != 0) return false;
    for (const LaPartialBank& bank : synth.bank) {
        if (!bankIdle(bank)) return false;
    }
    return synth.reverb.silent && synth.master_gain_now == synth.master_gain;
}

uint64_t la_idle_length(LaController& c, uint64_t target) {
    if (c.message_count > 0 || partialsAllocated(c) || gainChanged(c) || !la_synth_is_idle(*c.synth)) return 0;
    // Stops at the start of the block holding the next input: input at sample 100 limits the
    // target to 96, so block 96..127 runs normally.
    if (c.records_pending > 0) target = std::min(target, la_peek_input_time(c) / kLaBlockSamples * kLaBlockSamples);
    LaSynth& synth = *c.synth;
    if (target <= synth.sample_clock) return 0;
    const uint64_t skipped = target - synth.sample_clock;
    for (LaPartialBank& bank : synth.bank) {
        bank.clock = target;
        clearPendingEvents(bank);
    }
    synth.sample_clock = target;
    // The controller may already have run past the target, and its time must not go back.
    c.time = std::max(c.time, target * kLaUnitsPerSample);
    c.input_block = target - kLaBlockSamples + 1;
    c.service_cursor = 0;
    return skipped;
}

void la_render(LaPart& part, float* left, float* right, uint32_t n) {
    if (!part.controller) {
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        return;
    }
    LaController& c = *part.controller;
    LaSynth& synth = *part.synth;
    while (n > 0) {
        // Rendered samples still in the rings must be played first, and only whole blocks can be
        // skipped.
        if (part.sample_clock % kLaBlockSamples == 0 && synth.ring_fill == 0) {
            // Rounds n down to whole blocks, 100 to 96. The fills below do not compare skipped
            // with n, so synth.sample_clock must not be behind part.sample_clock here.
            const uint64_t skipped = la_idle_length(c, part.sample_clock + (n & ~(kLaBlockSamples - 1)));
            if (skipped > 0) {
                std::fill_n(left, skipped, 0.0f);
                std::fill_n(right, skipped, 0.0f);
                left += skipped;
                right += skipped;
                n -= uint32_t(skipped);
                part.sample_clock += skipped;
                continue;
            }
        }
        const uint32_t chunk = std::min<uint32_t>(n, 2048);
        // Rounds up to whole blocks: clock 100 plus chunk 50 runs to sample 160, and the 10
        // samples left over wait in the rings for the next pass.
        la_run_until(c, ((part.sample_clock + chunk + 31) >> 5) * kLaUnitsPerBlock);
        copyFromRings(synth, left, right, chunk);
        left += chunk;
        right += chunk;
        n -= chunk;
        part.sample_clock += chunk;
    }
}

void la_run_until(LaController& c, uint64_t target) {
    LaSynth& synth = *c.synth;
    uint64_t t = c.time;
    while (target >= blockEnd(c)) {
        t = la_take_input(c, t);
        while (t < blockEnd(c)) {
            // A message that is ready by the time the step would start goes before partial
            // service; otherwise the sweep over the partials uses up the time.
            if (c.message_count > 0 && c.ready_count > 0 && t + kStepOverhead >= la_oldest_ready_time(c)) {
                t = la_process_message(c, t + kStepOverhead);
            } else {
                t = la_service_partial(c, t + kStepOverhead);
            }
            c.time = t;
        }
        const LaBlockEvents events = la_synth_render_block(synth);
        // The events sit in the generator's list, which the services below do not touch.
        for (int i = 0; i < events.count; ++i) t = la_service_event(c, t, events.events[i]);
        c.time = t;
    }
}

uint64_t la_process_message(LaController& c, uint64_t t) {
    // Copied before the drop, as its fields are used to the end of the function. The sysex bytes
    // are read after the drop, so message_bytes must still hold them.
    const LaMessage message = la_oldest_message(c);
    la_drop_oldest_message(c);
    t += kMessageCost;
    if (message.status == 0xF0 && message.length > 0) {
        c.sysex_size = std::min<uint32_t>(message.length, kLaSysexMax);
        std::memcpy(c.sysex, c.message_bytes.data() + message.offset, c.sysex_size);
        return la_sysex(c, t, c.sysex, c.sysex_size);
    }
    if (message.status >= 0xF0) return t;
    const LaControllerState& s = *c.memory->state;
    const uint8_t channel = message.status & 0x0F;
    for (int part = 0; part < kLaPartCount; ++part) {
        // Several parts may listen to one channel; they are served in part order, each starting
        // when the one before ends.
        if (s.system.midi_channel[part] == channel) t = la_channel_message(c, part, message, t);
    }
    return t;
}

uint64_t la_service_partial(LaController& c, uint64_t t) {
    LaControllerState& s = *c.memory->state;
    const int count = s.partial_count;
    uint64_t skipped = 0;
    int i = c.service_cursor;
    while (i < count && s.links.state[2 * i] == kLaLinkFree) {
        ++i;
        ++skipped;
    }
    // Free partials cost time too: t 1000 with two of them skipped gives 1000 + 58 + 73 = 1131.
    const uint64_t d = t + kSkipCost * skipped + kSweepCost;
    // The sweep has passed the last partial. Master volume is compared only here, so a change
    // waits for the end of a sweep.
    if (i >= count) {
        c.service_cursor = 0;
        const uint8_t attenuation = la_master_attenuation(*c.memory->map, s);
        if (attenuation != c.last_attenuation) {
            c.last_attenuation = attenuation;
            la_queue_push(*c.memory->queue, la_master_gain_command(attenuation));
            la_hand_over_queue(c, d + kGainCommandAt, kLaFromPartialService);
        }
        return d + kSweepEndCost;
    }
    c.service_cursor = i + 1;
    // Takes the overhead out again to time the update's two clock values, in ticks of 2048 units.
    // They can differ: e 10000 gives 4 and 5.
    const uint64_t e = t - kStepOverhead + kSkipCost * skipped;
    const uint32_t flags = la_pitch_update(c, i, uint16_t((e + 226) >> 11), uint16_t((e + 658) >> 11));
    const ServiceCost& cost = serviceCostFor(flags);
    la_hand_over_queue(c, d + cost.offset - kServiceLead, kLaFromPartialService);
    // With d 1131 and the record of 388, the hand-over is at 1449 and the end at 1485.
    uint64_t end = d + cost.total - kServiceLead;
    if (la_tva_needs_refresh(s, i)) {
        la_tva_refresh(c, i);
        // A second hand-over gives the refresh's commands their own later time: from an end of
        // 1485, hand-over at 1776 and a new end at 2142.
        la_hand_over_queue(c, end + kRefreshHandOver, kLaFromPartialService);
        end += kRefreshHandOver + kRefreshCost;
    }
    return end;
}

