/*
 * Computes a keyed 64-bit SipHash of a byte string, with the caller choosing the compression and
 * finalization round counts.
 */
#include "quarn_tex_preprocess/siphash.hpp"

#include <bit>

namespace quarn::tex_preprocess {


namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    // Read as unsigned, since a negative char would sign-extend and set the bits above its own
    // byte.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t whole = n - n % 8;
    auto compress = [&](std::uint64_t m) {
        s.v3 ^= m;
        for (int r = 0; r < c_rounds; ++r) s.round();
        s.v0 ^= m;
    };
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        // Counting down leaves the first byte lowest, so the result doesn't depend on the host's
        // byte order.
        for (int k = 7; k >= 0; --k) m = (m << 8) | p[i + static_cast<std::size_t>(k)];
        compress(m);
    }
    // The length modulo 256 goes on top, the leftover bytes below: for 11 bytes, 0x0b on top and
    // p[8] to p[10] in bits 0 to 23. Empty input still compresses this word.
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
    for (std::size_t k = 0; k < n % 8; ++k) last |= static_cast<std::uint64_t>(p[whole + k]) << (8 * k);
    compress(last);
    s.v2 ^= 0xff;
    for (int r = 0; r < d_rounds; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quarn::tex_preprocess
