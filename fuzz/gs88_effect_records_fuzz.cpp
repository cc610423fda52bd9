// Fuzz target of the SC-88Pro system effects' control-ROM records: the kit's control ROM with its effect tables
// (macros, reverb characters, pre-LPF records, delay times and ratios, EQ shelves, master level) patched by the
// input, every settings command run on GS values from the input, then frames of mix cells through the processor.
// Input: a mode byte, 36 GS effect bytes, then patches of three bytes each (16-bit offset into the effect tables,
// value); the mix cells of the frames are taken from the input cyclically.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/tests/kit/control_rom_builder.hpp"
#include "synth/gs88/tests/kit/effect_command_sweep.hpp"

namespace {

using namespace gs88;

constexpr uint32_t kTablesStart = 0x17644;
constexpr uint32_t kTablesEnd = 0x18600;
constexpr int kFrames = 600;

volatile int64_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static testkit::ControlRomBuilder builder;
    static const std::vector<uint8_t> base = builder.image();
    static const auto processor = std::make_unique<EffectProcessor>();
    if (size < 1 + gsfx::count) return 0;
    std::vector<uint8_t>& image = builder.image();
    std::copy(base.begin(), base.end(), image.begin());
    const uint8_t mode = data[0];
    GsEffectValues values;
    std::copy(data + 1, data + 1 + gsfx::count, values.bytes.begin());
    for (size_t at = 1 + gsfx::count; at + 3 <= size; at += 3) {
        const uint32_t offset = kTablesStart + (uint32_t{data[at]} << 8 | data[at + 1]) % (kTablesEnd - kTablesStart);
        image[offset] = data[at + 2];
    }
    image[0xDBEE + 6] = data[size - 1];

    const ControlRom rom(image);
    EffectCommands commands(rom);
    EffectSettings settings;
    commands.applyDefaults(settings);
    processor->reset();
    processor->setIdleOptimisation((mode & 8) == 0);
    settings.dualMode = mode & 1;
    testkit::sweepSettingsCommands(commands, settings, *processor, values, (mode >> 1) & 7);

    MixCells cells{};
    EffectFrame out;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (size_t c = 0; c < cells.size(); ++c) {
            const uint8_t byte = data[(static_cast<size_t>(frame) * 7 + c) % size];
            cells[c] = static_cast<int32_t>(int8_t(byte)) << (byte & 15);
        }
        processor->processFrame(out, settings, cells, uint64_t{data[frame % size]} << 40 | data[(frame + 1) % size]);
        sink = out.left + out.right + out.left2 + out.right2 + static_cast<int64_t>(out.insertionSend);
    }
    if (processor->canSkip(settings, 0)) processor->skipSilent(out, settings, 1u << (mode >> 4));
    sink = processor->idleBlockers(settings, false) != nullptr;
    return 0;
}
