/*
 * Parses a file of nested, sized, little-endian blocks into test cases. A Reader covers one block;
 * opening a child block hands out a new Reader for it and moves the parent past it, so the parsers
 * of case, name, state and transactions work within their own bounds. Fields have to be read in
 * file order. A wrong magic, size or count throws Malformed, which readVectorFile turns into an
 * error text with no cases.
 */
#include "cores/m68k/vectors/vector_file.hpp"

#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

namespace m68k::vectors {
namespace {

constexpr uint32_t kFileMagic = 0x1A3F5D71;
constexpr uint32_t kCaseMagic = 0xABC12367;
constexpr uint32_t kNameMagic = 0x89ABCDEF;
constexpr uint32_t kStateMagic = 0x01234567;
constexpr uint32_t kTransactionMagic = 0x456789AB;
constexpr uint32_t kIdle = 0;
constexpr uint32_t kReadFault = 4;
constexpr uint32_t kWriteFault = 5;

struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Little-endian reads that fail past the end of the current block.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes, size_t offset, size_t end) : bytes_(bytes), pos_(offset), end_(end) {
        if (end_ > bytes_.size()) throw Malformed("block runs past the end of the file");
    }
    uint32_t u32() {
        need(4);
        uint32_t v = static_cast<uint32_t>(bytes_[pos_]) | static_cast<uint32_t>(bytes_[pos_ + 1]) << 8 |
                     static_cast<uint32_t>(bytes_[pos_ + 2]) << 16 | static_cast<uint32_t>(bytes_[pos_ + 3]) << 24;
        pos_ += 4;
        return v;
    }
    uint8_t u8() {
        need(1);
        return bytes_[pos_++];
    }
    uint16_t u16() {
        need(2);
        uint16_t v = static_cast<uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    std::string text(size_t length) {
        need(length);
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
        pos_ += length;
        return s;
    }
    void expect(uint32_t magic, const char* what) {
        if (u32() != magic) throw Malformed(std::string("bad magic of ") + what);
    }
    // Opens the sized block that starts here (its size counts its own size field).
    Reader block() {
        size_t start = pos_;
        uint32_t size = u32();
        // The lower limit keeps the child's start from passing its end, which would wrap the
        // subtraction in need(). The upper limit counts from the size field itself, so a block may
        // end exactly where its parent does.
        if (size < 4 || size > end_ - start) throw Malformed("bad block size");
        // The parent skips the full block, so bytes the child leaves unread do not shift what
        // follows.
        pos_ = start + size;
        return Reader(bytes_, start + 4, start + size);
    }

private:
    void need(size_t n) const {
        // Comparing with the bytes left avoids pos_ + n, which could wrap for a huge n.
        if (n > end_ - pos_) throw Malformed("field runs past its block");
    }
    std::span<const uint8_t> bytes_;
    size_t pos_;
    size_t end_;
};

ProcessorState readState(Reader r) {
    r.expect(kStateMagic, "state");
    ProcessorState s;
    for (uint32_t& v : s.d) v = r.u32();
    for (uint32_t& v : s.a) v = r.u32();
    s.usp = r.u32();
    s.ssp = r.u32();
    s.sr = r.u32();
    s.pc = r.u32();
    s.prefetch[0] = r.u32();
    s.prefetch[1] = r.u32();
    uint32_t count = r.u32();
    // Checked before the reserve, so that a damaged count cannot ask for gigabytes; 1048576
    // entries still pass.
    if (count > 1u << 20) throw Malformed("too many memory entries");
    s.memory.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        MemoryWord w;
        w.address = r.u32();
        w.value = r.u16();
        s.memory.push_back(w);
    }
    return s;
}

VectorCase readCase(Reader r) {
    r.expect(kCaseMagic, "case");
    VectorCase c;
    Reader name = r.block();
    name.expect(kNameMagic, "name");
    uint32_t length = name.u32();
    c.name = name.text(length);
    c.initial = readState(r.block());
    c.final = readState(r.block());
    Reader transactions = r.block();
    transactions.expect(kTransactionMagic, "transactions");
    c.cycles = transactions.u32();
    uint32_t count = transactions.u32();
    // An idle entry takes 5 bytes and the other kinds 25. A count too large for the block
    // therefore ends in Malformed at the first missing field.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t kind = transactions.u8();
        transactions.u32();  // cycles
        if (kind != kIdle) {
            for (int field = 0; field < 5; ++field) transactions.u32();  // function code, address, data, UDS, LDS
        }
        if (kind == kReadFault || kind == kWriteFault) c.addressError = true;
    }
    return c;
}

}  // namespace

VectorFile readVectorFile(const std::string& path) {
    VectorFile file;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        file.error = "cannot open";
        return file;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        Reader r(bytes, 0, bytes.size());
        r.expect(kFileMagic, "file");
        uint32_t count = r.u32();
        for (uint32_t i = 0; i < count; ++i) file.cases.push_back(readCase(r.block()));
    } catch (const Malformed& e) {
        // Cases read before the fault are dropped, so a caller does not mistake part of a file for
        // the whole.
        file.cases.clear();
        file.error = e.what();
    }
    return file;
}

}  // namespace m68k::vectors
