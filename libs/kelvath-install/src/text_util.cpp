/*
 * Splits text at Unicode white space by decoding UTF-8 by hand. split_words() repeatedly asks
 * find_white_space() for the next separator and cuts the text there; the words are views into the
 * caller's text, which must outlive them.
 */
#include "text_util.hpp"

#include "quarn_common/trim.hpp"

namespace kelvath::install::detail {

// Position and length of the first Unicode white-space character, or npos.
std::pair<std::size_t, std::size_t> find_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return {i, 1};
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; bytes that are not UTF-8 are never white space.
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (len == 1 || i + len > s.size()) {
            ++i;
            continue;
        }
        // Masks off the length bits of the lead byte: for E3 80 80 the length is 3, the mask 0x0F,
        // and the result 0x3000.
        char32_t c = b & (0xFF >> (len + 1));
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            ++i;
            continue;
        }
        if (quarn::is_unicode_white_space(c)) return {i, len};
        i += len;
    }
    return {std::string_view::npos, 0};
}

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    while (!s.empty()) {
        const auto [ws, len] = find_white_space(s);
        // Position 0 means a leading or repeated separator, which yields no empty word; npos takes
        // the whole rest.
        if (ws != 0) words.push_back(s.substr(0, ws));
        if (ws == std::string_view::npos) break;
        s.remove_prefix(ws + len);
    }
    return words;
}

}  // namespace kelvath::install::detail
