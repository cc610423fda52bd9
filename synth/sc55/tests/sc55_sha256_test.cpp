/*
 * Checks the SC-55 SHA-256 and SHA-224 context functions against known digests, split input, error
 * codes and messages that end inside a byte. A context goes through reset, input and result in
 * that order, and the digest is compared as lowercase hex text. Some misuse marks the context with
 * an error that later calls return until a reset, which is why the order of calls on one context
 * matters in the error tests. Partial-byte messages are checked against padding built by hand and
 * run through the shared compression function.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/sc55/sound_data/sc55_sha256.hpp"

namespace {

// Writes the high nibble first, so the byte 0xBA becomes "ba", as digests are usually printed.
std::string hex(const uint8_t* bytes, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The pointer borrows the string's storage, so the string must outlive the call that reads through
// it.
const uint8_t* bytesOf(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions need a function returning
// void.
std::string sha256Of(const std::string& text) {
    Sc55Sha256Context context;
    uint8_t digest[32] = {};
    EXPECT_EQ(sc55_sha256_reset(&context), kSc55ShaSuccess);
    EXPECT_EQ(sc55_sha256_input(&context, bytesOf(text), int32_t(text.size())), kSc55ShaSuccess);
    EXPECT_EQ(sc55_sha256_result(&context, digest), kSc55ShaSuccess);
    return hex(digest, 32);
}

std::string sha224Of(const std::string& text) {
    Sc55Sha256Context context;
    uint8_t digest[28] = {};
    sc55_sha224_reset(&context);
    sc55_sha224_input(&context, bytesOf(text), int32_t(text.size()));
    EXPECT_EQ(sc55_sha224_result(&context, digest), kSc55ShaSuccess);
    return hex(digest, 28);
}

// 56 bytes long: with the 0x80 marker and the 8-byte length it needs 65 bytes, so the padding
// spills into a second 64-byte block.
const std::string kTwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Sc55Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* sha256;
        const char* sha224;
    };
    // The million-byte message is exactly 15,625 blocks of 64, so its padding takes a block of its
    // own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {kTwoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 16));
        EXPECT_EQ(sha256Of(c.message), c.sha256);
        EXPECT_EQ(sha224Of(c.message), c.sha224);
    }
}

TEST(Sc55Sha256, InputSplitAtAnyByteGivesTheSameDigest) {
    std::string message;
    for (int i = 0; i < 200; ++i) message += char('a' + i % 26);
    const std::string whole = sha256Of(message);
    for (size_t first = 0; first <= message.size(); ++first) {
        // Sizes around the 64-byte block: after 63 bytes, a second piece of 1 just fills the
        // buffer and one of 65 fills it and a whole block more.
        for (size_t second : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65)}) {
            // Also keeps the unsigned subtraction for the rest from wrapping.
            if (first + second > message.size()) continue;
            SCOPED_TRACE(testing::Message() << first << "+" << second);
            Sc55Sha256Context context;
            uint8_t digest[32];
            sc55_sha256_reset(&context);
            sc55_sha256_input(&context, bytesOf(message), int32_t(first));
            sc55_sha256_input(&context, bytesOf(message) + first, int32_t(second));
            const size_t rest = message.size() - first - second;
            sc55_sha256_input(&context, bytesOf(message) + first + second, int32_t(rest));
            sc55_sha256_result(&context, digest);
            EXPECT_EQ(hex(digest, 32), whole);
        }
    }
}

TEST(Sc55Sha256, InputAfterResultSticksWithStateError) {
    Sc55Sha256Context context;
    uint8_t digest[32];
    const std::string abc = "abc";
    sc55_sha256_reset(&context);
    sc55_sha256_input(&context, bytesOf(abc), 3);
    ASSERT_EQ(sc55_sha256_result(&context, digest), kSc55ShaSuccess);
    const std::string first = hex(digest, 32);
    // Asking again must return the stored digest; padding and hashing a second time would change
    // it.
    ASSERT_EQ(sc55_sha256_result(&context, digest), kSc55ShaSuccess);
    EXPECT_EQ(hex(digest, 32), first);

    // Rejected input also spoils the finished digest: the result call that worked above now fails
    // with the same code.
    EXPECT_EQ(sc55_sha256_input(&context, bytesOf(abc), 3), kSc55ShaStateError);
    EXPECT_EQ(sc55_sha256_result(&context, digest), kSc55ShaStateError);
    EXPECT_EQ(sc55_sha256_final_bits(&context, 0x80, 1), kSc55ShaStateError);
    // Zero-length input succeeds even on a context in the error state.
    EXPECT_EQ(sc55_sha256_input(&context, bytesOf(abc), 0), kSc55ShaSuccess);

    EXPECT_EQ(sc55_sha256_reset(&context), kSc55ShaSuccess);
    EXPECT_EQ(sc55_sha256_input(&context, bytesOf(abc), 3), kSc55ShaSuccess);
}

TEST(Sc55Sha256, BadArgumentsGiveTheirCodes) {
    Sc55Sha256Context context;
    uint8_t digest[32];
    EXPECT_EQ(sc55_sha256_reset(nullptr), kSc55ShaNull);
    EXPECT_EQ(sc55_sha256_input(nullptr, digest, 1), kSc55ShaNull);
    sc55_sha256_reset(&context);
    EXPECT_EQ(sc55_sha256_input(&context, nullptr, 4), kSc55ShaNull);
    EXPECT_EQ(sc55_sha256_input(&context, nullptr, 0), kSc55ShaSuccess);
    EXPECT_EQ(sc55_sha256_result(&context, nullptr), kSc55ShaNull);
    EXPECT_EQ(sc55_sha256_final_bits(&context, 0, 0), kSc55ShaSuccess);

    // Eight bits are a whole byte and belong to the input call; the count must be below 8. Unlike
    // the null arguments above, this error stays on the context, so the next two calls return it
    // too.
    EXPECT_EQ(sc55_sha256_final_bits(&context, 0xFF, 8), kSc55ShaBadParam);
    EXPECT_EQ(sc55_sha256_result(&context, digest), kSc55ShaBadParam);
    EXPECT_EQ(sc55_sha256_input(&context, digest, 1), kSc55ShaBadParam);
}

TEST(Sc55Sha256, LengthPastTwoToTheSixtyFourBitsIsRefused) {
    Sc55Sha256Context context;
    uint8_t byte = 0;
    sc55_sha256_reset(&context);
    // Sets the bit counter straight to 2^64 - 8, since that much input cannot be fed. One more
    // byte would make it wrap to 0.
    context.length_high = 0xFFFFFFFF;
    context.length_low = 0xFFFFFFF8;
    EXPECT_EQ(sc55_sha256_input(&context, &byte, 1), kSc55ShaInputTooLong);
    EXPECT_EQ(sc55_sha256_input(&context, &byte, 1), kSc55ShaInputTooLong);
}

// A message of whole bytes plus leading bits of one more byte, padded by hand as the standard lays it out.
std::string digestOfBits(const std::vector<uint8_t>& bytes, uint8_t bits, int count) {
    std::vector<uint8_t> padded(bytes);
    // For count 3 the mask's low byte is 0xE0 and the marker 0x10, so 0xB5 becomes 0xA0 | 0x10 =
    // 0xB0.
    padded.push_back(uint8_t((bits & (0xFF00 >> count)) | (0x80 >> count)));
    while (padded.size() % 64 != 56) padded.push_back(0);
    const uint64_t length = bytes.size() * 8 + uint64_t(count);
    for (int i = 7; i >= 0; --i) padded.push_back(uint8_t(length >> (8 * i)));
    synth::Sha256Words hash = synth::kSha256Initial;
    for (size_t at = 0; at < padded.size(); at += 64) synth::sha256_compress(hash, padded.data() + at);
    uint8_t digest[32];
    // Words are stored big-endian: byte 5 is hash[1] >> 16.
    for (int i = 0; i < 32; ++i) digest[i] = uint8_t(hash[size_t(i / 4)] >> (24 - 8 * (i % 4)));
    return hex(digest, 32);
}

TEST(Sc55Sha256, FinalBitsAppendOnlyTheirLeadingBits) {
    // With the partial byte, 55 bytes just leave room for the length in the first block, 56 push
    // it into a second, and 64 leave the partial byte alone in a new block.
    for (size_t length : {size_t(0), size_t(3), size_t(55), size_t(56), size_t(64)}) {
        for (int count = 1; count <= 7; ++count) {
            SCOPED_TRACE(testing::Message() << length << " bytes + " << count << " bits");
            const std::vector<uint8_t> bytes(length, 0x5A);
            Sc55Sha256Context context;
            uint8_t digest[32];
            sc55_sha256_reset(&context);
            sc55_sha256_input(&context, bytes.data(), int32_t(bytes.size()));
            // The bits below the count are noise and must not matter.
            ASSERT_EQ(sc55_sha256_final_bits(&context, uint8_t(0xB5 | (0xFF >> count)), uint32_t(count)),
                      kSc55ShaSuccess);
            ASSERT_EQ(sc55_sha256_result(&context, digest), kSc55ShaSuccess);
            EXPECT_EQ(hex(digest, 32), digestOfBits(bytes, 0xB5, count));
        }
    }
}

}  // namespace
