#include "quarn_tex_model/document.hpp"

#include <gtest/gtest.h>

using namespace quarn::diff;

namespace {

TEST(SplitDocument, CutsAroundTheFirstMarkers) {
    struct Case {
        std::string text, preamble, body, tail;
    };
    const Case cases[] = {
        {"\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n", "\\documentclass{article}\n",
         "\nHello.\n", "\n"},
        // CRLF documents keep their line endings in every piece.
        {"\\documentclass{article}\r\n\\begin{document}\r\nA\r\n\\end{document}\r\n", "\\documentclass{article}\r\n",
         "\r\nA\r\n", "\r\n"},
        // The first begin and the first end behind it; a second pair stays in the tail.
        {"P\\begin{document}B\\end{document}T\\begin{document}X\\end{document}", "P", "B",
         "T\\begin{document}X\\end{document}"},
        // Markers inside comments count like any other.
        {"% \\begin{document}\nreal\\end{document}", "% ", "\nreal", ""},
        {"\\begin{document}\\end{document}", "", "", ""},
    };
    for (const auto& c : cases) {
        auto doc = split_document(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->preamble, c.preamble);
        EXPECT_EQ(doc->body, c.body);
        EXPECT_EQ(doc->tail, c.tail);
        EXPECT_EQ(c.text.substr(doc->body_offset, doc->body.size()), doc->body);
        EXPECT_EQ(c.text.substr(doc->tail_offset), doc->tail);
    }
}

TEST(SplitDocument, MissingMarkersAreParseErrors) {
    struct Case {
        std::string text, display;
    };
    const Case cases[] = {
        {"no document here", "LaTeX parse error: Could not find \\begin{document}"},
        {"\\begin{document} body without end", "LaTeX parse error: Could not find \\end{document}"},
        // The only begin stands after the end.
        {"\\end{document}\n\\begin{document}\n", "LaTeX parse error: Could not find \\end{document}"},
        {"\\begin{Document}\\end{document}", "LaTeX parse error: Could not find \\begin{document}"},
    };
    for (const auto& c : cases) {
        auto doc = split_document(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().kind, DiffErrorKind::Parse);
        EXPECT_EQ(doc.error().display(), c.display);
    }
}

TEST(DiffError, DisplayTexts) {
    EXPECT_EQ(DiffError::parse("m").display(), "LaTeX parse error: m");
    EXPECT_EQ(DiffError::engine("m").display(), "Diff engine error: m");
    EXPECT_EQ(DiffError::config("m").display(), "Configuration error: m");
    EXPECT_EQ(DiffError::encoding("m").display(), "Encoding error: m");
    EXPECT_EQ(DiffError::cancelled().display(), "Diff was cancelled by user");
    const auto io = DiffError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(io.display(), "IO error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
