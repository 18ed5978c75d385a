#include "port.hpp"

#include <charconv>

namespace quarn::host {

namespace {

constexpr unsigned kLowest = 20000;
constexpr unsigned kHighest = 65535;
// Fewer ports than this on one side of the ephemeral range: that side is too narrow to draw from.
constexpr unsigned kRoom = 1000;

// The two numbers of the range, separated by blanks; none when the text is anything else.
bool read_range(std::string_view text, unsigned& lo, unsigned& hi) {
    const char* p = text.data();
    const char* end = p + text.size();
    auto skip_blanks = [&] {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    };
    for (unsigned* n : {&lo, &hi}) {
        skip_blanks();
        auto [next, ec] = std::from_chars(p, end, *n);
        if (ec != std::errc() || next == p) return false;
        p = next;
    }
    skip_blanks();
    return p == end && lo <= hi && hi <= kHighest;
}

}  // namespace

unsigned draw_stable_port(std::string_view ephemeral_range, std::uint32_t random) {
    unsigned lo = 0, hi = 0;
    if (!read_range(ephemeral_range, lo, hi)) {
        lo = 32768;
        hi = 60999;
    }
    if (lo >= kLowest + kRoom) return kLowest + random % (lo - kLowest);
    if (hi + kRoom <= kHighest) return hi + 1 + random % (kHighest - hi);
    return kLowest + random % 10000;
}

}  // namespace quarn::host
