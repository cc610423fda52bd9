// Property: under random operation sequences on a fuzzed tone set, the control layer's lists and links stay
// consistent and nothing reads outside the ROM or a list.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "synth/gs88/rom/control_rom_tables.hpp"
#include "synth/gs88/tests/kit/control_rig.hpp"

namespace gs88 {
namespace {

using testkit::ControlRig;

// Walks the links from both ends: part lists to slots, slots to voices, voices back to slots, and
// the free list against the allocation flags. An ASSERT here returns only from this function, so a
// caller that wants to stop has to ask gtest about fatal failures itself.
void expectConsistent(const ControlLayer& layer) {
    std::array<int, kSlotCount> listed{};
    for (int p = 0; p < kPartCount; ++p) {
        for (uint8_t s : layer.part(p).noteSlots) {
            ++listed[s];
            EXPECT_EQ(layer.slot(s).part, p) << "slot " << int(s);
        }
    }
    // A slot in use must have been counted exactly once above and an unused one not at all, so a
    // slot left in two part lists (count 2) fails just as a lost one (count 0) does.
    for (int s = 0; s < kSlotCount; ++s) {
        const NoteSlot& slot = layer.slot(s);
        ASSERT_EQ(listed[static_cast<size_t>(s)], slot.inUse != 0 ? 1 : 0) << "slot " << s;
        int count = 0;
        for (int partial = 0; partial < 2; ++partial) {
            const uint8_t v = slot.voices[static_cast<size_t>(partial)];
            if (v == kNone) continue;
            ++count;
            // The voice must name this slot and this partial index in return, so two slots that
            // claim one voice cannot both pass.
            ASSERT_EQ(layer.voice(v).slot, s) << "voice " << int(v);
            ASSERT_EQ(layer.voice(v).partial, partial) << "voice " << int(v);
        }
        ASSERT_EQ(count, slot.voiceCount) << "slot " << s;
        if (slot.inUse != 0) {
            ASSERT_GT(count, 0) << "slot " << s;
        }
    }
    std::array<int, kVoiceCount> inFree{};
    for (uint8_t v : layer.freeVoices()) ++inFree[v];
    for (int v = 0; v < kVoiceCount; ++v) {
        const VoiceControl& voice = layer.voice(v);
        ASSERT_EQ(layer.activeVoices().contains(static_cast<uint8_t>(v)), voice.allocated != 0) << "voice " << v;
        // A free voice belongs in the list once, but only below the limit. With a limit of 32,
        // free voice 10 must appear once and free voice 40 not at all; an allocated voice must
        // never appear, whatever its number.
        const int expected = voice.allocated == 0 && v < layer.voiceLimit() ? 1 : 0;
        ASSERT_EQ(inFree[static_cast<size_t>(v)], expected) << "voice " << v;
        // An allocated voice may have no slot, so the link is checked only where there is one; a
        // voice that names a slot must be allocated.
        if (voice.slot != kNone) {
            ASSERT_EQ(layer.slot(voice.slot).voices[voice.partial], v) << "voice " << v;
            ASSERT_NE(voice.allocated, 0) << "voice " << v;
        }
    }
}

// Tones with random switches, velocity windows, trigger bytes and start delays, and a drum set with random
// exclusive classes, play keys and tones (some of them unreadable).
ControlRig& fuzzedRig(ControlRig& rig, std::mt19937& random) {
    // Eight tones 0x200 apart: a 34-byte header and two partials of 148 bytes take 330 bytes, so
    // neighbours do not overlap. placeTone goes first and the random bytes are laid over its
    // result.
    for (int t = 0; t < 8; ++t) {
        const uint32_t address = 0x50000 + 0x200 * static_cast<uint32_t>(t);
        // The mask keeps bits 0, 1 and 7, so a tone may have one partial, two, one picked at
        // random, or neither switched on. The velocity window passed in starts at 0 to 63 and ends
        // at 64 to 127, so it is never inverted as placed.
        rig.placeTone(address, static_cast<uint8_t>(random() & 0x83),
                      {.triggerByte = static_cast<uint8_t>(random() % 4 == 0 ? 0x80 : 0),
                       .velocityLow = static_cast<uint8_t>(random() % 64),
                       .velocityHigh = static_cast<uint8_t>(64 + random() % 64),
                       .startDelay = static_cast<uint8_t>(random() % 3 == 0 ? random() % 40 : 0)},
                      {.triggerByte = static_cast<uint8_t>(random() % 4 == 0 ? 0x80 : 0),
                       .velocityLow = static_cast<uint8_t>(random() % 64),
                       .velocityHigh = static_cast<uint8_t>(64 + random() % 64)});
        if (random() % 6 == 0) rig.rom().put8(address + 32, static_cast<uint8_t>(random()));  // a wild wave bank
        // Every other field of the header and partials at random: times, depths, curves, levels, LFOs.
        for (uint32_t offset = 12; offset < 31; ++offset)
            rig.rom().put8(address + offset, static_cast<uint8_t>(random()));
        for (uint32_t partial = 0; partial < 2; ++partial) {
            for (uint32_t offset = 3; offset < 148; ++offset) {
                if (offset >= 20 && offset <= 22) continue;  // keep the key-range lookup
                if (offset == 108 || offset == 109) continue;
                rig.rom().put8(address + 34 + partial * 148 + offset, static_cast<uint8_t>(random()));
            }
        }
    }
    // Some conversion tables and curves of any content.
    for (const RomTable* table : {&tables::convU16C, &tables::convU16D, &tables::convU16E, &tables::convU32A,
                                  &tables::centredScaleTable, &tables::convU16H, &tables::convU16G}) {
        for (uint32_t i = 0; i < table->count * elementSize(*table); ++i) {
            if (random() % 4 == 0) rig.rom().put8(table->offset + i, static_cast<uint8_t>(random()));
        }
    }
    for (uint32_t i = 0; i < 0x4A00; ++i) {
        if (random() % 8 == 0) rig.rom().put8(0x4A900 + i, static_cast<uint8_t>(random()));
    }
    rig.rom().placeDrumSet(0x58000, "Fuzz");
    for (int key = 0; key < 128; ++key) {
        // One key in ten on average points to the unreadable address; the rest share the eight
        // tones. The address is split for the ROM: 0x50200 goes in as 0x05 and 0x0200.
        const uint32_t tone = random() % 10 == 0 ? 0x1FFF00 : 0x50000 + 0x200 * (random() % 8);
        rig.rom().setDrumKeyTone(0x58000, key, static_cast<uint8_t>(tone >> 16), static_cast<uint16_t>(tone));
        rig.rom().setDrumKeyArray(0x58000, kDrumPlayKey, key, static_cast<uint8_t>(random()));
        rig.rom().setDrumKeyArray(0x58000, kDrumExclusiveClass, key, static_cast<uint8_t>(random() % 4));
    }
    // Everything in the ROM is written before build(); the parts get their tones and settings
    // after it.
    rig.build();
    for (int p = 0; p < 16; ++p) {
        if (p == 9) {
            rig.useDrumSet(p, 0x58000);
        } else {
            rig.useTone(p, 0x50000 + 0x200 * static_cast<uint32_t>(p % 8));
        }
        ControlPart& part = rig.layer().part(p);
        part.velocitySenseDepth = 64;
        part.modeFlags = static_cast<uint8_t>((part.modeFlags & ~3) | (random() % 3));
        part.portamentoTime = static_cast<uint8_t>(random() % 2 ? 0 : 30);
    }
    return rig;
}

TEST(ControlInvariants, HoldUnderRandomOperations) {
    int peakActive = 0;
    int sounding = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        // One generator feeds both the ROM contents and the operations, so a failing seed can be
        // replayed, and an extra draw anywhere changes all that follows it.
        std::mt19937 random(seed);
        ControlRig rig(64);
        fuzzedRig(rig, random);
        ControlLayer& layer = rig.layer();
        for (int step = 0; step < 1500; ++step) {
            const int part = static_cast<int>(random() % 16);
            const int key = 36 + static_cast<int>(random() % 48);
            switch (random() % 16) {
                case 0:
                case 1:
                case 2:
                    layer.startNote(part, key, 1 + static_cast<int>(random() % 127),
                                    random() % 8 == 0 ? 36 + static_cast<int>(random() % 48) : kNone);
                    break;
                case 3:
                    // A burst that runs into full polyphony and stealing.
                    for (int i = 0; i < 40; ++i) {
                        layer.startNote(static_cast<int>(random() % 16), 24 + static_cast<int>(random() % 80),
                                        1 + static_cast<int>(random() % 127), kNone);
                    }
                    break;
                case 4:
                case 5:
                case 6:
                    layer.stopNote(part, key);
                    break;
                case 7:
                    (random() % 2 ? layer.pressDamper(part) : layer.releaseDamper(part));
                    break;
                case 8:
                    (random() % 2 ? layer.pressSostenuto(part) : layer.releaseSostenuto(part));
                    break;
                case 9:
                    layer.part(part).monoMode = static_cast<uint8_t>(random() % 2);
                    layer.part(part).portamentoOn = static_cast<uint8_t>(random() % 2);
                    layer.allNotesOff(part);
                    break;
                case 10:
                    (random() % 4 == 0 ? layer.allSoundOff(part) : layer.allNotesOff(part));
                    break;
                case 11:
                    rig.run(1 + static_cast<int>(random() % 600));
                    break;
                case 15:
                    rig.runTicks(1 + static_cast<int>(random() % 3));
                    break;
                case 12:
                    // Limits run from 32 to 128 in steps of 4, so they can fall below or above the
                    // number of voices sounding at the time.
                    layer.setVoiceLimit(32 + 4 * static_cast<int>(random() % 25));
                    layer.trimVoiceCount();
                    break;
                case 13:
                    for (int v = 0; v < kVoiceCount; ++v) {
                        if (layer.voice(v).startDelayed != 0)
                            layer.advanceStartDelay(v, 1 + static_cast<int>(random() % 3));
                    }
                    break;
                case 14:
                    // What the control tick does to a released voice whose sound has died away.
                    for (uint8_t v : ByteList(layer.activeVoices())) {
                        // The loop walks a copy because freeVoice takes the voice out of the
                        // active list. Held voices are passed over, and about one released voice
                        // in three is freed.
                        if (layer.voice(v).released != 0 && random() % 3 == 0) {
                            layer.releaseVoice(v);
                            layer.freeVoice(v);
                        }
                    }
                    break;
            }
            expectConsistent(layer);
            // Ends the run at the first fatal mismatch, since later steps would start from lists
            // that are already broken. The part check in expectConsistent is not fatal and lets
            // the run go on.
            if (testing::Test::HasFatalFailure()) return;
            peakActive = std::max(peakActive, layer.activeVoices().size());
            sounding += rig.soundingVoices() > 0 ? 1 : 0;
        }
    }
    // The sequences must reach full polyphony (and so stealing) and sound most of the time.
    EXPECT_GE(peakActive, 60);
    // More than 6000 of the 12000 steps must leave at least one voice sounding.
    EXPECT_GT(sounding, 8 * 1500 / 2);
}

}  // namespace
}  // namespace gs88
