#pragma once

// A LaTeX document cut into preamble, body and tail around its first
// "\begin{document}" and the first "\end{document}" behind it.

#include "quarn_tex_model/error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quarn::tex_model {

struct TexDocument {
    std::string preamble;  // everything before "\begin{document}"
    std::string body;      // between "\begin{document}" and "\end{document}"
    std::string tail;      // everything behind "\end{document}"
    // Byte offsets of body and tail in the text that was split.
    std::size_t body_offset = 0;
    std::size_t tail_offset = 0;
};

// The same three parts as views of the text that was split (which must
// outlive them).
struct TexDocumentView {
    std::string_view preamble;
    std::string_view body;
    std::string_view tail;
    std::size_t body_offset = 0;
    std::size_t tail_offset = 0;
};

// Parse errors: "Could not find \begin{document}", "Could not find \end{document}".
// The markers count wherever they stand, comments included.
std::expected<TexDocument, DiffError> split_document(std::string_view text);
std::expected<TexDocumentView, DiffError> locate_document(std::string_view text);

}  // namespace quarn::tex_model
