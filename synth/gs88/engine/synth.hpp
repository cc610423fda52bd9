#pragma once
// The SC-88Pro: one object owning the ROM images and every component of the engine. It takes MIDI channel
// messages and system exclusive, and renders float frames at the internal rate of 32000 Hz: voices in blocks of up
// to 256 frames between control ticks, the system effects and the insertion effect frame by frame, and silent
// stretches skipped without computing them. Used from the sound-module thread only; the panel state leaves through
// the panel model's triple buffer.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "synth/gs88/control/control_layer.hpp"
#include "synth/gs88/effects/effect_parameters.hpp"
#include "synth/gs88/effects/effect_processor.hpp"
#include "synth/gs88/engine/gs88_channel_messages.hpp"
#include "synth/gs88/engine/drum_maps_user_data.hpp"
#include "synth/gs88/engine/output_frames.hpp"
#include "synth/gs88/engine/system_exclusive.hpp"
#include "synth/gs88/insertion/insertion_unit.hpp"
#include "synth/gs88/panel/lcd_model.hpp"
#include "synth/gs88/rom/control_rom.hpp"
#include "synth/gs88/rom/rom_images.hpp"
#include "synth/gs88/voice/voice_generator.hpp"

namespace gs88 {

inline constexpr int kInternalRate = 32000;

// 132 or more gives 128, below 32 gives 32, otherwise rounded down to a multiple of 4.
int clampVoiceLimit(int limit);

class Synth {
public:
    Synth(RomImages images, int voiceLimit);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // n frames into left and right; left2 and right2 (both or neither) receive the second output pair.
    void render(float* left, float* right, float* left2, float* right2, int n);
    void renderStereo(float* left, float* right, int n) { render(left, right, nullptr, nullptr, n); }

    // Channel messages (port 0 = A, 1 = B).
    void noteOn(int channel, int key, int velocity, int port);
    void noteOff(int channel, int key, int port);
    void polyPressure(int channel, int key, int value, int port);
    void controlChange(int channel, int controller, int value, int port);
    void programChange(int channel, int program, int port);
    void channelPressure(int channel, int value, int port);
    void pitchBend(int channel, int value, int port);

    // System exclusive: one complete message beginning with F0.
    void systemExclusive(std::span<const uint8_t> message, int port);
    void writeGsData(uint32_t address, const uint8_t* data, int count, int port);
    void writeGsParameter(uint32_t address, const uint8_t* value, int port);

    void resetModule(int module, ResetMode mode);
    void resetPort(int port, ResetMode mode);
    void resetPart(int p, ResetMode mode);
    void setPartPort(int p, uint8_t port);
    void setDrumMap(int p, uint8_t map);
    void setEfxAssign(int p, bool on);
    void systemModeSet(bool dual);
    void selectProgram(int p, int program);

    // Drum maps and user data.
    bool loadDrumSet(int block, int map, int set);

    // Views.
    const SynthPart& part(int p) const { return parts_[static_cast<size_t>(p)]; }
    const ControlLayer& controlLayer() const { return *controlLayer_; }
    const EffectParameters& effectParameters() const { return *effectParameters_; }
    const InsertionUnit& insertionUnit() const { return *insertionUnit_; }
    const EffectProcessor& effectProcessor() const { return *effectProcessor_; }
    const DrumMapBlock& drumMap(int block) const { return drumMaps_[static_cast<size_t>(block)]; }
    const UserDataAreas& userData() const { return userData_; }
    const ControlRom& controlRom() const { return controlRomHandle_; }
    Lcd& lcd() { return *lcd_; }
    uint64_t sampleTime() const { return sampleTime_; }
    uint16_t controlTickCounter() const { return controlTickCounter_; }
    uint64_t lcdStateSerial() const { return lcdStateSerial_; }
    bool skipActive() const { return skipActive_; }
    uint8_t partPort(int p) const { return partPort_[static_cast<size_t>(p)]; }
    bool dualModule() const { return dualModule_; }
    uint8_t outputRouting() const { return outputRouting_; }

    // Test seam: with skipping off the render loop never starts a skip run.
    void setSkipping(bool on) { skipping_ = on; }

    // Steps of `render`.
    void publishLcdState();
    int skipSilentRun(int count, int afterTick);
    void tickEffects();

private:
    using Outputs = OutputChannels;

    // Render loop.
    bool canStartSkip(const Outputs& out);
    int32_t skipDistance() const;
    int advanceSilent(int count, int afterTick, EffectFrame& held);
    int runSkip(int count, int afterTick, const Outputs& out, int done);
    int renderBlock(int remaining, const Outputs& out, int done);
    void flushEffects(const Outputs& out);
    bool tickKeepsEffectSettings() const;
    void writeSilent(const Outputs& out, int at, int count, const EffectFrame& held);
    void fillPanelPart(int p, PanelPart& entry) const;
    std::array<int32_t, kPartCount> partMeterLevels() const;
    void entry();

    // Channel messages.
    template <typename Action>
    void forEachMatchingPart(int channel, int port, Action action);
    void partNoteOn(int p, int key, int velocity);
    void partNoteOff(int p, int key);
    void partControlChange(int p, int controller, int value);
    void channelMode(int p, int controller, int value);
    void resetControllers(int p);
    void dataEntry(int p, bool msb, int value);
    void nrpnDataEntry(int p, bool msb, int value);
    void drumNrpn(int p, int m, int key, int value);
    void loadLayers(int p);
    DrumMapBlock* drumBlockOf(int p);
    int drumBlockIndex(int p) const;

    // System exclusive.
    void writePatchBlock(uint32_t address, const uint8_t* data, int count, int port);
    void writeSystemParameter(int module, uint32_t lo, const uint8_t* value);
    void writePartParameter(int p, uint32_t lo, const uint8_t* value);
    void writeControllerSetup(int p, uint32_t lo, uint8_t v);
    void writePartParameter4x(int p, uint32_t lo, uint8_t v);
    void setRxSwitch(int p, int i, bool on);
    void updateEfxAssigned();
    void setMonoPoly(int p, bool poly);

    // Drum maps and user data.
    void writeDrumSetup(int block, int k, int key, uint8_t value);
    void writeUserInstrument(uint32_t address, const uint8_t* data, int count);
    void writeUserDrumSet(uint32_t address, const uint8_t* data, int count);
    void writeUserArea(uint32_t address, const uint8_t* data, int count);
    void transferUserData(uint32_t lo, const uint8_t* data, int count);
    void copyBlockToUserSet(int block, int u);
    void copyKeyToUserSet(int block, int u, int source, int destination);
    bool lookupUserInstrument(int p, int& map, int& bank, int& program);

    RomImages images_;
    ControlRom controlRomHandle_;
    std::unique_ptr<VoiceGenerator> voiceGenerator_;
    // The voices' mix cells, on a cache line, so that no 32-byte store of eight channels splits one.
    struct alignas(64) MixCells {
        std::array<std::array<int32_t, kMixRows>, kBlockLength> cells;
    };
    std::unique_ptr<MixCells> voiceMix_;
    std::unique_ptr<ControlLayer> controlLayer_;
    std::unique_ptr<EffectParameters> effectParameters_;
    std::unique_ptr<EffectProcessor> effectProcessor_;
    std::unique_ptr<InsertionUnit> insertionUnit_;
    uint64_t insertionReturn_ = 0;
    // The effects' frames of the blocks flushed together.
    std::array<EffectFrame, kBlockLength> effectFrames_{};
    // Frames at the start of voiceMix_ rendered by the voices and not yet through the effects, and where the first
    // of them goes in the call's output.
    int waitingFrames_ = 0;
    int waitingAt_ = 0;
    std::array<SynthPart, kPartCount> parts_{};
    std::array<uint8_t, kPartCount> partPort_{};
    std::array<DrumMapBlock, kDrumMapBlocks> drumMaps_{};
    UserDataAreas userData_{};
    uint16_t controlTickCounter_ = 0;
    uint64_t sampleTime_ = 0;
    bool skipActive_ = false;
    uint64_t skipUntil_ = 0;
    uint32_t tickPhase_ = 0;
    uint64_t lcdStateSerial_ = 0;
    bool dualModule_ = false;
    uint8_t outputRouting_ = 0;
    bool skipping_ = true;
    std::unique_ptr<Lcd> lcd_;
};

}  // namespace gs88
