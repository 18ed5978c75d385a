/*
 * Classifies characters and converts between character counts, byte offsets and line numbers,
 * scanning UTF-8 text from its start.
 */
#include "quarn_tex_model/text.hpp"

#include "quarn_common/unicode.hpp"

#include <algorithm>

namespace quarn::tex_model {

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return quarn::unicode::is_alphanumeric(c);
}

std::size_t char_to_byte_offset(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    // Stops at the end of the text, so a too large n gives text.size().
    for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode_utf8_at(text, i).len;
    return i;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += decode_utf8_at(text, i).len;
    return n;
}

std::size_t line_number_at(std::string_view text, std::size_t offset) {
    // Clamped to stay in range; an offset on a line feed still belongs to the line it ends.
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace quarn::tex_model
