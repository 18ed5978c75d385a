#pragma once

// The comparison engine's entry, and the comment handling and key helpers that
// its stages share.
//
// Entry:
//
//   std::expected<std::string, DiffError>
//   run_word_diff(bool add_xcolor, bool whole_text_diff,
//                 std::string_view old_text, std::string_view new_text,
//                 const DiffCallbacks& callbacks);
//
// Compares two whole LaTeX documents and answers the new document with the
// changed text of its body coloured red (deleted text is not shown) and, with
// `add_xcolor`, a preamble that loads xcolor. Pass `add_xcolor` true and
// `whole_text_diff` false (true is rejected with an Engine error).
//
// It runs synchronously on the calling thread through eight stages, in order:
// "splitting", "preprocessing", "extracting", "diffing", "extra", "marking",
// "postprocessing", "assembling". Each stage calls `stage_started(name)`, then
// `progress(name, percent)` with 0, (50,) 100; after every stage but the last
// `is_cancelled()` is polled once, and true ends the run with
// DiffError::cancelled() ("Diff was cancelled by user"). Empty callbacks are
// skipped (never cancelled). Errors: Parse ("Could not find \begin{document}",
// "Could not find \end{document}", "unclosed environment ..."), Cancelled.
// The function is pure: runs share nothing and may go on in parallel.

#include "quarn_tex_model/error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::worddiff {

struct DiffCallbacks {
    std::function<void(std::string_view stage)> stage_started;
    std::function<void(std::string_view stage, std::uint8_t percent)> progress;
    std::function<bool()> is_cancelled;
};

std::expected<std::string, tex_model::DiffError> run_word_diff(bool add_xcolor, bool whole_text_diff, std::string_view old_text,
                                                    std::string_view new_text, const DiffCallbacks& callbacks);

// The texts of the class and package files each document loads from its own
// folder (tex_preprocess::local_definition_texts): what they declare (short
// verbatim characters, verbatim environments, list commands) is followed
// like the preamble's own declarations.
struct LocalDefinitions {
    std::vector<std::string> old_side;
    std::vector<std::string> new_side;
};

std::expected<std::string, tex_model::DiffError> run_word_diff(bool add_xcolor, bool whole_text_diff, std::string_view old_text,
                                                    std::string_view new_text, const DiffCallbacks& callbacks,
                                                    const LocalDefinitions& local);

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

// The byte index of the first "%" not escaped by an odd run of backslashes
// and not inside the URL argument of "\url", "\href", "\nolinkurl" or
// "\path" (closed on the same line), which hyperref and url read with "%" as
// an ordinary character.
std::optional<std::size_t> find_comment_start(std::string_view line);

// Whether the last line of the text holds a comment (find_comment_start): a
// mark closed there would be commented out.
bool last_line_has_comment(std::string_view text);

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

}  // namespace quarn::worddiff
