#pragma once

// The alignment diff: the changed byte ranges of the new flattened text, found
// by aligning paragraph-like units, then sentences inside a pair of units,
// then words inside a pair of sentences. Deleted material yields nothing.
// Where a replaced stretch has more units on one side, the units that share
// the most words are paired; each range records the old stretch it replaced.

#include "quarn_tex_model/cancel.hpp"
#include "quarn_worddiff/change.hpp"

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::worddiff {

// A piece of a text: a view into the text it was cut from (which must outlive
// it), as written, not trimmed. Offsets are bytes: for units, into the whole
// flattened text; for sentences and words, into the text that was split.
struct TextPiece {
    std::string_view text;
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const TextPiece&) const = default;
};

inline constexpr std::array<std::string_view, 24> kUnitKeyNames = {
    "cite",    "citep",   "citet",   "citealt",  "citealp",       "citeauthor", "citeyear",     "citeyearpar",
    "nocite",  "ref",     "pageref", "eqref",    "autoref",       "cref",       "Cref",         "nameref",
    "label",   "section", "subsection", "subsubsection", "paragraph", "subparagraph", "chapter", "part"};

std::vector<ChangeRange> diff_paragraph_aligned(std::string_view old_text, std::string_view new_text);

// Paragraphs (blank lines of blanks and tabs between them), each cut further
// at its key words (environment keys such as figure001 and command keys).
std::vector<TextPiece> split_diff_units(std::string_view text);

// The byte ranges of the key words the tokeniser wrote into a flattened text,
// in text order.
using KeySpans = std::vector<std::pair<std::size_t, std::size_t>>;

// How the engine runs the alignment.
struct AlignControl {
    // Polled inside the alignment; once it answers true the ranges are
    // incomplete and must not be used.
    const tex_model::CancelCheck* cancelled = nullptr;
    // A replaced word run also records, as its narrow part, the run without
    // what its first and last words share with the old words they replace
    // (whole characters, never cutting a word of a script written with blanks
    // between words), for the marking to fall back on when the whole run
    // cannot be marked: a change glued to unchanged text (Chinese or Japanese
    // text, which has no blanks, or a word glued to the closing brace of an
    // argument) is then marked alone.
    bool trim_shared_characters = false;
    // Where words were deleted with nothing in their place, when given: the
    // new text's offset where they stood (the end of the word before, or the
    // start of the word after at a sentence's start), so that a statement
    // that prints nothing and only lost a key still shows its old form.
    std::vector<std::uint64_t>* deleted = nullptr;
    // How much of the source a unit of the new text stands for (its length
    // when none): where units changed places with others, the smaller side
    // is the one shown as moved.
    std::function<std::size_t(const TextPiece&)> unit_weight = {};
};

// The engine's alignment: paragraphs are cut at the key words the tokeniser
// wrote (`old_keys`, `new_keys`) rather than at every word that looks like
// one, so ordinary words such as "reference" or "particular" stay part of
// their sentence.
std::vector<ChangeRange> diff_paragraph_aligned(std::string_view old_text, std::string_view new_text,
                                                const KeySpans& old_keys, const KeySpans& new_keys,
                                                const AlignControl& control);
std::vector<TextPiece> split_diff_units(std::string_view text, const KeySpans& keys);

std::vector<ChangeRange> diff_paragraph_pair(std::string_view old_unit, std::string_view new_unit,
                                             std::size_t new_unit_start, const AlignControl& control = {});

// Sentences end behind ".", "!" or "?" followed by a tab, line feed or blank.
std::vector<TextPiece> split_sentences(std::string_view text);

std::vector<ChangeRange> diff_sentence_pair(std::string_view old_text, std::string_view new_text, std::size_t base,
                                            const AlignControl& control = {});

// Maximal runs of characters that are not Unicode white space.
std::vector<TextPiece> split_words(std::string_view text);

// Whether a word of ASCII letters, digits and "_" is a key word.
bool is_unit_key_word(std::string_view word);

}  // namespace quarn::worddiff
