#pragma once

// Text as this program handles it: UTF-8 bytes, Unicode white space, and the
// quoted and escaped forms texts take inside messages and markup. The one
// place that decodes UTF-8, tests for white space, trims and quotes.
//
// Bytes that are not UTF-8 follow one rule everywhere:
// - Well-formed means what the Unicode standard says: no overlong forms, no
//   surrogates, nothing above U+10FFFF, no sequence cut short.
// - Scanning (decode_utf8_at, previous_char_start and everything built on
//   them) reads a byte that does not start a well-formed sequence as one
//   character U+FFFD of length 1 and goes on with the next byte; a valid
//   character after a broken one is never swallowed, and offsets stay byte
//   offsets into the original text.
// - Rendering (lossy_utf8, path_text, debug_quote) writes one U+FFFD for each
//   broken sequence (the maximal part of a sequence that was well-formed until
//   it broke), the substitution the Unicode standard recommends.
// - U+FFFD is not white space: invalid bytes are never trimmed and never
//   split words; trims and splits return the bytes between as they were.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// ---- UTF-8 ------------------------------------------------------------------------

struct Utf8Char {
    char32_t cp;      // the character, U+FFFD for a byte that starts no well-formed sequence
    std::size_t len;  // its length in bytes (1 for such a byte)
};

// The character that starts at byte `pos` (pos < text.size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) noexcept;

// Where the character that ends at byte `pos` starts (0 < pos <= text.size()),
// as forward scanning would have found it.
std::size_t previous_char_start(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 encoding of a character.
void append_utf8(std::string& out, char32_t cp);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The first place where the bytes stop being UTF-8: its byte index, how many
// bytes of a character were valid before it broke, and whether it broke only
// because the text ended.
struct Utf8Error {
    std::size_t index = 0;
    std::size_t valid_length = 0;
    bool incomplete = false;
};
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

// Valid UTF-8 stays as it is; every broken sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text of a path for answers and messages: its bytes, decoded lossily.
std::string path_text(const std::filesystem::path& p);

// ---- White space ------------------------------------------------------------------

// Unicode's White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;

// The same class spelled for RE2 (whose \s is ASCII only), as string
// literals so that patterns can be put together at compile time: the
// characters of a bracket expression, and one white-space character.
#define QUARN_RE_WHITE_SPACE_CHARS \
    R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
#define QUARN_RE_WHITE_SPACE "[" QUARN_RE_WHITE_SPACE_CHARS "]"

// False for a byte that starts no white-space character: a first test for
// scanners that look at every byte of a large text. (The characters above
// U+007F are encoded from C2, E1, E2 or E3 on.)
constexpr bool may_start_white_space(unsigned char b) noexcept {
    return b == ' ' || (b >= 0x09 && b <= 0x0D) || b == 0xC2 || (b >= 0xE1 && b <= 0xE3);
}

// The length in bytes of the white-space character at byte `pos`, 0 when the
// character there is not white space (or pos is at the end).
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept;

// The byte offset of the first white-space character at or after `from`, or
// npos.
std::size_t find_white_space(std::string_view text, std::size_t from = 0) noexcept;

// How many bytes of white space the text starts / ends with.
std::size_t leading_white_space(std::string_view text) noexcept;
std::size_t trailing_white_space(std::string_view text) noexcept;

// The text without white space at both ends / at its start / at its end.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;

// True when the text is empty or only white space.
bool is_blank_text(std::string_view text) noexcept;

// The next word of a text (a maximal run of characters that are not white
// space) at or after byte `pos`, which moves past it; empty at the end.
std::string_view next_word(std::string_view text, std::size_t& pos) noexcept;

// The words of a text, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// True when two texts have the same words in the same order, whatever white
// space stands between and around them: split_white_space(a) ==
// split_white_space(b), without building either list.
bool same_words(std::string_view a, std::string_view b) noexcept;

// ---- Quoting and escaping -----------------------------------------------------------

// A text shown inside a message as a quoted literal: "a \"b\"\n". The text is
// decoded lossily first; `"` and `\` are escaped, tab, carriage return, line
// feed and NUL appear as \t \r \n \0, every other control character (below
// U+0020, and U+007F) as \u{hex}.
std::string debug_quote(std::string_view text);

// A list of texts in the same notation: ["a", "b\"c"]; [] when empty.
std::string debug_list(const std::vector<std::string>& texts);

// The text with the ASCII letters A-Z made lower case; every other byte as it
// was. For case-blind matching of names and keywords.
std::string ascii_lowercase(std::string_view text);

// A failure told to the user: what it means and what to do, then the
// library's or program's own words as detail: "{meaning}。详情: {detail}".
std::string with_detail(std::string_view meaning, std::string_view detail);

// Text made safe inside XML or HTML character data and attribute values:
// & < > " ' replaced by their references.
std::string markup_escape(std::string_view text);

}  // namespace quarn
