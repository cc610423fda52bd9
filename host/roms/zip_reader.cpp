/*
 * Reads a ZIP archive held in memory in two stages. read_zip_directory finds the end record, walks
 * the central directory and returns the wanted entries as ZipMember values, or none at all if a
 * single one of them fails its checks. extract_zip_member then passes one member's bytes to a sink
 * in pieces of at most 64 KiB, stored or inflated, and compares their CRC at the end. Offsets and
 * lengths taken from the archive are checked against its bounds before the bytes they point at are
 * read.
 */
#include "host/roms/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "host/roms/zip_crc32.hpp"
#include "machine/media/byte_reader.hpp"

namespace mac {
namespace {

using x68k::fitsIn;
using x68k::readLe16;
using x68k::readLe32;

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kCentralHeaderSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint64_t kLongestComment = 65535;
constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr size_t kChunkBytes = 65536;

struct EndRecord {
    uint64_t position;
    uint16_t entries;
    uint64_t directory_offset;
};

// Bytes [start, end) of the archive that one entry or the directory occupies.
struct ByteRange {
    uint64_t start;
    uint64_t end;
};

// One directory header. The sizes and CRC come from here and not from the local header, where a
// ZIP may leave them zero and put them after the data. name points into the archive bytes and is
// good only as long as they are.
struct CentralEntry {
    uint16_t method;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t size;
    std::string_view name;
    uint64_t local_offset;
    uint64_t record_size;
};

// Searches backwards, since a comment of up to 65535 bytes may follow the record. In an archive of
// 22 bytes last and first are both 0, and the loop tests position 0 alone.
std::optional<EndRecord> find_end_record(std::span<const uint8_t> archive) {
    if (archive.size() < kEndRecordSize) return std::nullopt;
    const uint64_t last = archive.size() - kEndRecordSize;
    const uint64_t first = last > kLongestComment ? last - kLongestComment : 0;
    // Starts one above last because the test lowers position before the body runs; this lets the
    // unsigned count reach 0 and still end.
    for (uint64_t position = last + 1; position-- > first;) {
        if (readLe32(archive, position) != kEndSignature) continue;
        const uint64_t offset = readLe32(archive, position + 16);
        const uint64_t size = readLe32(archive, position + 12);
        // The directory must end at or before the record. Both values are 32-bit, so their 64-bit
        // sum cannot overflow.
        if (offset + size > position) return std::nullopt;
        return EndRecord{position, readLe16(archive, position + 10), offset};
    }
    return std::nullopt;
}

// The header at offset, with its name, extra field and comment inside the directory (which ends at limit).
std::optional<CentralEntry> read_central_entry(std::span<const uint8_t> archive, uint64_t offset, uint64_t limit) {
    if (offset > limit || limit - offset < kCentralHeaderSize) return std::nullopt;
    if (readLe32(archive, offset) != kCentralSignature) return std::nullopt;
    const uint64_t name_length = readLe16(archive, offset + 28);
    // With a name of 12 bytes and no extra field or comment this is 58, the step to the next
    // header.
    const uint64_t record_size =
        kCentralHeaderSize + name_length + readLe16(archive, offset + 30) + readLe16(archive, offset + 32);
    if (limit - offset < record_size) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(archive.data() + offset + kCentralHeaderSize);
    return CentralEntry{readLe16(archive, offset + 10),
                        readLe32(archive, offset + 16),
                        readLe32(archive, offset + 20),
                        readLe32(archive, offset + 24),
                        std::string_view(name, name_length),
                        readLe32(archive, offset + 42),
                        record_size};
}

// Keeps what follows the last slash or backslash: "../x.bin" gives "x.bin", and the folder entry
// "roms/" gives an empty name, which skipped drops.
std::string_view target_name(std::string_view name) {
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

// A name holding a NUL would be cut there by the file system and land under some other name.
bool skipped(std::string_view name) {
    const std::string_view target = target_name(name);
    if (target.empty() || target.front() == '.') return true;
    if (name.find('\0') != std::string_view::npos) return true;
    return name.size() > 8 && name.find("__MACOSX/") != std::string_view::npos;
}

// Where the entry's data starts, when its local header and data lie inside the archive.
std::optional<uint64_t> data_offset(std::span<const uint8_t> archive, const CentralEntry& entry) {
    if (!fitsIn(archive, entry.local_offset, kLocalHeaderSize)) return std::nullopt;
    if (readLe32(archive, entry.local_offset) != kLocalSignature) return std::nullopt;
    // The local header's own name and extra lengths count here, as they may differ from the
    // directory's. With local_offset 0, a 9-byte name and no extra field, the data starts at 39.
    const uint64_t start = entry.local_offset + kLocalHeaderSize + readLe16(archive, entry.local_offset + 26) +
                           readLe16(archive, entry.local_offset + 28);
    if (!fitsIn(archive, start, entry.compressed_size)) return std::nullopt;
    return start;
}

std::optional<ZipMember> checked_member(std::span<const uint8_t> archive, const CentralEntry& entry,
                                        uint64_t max_entry_size) {
    // 0xFFFFFFFF means the real size sits in a ZIP64 field, which is not read here.
    if (entry.size == kSizeUnknown || entry.compressed_size == kSizeUnknown) return std::nullopt;
    if (entry.size > max_entry_size) return std::nullopt;
    if (entry.method != kStored && entry.method != kDeflated) return std::nullopt;
    if (entry.method == kStored && entry.compressed_size != entry.size) return std::nullopt;
    const std::optional<uint64_t> start = data_offset(archive, entry);
    if (!start) return std::nullopt;
    return ZipMember{std::string(target_name(entry.name)), entry.method, entry.crc, entry.size, *start,
                     entry.compressed_size};
}

// Once sorted by start, comparing neighbours is enough. The ends are exclusive: [0, 100) and [100,
// 150) do not overlap.
bool ranges_overlap(std::vector<ByteRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start < ranges[i - 1].end) return true;
    }
    return false;
}

bool read_all_members(std::span<const uint8_t> archive, uint64_t max_entry_size, std::vector<ZipMember>& out) {
    const std::optional<EndRecord> end = find_end_record(archive);
    if (!end) return false;
    std::vector<ByteRange> ranges{{end->directory_offset, end->position + kEndRecordSize}};
    uint64_t offset = end->directory_offset;
    for (uint32_t i = 0; i < end->entries; ++i) {
        const std::optional<CentralEntry> entry = read_central_entry(archive, offset, end->position);
        if (!entry) return false;
        offset += entry->record_size;
        if (skipped(entry->name)) continue;
        std::optional<ZipMember> member = checked_member(archive, *entry, max_entry_size);
        if (!member) return false;
        ranges.push_back({entry->local_offset, member->data_offset + member->compressed_size});
        out.push_back(std::move(*member));
    }
    return !out.empty() && !ranges_overlap(std::move(ranges));
}

class RawInflater {
public:
    // Negative window bits select raw deflate data with no zlib header, the form ZIP uses. The
    // zeroed stream_ gives zlib its default allocators.
    RawInflater() { ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~RawInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Inflates input through a chunk-sized window; at most expected bytes may come out, and the stream must end.
    bool run(std::span<const uint8_t> input, uint64_t expected, const ZipChunkSink& sink) {
        if (!ready_) return false;
        std::vector<uint8_t> chunk(kChunkBytes);
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(input.size());
        uint64_t produced = 0;
        for (;;) {
            stream_.next_out = chunk.data();
            stream_.avail_out = static_cast<uInt>(chunk.size());
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) return false;
            const size_t got = chunk.size() - stream_.avail_out;
            produced += got;
            // Tested before the sink is called, so surplus bytes never reach it. With 70000
            // expected, full rounds give 65536 and then 4464 bytes.
            if (produced > expected) return false;
            if (got > 0 && !sink(std::span<const uint8_t>(chunk.data(), got))) return false;
            if (result == Z_STREAM_END) return produced == expected;
            if (got == 0 && stream_.avail_in == 0) return false;
        }
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

bool read_zip_directory(std::span<const uint8_t> archive, uint64_t max_entry_size, std::vector<ZipMember>& out) {
    out.clear();
    if (read_all_members(archive, max_entry_size, out)) return true;
    // read_all_members appends as it goes, so a late failure leaves members to remove.
    out.clear();
    return false;
}

bool extract_zip_member(std::span<const uint8_t> archive, const ZipMember& member, const ZipChunkSink& sink) {
    if (!fitsIn(archive, member.data_offset, member.compressed_size)) return false;
    const std::span<const uint8_t> data = archive.subspan(member.data_offset, member.compressed_size);
    uint32_t crc = 0;
    const ZipChunkSink checked = [&crc, &sink](std::span<const uint8_t> piece) {
        crc = zip_crc32(crc, piece.data(), piece.size());
        return sink(piece);
    };
    if (member.method == kStored) {
        if (member.compressed_size != member.size) return false;
        for (size_t at = 0; at < data.size(); at += kChunkBytes) {
            if (!checked(data.subspan(at, std::min(kChunkBytes, data.size() - at)))) return false;
        }
    } else if (member.method != kDeflated || !RawInflater().run(data, member.size, checked)) {
        return false;
    }
    // The CRC is known only after the last piece, so on false the sink may already hold the whole
    // member and the caller must discard it. An empty member never calls the sink and needs a CRC
    // of 0.
    return crc == member.crc;
}

}  // namespace mac
