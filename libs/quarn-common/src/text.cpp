/*
 * Handles text as bytes that are meant to be UTF-8 but may not be. Sequence checks built on
 * lead_of and well_formed_prefix serve decoding, the search for errors and lossy repair; the
 * white-space functions build on decoding, and trimming and word splitting build on those. The
 * functions share no state. Returned views point into the caller's text, which must outlive them.
 */
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace quarn {
namespace {

inline std::uint8_t byte_at(std::string_view s, std::size_t i) noexcept { return static_cast<std::uint8_t>(s[i]); }

// What a lead byte asks of the sequence it starts: its length and the range of
// its second byte (which rules out overlong forms, surrogates and values above
// U+10FFFF); length 0 for a byte that starts no sequence.
struct Lead {
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
};

inline Lead lead_of(std::uint8_t b0) noexcept {
    // Starts at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80, which one byte
    // already holds.
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // After 0xE0, a second byte below 0xA0 would give a value that fits in two bytes. After
        // 0xED, 0xA0 would reach U+D800, the first surrogate.
        return {3, static_cast<std::uint8_t>(b0 == 0xE0 ? 0xA0 : 0x80), static_cast<std::uint8_t>(b0 == 0xED ? 0x9F : 0xBF)};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        return {4, static_cast<std::uint8_t>(b0 == 0xF0 ? 0x90 : 0x80), static_cast<std::uint8_t>(b0 == 0xF4 ? 0x8F : 0xBF)};
    }
    return {};
}

// How many bytes from i on are well-formed as the start of the sequence the
// byte at i begins (at least 1): the whole sequence's length when it is
// complete, fewer where it breaks or the text ends.
std::size_t well_formed_prefix(std::string_view s, std::size_t i, const Lead& lead) noexcept {
    std::size_t n = 1;
    while (n < lead.len && i + n < s.size()) {
        const auto b = byte_at(s, i + n);
        // The lead's own range applies to the second byte alone. For E0 80 80 the 0x80 is below
        // 0xA0, so the result is 1; for E4 B8 41 it is 2, and the 41 is left to be read as its own
        // character.
        if (n == 1 ? (b < lead.lo || b > lead.hi) : (b < 0x80 || b > 0xBF)) break;
        ++n;
    }
    return n;
}

// The length of the well-formed sequence at i, 0 when there is none.
inline std::size_t sequence_length(std::string_view s, std::size_t i) noexcept {
    const auto b0 = byte_at(s, i);
    if (b0 < 0x80) return 1;
    const Lead lead = lead_of(b0);
    if (lead.len == 0) return 0;
    return well_formed_prefix(s, i, lead) == lead.len ? lead.len : 0;
}

// The length of the broken sequence at i (at least 1), for the one U+FFFD
// that stands for it.
inline std::size_t broken_length(std::string_view s, std::size_t i) noexcept {
    const Lead lead = lead_of(byte_at(s, i));
    return lead.len == 0 ? 1 : well_formed_prefix(s, i, lead);
}

inline bool is_ascii_white_space(std::uint8_t b) noexcept { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

}  // namespace

// ---- UTF-8 ------------------------------------------------------------------------

Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) noexcept {
    // pos must be below text.size(), as the byte is read without a check. A broken sequence yields
    // U+FFFD with length 1, even where lossy_utf8 would replace several bytes at once.
    const auto b0 = byte_at(text, pos);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = sequence_length(text, pos);
    if (len == 0) return {U'\uFFFD', 1};
    // Drops the lead's length bits; each further byte then adds six bits. E2 82 AC gives 2, then
    // 0x82, then 0x20AC.
    char32_t cp = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte_at(text, pos + k) & 0x3Fu);
    return {cp, len};
}

// pos must be at least 1, since pos - 1 would wrap at 0. For the bytes 61 C2 A0 and pos 3, A0 is
// skipped as a continuation byte, C2 at 1 decodes to length 2, and 1 + 2 == 3 makes the answer 1.
std::size_t previous_char_start(std::string_view text, std::size_t pos) noexcept {
    // Step back over at most three continuation bytes to a lead byte whose
    // character ends exactly at pos; otherwise the byte before pos stands alone.
    const std::size_t lowest = pos >= 4 ? pos - 4 : 0;
    for (std::size_t s = pos - 1;; --s) {
        if ((byte_at(text, s) & 0xC0) != 0x80) return s + decode_utf8_at(text, s).len == pos ? s : pos - 1;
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

std::optional<Utf8Error> find_utf8_error(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_length(s, i);
        if (n == 0) {
            const Lead lead = lead_of(byte_at(s, i));
            if (lead.len == 0) return Utf8Error{i, 1, false};
            const std::size_t broken = well_formed_prefix(s, i, lead);
            // The last field is true when the text ends inside a sequence that is well formed so
            // far, so more bytes could still complete it: "ab" followed by E4 B8 gives 2, 2 and
            // true.
            return Utf8Error{i, broken, i + broken == s.size()};
        }
        i += n;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view s) noexcept { return !find_utf8_error(s).has_value(); }

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = sequence_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skips the whole broken prefix, at least one byte, so the loop moves on; E4 B8
            // followed by "a" becomes one U+FFFD and then "a".
            i += broken_length(s, i);
        }
    }
    return out;
}

// Names with different broken bytes can come out alike, so the result cannot be turned back into
// the path.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// ---- White space ------------------------------------------------------------------

bool is_white_space(char32_t c) noexcept {
    if (c < 0x80) return is_ascii_white_space(static_cast<std::uint8_t>(c));
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) return 0;
    const auto b0 = byte_at(text, pos);
    if (!may_start_white_space(b0)) return 0;
    // ASCII bytes skip is_white_space, so may_start_white_space must reject each ASCII byte that
    // is not white space.
    if (b0 < 0x80) return 1;
    const Utf8Char c = decode_utf8_at(text, pos);
    return is_white_space(c.cp) ? c.len : 0;
}

std::size_t find_white_space(std::string_view text, std::size_t from) noexcept {
    // Stepping by single bytes cannot match inside a character: a continuation byte starts no
    // sequence, so it decodes to U+FFFD, which is not white space.
    for (std::size_t i = from; i < text.size(); ++i) {
        if (white_space_at(text, i)) return i;
    }
    return std::string_view::npos;
}

std::size_t leading_white_space(std::string_view text) noexcept {
    std::size_t i = 0;
    while (const std::size_t n = white_space_at(text, i)) i += n;
    return i;
}

std::size_t trailing_white_space(std::string_view text) noexcept {
    std::size_t e = text.size();
    while (e > 0) {
        const std::size_t s = previous_char_start(text, e);
        // The white space must fill exactly the bytes from s to e; a stray byte gives 0 here and
        // ends the scan.
        if (white_space_at(text, s) != e - s) break;
        e = s;
    }
    return text.size() - e;
}

std::string_view trim_white_space_start(std::string_view text) noexcept { return text.substr(leading_white_space(text)); }

std::string_view trim_white_space_end(std::string_view text) noexcept {
    return text.substr(0, text.size() - trailing_white_space(text));
}

std::string_view trim_white_space(std::string_view text) noexcept { return trim_white_space_end(trim_white_space_start(text)); }

bool is_blank_text(std::string_view text) noexcept { return leading_white_space(text) == text.size(); }

// An empty result means that no words are left. pos ends just after the word, so repeated calls
// walk through the text: "a  b" from 0 gives "a" with pos 1, then "b" with pos 4.
std::string_view next_word(std::string_view text, std::size_t& pos) noexcept {
    pos = std::min(pos, text.size());
    pos += leading_white_space(text.substr(pos));
    const std::size_t start = pos;
    pos = std::min(find_white_space(text, pos), text.size());
    return text.substr(start, pos - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    for (auto word = next_word(text, i); !word.empty(); word = next_word(text, i)) words.push_back(word);
    return words;
}

// Walks both texts in step without building lists, so " a  b" equals "a b". When one runs out
// first, its empty word differs from the other's.
bool same_words(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    for (;;) {
        const auto wa = next_word(a, i), wb = next_word(b, j);
        if (wa != wb) return false;
        if (wa.empty()) return true;
    }
}

// ---- Quoting and escaping -----------------------------------------------------------

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // Repairing first keeps the output valid UTF-8; the bytes of multi-byte characters then match
    // no case and pass unchanged.
    for (const char ch : lossy_utf8(text)) {
        const auto c = static_cast<std::uint8_t>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                else out += ch;
        }
    }
    out += '"';
    return out;
}

std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(texts[i]);
    }
    out += ']';
    return out;
}

// Bytes from 0x80 up stay as they are, so UTF-8 sequences survive, and the locale plays no part.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string with_detail(std::string_view meaning, std::string_view detail) {
    std::string out(meaning);
    out += "。详情: ";
    out += detail;
    return out;
}

std::string markup_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands it writes are not escaped again. A second call
    // would do that: "&lt;" would become "&amp;lt;".
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace quarn
