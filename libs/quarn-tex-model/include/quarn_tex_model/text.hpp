#pragma once

// Small UTF-8 helpers shared by the comparison libraries. Offsets are byte
// offsets; "characters" are Unicode scalar values; white space is the Unicode
// White_Space property. Invalid UTF-8 never stops a scan: each bad byte counts
// as one character U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::diff {

struct Utf8Char {
    char32_t cp;      // the character, U+FFFD for an invalid byte
    std::size_t len;  // its length in bytes (1 for an invalid byte)
};

// The character starting at byte `pos` (pos < text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// The byte offset where the character that ends at `pos` starts (pos > 0).
std::size_t previous_char_start(std::string_view text, std::size_t pos);

// The UTF-8 encoding of a character.
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space (ICU), with an ASCII fast path.
bool is_white_space(char32_t c);

// A letter or digit of any script (ICU), with an ASCII fast path.
bool is_alphanumeric(char32_t c);

// The white space at the start / end of a text, in bytes.
std::size_t leading_white_space(std::string_view text);
std::size_t trailing_white_space(std::string_view text);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// True when the text is empty or only white space.
bool is_blank_text(std::string_view text);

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

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_word(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

}  // namespace quarn::diff
