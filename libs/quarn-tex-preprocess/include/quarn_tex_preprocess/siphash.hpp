#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::tex_preprocess {

// SipHash-c-d of `bytes` with the 128-bit key (k0, k1).
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace quarn::tex_preprocess
