#pragma once

// Unicode white space (the White_Space property) around UTF-8 text, for the
// comparison's small text rules that trim lines and pattern entries.

#include <cstddef>
#include <string_view>

namespace quarn::dif::text {

// Decodes the character at `i` and stores its length; a stray byte decodes as itself.
inline char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> char32_t { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if ((b0 >> 5) == 0x6 && i + 1 < s.size()) {
        len = 2;
        return ((b0 & 0x1Fu) << 6) | cont(1);
    }
    if ((b0 >> 4) == 0xE && i + 2 < s.size()) {
        len = 3;
        return ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    }
    if ((b0 >> 3) == 0x1E && i + 3 < s.size()) {
        len = 4;
        return ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    len = 1;
    return b0;
}

inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

inline std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 1;
        if (!is_white_space(decode_at(s, i, len))) break;
        i += len;
    }
    return s.substr(i);
}

// The text without white space at its end: walks back to each character's first byte.
inline std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 1;
        const char32_t c = decode_at(s, start, len);
        if (start + len != end || !is_white_space(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

}  // namespace quarn::dif::text
