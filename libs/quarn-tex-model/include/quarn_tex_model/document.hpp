#pragma once

// A LaTeX document cut into preamble, body and tail around its first
// "\begin{document}" and the first "\end{document}" behind it.

#include "quarn_tex_model/error.hpp"

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// The commands that make a character delimit short verbatim text, like
// "\verb", and those that make it an ordinary character again: the verbatim
// package's and fancyvrb's take the character behind a backslash, listings'
// takes it bare as well.
struct ShortVerbCommand {
    std::string_view name;  // with its backslash
    bool declares;          // false: withdraws the delimiter
    bool bare;              // the character may stand without a backslash
};
inline constexpr std::array<ShortVerbCommand, 6> kShortVerbCommands = {{
    {"\\MakeShortVerb", true, false},
    {"\\DefineShortVerb", true, false},
    {"\\lstMakeShortInline", true, true},
    {"\\DeleteShortVerb", false, false},
    {"\\UndefineShortVerb", false, false},
    {"\\lstDeleteShortInline", false, true},
}};

// Parse errors: "Could not find \begin{document}", "Could not find \end{document}".
// The markers count where TeX reads them: not inside comments, verbatim-like
// environments, "\verb" or short verbatim text. `short_verbs` and
// `verbatim_environments` are what the class and packages the document loads
// declared (short verbatim delimiters, environments read verbatim); the
// document's own declarations are followed where they stand.
std::expected<TexDocument, DiffError> split_document(std::string_view text, std::string_view short_verbs = {},
                                                    const std::vector<std::string>& verbatim_environments = {});
std::expected<TexDocumentView, DiffError> locate_document(std::string_view text, std::string_view short_verbs = {},
                                                          const std::vector<std::string>& verbatim_environments = {});

}  // namespace quarn::tex_model
