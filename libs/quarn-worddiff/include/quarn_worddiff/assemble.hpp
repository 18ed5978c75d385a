#pragma once

// Assembly: red marks are re-cut so that structural LaTeX (comment lines,
// headings, list environments and items) stands outside the colour argument,
// and the body goes back between the new document's preamble and tail.

#include "quarn_tex_model/document.hpp"
#include "quarn_tex_preprocess/postprocess.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quarn::worddiff {

// A body whose red spans are written "\textcolor{red}{...}" (each found by
// counting braces).
std::string assemble_marked_body(std::string_view body);

// The engine's body: its marks are known exactly from their markers, so no
// brace in a comment or a verbatim block can move where a mark ends. The
// answer carries no markers.
std::string assemble_marked_body(std::string_view body, const tex_preprocess::EngineMarkers& markers);

// The preamble (with "\usepackage{xcolor}" added when `add_xcolor` and no line
// loads a colour package outside a comment), "\begin{document}", the trimmed
// body, "\end{document}" and the tail without its leading line breaks.
std::string assemble_document(bool add_xcolor, const tex_model::TexDocument& document, std::string_view body);
std::string assemble_document(bool add_xcolor, const tex_model::TexDocumentView& document, std::string_view body);

// The start of the first line whose first character other than blanks and
// tabs is "%".
std::optional<std::size_t> first_comment_line(std::string_view text);

// Behind the "}" matching the first "{" (brace_group_end), the text's end when it
// never closes, none without "{".
std::optional<std::size_t> first_brace_group_end(std::string_view text);

}  // namespace quarn::worddiff
