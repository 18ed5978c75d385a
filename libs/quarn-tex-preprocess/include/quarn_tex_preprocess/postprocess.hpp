#pragma once

// Postprocessing of a marked body: the protected blocks come back from their
// placeholder tables, the alias commands of latexdiff-style documents become
// the characters they stand for, and bracket groups (optional arguments) are
// tidied: no red marks and no runs of blanks inside them.
//
// The comparison engine runs these passes on a text that still carries its
// own structure as EngineMarkers: where its red marks begin and end and where
// restored blocks stand. The markers are byte sequences that do not occur in
// the document, so nothing the document says can be taken for one of them.

#include "quarn_tex_model/cancel.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quarn::tex_preprocess {

// A marker is `lead` followed by one kind byte. `lead` never occurs in the
// document being processed (see make_engine_markers).
struct EngineMarkers {
    std::string lead;

    static constexpr char kOpenText = 'T';     // a mark in the text form begins
    static constexpr char kOpenGroup = 'G';    // a mark in the group form begins
    static constexpr char kClose = 'C';        // the current mark ends
    static constexpr char kVerbatimBegin = 'V';  // a restored verbatim block
    static constexpr char kVerbatimEnd = 'v';
    static constexpr char kMathBegin = 'M';    // a restored display-mathematics block
    static constexpr char kMathEnd = 'm';

    std::string marker(char kind) const { return lead + kind; }
    // The kind byte of the marker at `pos`, or 0.
    char kind_at(std::string_view text, std::size_t pos) const;
    // The text without any marker.
    std::string strip(std::string_view text) const;
};

// Markers whose lead occurs nowhere in `document` (a control byte in the
// ordinary case).
EngineMarkers make_engine_markers(std::string_view document);

// A placeholder "<prefix><digits> *}" at `index` (before `limit`) whose number
// the table holds: the stored block and the bytes consumed.
struct PlaceholderHit {
    std::string_view block;
    std::size_t length;
};
std::optional<PlaceholderHit> parse_placeholder(std::string_view text, std::size_t index, std::size_t limit,
                                                std::string_view prefix, const PlaceholderTable& table);

// All three passes. With markers, restored verbatim and mathematics blocks are
// enclosed in their markers, verbatim text is left alone by passes 2 and 3,
// and pass 3 is the engine's (see clean_bracket_groups). `cancelled` is
// polled inside pass 3.
std::string postprocess_markup(std::string_view text, const PlaceholderTable& verbatim, const PlaceholderTable& math,
                               const EngineMarkers* markers = nullptr, const tex_model::CancelCheck* cancelled = nullptr);

// Pass 1's placeholders alone, without markers or the rules for deleted
// blocks: every placeholder the tables hold becomes its block (and the
// verbatim placeholders inside a mathematics block theirs).
std::string restore_placeholders(std::string_view text, const PlaceholderTable& verbatim, const PlaceholderTable& math);

// Pass 2: "\DOLLAR" -> "\$", "\SUBSCRIPT{x}" -> "_{x}", "\PAR" -> two line
// feeds, ...; a final stand-alone "STOP" is removed.
std::string restore_escaped_symbols(std::string_view text, const EngineMarkers* markers = nullptr);

// Pass 3: inside every "[...]" group: no latexdiff or red marks, blank runs
// shrink to one blank (a blank behind a backslash, a control space, stays), no
// white space at either end. A group never crosses a blank line, and "\[" /
// "\]" are not brackets.
//
// With markers (the engine's text), only the marks change: an engine mark
// that lies wholly inside an optional argument (a bracket group behind a
// command name, a "*", the control symbol "\\" or directly behind another
// argument) is removed, because an argument such as a length or a key list
// cannot hold a colour command; every other character stays as written, and
// brackets that open no argument (an interval such as "[0, 1)") are left
// alone. Groups are found in one pass (a "}" that closes a group opened
// before the "[" ends it, as does a blank line or a verbatim block), so any
// number of unclosed brackets costs linear time; `cancelled` is polled.
std::string clean_bracket_groups(std::string_view text, const EngineMarkers* markers = nullptr,
                                 const tex_model::CancelCheck* cancelled = nullptr);

// Every "<wrapper>{...}" (wrapper written through its "{") becomes its content.
std::string unwrap_command(std::string_view text, std::string_view wrapper);

// The brace group opening at `index`: its content and the index behind it.
struct BraceGroup {
    std::string_view content;
    std::size_t next;
};
std::optional<BraceGroup> read_brace_group(std::string_view text, std::size_t index);

}  // namespace quarn::tex_preprocess
