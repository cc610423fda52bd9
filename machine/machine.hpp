#pragma once
// The emulated X68000: one object that owns the event scheduler, the interrupt lines, the CPU clock and RAM
// settings, the 68000 core and every device, and runs the processor frame by frame in slices between the
// devices' due events. It is single-threaded: every call comes from the emulation thread.

#include <array>
#include <cstdint>

#include "cores/m68k/cpu.hpp"
#include "machine/bus.hpp"
#include "machine/cpu_hooks.hpp"
#include "machine/cycle_clock.hpp"
#include "machine/fixed_io.hpp"
#include "machine/frame_result.hpp"
#include "machine/host_face/data_folder.hpp"
#include "machine/host_face/host_callbacks.hpp"
#include "machine/interrupt_lines.hpp"
#include "machine/media/media_manager.hpp"
#include "machine/scheduler.hpp"
#include "machine/serial/keyboard.hpp"
#include "machine/serial/mfp.hpp"
#include "machine/serial/midi_board.hpp"
#include "machine/serial/mouse.hpp"
#include "machine/serial/scc.hpp"
#include "machine/sound/adpcm.hpp"
#include "machine/sound/opm.hpp"
#include "machine/storage/fdc.hpp"
#include "machine/storage/sasi.hpp"
#include "machine/storage/scsi_board.hpp"
#include "machine/storage/scsi_target.hpp"
#include "machine/storage/spc.hpp"
#include "machine/system/dmac.hpp"
#include "machine/system/ioc.hpp"
#include "machine/system/ppi.hpp"
#include "machine/system/rtc.hpp"
#include "machine/system/sram.hpp"
#include "machine/system/sysport.hpp"
#include "machine/video/crtc.hpp"
#include "machine/video/graphic_vram.hpp"
#include "machine/video/line_compositor.hpp"
#include "machine/video/line_state.hpp"
#include "machine/video/text_vram.hpp"
#include "machine/video/video.hpp"

namespace x68k {

class Machine {
public:
    static constexpr int32_t kFrameBufferWidth = 800;
    static constexpr int32_t kFrameBufferLines = 600;
    static constexpr int32_t kAudioFrames = 4096;
    static constexpr uint64_t kAudioRate = 48000;
    // Frames handed to the host's audio-out sink at a time.
    static constexpr int32_t kAudioChunkFrames = 128;
    // A slice never runs longer than this, so that audio and input keep moving without device events.
    static constexpr uint64_t kMaxSlicePs = 2'666'666'667;
    static constexpr const char* kIplRomName = "iplrom.dat";
    static constexpr const char* kCharacterRomName = "cgrom.dat";

    // DMAC channel 1's peer: the hard-disk controller that DAR points at, else the bus byte at DAR.
    class Channel1 final : public DmaDevice {
    public:
        explicit Channel1(Machine& machine) : machine_(machine) {}
        int32_t dmaRead() override;
        bool dmaWrite(uint8_t value) override;

    private:
        DmaDevice* peer() const;
        Machine& machine_;
    };
    // Called after every scan line with its record and its frame-buffer row (null when the line was not
    // eligible for composition).
    using LineObserver = void (*)(void* context, const LineState& record, const uint16_t* destination);

    struct LineCacheEntry {
        bool valid = false;
        uint64_t hash = 0;
        uint64_t generation = 0;
        // What the hash was taken of: an identical record and palette count give the same hash without
        // taking it again.
        LineState record{};
        int32_t paletteChanges = 0;
    };

    static Machine& instance();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Loads the ROMs from romFolder through the host, wires the devices and powers the machine on. False when
    // iplrom.dat or cgrom.dat cannot be loaded; *missingFile then names it.
    bool init(const HostCallbacks* host, const char* romFolder, const char** missingFile);
    // Runs the processor until the frame's vertical sync.
    void runFrame(FrameResult& result);
    // The reset button: sound off on every MIDI channel, then the power-on reset.
    void reset();
    void powerOnReset();
    // Writes everything dirty at once.
    void shutdown();
    // The once-per-frame persistence step.
    void saveSram();
    // Runs the core for extra cycles outside the frame loop, without moving machine time; 0 when it cannot.
    int32_t runCycles(int32_t cycles);

    void setInterrupt(int level, bool on) { interrupts_.set(level, on); }
    uint32_t interruptVector(int level) { return interrupts_.acknowledge(level); }

    // The vertical-sync callback: the running frame ends after the current slice.
    void endFrame();
    // The scan-line callback: builds the line's record and, when the line changed, composes it.
    void renderScanline(int32_t line);
    // Whether the line's record, palette or shown VRAM lines changed since it was last composed; remembers it.
    bool lineStateHash(const LineState& record, int32_t line);
    void buildLineState(LineState& record, int32_t line) const;
    void composeLine(const LineState& record, uint16_t* destination);
    void setLineObserver(LineObserver observer, void* context) {
        lineObserver_ = observer;
        lineObserverContext_ = context;
    }
    void setCompositionOff(bool off) { compositionOff_ = off; }
    // Number of 62500 Hz sample periods begun by now.
    uint64_t opmSampleClock() const;
    // Renders the machine's sound up to machine time `time`: to the host's audio-out sink in chunks of 128
    // frames (a smaller rest only when forced), or into the frame's audio buffer.
    void pullAudio(uint64_t time, bool force);
    // The 48 kHz frames that machine time `time` covers.
    static uint64_t audioFramesAt(uint64_t time);
    // The name of the 68000 core the machine runs.
    static const char* cpuCoreName() { return m68k::Cpu::name(); }
    // DMA bus time taken from the processor's running slice.
    void dmaBusTime(uint64_t ps);

    // Slice glue given to the scheduler.
    static uint64_t sliceElapsed(void* context);

    // Interrupt lines of the devices, each setInterrupt(its level, on); context is the machine.
    static void iocInterruptLine(void* context, bool on);
    static void scsiInterruptLine(void* context, bool on);
    static void dmacInterruptLine(void* context, bool on);
    static void midiBoardInterruptLine(void* context, bool on);
    static void sccInterruptLine(void* context, bool on);
    static void mfpInterruptLine(void* context, bool on);
    static uint32_t iocVector(void* context);
    static uint64_t opmSampleClockOf(void* context);
    static void opmCtOutput(void* context, uint8_t bits);
    static void ppiPortC(void* context, uint8_t portC);
    static void opmInterruptLine(void* context, bool on);
    static void adpcmDmaRequest(void* context, bool high);
    static uint32_t mfpVector(void* context);
    static uint32_t sccVector(void* context);
    static uint32_t midiBoardVector(void* context);
    // The MIDI board's send test: true while the host reports a connected sound module.
    static bool midiModuleConnected();
    static uint32_t dmacVector(void* context);
    static uint32_t scsiBoardVector(void* context);

    const HostCallbacks* host() const { return host_; }
    Scheduler& scheduler() { return scheduler_; }
    InterruptLines& interrupts() { return interrupts_; }
    m68k::Cpu& cpu() { return cpu_; }
    Bus& bus() { return bus_; }
    Sram& sram() { return sram_; }
    Sysport& sysport() { return sysport_; }
    Mfp& mfp() { return mfp_; }
    Keyboard& keyboard() { return keyboard_; }
    Rtc& rtc() { return rtc_; }
    Dmac& dmac() { return dmac_; }
    Ioc& ioc() { return ioc_; }
    Fdc& fdc() { return fdc_; }
    MediaManager& mediaManager() { return mediaManager_; }
    Sasi& sasi() { return sasi_; }
    Spc& spc() { return spc_; }
    ScsiBoard& scsiBoard() { return scsiBoard_; }
    ScsiTarget& scsiTarget(int id) { return scsiTargets_[static_cast<std::size_t>(id % Spc::kTargets)]; }
    bool hasScsiBoard() const { return scsiBoardPresent_; }
    // Stores the path for SCSI ID id and makes its target serve the image; 0, or -1 when refused.
    int setScsiImage(int id, const char* path);
    Ppi& ppi() { return ppi_; }
    Opm& opm() { return opm_; }
    Adpcm& adpcm() { return adpcm_; }
    MidiBoard& midiBoard() { return midiBoard_; }
    Scc& scc() { return scc_; }
    Mouse& mouse() { return mouse_; }
    Crtc& crtc() { return crtc_; }
    Video& video() { return video_; }
    const uint16_t* frameBuffer() const { return frameBuffer_.data(); }
    DataFolder& dataFolder() { return dataFolder_; }

    int32_t cpuMhz() const { return clock_.mhz(); }
    void setCpuMhz(int32_t mhz) { clock_.setMhz(mhz); }
    int32_t ramMb() const { return ramMb_; }
    void setRamMb(int32_t mb) { ramMb_ = mb; }
    bool ramForced() const { return ramForced_; }
    void setRamForced(bool forced) { ramForced_ = forced; }
    uint32_t pendingRamBytes() const { return pendingRamBytes_; }
    void setPendingRamBytes(uint32_t bytes) { pendingRamBytes_ = bytes; }
    uint64_t totalCycles() const { return totalCycles_; }
    uint64_t vsyncTime() const { return vsyncTime_; }
    uint64_t audioFramesProduced() const { return audioProduced_; }
    const std::array<uint64_t, 11>& frameStatistics() const { return frameStatistics_; }
    const std::array<LineCacheEntry, kFrameBufferLines>& lineCache() const { return lineCache_; }

private:
    Machine();

    static void presentLevel(void* context, int level);
    static void dmaChannelFinished(void* context, int channel);
    static void fdcInterrupt(void* context, bool on);
    static void floppyMediaChanged(void* context, int drive);
    static void softwareEject(void* context, int drive);
    static void sasiInterrupt(void* context, bool on);
    static void dmaBusTimeHook(void* context, uint64_t ps);
    static void crtcVerticalDisplay(void* context, int32_t level);
    static void crtcRasterMatch(void* context, int32_t level);
    static void crtcHsync(void* context, int32_t level);
    static void crtcRenderLine(void* context, int32_t line);
    static void sysportContrast(void* context, uint8_t contrast);
    static void sysportHighResolution(void* context, bool on);
    static void crtcFrameEnd(void* context);
    void wireDevices();
    void mapDevices();
    void setupScsi();
    void loadScsiRom();
    void resetMfp();
    void sendMidiResets();
    void ramSizeFromSram();
    void runSlice();
    void advance(uint64_t cycles);
    void fillResult(FrameResult& result, uint64_t previousVsync, uint8_t diskActivity) const;
    void renderAudio(int16_t* out, int32_t frames);

    const HostCallbacks* host_ = nullptr;
    Scheduler scheduler_;
    CycleClock clock_;
    int32_t ramMb_ = 2;
    bool ramForced_ = false;
    std::array<uint64_t, 11> frameStatistics_{};
    std::array<uint64_t, 12> statisticAccumulators_{};
    std::array<LineCacheEntry, kFrameBufferLines> lineCache_{};
    uint32_t pendingRamBytes_ = 0;
    DataFolder dataFolder_;
    uint64_t totalCycles_ = 0;
    bool cpuRunning_ = false;
    bool initialised_ = false;
    uint64_t vsyncTime_ = 0;
    bool frameDone_ = false;
    int32_t frameWidth_ = 768;
    int32_t frameHeight_ = 512;
    int32_t aspect_ = 1333;
    InterruptLines interrupts_;
    std::array<int16_t, kAudioFrames * 2> audio_{};
    int32_t audioFrames_ = 0;
    uint64_t audioProduced_ = 0;  // 48 kHz frames rendered since set-up

    Bus& bus_;
    CpuHooks cpuHooks_;
    m68k::Cpu cpu_;

    Crtc crtc_;
    Crtc::Gvram gvram_;
    Crtc::Tvram tvram_;
    Video video_;
    Mfp mfp_;
    Keyboard keyboard_;
    Dmac dmac_;
    Rtc rtc_;
    Sram sram_;
    Sysport sysport_;
    Ioc ioc_;
    Opm opm_;
    MidiBoard midiBoard_;
    Adpcm adpcm_;
    Ppi ppi_;
    Scc scc_;
    Mouse mouse_;
    Fdc fdc_;
    MediaManager mediaManager_;
    Sasi sasi_;
    std::array<ScsiTarget, Spc::kTargets> scsiTargets_{};
    Spc spc_;
    ScsiBoard scsiBoard_;
    bool scsiBoardPresent_ = false;
    Channel1 channel1_{*this};
    std::array<FixedIo, 3> fixedIo_{};

    LineObserver lineObserver_ = nullptr;
    void* lineObserverContext_ = nullptr;
    bool compositionOff_ = false;
    LineCompositor compositor_;

    std::array<uint16_t, kFrameBufferWidth * kFrameBufferLines> frameBuffer_{};
    std::array<uint8_t, kFrameBufferLines> lineFlags_{};
};

}  // namespace x68k
