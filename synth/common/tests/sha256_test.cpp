/*
 * Checks synth::sha256 against known digests, compared as lowercase hex so that a mismatch prints
 * readably. One test runs messages from empty to a million bytes, the other the lengths around
 * which SHA-256's padding changes shape.
 */
#include "synth/common/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const synth::Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High nibble first: 0xe3 has to come out as "e3" to match the expected text.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string digestOf(const std::string& text) {
    return hex(synth::sha256({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 20 characters, as the last message is a million long.
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(digestOf(c.message), c.digest);
    }
}

TEST(Sha256, PaddingBoundaryLengths) {
    // 55, 56 and 64 bytes move the length field into a second padding block or not.
    const std::pair<size_t, const char*> cases[] = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    // 55 + 1 marker byte + 8 length bytes = 64, exactly one block; 56 makes 65 and spills into a
    // second; 64 fills a block and leaves all the padding to the next.
    for (const auto& [length, digest] : cases) {
        SCOPED_TRACE(length);
        EXPECT_EQ(digestOf(std::string(length, 'a')), digest);
    }
}

}  // namespace
