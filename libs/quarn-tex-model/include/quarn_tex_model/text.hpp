#pragma once

// The comparison libraries' own small text helpers. Offsets are byte
// offsets; "characters" are Unicode scalar values, read (invalid bytes
// included) by the decoder of quarn_common/text.hpp, whose white-space helpers
// the comparison uses as well.

#include "quarn_common/text.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::tex_model {

// A letter or digit of any script (ICU), with an ASCII fast path.
bool is_alphanumeric(char32_t c);

// The byte offset of the n-th character, or text.size() when there are fewer.
std::size_t char_to_byte_offset(std::string_view text, std::size_t n);

// The number of characters of a text.
std::size_t char_count(std::string_view text);

// 1 + the number of line feeds before the byte offset.
std::size_t line_number_at(std::string_view text, std::size_t offset);

// True when the text ends in an odd run of backslashes: its last backslash
// escapes whatever follows the text (a closing brace written behind it would
// be an escaped brace).
inline bool ends_in_escape(std::string_view text) {
    std::size_t run = 0;
    while (run < text.size() && text[text.size() - 1 - run] == '\\') ++run;
    return run % 2 == 1;
}

// A set of bytes looked up by value, for scans that stop at any of a few
// bytes (std::string_view::find_first_of searches its set once per byte).
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr explicit ByteSet(std::string_view bytes) {
        for (const char c : bytes) add(c);
    }
    constexpr void add(char c) { in_[static_cast<unsigned char>(c)] = true; }
    constexpr bool contains(char c) const { return in_[static_cast<unsigned char>(c)]; }

    // The first byte of the set at or after `from`, or npos.
    std::size_t find_in(std::string_view text, std::size_t from) const {
        for (std::size_t i = from; i < text.size(); ++i) {
            if (in_[static_cast<unsigned char>(text[i])]) return i;
        }
        return std::string_view::npos;
    }

private:
    std::array<bool, 256> in_{};
};

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_word(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

}  // namespace quarn::tex_model
