#pragma once

// Generated LaTeX documents for the comparison benchmarks: sections, paragraphs
// full of citations, references and labels, figures, equations, verbatim
// blocks, lists and comments; and a typical revision of such a document.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::bench {

struct RevisionPair {
    std::string old_text;
    std::string new_text;
};

// A whole document (preamble, body, end) of about `bytes` bytes.
std::string generate_document(std::size_t bytes, std::uint32_t seed);

// The document and a revision of it: about 5% of the sentences edited, some
// paragraphs inserted, some moved elsewhere.
RevisionPair generate_revision(std::size_t bytes, std::uint32_t seed);

}  // namespace quarn::bench
