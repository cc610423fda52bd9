/*
 * Checks the SHA-256 code against published digests, both through the whole-message call and
 * through the block function on a block padded by hand, and checks the comparison used for table
 * rows.
 */
#include "synth/cm64/cm64_sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const Cm64Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string digestOf(const std::string& text) {
    return hex(cm64_sha256(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Cm64Sha256, FipsVectors) {
    // The 56-byte message leaves no room for the padding byte and the 8-byte length, so it spills
    // into a second block. A million bytes fill 15625 blocks exactly, so the padding takes a block
    // of its own.
    const std::pair<std::string, const char*> cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : cases) {
        // Cut to 16 characters to keep the million-byte message out of the failure text.
        SCOPED_TRACE(message.substr(0, 16));
        EXPECT_EQ(digestOf(message), digest);
    }
    EXPECT_EQ(hex(cm64_sha256(nullptr, 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Cm64Sha256, BlockCompressionOfThePaddedMessageGivesTheDigest) {
    // "abc" padded by hand into its single block.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    // The length goes in as a big-endian bit count: 3 bytes are 24 bits.
    block[63] = 24;
    synth::Sha256Words hash = synth::kSha256Initial;
    cm64_sha256_block(hash, block);
    Cm64Digest digest;
    for (int i = 0; i < 8; ++i) {
        // Words are written high byte first: 0xba7816bf becomes ba, 78, 16, bf.
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(hash[i] >> (24 - 8 * j));
    }
    EXPECT_EQ(hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Cm64Sha256, AnEmptyTableRowMatchesNothing) {
    // A row without a supplied digest must not match even an equal value.
    const Cm64Digest none{};
    EXPECT_FALSE(cm64_digest_supplied(none));
    EXPECT_FALSE(cm64_digest_matches(none, none));
    const Cm64Digest some = cm64_sha256(nullptr, 0);
    EXPECT_TRUE(cm64_digest_matches(some, some));
}

}  // namespace
