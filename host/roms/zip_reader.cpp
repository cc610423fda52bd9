#include "host/roms/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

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

struct EndRecord {
    uint64_t position;
    uint16_t entries;
    uint64_t directory_offset;
};

struct CentralEntry {
    uint16_t method;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t size;
    std::string_view name;
    uint64_t local_offset;
    uint64_t record_size;
};

std::optional<EndRecord> find_end_record(std::span<const uint8_t> archive) {
    if (archive.size() < kEndRecordSize) return std::nullopt;
    const uint64_t last = archive.size() - kEndRecordSize;
    const uint64_t first = last > kLongestComment ? last - kLongestComment : 0;
    for (uint64_t position = last + 1; position-- > first;) {
        if (readLe32(archive, position) != kEndSignature) continue;
        const uint64_t offset = readLe32(archive, position + 16);
        const uint64_t size = readLe32(archive, position + 12);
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

std::string_view target_name(std::string_view name) {
    const size_t separator = name.find_last_of("/\\");
    return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

bool skipped(std::string_view name) {
    const std::string_view target = target_name(name);
    if (target.empty() || target.front() == '.') return true;
    return name.size() > 8 && name.find("__MACOSX/") != std::string_view::npos;
}

// Where the entry's data starts, when its local header and data lie inside the archive.
std::optional<uint64_t> data_offset(std::span<const uint8_t> archive, const CentralEntry& entry) {
    if (!fitsIn(archive, entry.local_offset, kLocalHeaderSize)) return std::nullopt;
    if (readLe32(archive, entry.local_offset) != kLocalSignature) return std::nullopt;
    const uint64_t start = entry.local_offset + kLocalHeaderSize + readLe16(archive, entry.local_offset + 26) +
                           readLe16(archive, entry.local_offset + 28);
    if (!fitsIn(archive, start, entry.compressed_size)) return std::nullopt;
    return start;
}

bool inflate_raw(std::span<const uint8_t> input, std::vector<uint8_t>& output) {
    // zlib refuses a null output even when it has no room, as an empty entry's vector may give.
    Bytef no_room = 0;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.empty() ? &no_room : output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == output.size();
    inflateEnd(&stream);
    return whole;
}

bool extract(std::span<const uint8_t> archive, const CentralEntry& entry, uint64_t max_entry_size,
             std::vector<uint8_t>& output) {
    if (entry.size == kSizeUnknown || entry.compressed_size == kSizeUnknown) return false;
    if (entry.size > max_entry_size) return false;
    const std::optional<uint64_t> start = data_offset(archive, entry);
    if (!start) return false;
    const std::span<const uint8_t> data = archive.subspan(*start, entry.compressed_size);
    output.assign(entry.size, 0);
    if (entry.method == kStored) {
        if (entry.compressed_size != entry.size) return false;
        std::copy(data.begin(), data.end(), output.begin());
    } else if (entry.method != kDeflated || !inflate_raw(data, output)) {
        return false;
    }
    return zip_crc32(0, output.data(), output.size()) == entry.crc;
}

bool read_all_entries(std::span<const uint8_t> archive, uint64_t max_entry_size, std::vector<ExtractedRom>& out) {
    const std::optional<EndRecord> end = find_end_record(archive);
    if (!end) return false;
    uint64_t offset = end->directory_offset;
    for (uint32_t i = 0; i < end->entries; ++i) {
        const std::optional<CentralEntry> entry = read_central_entry(archive, offset, end->position);
        if (!entry) return false;
        offset += entry->record_size;
        if (skipped(entry->name)) continue;
        ExtractedRom rom{std::string(target_name(entry->name)), {}};
        if (!extract(archive, *entry, max_entry_size, rom.bytes)) return false;
        out.push_back(std::move(rom));
    }
    return !out.empty();
}

}  // namespace

bool read_zip_entries(std::span<const uint8_t> archive, uint64_t max_entry_size, std::vector<ExtractedRom>& out) {
    out.clear();
    if (read_all_entries(archive, max_entry_size, out)) return true;
    out.clear();
    return false;
}

}  // namespace mac
