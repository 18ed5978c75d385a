#pragma once

// Comment handling and the key helpers shared by the stages of the comparison.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::diff {

// The word that stands for a whole-line comment in the text being compared.
inline constexpr std::string_view kCommentMark = "COMMENTMARK";
// How many slug characters follow the mark.
inline constexpr std::size_t kCommentMarkSlugChars = 30;

enum class CommentKind {
    whole_line,  // a line whose first non-blank character is "%": replaced by a marker line
    trailing,    // a "%" comment behind text on a line: cut off
};

// One comment of a body, with where it stood and where its trace is in the
// stripped text, so each occurrence can be put back from its own source.
struct CommentRecord {
    CommentKind kind;
    // whole_line: the line without its terminator, indentation kept.
    // trailing: exactly what was cut (the blanks before the "%" included), without
    // the line terminator.
    std::string text;
    std::size_t source_start;  // offset of `text` in the body that was stripped
    std::size_t source_end;
    // whole_line: the marker word in the stripped text; trailing: the position
    // in the stripped text where the comment was cut (text_end == text_start).
    std::size_t text_start;
    std::size_t text_end;
};

struct StrippedBody {
    std::string text;
    // The whole-line comments in document order (filled with keep_marks only).
    std::vector<std::string> comment_lines;
    // Every comment, whole-line and trailing, in document order (keep_marks only).
    std::vector<CommentRecord> comments;
};

// Whole-line comments become "COMMENTMARK" + the first 30 characters of their
// slug on a line of their own; comments behind text are cut off with the white
// space before them. Both sides of a comparison get the same marker lines, so
// unchanged comments compare equal; `keep_marks` records the comments for
// putting them back.
StrippedBody strip_comment_lines(std::string_view body, bool keep_marks);

// The byte index of the first "%" not escaped by an odd run of backslashes.
std::optional<std::size_t> find_comment_start(std::string_view line);

// ASCII letters, digits and "_" stay; blank, ",", "-", "/" and ":" become "_";
// everything else is dropped; runs of "_" collapse; "_" at the ends is removed.
std::string comment_slug(std::string_view text);

// The first n characters (Unicode scalar values) of a text.
std::string take_chars(std::string_view text, std::size_t n);

// Per-document counters of protected environments, by name without stars.
using KeyCounters = std::unordered_map<std::string, std::size_t>;

// The name without trailing "*" and its counter with at least three digits:
// figure001, figure002 (figure*), …, figure1000.
std::string protected_key(KeyCounters& counters, std::string_view name);

// The key without its last three characters when those are ASCII digits.
std::string strip_key_counter(std::string_view key);

}  // namespace quarn::diff
