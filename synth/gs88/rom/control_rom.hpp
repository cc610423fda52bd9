#pragma once
// Bounds-tested access to the control ROM image. Every read checks its bounds. The set-up forms raise RomError with
// a fixed message; the run-time forms (the overloads taking `atRunTime`) never raise: an element index outside its
// table takes the nearest element, anything that would leave the image reads as 0, and the failure is counted in
// the handle's fault log, whose first entry is logged. Data in the image is big-endian.

#include <cstdint>
#include <span>
#include <string>

namespace gs88 {

namespace romMessage {
inline constexpr const char* outsideImage = "control ROM read outside the image";
inline constexpr const char* indexOutOfRange = "ROM table index out of range";
inline constexpr const char* recordTable = "record tables have no scalar elements";
}  // namespace romMessage

// Element kinds of a table.
enum RomKind : uint32_t {
    kRomU8 = 0,
    kRomS8 = 1,
    kRomU16 = 2,
    kRomS16 = 3,
    kRomU32 = 4,
    kRomS32 = 5,
    kRomRecord = 6,
};

// Descriptor of one control-ROM table.
struct RomTable {
    uint32_t offset;
    uint32_t count;
    uint32_t kind;
    uint32_t recordSize;  // bytes per element of a record table
    int32_t indexBias;    // added to the index by readBiased
};
static_assert(sizeof(RomTable) == 20);

// Bytes per element: 1, 2, 4 or the record size; 0 for a kind that does not exist.
constexpr uint64_t elementSize(const RomTable& table) {
    switch (table.kind) {
        case kRomU8:
        case kRomS8:
            return 1;
        case kRomU16:
        case kRomS16:
            return 2;
        case kRomU32:
        case kRomS32:
            return 4;
        case kRomRecord:
            return table.recordSize;
        default:
            return 0;
    }
}

// Selects the read form that never raises.
struct RunTimeRead {};
inline constexpr RunTimeRead atRunTime{};

class ControlRom;

// A reading position for the record parsers; every read advances it.
struct RomCursor {
    const ControlRom* rom;
    uint64_t position;
};

// Run-time read failures of one image: how many, and the first one logged.
class RomFaultLog {
public:
    void note(const char* what) noexcept;
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
};

class ControlRom {
public:
    explicit ControlRom(std::span<const uint8_t> image) : image_(image) {}

    uint64_t size() const { return image_.size(); }
    std::span<const uint8_t> image() const { return image_; }

    int64_t readU8(uint64_t offset) const;
    int64_t readU16(uint64_t offset) const;
    int64_t readU24(uint64_t offset) const;
    int64_t readU32(uint64_t offset) const;
    uint64_t elementOffset(const RomTable& table, int64_t index) const;
    int64_t readElement(const RomTable& table, int64_t index) const;
    int64_t readBiased(const RomTable& table, int64_t index) const;
    std::string readString(RomCursor& cursor, uint64_t n) const;

    int64_t readElement(RunTimeRead, const RomTable& table, int64_t index) const noexcept;
    int64_t readBiased(RunTimeRead, const RomTable& table, int64_t index) const noexcept;

    // Run-time failures are counted here; the handle is used by one thread only.
    RomFaultLog& faults() const { return faults_; }

private:
    std::span<const uint8_t> image_;
    mutable RomFaultLog faults_;
};

enum class RomReadForm : uint8_t { setUp, runTime };

// One composite read (a record, a lookup, a conversion): the first failed check is kept, a failed read yields 0 and
// the operation runs to its end without leaving the image; `settle` then raises the failure (set-up form) or notes
// it in the fault log (run-time form). Index-table reads (`element`) fail outside their table in both forms;
// conversion reads (`conversion`) take the nearest element at run time.
class RomProbe {
public:
    RomProbe(const ControlRom& rom, RomReadForm form) : rom_(rom), form_(form) {}

    const ControlRom& rom() const { return rom_; }
    bool atRunTime() const { return form_ == RomReadForm::runTime; }
    bool failed() const { return message_ != nullptr; }
    const char* message() const { return message_; }
    void fail(const char* message);

    uint32_t u8(uint64_t offset);
    uint32_t u16(uint64_t offset);
    uint32_t u24(uint64_t offset);
    uint32_t u32(uint64_t offset);
    uint32_t take8(RomCursor& cursor);
    uint32_t take16(RomCursor& cursor);
    uint32_t take24(RomCursor& cursor);

    uint64_t elementOffset(const RomTable& table, int64_t index);
    int64_t element(const RomTable& table, int64_t index);
    int64_t conversion(const RomTable& table, int64_t index);
    int64_t biasedConversion(const RomTable& table, int64_t index);

    // Set-up form: raises RomError when a check failed. Run-time form: notes the failure; true when none failed.
    bool settle();

private:
    bool inImage(uint64_t offset, uint64_t length);

    const ControlRom& rom_;
    RomReadForm form_;
    const char* message_ = nullptr;
};

}  // namespace gs88
