#include "quarn_tex_model/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace quarn::diff {

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {U'\uFFFD', 1};
    }
    if (pos + need >= text.size()) return {U'\uFFFD', 1};
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if ((b & 0xC0) != 0x80) return {U'\uFFFD', 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {U'\uFFFD', 1};
    return {cp, need + 1};
}

std::size_t previous_char_start(std::string_view text, std::size_t pos) {
    // Step back over at most three continuation bytes to a lead byte whose
    // character ends exactly at pos; otherwise the byte before pos stands alone.
    const std::size_t lowest = pos >= 4 ? pos - 4 : 0;
    for (std::size_t s = pos - 1;; --s) {
        const auto b = static_cast<unsigned char>(text[s]);
        if ((b & 0xC0) != 0x80) {
            const auto c = decode_utf8_at(text, s);
            return s + c.len == pos ? s : pos - 1;
        }
        if (s == lowest) break;
    }
    return pos - 1;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isalnum(static_cast<UChar32>(c)) != 0;
}

std::size_t leading_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = decode_utf8_at(text, i);
        if (!is_white_space(c.cp)) break;
        i += c.len;
    }
    return i;
}

std::size_t trailing_white_space(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0) {
        const auto s = previous_char_start(text, e);
        if (!is_white_space(decode_utf8_at(text, s).cp)) break;
        e = s;
    }
    return text.size() - e;
}

std::string_view trim_white_space_start(std::string_view text) { return text.substr(leading_white_space(text)); }

std::string_view trim_white_space_end(std::string_view text) {
    return text.substr(0, text.size() - trailing_white_space(text));
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

bool is_blank_text(std::string_view text) { return leading_white_space(text) == text.size(); }

std::size_t char_to_byte_offset(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode_utf8_at(text, i).len;
    return i;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += decode_utf8_at(text, i).len;
    return n;
}

std::size_t line_number_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace quarn::diff
