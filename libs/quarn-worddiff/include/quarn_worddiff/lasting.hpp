#pragma once

// A mark is a group: whatever a definition, a length or colour setting or a
// box assignment does inside it is undone where the mark ends, and the
// document goes on without it ("Undefined control sequence", an empty box).
// Such constructs are therefore kept outside the marks; where they hold
// visible text (the content of a box) that text is marked inside them.

#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/marker.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::worddiff {

struct LastingSplit {
    std::vector<PlannedMark> marks;
    // Marks inside protected items (an lrbox environment's content), as byte
    // ranges of the text the tokeniser read (BodyRenderer::set_inner_marks).
    std::vector<std::pair<std::size_t, std::size_t>> inner_marks;
    // The same for content that is more than a plain run of text (line
    // breaks, environments, verbatim text): marked in the group form.
    std::vector<std::pair<std::size_t, std::size_t>> inner_group_marks;
};

// The marks with every lasting construct that stands at their own level
// (not inside a brace group or an environment of the mark, whose end undoes
// it in the new document as well) taken out. `source` is the text the
// tokeniser read. Document-wide switches (the matter of a book, page styles,
// page breaks, counters) and setup commands standing as statements on a
// line of their own ("\xxsetup{...}", "\setxx{...}", and `own_commands`, the
// commands the document's class and local packages define) are lasting too;
// the text-like arguments of `own_commands` are marked inside them.
LastingSplit keep_lasting_outside(const ExtractedText& flat, std::string_view source, const std::vector<PlannedMark>& marks,
                                  const std::vector<std::string>& own_commands = {});

// The commands that class and package texts define with "\def" (and its
// global and expanding forms), "\newcommand" and its relatives or
// "\NewDocumentCommand" and its relatives; internal names (with "@", "_" or
// ":") are left out.
std::vector<std::string> own_commands(const std::vector<std::string>& texts);

}  // namespace quarn::worddiff
