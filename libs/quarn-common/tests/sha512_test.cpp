/*
 * Checks the SHA-512 digest as a one-shot hex function and as an object fed in pieces, against
 * known digests and against each other. The piecewise tests carry one object through several
 * updates, so an expectation there depends on every update since the last reset.
 */
#include "quarn_common/sha512.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// FIPS 180-2's examples.
constexpr const char* kAbc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
constexpr const char* kEmpty =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

TEST(Sha512, DigestsOfKnownTexts) {
    EXPECT_EQ(quarn::sha512_hex("abc"), kAbc);
    EXPECT_EQ(quarn::sha512_hex(""), kEmpty);
}

TEST(Sha512, PiecesDigestSoFarAndReset) {
    quarn::Sha512 digest;
    EXPECT_EQ(digest.hex_digest(), kEmpty);
    digest.update("a");
    digest.update("");
    digest.update("bc");
    EXPECT_EQ(digest.hex_digest(), kAbc);
    // Reading the digest leaves the running state as it was.
    digest.update("d");
    EXPECT_EQ(digest.hex_digest(), quarn::sha512_hex("abcd"));
    digest.reset();
    digest.update("abc");
    EXPECT_EQ(digest.hex_digest(), kAbc);
}

TEST(Sha512, ALargeInputInPiecesMatchesTheWhole) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += static_cast<char>('a' + i % 26);
    quarn::Sha512 digest;
    // 4093 is not a multiple of SHA-512's 128-byte block, so pieces end inside blocks; after 24
    // full ones, substr cuts the last to 1768 bytes.
    for (std::size_t at = 0; at < text.size(); at += 4093) digest.update(std::string_view(text).substr(at, 4093));
    EXPECT_EQ(digest.hex_digest(), quarn::sha512_hex(text));
    EXPECT_EQ(digest.hex_digest().size(), 128u);
}

}  // namespace
