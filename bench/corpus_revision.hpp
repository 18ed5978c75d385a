#pragma once

// Revisions of a real document for the corpus run: the document as it stands
// is the new version, and an old version is made from it by many edits spread
// over its body: words, sentences and paragraphs (so that, read from old to
// new, they are inserted, deleted or changed), arguments of the document's own
// commands, labels, list items, table cells, verbatim lines, mathematics and
// Chinese text. The new version is the document itself, so it always builds.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::corpus {

struct Edit {
    std::string kind;           // what changed, read from old to new ("word inserted", "label", ...)
    std::size_t new_from = 0;   // the stretch of the new document it concerns
    std::size_t new_to = 0;
    std::size_t old_from = 0;   // and what stands there in the old one
    std::size_t old_to = 0;
    std::size_t line = 0;       // the line of the new document, from 1
};

struct Revision {
    std::string old_text;
    std::vector<Edit> edits;  // in the order of the document
};

// An old version of `document` (a whole LaTeX document, its inputs put in)
// with up to `count` edits at distinct places of its body. The commands that
// `definitions` (the class and package files beside it) define count as the
// document's own, like those its preamble defines. `without` leaves groups
// of edits out: "word", "sentence", "paragraph", "command", "label", "item",
// "cell", "verbatim", "math", "chinese".
Revision revise_document(std::string_view document, const std::vector<std::string>& definitions, std::uint32_t seed,
                         std::size_t count, const std::set<std::string>& without = {});

}  // namespace quarn::corpus
