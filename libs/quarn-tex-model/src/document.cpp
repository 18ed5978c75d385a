#include "quarn_tex_model/document.hpp"

namespace quarn::diff {

std::expected<TexDocument, DiffError> split_document(std::string_view text) {
    static constexpr std::string_view kBegin = "\\begin{document}";
    static constexpr std::string_view kEnd = "\\end{document}";
    const auto b = text.find(kBegin);
    if (b == std::string_view::npos) return std::unexpected(DiffError::parse("Could not find \\begin{document}"));
    const auto body_start = b + kBegin.size();
    const auto e = text.find(kEnd, body_start);
    if (e == std::string_view::npos) return std::unexpected(DiffError::parse("Could not find \\end{document}"));
    TexDocument doc;
    doc.preamble = std::string(text.substr(0, b));
    doc.body = std::string(text.substr(body_start, e - body_start));
    doc.tail = std::string(text.substr(e + kEnd.size()));
    doc.body_offset = body_start;
    doc.tail_offset = e + kEnd.size();
    return doc;
}

}  // namespace quarn::diff
