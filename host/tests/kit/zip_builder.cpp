/*
 * Lays out zip archives field by field in byte vectors. build_zip appends each entry's local
 * header and data to the archive while it collects the matching central directory record in a
 * second vector; append_directory then joins the two and closes with the end record. Method,
 * CRC-32 and sizes stand only in the directory, the local headers holding zeros there, so a false
 * value given in a ZipEntry goes into one place. build_shared_stream_zip uses the same layout with
 * one local header for all names.
 */
#include "host/tests/kit/zip_builder.hpp"

#include <zlib.h>

#include "host/roms/zip_crc32.hpp"

namespace mac::test {
namespace {

// Low byte first, the byte order of zip fields. Bits above the sixteenth are dropped: 0x12345 is
// written as 45 23.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& input) {
    z_stream stream{};
    // Negative window bits make zlib leave out its own header and trailer, which a zip entry does
    // not carry.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that the single Z_FINISH call below can take all input at once;
    // the resize then cuts the vector to the bytes produced.
    std::vector<uint8_t> output(deflateBound(&stream, static_cast<uLong>(input.size())) + 16);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// The central directory, then the end record that points at it, then a comment of that many 'c's.
void append_directory(std::vector<uint8_t>& zip, const std::vector<uint8_t>& directory, std::size_t entries,
                      uint32_t comment_length) {
    // Taken before the directory is appended, since the end record must give the place where the
    // directory starts.
    const uint32_t directory_offset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    put32(zip, 0x06054B50);
    // This disk's number and the number of the disk where the directory starts, both 0 in an
    // archive of one piece.
    put16(zip, 0);
    put16(zip, 0);
    // The entry count goes in twice: entries on this disk, then entries in total.
    put16(zip, static_cast<uint32_t>(entries));
    put16(zip, static_cast<uint32_t>(entries));
    put32(zip, static_cast<uint32_t>(directory.size()));
    put32(zip, directory_offset);
    put16(zip, comment_length & 0xFFFF);
    zip.insert(zip.end(), comment_length, 'c');
}

}  // namespace

std::vector<uint8_t> build_zip(const std::vector<ZipEntry>& entries, uint32_t comment_length) {
    std::vector<uint8_t> zip;
    std::vector<uint8_t> directory;
    for (const ZipEntry& entry : entries) {
        const std::vector<uint8_t> data = entry.method == 8 ? deflate_raw(entry.bytes) : entry.bytes;
        // The CRC-32 is taken over the uncompressed bytes, whatever the method.
        const uint32_t crc = entry.crc.value_or(zip_crc32(0, entry.bytes.data(), entry.bytes.size()));
        const uint32_t size = entry.size.value_or(static_cast<uint32_t>(entry.bytes.size()));
        const uint32_t compressed = entry.compressed_size.value_or(static_cast<uint32_t>(data.size()));
        // Taken before the header is appended, so it is the position of the header's signature.
        const uint32_t local_offset = static_cast<uint32_t>(zip.size());
        const uint32_t name_length = static_cast<uint32_t>(entry.name.size());

        put32(zip, 0x04034B50);
        for (int i = 0; i < 4; ++i) put16(zip, 0);  // version, flags, method and time left to the directory
        // The date, then the CRC-32 and both sizes, are zero as well.
        put16(zip, 0);
        put32(zip, 0);
        put32(zip, 0);
        put32(zip, 0);
        // This length has to be true even here: the data begins 30 + name_length bytes after
        // local_offset, so 34 bytes after it for a name of four letters.
        put16(zip, name_length);
        put16(zip, 0);
        zip.insert(zip.end(), entry.name.begin(), entry.name.end());
        zip.insert(zip.end(), data.begin(), data.end());

        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, compressed);
        put32(directory, size);
        put16(directory, name_length);
        // Lengths of the extra field and the comment, the disk number and the internal attributes;
        // the external attributes follow as 32 bits.
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, local_offset);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    append_directory(zip, directory, entries.size(), comment_length);
    return zip;
}

std::vector<uint8_t> build_shared_stream_zip(const std::vector<std::string>& names,
                                             const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> data = deflate_raw(bytes);
    const uint32_t crc = zip_crc32(0, bytes.data(), bytes.size());
    std::vector<uint8_t> zip;
    put32(zip, 0x04034B50);
    // Eleven 16-bit zeros are the 22 bytes between the signature and the name length.
    for (int i = 0; i < 11; ++i) put16(zip, 0);  // everything up to the lengths, left to the directory
    // The local name is the single letter 's', whatever the directory calls the entries, so the
    // stream starts at byte 31.
    put16(zip, 1);
    put16(zip, 0);
    zip.push_back('s');
    zip.insert(zip.end(), data.begin(), data.end());
    std::vector<uint8_t> directory;
    for (const std::string& name : names) {
        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 8);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<uint32_t>(data.size()));
        put32(directory, static_cast<uint32_t>(bytes.size()));
        put16(directory, static_cast<uint32_t>(name.size()));
        for (int i = 0; i < 4; ++i) put16(directory, 0);
        put32(directory, 0);
        put32(directory, 0);  // every entry names the one local header
        directory.insert(directory.end(), name.begin(), name.end());
    }
    append_directory(zip, directory, names.size(), 0);
    return zip;
}

}  // namespace mac::test
