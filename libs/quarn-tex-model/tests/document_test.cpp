#include "quarn_tex_model/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn::tex_model;

namespace {

TEST(SplitDocument, CutsAroundTheMarkersThatTeXReads) {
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
        // Markers inside comments do not count; the comments stay in their piece.
        {"% \\begin{document}\n\\begin{document}A\n%\\end{document}\nB\n\\end{document}\n",
         "% \\begin{document}\n", "A\n%\\end{document}\nB\n", "\n"},
        {"\\begin{document}A % \\end{document}\nB\\end{document}", "", "A % \\end{document}\nB", ""},
        // An escaped percent sign starts no comment.
        {"\\begin{document}50\\% \\end{document} T", "", "50\\% ", " T"},
        // A verbatim-like block showing a small document is part of the body.
        {"\\begin{document}\n\\begin{verbatim}\n\\begin{document}\n\\end{document}\n\\end{verbatim}\nX\n\\end{document}\n",
         "", "\n\\begin{verbatim}\n\\begin{document}\n\\end{document}\n\\end{verbatim}\nX\n", "\n"},
        {"\\begin{document}\\verb|\\end{document}| X\\end{document}", "", "\\verb|\\end{document}| X", ""},
        // So is an environment of the document's own class that shows one, and
        // one declared verbatim in the preamble.
        {"\\begin{document}\\begin{example}\n\\begin{document}\n\\end{document}\n\\end{example}\nX\\end{document}", "",
         "\\begin{example}\n\\begin{document}\n\\end{document}\n\\end{example}\nX", ""},
        {"\\begin{document}\\begin{snippet}\n...\n\\end{document}\n\\end{snippet}\nX\\end{document}", "",
         "\\begin{snippet}\n...\n\\end{document}\n\\end{snippet}\nX", ""},
        {"\\lstnewenvironment{code}{}{}\n\\begin{document}\\begin{code}\n\\end{itemize}\\end{document}\n\\end{code}\nX"
         "\\end{document}",
         "\\lstnewenvironment{code}{}{}\n", "\\begin{code}\n\\end{itemize}\\end{document}\n\\end{code}\nX", ""},
        // Characters declared as short verbatim delimiters work like "\\verb".
        {"\\MakeShortVerb{\\|}\\begin{document}Put |\\begin{document}| and |%| here.\\end{document}",
         "\\MakeShortVerb{\\|}", "Put |\\begin{document}| and |%| here.", ""},
        {"\\lstMakeShortInline[style=x]!\\begin{document}!\\end{document}!\\end{document}",
         "\\lstMakeShortInline[style=x]!", "!\\end{document}!", ""},
        // A file written from the preamble may hold a whole document.
        {"\\begin{filecontents*}{a.tex}\n\\begin{document}\\end{document}\n\\end{filecontents*}\n\\begin{document}B"
         "\\end{document}",
         "\\begin{filecontents*}{a.tex}\n\\begin{document}\\end{document}\n\\end{filecontents*}\n", "B", ""},
        // An environment that never ends: the end with the fewest open ones.
        {"\\begin{document}\\begin{a}\\begin{b}\\end{document}\\end{b}X\\end{document}T", "",
         "\\begin{a}\\begin{b}\\end{document}\\end{b}X", "T"},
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

// What the class and packages beside a document declare counts from its
// first line: a "|\\begin{document}|" of the body is short verbatim text
// there, however many "|\\end{document}|" follow it. Where "|" was not
// declared, or by a file that could not be read, text between two "|" on one
// line that holds a backslash is read as short verbatim text too, as the
// comparison reads it; other "|" are ordinary.
TEST(SplitDocument, ShortVerbatimOfTheFilesBesideTheDocumentAndUndeclaredBars) {
    struct Case {
        std::string text, short_verbs;
        std::vector<std::string> verbatim;
        std::string body;
    };
    const Case cases[] = {
        {"\\documentclass{ltxguide}\\begin{document}\nwhile |\\begin{document}| or |\\end{document}|;\n"
         "in |\\begin{document}| and so\n\\end{document}\n",
         "|", {}, "\nwhile |\\begin{document}| or |\\end{document}|;\nin |\\begin{document}| and so\n"},
        {"\\begin{document}\nsee +\\begin{document}+ here\n\\end{document}", "+", {},
         "\nsee +\\begin{document}+ here\n"},
        // Withdrawn again in the preamble: "|" is an ordinary character.
        {"\\DeleteShortVerb{\\|}\\begin{document}a |b| c\\end{document}|\\end{document}", "|", {},
         "a |b| c"},
        {"\\lstDeleteShortInline!\\begin{document}!\\end{document}!", "!", {}, "!"},
        // An environment the class declares verbatim.
        {"\\begin{document}\\begin{code}\n\\end{document}\n\\end{code}\nX\\end{document}", "", {"code"},
         "\\begin{code}\n\\end{document}\n\\end{code}\nX"},
        // Nothing declared.
        {"\\begin{document}\nexecuting |\\begin{document}| or |\\end{document}|.\nnear |\\begin{document}|\n"
         "\\end{document}",
         "", {}, "\nexecuting |\\begin{document}| or |\\end{document}|.\nnear |\\begin{document}|\n"},
        {"\\begin{document}$|x| \\begin{tabular}{|l|}a\\end{tabular}$ \\end{document}", "", {},
         "$|x| \\begin{tabular}{|l|}a\\end{tabular}$ "},
        {"\\begin{document}$\\left|\\frac{a}{b}\\right|$ \\end{document}", "", {}, "$\\left|\\frac{a}{b}\\right|$ "},
        // A lone "|", one closed on another line only, and braces that do not balance.
        {"\\begin{document}a | b \\end{document}", "", {}, "a | b "},
        {"\\begin{document}a |\n\\end{document}|", "", {}, "a |\n"},
        {"\\begin{document}{|}\\end{document}|", "", {}, "{|}"},
    };
    for (const auto& c : cases) {
        auto doc = split_document(c.text, c.short_verbs, c.verbatim);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->body, c.body) << c.text;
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
        {"%\\begin{document}\n\\end{document}", "LaTeX parse error: Could not find \\begin{document}"},
        {"\\begin{document}\n% \\end{document}\n", "LaTeX parse error: Could not find \\end{document}"},
        // A short verbatim delimiter left open on the last line, which has no
        // line feed: its text runs to the end of the document.
        {"\\MakeShortVerb{\\|}\n|x", "LaTeX parse error: Could not find \\begin{document}"},
        {"\\MakeShortVerb{\\|}\\begin{document}a |b\\end{document}", "LaTeX parse error: Could not find \\end{document}"},
    };
    for (const auto& c : cases) {
        auto doc = split_document(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_EQ(doc.error().kind, DiffErrorKind::Parse);
        EXPECT_EQ(doc.error().text(), c.display);
    }
}

TEST(DiffError, DisplayTexts) {
    EXPECT_EQ(DiffError::parse("m").text(), "LaTeX parse error: m");
    EXPECT_EQ(DiffError::engine("m").text(), "Diff engine error: m");
    EXPECT_EQ(DiffError::cancelled().text(), "Diff was cancelled by user");
}

}  // namespace
