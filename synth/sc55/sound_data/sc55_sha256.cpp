/*
 * Computes SHA-256 and SHA-224 digests from a message that arrives in pieces. A context is reset
 * first, then takes input and perhaps final bits, and at last yields the digest. Both hashes run
 * through the same helpers and differ in their initial words and in the number of digest bytes
 * copied out. Whole blocks are compressed as they come, while a remainder waits in the context
 * until more input or the padding fills it. A recorded error blocks the digest until the next
 * reset.
 */
#include "synth/sc55/sound_data/sc55_sha256.hpp"

#include <algorithm>

namespace {

int reset(Sc55Sha256Context* context, const synth::Sha256Words& initial) {
    if (!context) return kSc55ShaNull;
    context->hash = initial;
    context->length_high = 0;
    context->length_low = 0;
    context->fill = 0;
    std::fill(std::begin(context->block), std::end(context->block), uint8_t{0});
    context->finished = 0;
    context->code = kSc55ShaSuccess;
    return kSc55ShaSuccess;
}

// Adds `bits` to the 64-bit message length; false when the length would pass 2^64 - 1.
bool addLength(Sc55Sha256Context* context, uint64_t bits) {
    const uint64_t before = uint64_t(context->length_high) << 32 | context->length_low;
    const uint64_t after = before + bits;
    // Unsigned addition wraps on overflow, which shows as a sum smaller than the old length.
    if (after < before) return false;
    context->length_high = uint32_t(after >> 32);
    context->length_low = uint32_t(after);
    return true;
}

int setCode(Sc55Sha256Context* context, int code) {
    context->code = code;
    return code;
}

// Closes the message: `pad` carries the final partial bits (if any) and the terminating 1 bit; then zeros
// and the 64-bit big-endian bit length, over one or two blocks.
void finish(Sc55Sha256Context* context, uint8_t pad) {
    uint8_t* block = context->block;
    size_t fill = size_t(context->fill);
    // There is always room for this byte, because input compresses a block as soon as it is full
    // and so leaves at most 63 bytes waiting.
    block[fill++] = pad;
    // The length needs bytes 56 to 63. With 55 bytes waiting, the pad byte brings the fill to 56
    // and one block is enough; with 56 waiting it reaches 57, so this block is closed with zeros
    // and the length goes into a second.
    if (fill > 56) {
        std::fill(block + fill, block + 64, uint8_t{0});
        synth::sha256_compress(context->hash, block);
        fill = 0;
    }
    std::fill(block + fill, block + 56, uint8_t{0});
    for (int i = 0; i < 4; ++i) {
        block[56 + i] = uint8_t(context->length_high >> (24 - 8 * i));
        block[60 + i] = uint8_t(context->length_low >> (24 - 8 * i));
    }
    synth::sha256_compress(context->hash, block);
    std::fill(block, block + 64, uint8_t{0});
    context->fill = 0;
    context->finished = 1;
}

int input(Sc55Sha256Context* context, const uint8_t* bytes, int32_t length) {
    if (!context) return kSc55ShaNull;
    // Tested before the pointer and the sticky code, so an empty piece succeeds even with null
    // bytes or after the message is finished.
    if (length == 0) return kSc55ShaSuccess;
    if (!bytes || length < 0) return kSc55ShaNull;
    if (context->code) return context->code;
    if (context->finished) return setCode(context, kSc55ShaStateError);
    if (!addLength(context, uint64_t(length) * 8)) return setCode(context, kSc55ShaInputTooLong);

    size_t offset = 0;
    const size_t total = size_t(length);
    while (offset < total) {
        // Blocks are taken straight from the caller's bytes only when nothing is waiting, or the
        // message order would break. With 10 bytes waiting and 130 arriving, 54 complete the
        // waiting block, 64 are compressed directly and 12 stay behind.
        if (context->fill == 0 && total - offset >= 64) {
            synth::sha256_compress(context->hash, bytes + offset);
            offset += 64;
            continue;
        }
        const size_t take = std::min(total - offset, size_t(64 - context->fill));
        std::copy_n(bytes + offset, take, context->block + context->fill);
        context->fill = int16_t(context->fill + take);
        offset += take;
        if (context->fill == 64) {
            synth::sha256_compress(context->hash, context->block);
            context->fill = 0;
        }
    }
    return kSc55ShaSuccess;
}

int finalBits(Sc55Sha256Context* context, uint8_t bits, uint32_t count) {
    if (!context) return kSc55ShaNull;
    if (count == 0) return kSc55ShaSuccess;
    if (context->code) return context->code;
    if (context->finished) return setCode(context, kSc55ShaStateError);
    if (count > 7) return setCode(context, kSc55ShaBadParam);
    if (!addLength(context, count)) return setCode(context, kSc55ShaInputTooLong);
    // For a count of 3 the mask's low byte is 0xE0, which keeps the top three bits, and the
    // terminating bit added below is 0x10, right after them.
    const uint8_t kept = uint8_t(bits & (0xFF00u >> count));
    finish(context, uint8_t(kept | (0x80u >> count)));
    return kSc55ShaSuccess;
}

int result(Sc55Sha256Context* context, uint8_t* digest, size_t size) {
    if (!context || !digest) return kSc55ShaNull;
    if (context->code) return context->code;
    // Padding is applied once, so the digest can be read again without changing it. 0x80 is the
    // terminating bit with no partial bits before it.
    if (!context->finished) finish(context, 0x80);
    // Writes each word high byte first: byte 5 comes from word 1 shifted right by 16. A size of 28
    // stops after seven words.
    for (size_t i = 0; i < size; ++i) digest[i] = uint8_t(context->hash[i / 4] >> (24 - 8 * (i % 4)));
    return kSc55ShaSuccess;
}

}  // namespace

int sc55_sha256_reset(Sc55Sha256Context* context) {
    return reset(context, synth::kSha256Initial);
}
int sc55_sha256_input(Sc55Sha256Context* context, const uint8_t* bytes, int32_t length) {
    return input(context, bytes, length);
}
int sc55_sha256_final_bits(Sc55Sha256Context* context, uint8_t bits, uint32_t count) {
    return finalBits(context, bits, count);
}
int sc55_sha256_result(Sc55Sha256Context* context, uint8_t* digest) {
    return result(context, digest, kSc55Sha256Size);
}

int sc55_sha224_reset(Sc55Sha256Context* context) {
    return reset(context, synth::kSha224Initial);
}
int sc55_sha224_input(Sc55Sha256Context* context, const uint8_t* bytes, int32_t length) {
    return input(context, bytes, length);
}
int sc55_sha224_final_bits(Sc55Sha256Context* context, uint8_t bits, uint32_t count) {
    return finalBits(context, bits, count);
}
int sc55_sha224_result(Sc55Sha256Context* context, uint8_t* digest) {
    return result(context, digest, kSc55Sha224Size);
}
