/*
 * Joins the CPU, the bus, the devices and the scheduler into one machine and runs it a video frame
 * at a time. init loads the ROMs, wires and maps the devices and resets them; until it has
 * succeeded, runFrame and runCycles do nothing. runFrame repeats runSlice, which runs the CPU
 * towards the next due event and then moves the scheduler on by the time used, until the CRT
 * controller's frame-end callback marks the frame done. Devices reach one another through static
 * callbacks that get the machine as their context.
 */
#include "machine/machine.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "machine/host_face/host_functions.hpp"
#include "machine/host_face/rom_loader.hpp"
#include "machine/sound/opm_render.hpp"

namespace x68k {

namespace {

// Where the IPL ROM keeps the reset stack pointer and program counter that power-on copies to address 0.
constexpr uint32_t kResetVectorsRomOffset = 0x10000;
// Two 32-bit values of two words each.
constexpr uint32_t kResetVectorWords = 4;

constexpr uint32_t kMinSramRamBytes = 0x100000;
constexpr uint32_t kMaxSramRamBytes = 0xCF0000;

constexpr uint64_t kOpmSampleRate = 62500;

// An address range on the bus; both ends belong to it.
struct Mapping {
    uint32_t first;
    uint32_t last;
};

constexpr Mapping kGraphicVramWindow{0xC00000, 0xDFFFFF};
constexpr Mapping kTextVramWindow{0xE00000, 0xE7FFFF};
constexpr Mapping kCrtcWindow{0xE80000, 0xE81FFF};
constexpr Mapping kVideoWindow{0xE82000, 0xE83FFF};
constexpr Mapping kDmacWindow{0xE84000, 0xE85FFF};
constexpr Mapping kMfpWindow{0xE88000, 0xE89FFF};
constexpr Mapping kRtcWindow{0xE8A000, 0xE8BFFF};
constexpr Mapping kSysportWindow{0xE8E000, 0xE8FFFF};
constexpr Mapping kOpmWindow{0xE90000, 0xE91FFF};
constexpr Mapping kAdpcmWindow{0xE92000, 0xE93FFF};
constexpr Mapping kFdcWindow{0xE94000, 0xE95FFF};
constexpr Mapping kSasiWindow{0xE96000, 0xE97FFF};
constexpr Mapping kSccWindow{0xE98000, 0xE99FFF};
constexpr Mapping kPpiWindow{0xE9A000, 0xE9BFFF};
constexpr Mapping kIocWindow{0xE9C000, 0xE9DFFF};
constexpr Mapping kScsiBoardWindow{0xEA0000, 0xEA1FFF};
constexpr Mapping kMidiBoardWindow{0xEAE000, 0xEAFFFF};
constexpr Mapping kSramWindow{0xED0000, 0xED3FFF};
// Windows without a device behind them that software probes; the last one is the SCSI board's when the
// board's ROM is absent.
constexpr std::array<Mapping, 3> kFixedWindows{{{0xE86000, 0xE87FFF}, {0xE8C000, 0xE8DFFF}, {0xEA0000, 0xEA1FFF}}};

struct MfpInputLevel {
    int line;
    bool level;
};

// Inputs 0, 1 and 5 are tied high and input 2 low; 3 (the OPM's interrupt) and 6 (raster match) are active low
// and start released. The video lines 4 and 7 follow the CRT controller.
constexpr std::array<MfpInputLevel, 6> kMfpInputsAtReset{{
    {0, true},
    {1, true},
    {2, false},
    {3, true},
    {5, true},
    {6, true},
}};

Machine& machineOf(void* context) {
    return *static_cast<Machine*>(context);
}

}  // namespace

Machine& Machine::instance() {
    static Machine machine;
    return machine;
}

Machine::Machine() : bus_(Bus::instance()), cpu_(cpuHooks_) {
    interrupts_.connect(&Machine::presentLevel, this);
}

// Only a ROM that fails to load makes this return false, with its name in missingFile if the
// caller passed one. initialised_ is cleared first, so a failed second call also stops a machine
// that ran before.
bool Machine::init(const HostCallbacks* host, const char* romFolder, const char** missingFile) {
    host_ = host;
    initialised_ = false;
    if (!loadRom(host, romFolder, kIplRomName, bus_.iplRom(), Bus::kIplRomBytes)) {
        if (missingFile) *missingFile = kIplRomName;
        return false;
    }
    if (!loadRom(host, romFolder, kCharacterRomName, bus_.characterRom(), Bus::kCharacterRomBytes)) {
        if (missingFile) *missingFile = kCharacterRomName;
        return false;
    }

    // Comes before the device set-ups, which are given this scheduler and take their slots from
    // it.
    scheduler_.reset(&Machine::sliceElapsed, &cpuSliceEnd, this);
    totalCycles_ = 0;
    clock_.clearRemainder();
    vsyncTime_ = 0;
    frameDone_ = false;
    audioProduced_ = 0;
    // This also wipes the vector providers, so it has to run before wireDevices and the later
    // setProvider calls register them.
    interrupts_.clear();

    dataFolder_.setup(host, romFolder);
    sram_.load(host, romFolder);

    wireDevices();
    mapDevices();
    rtc_.reset();
    mediaManager_.setup(host, &dataFolder_, &fdc_);
    // The SCSI image paths are asked of the media manager in setupScsi, so its configuration is
    // loaded before that.
    mediaManager_.loadConfig();
    sasi_.setup(&scheduler_, host, &dmac_, &mediaManager_, &Machine::sasiInterrupt, this);
    // The channel's peer is channel1_ and not the SASI controller itself, because the peer is
    // chosen for each byte from the channel's device address.
    dmac_.setPeer(Sasi::kDmaChannel, &channel1_);
    bus_.map(kSasiWindow.first, kSasiWindow.last, &sasi_);
    setupScsi();
    midiBoard_.setup(&scheduler_, host_, &Machine::midiBoardInterruptLine, this, &Machine::midiModuleConnected);
    interrupts_.setProvider(4, &Machine::midiBoardVector, this);
    // Runs after mapDevices, which has already given the same window to a fixed-value device.
    loadScsiRom();

    cpu_.initialise();
    cpu_.setType(m68k::CpuType::M68000);
    initialised_ = true;
    powerOnReset();
    return true;
}

// Construction order hands out the scheduler slots, which break ties between simultaneous events: MFP timers
// 0-3, keyboard 4, CRT controller 5-9, DMAC 10-13, then the ADPCM, the mouse, the floppy controller, the OPM,
// and (from init) the SASI controller and the MIDI board.
void Machine::wireDevices() {
    mfp_.setup(&scheduler_, &Machine::mfpInterruptLine, this);
    interrupts_.setProvider(6, &Machine::mfpVector, this);
    keyboard_.setup(&scheduler_, &mfp_, host_);
    mfp_.setTransmitSink(&Keyboard::commandSink, &keyboard_);
    Crtc::Signals signals;
    signals.verticalDisplay = &Machine::crtcVerticalDisplay;
    signals.rasterMatch = &Machine::crtcRasterMatch;
    signals.hsync = &Machine::crtcHsync;
    signals.renderLine = &Machine::crtcRenderLine;
    signals.frameEnd = &Machine::crtcFrameEnd;
    signals.context = this;
    crtc_.setup(&scheduler_, &bus_, signals);
    gvram_.setup(&crtc_, &bus_);
    tvram_.setup(&crtc_, &bus_);
    video_.setup(bus_.palette());
    compositor_.setup(VideoMemory{bus_.textVram(), bus_.graphicVram(), bus_.pcg(), bus_.sprite(), bus_.palette()});
    dmac_.setup(&scheduler_, &bus_,
                {&Machine::dmacInterruptLine, &Machine::dmaChannelFinished, &Machine::dmaBusTimeHook, this});
    interrupts_.setProvider(3, &Machine::dmacVector, this);
    adpcm_.setup(&scheduler_, {&Machine::adpcmDmaRequest, this});
    dmac_.setPeer(Adpcm::kDmaChannel, &adpcm_);
    ppi_.connect(&Machine::ppiPortC, this);
    scc_.setup(&Machine::sccInterruptLine, this);
    interrupts_.setProvider(5, &Machine::sccVector, this);
    mouse_.setup(&scheduler_, &scc_);
    scc_.setRtsListener(&Mouse::rtsListener, &mouse_);
    sysport_.setup(&sram_);
    sysport_.setContrastListener(&Machine::sysportContrast, this);
    sysport_.setHighResolutionListener(&Machine::sysportHighResolution, this);
    ioc_.connect(&Machine::iocInterruptLine, this);
    interrupts_.setProvider(1, &Machine::iocVector, this);
    interrupts_.set(1, false);
    fdc_.setup(&scheduler_, &dmac_,
               {&Machine::fdcInterrupt, &Machine::floppyMediaChanged, &Machine::softwareEject, this});
    dmac_.setPeer(Fdc::kDmaChannel, &fdc_);
    // A failed OPM set-up is only logged, if the host has a log function; init carries on.
    char error[160] = "";
    if (!opm_.setup(&scheduler_, host_, &tavro::OpmRender::instance(),
                    {&Machine::opmSampleClockOf, &Machine::opmInterruptLine, &Machine::opmCtOutput, this}, error) &&
        host_ && host_->log) {
        host_->log(error);
    }
    mediaManager_.setMidiVolumeAccess({&midi_volume_db, &set_midi_volume_db_config});
}

// Covers every window except two: init maps the SASI controller once it is set up, and loadScsiRom
// maps the SCSI board only if its ROM was read.
void Machine::mapDevices() {
    for (std::size_t i = 0; i < kFixedWindows.size(); ++i) {
        bus_.map(kFixedWindows[i].first, kFixedWindows[i].last, &fixedIo_[i]);
    }
    bus_.map(kGraphicVramWindow.first, kGraphicVramWindow.last, &gvram_);
    bus_.map(kTextVramWindow.first, kTextVramWindow.last, &tvram_);
    bus_.map(kCrtcWindow.first, kCrtcWindow.last, &crtc_);
    bus_.map(kVideoWindow.first, kVideoWindow.last, &video_);
    bus_.map(kDmacWindow.first, kDmacWindow.last, &dmac_);
    bus_.map(kMfpWindow.first, kMfpWindow.last, &mfp_);
    bus_.map(kRtcWindow.first, kRtcWindow.last, &rtc_);
    bus_.map(kSysportWindow.first, kSysportWindow.last, &sysport_);
    bus_.map(kOpmWindow.first, kOpmWindow.last, &opm_);
    bus_.map(kAdpcmWindow.first, kAdpcmWindow.last, &adpcm_);
    bus_.map(kFdcWindow.first, kFdcWindow.last, &fdc_);
    bus_.map(kSccWindow.first, kSccWindow.last, &scc_);
    bus_.map(kPpiWindow.first, kPpiWindow.last, &ppi_);
    bus_.map(kIocWindow.first, kIocWindow.last, &ioc_);
    bus_.map(kMidiBoardWindow.first, kMidiBoardWindow.last, &midiBoard_);
    bus_.map(kSramWindow.first, kSramWindow.last, &sram_);
}

void Machine::setupScsi() {
    for (int id = 0; id < Spc::kTargets; ++id) {
        ScsiTarget& target = scsiTargets_[static_cast<std::size_t>(id)];
        // The host must be set before open, which is called for each target whatever its path; the
        // result is not looked at, so an image that does not open does not stop init.
        target.setHost(host_);
        target.open(mediaManager_.scsiPath(id).c_str());
    }
    spc_.setup(&scsiTargets_, &Machine::scsiInterruptLine, this);
    scsiBoard_.setup(&spc_);
}

// The board exists only with its whole ROM; otherwise its window stays a fixed-value device.
void Machine::loadScsiRom() {
    // One byte larger than the ROM, so that a file that is too long shows itself: it reads as
    // kRomBytes + 1 bytes and is refused like a short one. A missing file gives -1 and is refused
    // too.
    std::array<uint8_t, ScsiBoard::kRomBytes + 1> file{};
    const int32_t n = dataFolder_.readFile(ScsiBoard::kRomName, file.data(), static_cast<int32_t>(file.size()));
    scsiBoardPresent_ = n == static_cast<int32_t>(ScsiBoard::kRomBytes);
    if (!scsiBoardPresent_) return;
    std::copy_n(file.begin(), ScsiBoard::kRomBytes, scsiBoard_.rom());
    bus_.map(kScsiBoardWindow.first, kScsiBoardWindow.last, &scsiBoard_);
    interrupts_.setProvider(2, &Machine::scsiBoardVector, this);
}

// The media manager has to accept the path first. If it refuses, this returns -1 before id is used
// as an index, and the target keeps what it had.
int Machine::setScsiImage(int id, const char* path) {
    if (mediaManager_.setScsiPath(id, path) != 0) return -1;
    return scsiTargets_[static_cast<std::size_t>(id)].open(path);
}

// Resets the devices first and the CPU last. All pending interrupt requests are dropped at the
// start, so none from before the reset is still presented while the devices are put back.
void Machine::powerOnReset() {
    interrupts_.clearLevels();
    resetMfp();
    dmac_.reset();
    video_.reset();
    crtc_.reset();
    sysport_.reset();
    scc_.reset();
    adpcm_.reset();
    ppi_.reset();
    opm_.reset();
    ioc_.reset();
    fdc_.reset();
    sasi_.reset();
    spc_.reset();
    midiBoard_.reset();
    // The RAM size is settled before the bus is told of it, so a size changed in SRAM takes effect
    // at a reset and not while the machine runs.
    ramSizeFromSram();
    bus_.setRamSize(ramMb_);
    std::fill_n(bus_.ram(), Bus::kRamBytes / 2, uint16_t{0});
    // Must follow the clearing of RAM, which would wipe the vectors, and precede pulseReset, since
    // a 68000 fetches its stack pointer and program counter from address 0 at reset.
    std::copy_n(bus_.iplRom() + kResetVectorsRomOffset / 2, kResetVectorWords, bus_.ram());
    cpu_.pulseReset();
}

void Machine::resetMfp() {
    mfp_.reset();
    // The levels are set after the reset, so that they are what the MFP starts from.
    for (const MfpInputLevel& input : kMfpInputsAtReset) mfp_.setInput(input.line, input.level);
}

// Takes the RAM size from SRAM bytes 8 and 9, the upper half of a big-endian 32-bit byte count;
// the lower half is ignored. Bytes 0x00 0x20 give 0x200000, so ramMb_ becomes 2. A forced size, an
// uninitialised SRAM or a count outside the limits leaves ramMb_ as it was.
void Machine::ramSizeFromSram() {
    if (ramForced_ || !sram_.isInitialized()) return;
    const uint32_t bytes =
        (static_cast<uint32_t>(sram_.readByte(8)) << 24) | (static_cast<uint32_t>(sram_.readByte(9)) << 16);
    // The shift drops any part of a megabyte: 0x180000 gives 1.
    if (bytes >= kMinSramRamBytes && bytes <= kMaxSramRamBytes) ramMb_ = static_cast<int32_t>(bytes >> 20);
}

// Does what surrounds a power-on reset in a running machine: cached lines are marked invalid,
// since the video state they were made from goes away, and the external sound module is silenced.
// Disks go back in before the reset, so the drives hold them when the machine starts again.
void Machine::reset() {
    for (LineCacheEntry& entry : lineCache_) entry.valid = false;
    sendMidiResets();
    mediaManager_.reinsertEjected();
    powerOnReset();
}

void Machine::sendMidiResets() {
    if (!host_ || !host_->midi_out) return;
    // The status byte carries the channel in its low four bits, so both messages are sent once for
    // each of the 16 channels.
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t allSoundOff[3] = {static_cast<uint8_t>(0xB0 | channel), 0x78, 0x00};
        const uint8_t allNotesOff[3] = {static_cast<uint8_t>(0xB0 | channel), 0x7B, 0x00};
        host_->midi_out(allSoundOff, 3);
        host_->midi_out(allNotesOff, 3);
    }
    // GS reset.
    static constexpr uint8_t kGsReset[11] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    host_->midi_out(kGsReset, 11);
}

// With force set, saveSram writes dirty items at once instead of waiting for them to stay
// unchanged; clearing it afterwards restores the wait for later calls.
void Machine::shutdown() {
    dataFolder_.force = true;
    saveSram();
    dataFolder_.force = false;
}

// Runs at the end of each frame and at shutdown. A pending RAM size is first stored in SRAM bytes
// 8 to 11, high byte first, where ramSizeFromSram finds it at the next reset: 0x00400000 is stored
// as 00 40 00 00. While the SRAM is not initialised, the size stays pending.
void Machine::saveSram() {
    if (!host_) return;
    if (pendingRamBytes_ != 0 && sram_.isInitialized()) {
        for (uint32_t i = 0; i < 4; ++i) {
            sram_.writeByte(8 + i, static_cast<uint8_t>(pendingRamBytes_ >> (24 - 8 * i)));
        }
        pendingRamBytes_ = 0;
    }
    // Without a host clock the time passed on is always 0.
    const uint64_t t = host_->clock_us ? host_->clock_us() : 0;
    mediaManager_.writeBack(t);
    sram_.writeBack(dataFolder_, t);
}

// Runs slices until endFrame, called from within one of them, sets frameDone_. Before a successful
// init, result is left untouched, so a caller that zeroed it sees valid as 0.
void Machine::runFrame(FrameResult& result) {
    if (!initialised_) return;
    frameDone_ = false;
    audioFrames_ = 0;
    const uint64_t previousVsync = vsyncTime_;
    for (;;) {
        runSlice();
        // Leaves before the usual pull, because the last slice can run past the vertical sync: the
        // frame's sound has to end at vsyncTime_, and what follows belongs to the next frame.
        if (frameDone_) break;
        pullAudio(scheduler_.now(), false);
    }
    // Forced, so that a remainder shorter than a chunk also reaches the host's sink.
    pullAudio(vsyncTime_, true);
    keyboard_.pollRepeat();
    saveSram();
    // Nothing adds to the accumulators yet; the host reads the copied record.
    std::copy_n(statisticAccumulators_.begin(), frameStatistics_.size(), frameStatistics_.begin());
    statisticAccumulators_.fill(0);
    fillResult(result, previousVsync, fdc_.takeDiskActivity());
}

// Runs the CPU up to the next due event, or for kMaxSlicePs if that is nearer, and then lets the
// scheduler catch up. The scheduler moves by the cycles the core reports and not by those
// requested, so a slice that ends early or runs over keeps the time right.
void Machine::runSlice() {
    const uint64_t now = scheduler_.now();
    const uint64_t target = std::min(scheduler_.nextDue(), now + kMaxSlicePs);
    const uint64_t delta = target > now ? target - now : 0;
    // Rounded up so that the CPU reaches the event: at 10 MHz a cycle lasts 100,000 ps, so 250,000
    // ps need 3 cycles. If the event is already due, delta is 0 and the minimum of one cycle keeps
    // time moving.
    const uint64_t cycles = std::max<uint64_t>(1, clock_.cyclesCovering(delta));
    scheduler_.beginSlice(target);
    // While this is set, runCycles returns 0, so the core is not entered a second time from a
    // callback.
    cpuRunning_ = true;
    const int executed = cpu_.execute(static_cast<int>(cycles));
    cpuRunning_ = false;
    // The slice is closed before advance, which adds the whole of its time to the scheduler's
    // current time.
    scheduler_.endSlice();
    advance(executed > 0 ? static_cast<uint64_t>(executed) : 0);
}

void Machine::advance(uint64_t cycles) {
    totalCycles_ += cycles;
    // The clock carries the fraction of a picosecond over to the next slice, so long runs do not
    // drift.
    const uint64_t ps = clock_.advance(cycles);
    scheduler_.runUntil(scheduler_.currentTime() + ps);
}

// The pointers lead into the machine's own arrays and nothing is copied, so the host has to use
// the data before the next frame overwrites it. When the host has an audio sink, the samples have
// already gone there and the audio fields are empty.
void Machine::fillResult(FrameResult& result, uint64_t previousVsync, uint8_t diskActivity) const {
    const bool hostTakesAudio = host_ && host_->audio_out;
    result.pixels = frameBuffer_.data();
    result.width = frameWidth_;
    result.height = frameHeight_;
    result.stride = kFrameBufferWidth;
    result.valid = 1;
    result.audio = hostTakesAudio ? nullptr : audio_.data();
    result.audioFrames = hostTakesAudio ? 0 : audioFrames_;
    result.frameTimeUs = static_cast<uint32_t>((vsyncTime_ - previousVsync) / kPsPerMicrosecond);
    result.diskActivity = diskActivity;
    result.lineFlags = lineFlags_.data();
    result.aspect = aspect_;
}

// Runs the core alone: neither totalCycles_ nor the scheduler is advanced, so no device time
// passes. It returns the cycles the core executed, or 0 when it is refused.
int32_t Machine::runCycles(int32_t cycles) {
    if (cycles <= 0 || cpuRunning_ || !initialised_) return 0;
    cpuRunning_ = true;
    const int executed = cpu_.execute(cycles);
    cpuRunning_ = false;
    return executed;
}

// Called through the CRT controller's frame-end signal. Size and aspect are captured here, so that
// a mode change later in the same slice does not alter the finished frame's description.
void Machine::endFrame() {
    frameDone_ = true;
    vsyncTime_ = scheduler_.currentTime();
    frameWidth_ = crtc_.frameWidth();
    frameHeight_ = crtc_.frameHeight();
    aspect_ = crtc_.aspect();
}

uint64_t Machine::opmSampleClock() const {
    // Rounded up to the first sample at or after the current time. A sample lasts 16 µs, so 16 µs
    // gives 2^0 = 1 and one picosecond more gives 2.
    return mulDivCeil(scheduler_.currentTime(), kOpmSampleRate, kPsPerSecond);
}

// A 128-bit product: the time in picoseconds times 48000 leaves 64 bits after 384 s.
uint64_t Machine::audioFramesAt(uint64_t time) {
    // Counted from time zero and not from the previous call, so rounding errors do not add up: 10
    // ms gives 480 frames and 1 s gives 48,000.
    return mulDiv(time, kAudioRate, kPsPerSecond);
}

// Renders sound until audioProduced_, the total of frames made so far, reaches the total due at
// time. The samples go either to the host's sink in chunks or into audio_, which runFrame starts
// afresh for each frame.
void Machine::pullAudio(uint64_t time, bool force) {
    const uint64_t target = audioFramesAt(time);
    const bool toHost = host_ && host_->audio_out;
    while (audioProduced_ < target) {
        const uint64_t wanted = target - audioProduced_;
        if (toHost) {
            // Less than a whole chunk waits for a later call unless the caller forces it out.
            if (!force && wanted < kAudioChunkFrames) return;
            const auto n = static_cast<int32_t>(std::min<uint64_t>(wanted, kAudioChunkFrames));
            std::array<int16_t, 2 * kAudioChunkFrames> chunk{};
            renderAudio(chunk.data(), n);
            host_->audio_out(chunk.data(), n);
            audioProduced_ += static_cast<uint64_t>(n);
        } else {
            const auto n = static_cast<int32_t>(std::min<uint64_t>(wanted, kAudioFrames - audioFrames_));
            // audio_ is full. audioProduced_ stays behind the target, so the frames still owed are
            // rendered in a later machine frame and are not lost.
            if (n == 0) return;
            int16_t* out = audio_.data() + 2 * audioFrames_;
            // Both paths hand renderAudio zeroed samples; the chunk above is cleared by its
            // initialiser.
            std::fill_n(out, 2 * n, int16_t{0});
            renderAudio(out, n);
            audioFrames_ += n;
            audioProduced_ += static_cast<uint64_t>(n);
        }
    }
}

void Machine::renderAudio(int16_t* out, int32_t frames) {
    tavro::OpmRender::instance().render(out, frames);
    // audioProduced_ is the number of the block's first frame here, which is why pullAudio adds n
    // only after rendering.
    adpcm_.render(out, frames, audioProduced_);
}

// Charges the CPU for time the DMA controller held the bus, by cutting the cycles left in the
// current slice. Outside a slice there is nothing to cut. Only whole cycles count: at 10 MHz,
// 250,000 ps take away 2.
void Machine::dmaBusTime(uint64_t ps) {
    if (!scheduler_.inSlice()) return;
    // The limit keeps the cast to int and its negation in range.
    const uint64_t cycles = std::min<uint64_t>(clock_.cyclesWithin(ps), std::numeric_limits<int>::max());
    cpu_.adjustRemainingCycles(-static_cast<int>(cycles));
}

// Tells the scheduler how far the CPU has come inside the running slice. elapsed leaves the
// clock's remainder alone, because advance converts the same cycles again when the slice ends.
uint64_t Machine::sliceElapsed(void* context) {
    Machine& m = machineOf(context);
    const int run = m.cpu_.cyclesRun();
    return m.clock_.elapsed(run > 0 ? static_cast<uint64_t>(run) : 0);
}

void Machine::presentLevel(void* context, int level) {
    machineOf(context).cpu_.setInterruptLevel(level);
}

// The display signals reach the MFP's inputs: vertical display on input 4 and timer A's event input, the
// active-low raster match on input 6, horizontal sync on input 7.
void Machine::crtcVerticalDisplay(void* context, int32_t level) {
    Mfp& mfp = machineOf(context).mfp_;
    mfp.setInput(4, level != 0);
    mfp.timerEventInput(0, level != 0);
}

void Machine::crtcRasterMatch(void* context, int32_t level) {
    machineOf(context).mfp_.setInput(6, level == 0);
}

void Machine::crtcHsync(void* context, int32_t level) {
    machineOf(context).mfp_.setInput(7, level != 0);
}

void Machine::sysportContrast(void* context, uint8_t contrast) {
    machineOf(context).video_.setContrast(contrast);
}

void Machine::sysportHighResolution(void* context, bool on) {
    machineOf(context).crtc_.setHighResolutionLine(on);
}

void Machine::crtcRenderLine(void* context, int32_t line) {
    machineOf(context).renderScanline(line);
}

void Machine::crtcFrameEnd(void* context) {
    machineOf(context).endFrame();
}

void Machine::iocInterruptLine(void* context, bool on) {
    machineOf(context).setInterrupt(1, on);
}
void Machine::scsiInterruptLine(void* context, bool on) {
    machineOf(context).setInterrupt(2, on);
}
void Machine::dmacInterruptLine(void* context, bool on) {
    machineOf(context).setInterrupt(3, on);
}
void Machine::midiBoardInterruptLine(void* context, bool on) {
    machineOf(context).setInterrupt(4, on);
}
void Machine::sccInterruptLine(void* context, bool on) {
    machineOf(context).setInterrupt(5, on);
}
void Machine::mfpInterruptLine(void* context, bool on) {
    machineOf(context).setInterrupt(6, on);
}

uint32_t Machine::iocVector(void* context) {
    return machineOf(context).ioc_.acknowledge();
}

uint32_t Machine::scsiBoardVector(void*) {
    return ScsiBoard::kVector;
}

uint64_t Machine::opmSampleClockOf(void* context) {
    return machineOf(context).opmSampleClock();
}

// CT1 forces the floppy drives ready; CT2 picks the ADPCM's clock.
void Machine::opmCtOutput(void* context, uint8_t bits) {
    Machine& m = machineOf(context);
    m.fdc_.setForceReady((bits & 1) != 0);
    m.adpcm_.setClockSelect((bits & 2) != 0);
}

void Machine::ppiPortC(void* context, uint8_t portC) {
    machineOf(context).adpcm_.setPortC(portC);
}

// The OPM's interrupt output is active low at MFP input 3.
void Machine::opmInterruptLine(void* context, bool on) {
    machineOf(context).mfp_.setInput(3, !on);
}

void Machine::adpcmDmaRequest(void* context, bool high) {
    machineOf(context).dmac_.setRequest(Adpcm::kDmaChannel, high);
}

uint32_t Machine::mfpVector(void* context) {
    return machineOf(context).mfp_.acknowledge();
}

uint32_t Machine::sccVector(void* context) {
    return machineOf(context).scc_.acknowledge();
}

uint32_t Machine::midiBoardVector(void* context) {
    return machineOf(context).midiBoard_.vector();
}

bool Machine::midiModuleConnected() {
    return midi_module_connected() != 0;
}

uint32_t Machine::dmacVector(void* context) {
    return machineOf(context).dmac_.vector();
}

void Machine::dmaChannelFinished(void* context, int channel) {
    // The terminal count goes to the floppy controller alone; the end of a transfer on other
    // channels is ignored here.
    if (channel == Fdc::kDmaChannel) machineOf(context).fdc_.terminalCount();
}

void Machine::fdcInterrupt(void* context, bool on) {
    machineOf(context).ioc_.setFdcInterrupt(on);
}

// A disk going in or out is the drive's interrupt.
void Machine::floppyMediaChanged(void* context, int) {
    machineOf(context).ioc_.setFddInterrupt(true);
}

void Machine::sasiInterrupt(void* context, bool on) {
    machineOf(context).ioc_.setHardDiskInterrupt(on);
}

// Picks the device behind DMA channel 1 by the 8 KB window that its device address lies in:
// 0xE96003 & 0xFFE000 is 0xE96000, the SASI controller. Null means that the address belongs to
// neither controller.
DmaDevice* Machine::Channel1::peer() const {
    const uint32_t page = machine_.dmac_.channel(Sasi::kDmaChannel).dar & 0xFFE000;
    if (page == kSasiWindow.first) return &machine_.sasi_;
    if (page == kScsiBoardWindow.first) return &machine_.spc_;
    return nullptr;
}

int32_t Machine::Channel1::dmaRead() {
    DmaDevice* device = peer();
    // With no controller at the address, the byte comes from the bus at the device address itself,
    // so the channel can also copy between plain addresses.
    return device ? device->dmaRead() : machine_.bus_.read8(machine_.dmac_.channel(Sasi::kDmaChannel).dar);
}

bool Machine::Channel1::dmaWrite(uint8_t value) {
    DmaDevice* device = peer();
    if (device) return device->dmaWrite(value);
    machine_.bus_.write8(machine_.dmac_.channel(Sasi::kDmaChannel).dar, value);
    // A bus write cannot report that it is not ready, so the byte counts as taken.
    return true;
}

void Machine::softwareEject(void* context, int drive) {
    machineOf(context).mediaManager_.ejectedBySoftware(drive);
}

void Machine::dmaBusTimeHook(void* context, uint64_t ps) {
    machineOf(context).dmaBusTime(ps);
}

}  // namespace x68k
