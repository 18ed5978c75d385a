/*
 * Trims Unicode white space from both ends of UTF-8 text. The front is decoded forwards one
 * character at a time, the back by trying each possible start of a last character, and both stop
 * at the first bytes that are not white space or not well formed. The result is a view into the
 * caller's text, so it lives no longer than that text.
 */
#include "quarn_common/trim.hpp"

#include <cstdint>

namespace quarn {
namespace {

// The White_Space character that starts at `s[i]` and its length, or 0.
std::size_t space_at(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return is_unicode_white_space(b0) ? 1 : 0;
    char32_t c = 0;
    std::size_t len = 0;
    if ((b0 & 0xE0) == 0xC0) {
        c = b0 & 0x1F;
        len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
        c = b0 & 0x0F;
        len = 3;
    } else {
        return 0;  // every White_Space character is below U+10000
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses an ASCII space spelled in two bytes: C0 A0 decodes to 0x20, which the table alone
    // would accept.
    return c >= 0x80 && is_unicode_white_space(c) ? len : 0;
}

// The start of the White_Space character that ends just before `end`, or `end`.
std::size_t space_before(std::string_view s, std::size_t end) noexcept {
    // U+3000 is E3 80 80: lengths 1 and 2 start on a continuation byte and give 0, length 3
    // matches.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        if (space_at(s, end - len) == len) return end - len;
    }
    return end;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view text) noexcept {
    std::size_t b = 0;
    while (b < text.size()) {
        auto n = space_at(text, b);
        if (!n) break;
        b += n;
    }
    std::size_t e = text.size();
    while (e > b) {
        auto p = space_before(text, e);
        if (p == e) break;
        e = p;
    }
    return text.substr(b, e - b);
}

}  // namespace quarn
