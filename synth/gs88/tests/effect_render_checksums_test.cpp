// Long renders of the system effects in every mode, reduced to checksums of every output frame, every frame's
// shortcut count and the final delay memories. The kernels are tuned for speed; these pin the words they give to
// those of the plain implementation they replaced, so a faster kernel that changes a single word fails here. The
// same renders run call by call and, for the sounding stretches, through the block face in blocks of random
// lengths.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/tests/kit/effect_command_sweep.hpp"
#include "synth/gs88/tests/kit/effect_rom_records.hpp"

namespace gs88 {
namespace {

// Renders fixed scenarios and folds what the processor gives into one 64-bit digest per scenario,
// which must equal a pinned value. A Fixture builds ROM, commands, settings and processor from the
// scenario's seed, and render drives it through alternating stretches of sound and silence. All
// signal data comes from one generator in a fixed sequence, so adding, dropping or moving a single
// draw changes the digests. The hash is FNV-1a, which depends on order, so both ways of rendering
// must add the same items in the same sequence.
struct Hash {
    uint64_t value = 14695981039346656037ull;
    // Feeds all eight bytes, lowest first, by shifting, so the digest does not depend on the
    // host's byte order. The value 0x0102 goes in as 02, 01 and six zero bytes.
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            value = (value ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
        }
    }
    // Each channel passes through uint32_t first, so -1 is added as 0x00000000FFFFFFFF and not
    // sign-extended to 64 bits.
    void add(const EffectFrame& f) {
        for (const int32_t w : {f.left, f.right, f.left2, f.right2}) add(static_cast<uint32_t>(w));
        add(f.insertionSend);
    }
};

// Hand-set programs: every kernel sounding, with the taps a character record gives (tap delays of 0 included).
EffectSettings handSettings(bool dual, int variant) {
    // Starts from the type's own initial values; applyDefaults is not run for the hand-set
    // programs.
    EffectSettings s;
    s.dualMode = dual ? 1 : 0;
    for (ReverbSettings* r : {&s.reverb0, &s.reverb1}) {
        const int32_t delays[4] = {142, variant == 1 ? 0 : 107, 379, 277};
        for (int k = 0; k < 4; ++k)
            r->diffuser[static_cast<size_t>(k)] = {3277, -3277, {static_cast<uint8_t>(k + 1), delays[k]}};
        r->tank[0] = {1638, 0, {12, 3720}, 2458, -2458, {5, 672}, {6, 4453}, 2048, -2048, {7, 1800}, 8192};
        r->tank[1] = {1638, 0,     {8, 3163},  2458, -2458, {9, 908}, {10, variant == 1 ? 65536 : 4217},
                      2048, -2048, {11, 2656}, 8192};
        r->outputTaps = {EffectTap{6, 266}, {6, 2974},  {7, 1913},  {8, variant == 1 ? 0 : 1996},
                         {10, 353},         {10, 3627}, {11, 1228}, {12, 2673}};
        r->outputGains.fill(4915);
        r->preDelay = {0, variant == 1 ? 0 : 100};
    }
    for (ChorusSettings* c : {&s.chorus0, &s.chorus1}) {
        c->centerA = c->centerB = variant == 1 ? 0 : 50 * 4096;
        c->depthA = c->depthB = 800;
        c->rate = 192;
        c->feedback = 512;
    }
    s.delay.leftTap = {14, 1000};
    s.delay.centerTap = {14, variant == 1 ? 0 : 2000};
    s.delay.rightTap = {14, 3000};
    s.delay.leftLevel = s.delay.rightLevel = s.delay.centerToLeft = s.delay.centerToRight = 4096;
    s.delay.feedback = 2048;
    s.delay.clearMode = variant == 1 ? 1 : 0;
    s.output[0].low1 = 1200;
    s.output[1].high2 = -900;
    // Each part gets its own level, rising for the chorus from 1024 to 2171 and falling for the
    // delay from 2048 to 1149, so a kernel that mixes up parts gives other words.
    for (int p = 0; p < 32; ++p) {
        s.chorus0.partSend[static_cast<size_t>(p)] = 1024 + 37 * p;
        s.delay.partSend[static_cast<size_t>(p)] = 2048 - 29 * p;
    }
    s.ramps0[ramp::master] = s.ramps1[ramp::master] = 128;
    s.extraRamp = 128;
    // A quieter delay input lets the DC blockers' residue fall within the idle bound, so skipping starts.
    if (variant == 2) s.ramps0[ramp::delayInput] = 16;
    return s;
}

int32_t randomCoefficient(std::mt19937& random) {
    // The odd modulus makes the range symmetric: 0 gives -6000 and 12000 gives 6000.
    return static_cast<int32_t>(random() % 12001) - 6000;
}

// A character record with taming coefficients and tap addresses inside its lines.
testkit::CharacterRecord randomCharacter(std::mt19937& random) {
    testkit::CharacterRecord c;
    for (int32_t& w : c.diffuser) w = randomCoefficient(random);
    for (int32_t& w : c.tank) w = randomCoefficient(random);
    // The addresses climb from a start below 2000 in steps of 1 to 2500. The largest possible sum,
    // 1999 + 32 x 2500 = 81999, does not fit 16 bits, and the cast then wraps it round.
    uint16_t address = static_cast<uint16_t>(random() % 2000);
    for (uint16_t& a : c.addresses) {
        address = static_cast<uint16_t>(address + 1 + random() % 2500);
        a = address;
    }
    c.inputRamp = static_cast<uint16_t>(20 + random() % 100);
    return c;
}

// One render setup and its digest. For sources 2 and 3 the seed also picks the first reverb
// character as seed % 8, so seed 19 gives character 3; a new seed therefore changes both the data
// and the program.
struct Scenario {
    const char* name;
    int source;  // 0, 1, 4: hand-set programs; 2: character records from the control ROM; 3: random effect tables
    bool dual;
    bool idleOptimisation;
    uint32_t seed;
    uint64_t expected;
};

struct Fixture {
    // Block lengths come from a generator of their own. Drawing them from the main one would shift
    // the signal data, and the block render could no longer match the call-by-call digest.
    Fixture(const Scenario& scenario, bool blocks)
        : random(scenario.seed),
          blockLengths(blocks ? scenario.seed + 1000 : 0),
          blocks(blocks),
          processor(std::make_unique<EffectProcessor>()) {
        if (scenario.source == 3) {
            for (uint32_t at = 0x17644; at < 0x18600; ++at) builder.put8(at, static_cast<uint8_t>(random()));
        } else {
            // The hand-set sources draw and place these records too, though they never load one.
            // Leaving the loop out for them would move every later draw and change their digests.
            for (int record = 0; record < 8; ++record)
                testkit::placeCharacter(builder, record, randomCharacter(random));
        }
        rom = std::make_unique<ControlRom>(builder.image());
        commands = std::make_unique<EffectCommands>(*rom);
        processor->setIdleOptimisation(scenario.idleOptimisation);
        // Sources 0 and 1 double as the variant number, while source 4 maps to variant 2, the one
        // with the quieter delay input.
        if (scenario.source <= 1 || scenario.source == 4) {
            settings = handSettings(scenario.dual, scenario.source == 4 ? 2 : scenario.source);
        } else {
            commands->applyDefaults(settings);
            // The mode must be in place before configure, whose loadCharacter calls assign taps by
            // it.
            settings.dualMode = scenario.dual ? 1 : 0;
            configure(static_cast<int>(scenario.seed % 8));
        }
    }

    // Every settings command with values from the generator; the reverb character given.
    void configure(int character) {
        GsEffectValues values;
        // All bytes are drawn first and two overwritten afterwards, so the number of draws is the
        // same for every character.
        for (uint8_t& b : values.bytes) b = static_cast<uint8_t>(random() % 128);
        values[gsfx::reverbCharacter] = static_cast<uint8_t>(character);
        values[gsfx::efxSendEqSwitch] = static_cast<uint8_t>(random() % 2);
        for (int module = 0; module < 2; ++module) commands->loadCharacter(settings, module, character, 0);
        testkit::sweepSettingsCommands(*commands, settings, *processor, values, random() % 8);
        for (int part = 0; part < 32; ++part) {
            EffectCommands::setPartSends(settings, part, static_cast<int32_t>(random() % 8192),
                                         static_cast<int32_t>(random() % 8192));
        }
        for (int16_t& t : settings.ramps0) t = static_cast<int16_t>(random() % 300);
        for (int16_t& t : settings.ramps1) t = static_cast<int16_t>(random() % 300);
        // Fixed after the draws, so the level of the main master does not hang on one random
        // target.
        settings.ramps0[ramp::master] = 128;
        settings.extraRamp = static_cast<int16_t>(random() % 300);
    }

    // Adds the frame and then its shortcut count, so a kernel with the right words but other
    // shortcuts still changes the digest. flushBlock must keep this order.
    void frame(const MixCells& cells, uint64_t insertionReturn) {
        EffectFrame out;
        processor->processFrame(out, settings, cells, insertionReturn);
        hash.add(out);
        hash.add(static_cast<uint32_t>(processor->shortcuts()));
    }

    // The calls gathered for one block.
    void flushBlock() {
        // One settings object serves the whole block, so the queue has to be empty before settings
        // change or a frame is processed directly.
        const int n = static_cast<int>(blockCells.size());
        std::vector<EffectFrame> out(blockCells.size());
        std::vector<int32_t> counts(blockCells.size());
        processor->processBlock(out.data(), settings, blockCells.data(), blockReturns.data(), n, counts.data());
        for (size_t t = 0; t < out.size(); ++t) {
            hash.add(out[t]);
            hash.add(static_cast<uint32_t>(counts[t]));
        }
        blockCells.clear();
        blockReturns.clear();
    }

    void call(const MixCells& cells, uint64_t insertionReturn, size_t& blockLength) {
        if (!blocks) {
            frame(cells, insertionReturn);
            return;
        }
        // A length from 1 to 256 is drawn only when a block starts, and the caller holds it until
        // the block is full.
        if (blockCells.empty()) blockLength = 1 + blockLengths() % 256;
        blockCells.push_back(cells);
        blockReturns.push_back(insertionReturn);
        if (blockCells.size() == blockLength) flushBlock();
    }

    void sound(int frames, bool fullRange) {
        MixCells cells{};
        size_t blockLength = 0;
        for (int i = 0; i < frames; ++i) {
            for (int32_t& c : cells) {
                // Without fullRange the test stops before its draw, so quiet stretches use one
                // number per cell. Ordinary cells lie between -4000 and 4000.
                c = fullRange && random() % 5 == 0 ? static_cast<int32_t>(random())
                                                   : static_cast<int32_t>(random() % 8001) - 4000;
            }
            if (random() % 40 == 0) cells.fill(0);
            const uint64_t ret = random() % 3 == 0 ? (uint64_t{random() % 20001} << 32) | (random() % 20001) : 0;
            call(cells, ret, blockLength);
        }
        // Hands over the last, partly filled block; otherwise the silence that follows would reach
        // the processor ahead of these calls.
        if (!blockCells.empty()) flushBlock();
    }

    // Silence with skipping wherever the processor allows it.
    void silence(int frames) {
        const MixCells quiet{};
        for (int i = 0; i < frames; ++i) {
            // Each pass counts once towards frames, whether it processes one frame or skips up to
            // 5000 samples. Since only a skip draws a number, a change in when canSkip first
            // agrees shifts the signal of every later stretch as well, and the digest pins that
            // moment too.
            if (processor->canSkip(settings, 0)) {
                EffectFrame held;
                const uint32_t n = 1 + random() % 5000;
                processor->skipSilent(held, settings, n);
                hash.add(held);
                hash.add(n);
            } else {
                frame(quiet, 0);
            }
        }
    }

    uint64_t finish() {
        for (int module = 0; module < 2; ++module) {
            const EffectDelayMemory& m = processor->memory(module);
            for (int line = 0; line < EffectDelayMemory::kLines; ++line) {
                // Samples every seventh word of each line, in both modules and in either mode, to
                // keep the final pass short.
                for (uint32_t d = 0; d < EffectDelayMemory::kLineWords; d += 7) {
                    hash.add(static_cast<uint32_t>(m.read(line, static_cast<int32_t>(d))));
                }
                hash.add(m.sinceChange(line));
                hash.add(m.sinceLoud(line));
            }
        }
        hash.add(processor->sampleCount());
        return hash.value;
    }

    std::mt19937 random;
    std::mt19937 blockLengths;
    bool blocks;
    std::vector<MixCells> blockCells;
    std::vector<uint64_t> blockReturns;
    std::unique_ptr<EffectProcessor> processor;
    testkit::ControlRomBuilder builder;  // the ROM reads its image in place
    // Declared after the builder, so it is destroyed before the image it reads.
    std::unique_ptr<ControlRom> rom;
    std::unique_ptr<EffectCommands> commands;
    EffectSettings settings;
    Hash hash;
};

// The short silence leaves tails ringing into the full-range stretch, while the long ones give
// skipping time to start. Sources 2 and 3 then change program midway: seed 13 begins with
// character 5 and goes on with (13 + 3) % 8 = 0.
uint64_t render(const Scenario& scenario, bool blocks) {
    Fixture f(scenario, blocks);
    f.sound(12000, false);
    f.silence(200);
    f.sound(3000, true);
    f.silence(120000);
    if (scenario.source == 2 || scenario.source == 3) f.configure(static_cast<int>((scenario.seed + 3) % 8));
    f.sound(8000, false);
    f.silence(160000);
    return f.finish();
}

class EffectRenderChecksums : public testing::TestWithParam<Scenario> {};

TEST_P(EffectRenderChecksums, EveryWordAsThePlainKernelsGaveIt) {
    const Scenario& scenario = GetParam();
    // On a mismatch the message prints the new digest in hex, the form the table uses.
    const uint64_t digest = render(scenario, false);
    EXPECT_EQ(digest, scenario.expected) << scenario.name << std::hex << ": 0x" << digest;
}

// Compares with the same expected value as the call-by-call test, so block boundaries must leave
// no trace in the words, the counts or the final memories.
TEST_P(EffectRenderChecksums, TheBlockFaceGivesTheSameWords) {
    const Scenario& scenario = GetParam();
    const uint64_t digest = render(scenario, true);
    EXPECT_EQ(digest, scenario.expected) << scenario.name << std::hex << ": 0x" << digest;
}

// Every row runs twice, once through each face. Names of character scenarios follow from their
// seeds: seed 23 gives 23 % 8 = 7, hence character 7.
constexpr Scenario kScenarios[] = {
    {"single_hand", 0, false, true, 1, 0xc3aa0b817680cc44},
    {"single_hand_idle_off", 0, false, false, 2, 0x278101e0f0984436},
    {"single_hand_skipping", 4, false, true, 40, 0x82847874685f60a6},
    {"single_zero_delays_clearing", 1, false, true, 3, 0x4c94abde6cc3408},
    {"single_zero_delays_idle_off", 1, false, false, 4, 0x32f7db48bf1acc3d},
    {"dual_hand", 0, true, true, 5, 0x6390c31269f9cfac},
    {"dual_hand_idle_off", 0, true, false, 6, 0xf0e0d22b7aad27d},
    {"dual_zero_delays", 1, true, true, 7, 0x95f8c6fd5dc77969},
    {"single_character_0", 2, false, true, 8, 0x8b02cc3aa0830f20},
    {"single_character_1", 2, false, true, 9, 0xe65e59f461250350},
    {"single_character_2", 2, false, true, 10, 0x6971774c32d924c1},
    {"single_character_3", 2, false, true, 11, 0x46a9f1e4dafe6a6},
    {"single_character_4", 2, false, true, 12, 0x8adcd0d9d281914e},
    {"single_character_5", 2, false, true, 13, 0x13b98094a839fbaa},
    {"single_character_6", 2, false, true, 14, 0xa830fa057dfbd0c7},
    {"single_character_7", 2, false, true, 15, 0xfc99ebd5332c3475},
    {"single_character_7_idle_off", 2, false, false, 23, 0xf527f8782aed89cc},
    {"dual_character_0", 2, true, true, 16, 0x7570c75f69302c32},
    {"dual_character_3", 2, true, true, 19, 0x427bba87e1b4c8dc},
    {"dual_character_6", 2, true, true, 22, 0xf22334d5ed95de26},
    {"dual_character_5_idle_off", 2, true, false, 21, 0x21f440034c1a8d3c},
    {"single_random_tables", 3, false, true, 31, 0xb0fb8850ef0abb41},
    {"single_random_tables_idle_off", 3, false, false, 32, 0x4e4beb884456de4f},
    {"dual_random_tables", 3, true, true, 33, 0x57551b7450730c6d},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, EffectRenderChecksums, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gs88
