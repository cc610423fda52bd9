/*
 * Serialises a font description into the nested little-endian chunks of a SoundFont 2 file and
 * serves bytes back through read callbacks. Headers, bags and generators are linked by running
 * indices, and each list ends with a terminal record that closes the range of the last real one.
 * The RIFF helpers wrap payloads from the inside out, so that sizes are known when written. The
 * sources pass their own address as the callback's user pointer, so a source object must outlive
 * its use and stay where it is.
 */
#include "synth/sc55/tests/kit/sc55_sf2_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace sc55test {
namespace {

void putLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    putLe16(out, value);
    putLe16(out, value >> 16);
}

// The field is exactly 20 bytes: shorter names are padded with zeros, longer ones are cut, and a
// name of 20 or more characters has no terminating zero.
void putName(std::vector<uint8_t>& out, const std::string& name) {
    for (size_t i = 0; i < 20; ++i) out.push_back(i < name.size() ? uint8_t(name[i]) : uint8_t(0));
}

// A bag stores the index of its first generator, and its range ends where the next bag's begins.
// The counts run on across owners, so the caller passes the same two counters for the whole list.
// Zones of 2 and 1 generators write bags 0 and 2 and leave genCount at 3. The bag's second word is
// the modulator index, 0 because no modulators are written.
void putGenerators(std::vector<uint8_t>& gens, std::vector<uint8_t>& bags, const std::vector<Sf2Zone>& zones,
                   uint32_t& genCount, uint32_t& bagCount) {
    for (const Sf2Zone& zone : zones) {
        putLe16(bags, genCount);
        putLe16(bags, 0);
        ++bagCount;
        for (const Sf2Gen& g : zone) {
            putLe16(gens, g.number);
            putLe16(gens, uint16_t(g.amount));
            ++genCount;
        }
    }
}

std::vector<uint8_t> presetHeaders(const Sf2File& file, std::vector<uint8_t>& bags, std::vector<uint8_t>& gens) {
    std::vector<uint8_t> phdr;
    uint32_t genCount = 0, bagCount = 0;
    for (const Sf2Preset& p : file.presets) {
        putName(phdr, "Preset " + std::to_string(p.bank) + ":" + std::to_string(p.program));
        putLe16(phdr, p.program);
        putLe16(phdr, p.bank);
        // The first bag index must be stored before putGenerators advances the count. The three
        // zero longs after it complete the 38-byte record.
        putLe16(phdr, bagCount);
        putLe32(phdr, 0), putLe32(phdr, 0), putLe32(phdr, 0);
        putGenerators(gens, bags, p.zones, genCount, bagCount);
    }
    // The terminal preset carries the total bag count, which gives the last real preset its end.
    // The terminal bag does the same for the generators, and a zero generator ends that list.
    putName(phdr, "EOP");
    putLe16(phdr, 0), putLe16(phdr, 0), putLe16(phdr, bagCount);
    putLe32(phdr, 0), putLe32(phdr, 0), putLe32(phdr, 0);
    putLe16(bags, genCount), putLe16(bags, 0);
    putLe32(gens, 0);
    return phdr;
}

std::vector<uint8_t> instrumentHeaders(const Sf2File& file, std::vector<uint8_t>& bags, std::vector<uint8_t>& gens) {
    std::vector<uint8_t> inst;
    uint32_t genCount = 0, bagCount = 0;
    for (size_t i = 0; i < file.instruments.size(); ++i) {
        putName(inst, "Instrument " + std::to_string(i));
        // As with presets, the index is taken before this instrument's zones are added; a record
        // is 22 bytes.
        putLe16(inst, bagCount);
        putGenerators(gens, bags, file.instruments[i].zones, genCount, bagCount);
    }
    putName(inst, "EOI");
    putLe16(inst, bagCount);
    putLe16(bags, genCount), putLe16(bags, 0);
    putLe32(gens, 0);
    return inst;
}

std::vector<uint8_t> sampleHeaders(const Sf2File& file) {
    std::vector<uint8_t> shdr;
    // The bound includes size(), so one extra pass writes the zeroed "EOS" record. Each record is
    // 46 bytes, and its field order is fixed by the format.
    for (size_t i = 0; i <= file.samples.size(); ++i) {
        const Sf2SampleHeader h = i < file.samples.size() ? file.samples[i] : Sf2SampleHeader{};
        putName(shdr, i < file.samples.size() ? "Sample " + std::to_string(i) : "EOS");
        for (uint32_t v : {h.start, h.end, h.loop_start, h.loop_end, h.sample_rate}) putLe32(shdr, v);
        shdr.push_back(h.recorded_pitch);
        shdr.push_back(uint8_t(h.pitch_correction));
        putLe16(shdr, 0);
        putLe16(shdr, h.sample_type);
    }
    return shdr;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

Sf2Gen gen_key_range(uint8_t low, uint8_t high) {
    // The low key goes in the low byte: 60 to 72 is stored as 0x483C. The casts keep the 16 bits
    // as they are.
    return {43, int16_t(uint16_t(low | high << 8))};
}
Sf2Gen gen_velocity_range(uint8_t low, uint8_t high) {
    return {44, int16_t(uint16_t(low | high << 8))};
}
Sf2Gen gen_instrument(uint16_t index) {
    return {41, int16_t(index)};
}
Sf2Gen gen_sample(uint16_t index) {
    return {53, int16_t(index)};
}
Sf2Gen gen(uint16_t number, int16_t amount) {
    return {number, amount};
}

std::vector<int16_t> sine_frames(size_t length, double period, double amplitude) {
    std::vector<int16_t> frames(length);
    for (size_t n = 0; n < length; ++n) {
        // The rounded value has to fit 16 bits, so the amplitude must not exceed 32767. A period
        // of 4 and amplitude 100 give 0, 100, 0, -100.
        frames[n] = int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * double(n) / period)));
    }
    return frames;
}

Sf2File one_sample_font(uint16_t bank, uint16_t program, const std::vector<int16_t>& frames) {
    Sf2File file;
    file.sample_data = frames;
    file.sample_data.resize(frames.size() + 46, 0);  // the format's guard frames after every sample
    const uint32_t n = uint32_t(frames.size());
    // For 100 frames the sample runs from 0 to 100 and loops from 50 to 100. The end values are
    // exclusive, and the final 1 marks a mono sample.
    file.samples.push_back({0, n, n / 2, n, 32000, 60, 0, 1});
    // Generator 54 with amount 1 turns continuous looping on. The sample generator must come last,
    // because it ends the zone.
    file.instruments.push_back({{{gen(54, 1), gen_sample(0)}}});
    // The struct holds program before bank, the reverse of this function's parameters.
    file.presets.push_back({program, bank, {{gen_instrument(0)}}});
    return file;
}

std::vector<uint8_t> riff_chunk(const char* tag, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(tag, tag + 4);
    // The size leaves out the pad byte: a 3-byte payload records 3 but takes 12 bytes with header
    // and padding.
    putLe32(out, uint32_t(payload.size()));
    append(out, payload);
    if (payload.size() & 1) out.push_back(0);
    return out;
}

std::vector<uint8_t> list_chunk(const char* type, std::initializer_list<std::vector<uint8_t>> chunks) {
    // The four type characters belong to the payload, so they count towards the LIST size.
    std::vector<uint8_t> payload(type, type + 4);
    for (const auto& c : chunks) append(payload, c);
    return riff_chunk("LIST", payload);
}

std::vector<uint8_t> pdta_list(const std::vector<uint8_t>& payload) {
    // Takes the payload as raw bytes, so a test can alter or cut it before it is wrapped with a
    // correct outer size.
    std::vector<uint8_t> list{'p', 'd', 't', 'a'};
    append(list, payload);
    return riff_chunk("LIST", list);
}

std::vector<uint8_t> sfbk_file(std::initializer_list<std::vector<uint8_t>> chunks) {
    std::vector<uint8_t> payload{'s', 'f', 'b', 'k'};
    for (const auto& c : chunks) append(payload, c);
    return riff_chunk("RIFF", payload);
}

void put_le32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = uint8_t(value >> (8 * i));
}

size_t find_tag(const std::vector<uint8_t>& bytes, const char* tag, size_t from) {
    // A plain byte search, so it can also match inside chunk data. from must not exceed the size,
    // and the result counts from the start of bytes, not from from.
    const auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), tag, tag + 4);
    return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

std::vector<uint8_t> pdta_payload(const Sf2File& file) {
    std::vector<uint8_t> pbag, pgen, ibag, igen;
    // These two calls also fill the bag and generator lists, so they must run before the chunks
    // below are built.
    const std::vector<uint8_t> phdr = presetHeaders(file, pbag, pgen);
    const std::vector<uint8_t> inst = instrumentHeaders(file, ibag, igen);
    // One all-zero 10-byte record, the terminal one, is the whole modulator list; it serves
    // presets and instruments alike.
    const std::vector<uint8_t> noModulators(10, 0);
    std::vector<uint8_t> out;
    for (const auto& c :
         {riff_chunk("phdr", phdr), riff_chunk("pbag", pbag), riff_chunk("pmod", noModulators),
          riff_chunk("pgen", pgen), riff_chunk("inst", inst), riff_chunk("ibag", ibag),
          riff_chunk("imod", noModulators), riff_chunk("igen", igen), riff_chunk("shdr", sampleHeaders(file))}) {
        append(out, c);
    }
    return out;
}

std::vector<uint8_t> write_sf2(const Sf2File& file) {
    std::vector<uint8_t> ifil;
    // Two words, major then minor; with the default major version this reads as 2.01.
    putLe16(ifil, file.version_major);
    putLe16(ifil, 1);
    std::vector<uint8_t> smpl;
    for (int16_t v : file.sample_data) putLe16(smpl, uint16_t(v));
    return sfbk_file(
        {list_chunk("INFO", {riff_chunk("ifil", ifil), riff_chunk("isng", {'E', 'M', 'U', '8', '0', '0', '0', 0})}),
         list_chunk("sdta", {riff_chunk("smpl", smpl)}), pdta_list(pdta_payload(file))});
}

bool MemorySource::read(void* user, uint64_t offset, void* destination, uint64_t length) {
    auto& self = *static_cast<MemorySource*>(user);
    // The count rises on failed reads too, so once the limit is reached later reads keep failing.
    // With fail_from_read at 2, reads 0 and 1 can succeed.
    if (self.reads++ >= self.fail_from_read) return false;
    // Subtracting instead of adding offset and length avoids wrap-around. Of 100 bytes, a read of
    // 20 at 90 is refused because only 10 remain.
    if (offset > self.bytes_.size() || length > self.bytes_.size() - offset) return false;
    auto* out = static_cast<uint8_t*>(destination);
    std::memcpy(out, self.bytes_.data() + offset, size_t(length));
    for (uint64_t i = 0; i < length; ++i) {
        // Only the caller's copy is inverted; the stored bytes stay intact, so the same range can
        // be read correctly once corrupt_from is raised.
        if (offset + i >= self.corrupt_from) out[i] = uint8_t(~out[i]);
    }
    self.bytes_read += length;
    return true;
}

bool FileSource::read(void* user, uint64_t offset, void* destination, uint64_t length) {
    auto& file = static_cast<FileSource*>(user)->file_;
    // The stream takes signed offsets and sizes, so larger values are refused before the casts
    // could turn them negative.
    if (offset > uint64_t(std::numeric_limits<std::streamoff>::max()) ||
        length > uint64_t(std::numeric_limits<std::streamsize>::max())) {
        return false;
    }
    // A short read leaves the stream's fail state set, and without clearing it the next seek would
    // fail as well.
    file.clear();
    if (!file.seekg(std::streamoff(offset))) return false;
    file.read(static_cast<char*>(destination), std::streamsize(length));
    // A short read returns false, though the destination may already hold the bytes that were
    // read.
    return uint64_t(file.gcount()) == length;
}

}  // namespace sc55test
