// The first stages chained as the engine runs them: split, protected blocks,
// comments, tokens and the alignment diff.

#include "quarn_tex_model/document.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_worddiff/diff.hpp"
#include "quarn_worddiff/extract.hpp"

#include <gtest/gtest.h>

using namespace quarn::worddiff;
using namespace quarn::tex_model;
using namespace quarn::tex_preprocess;

namespace {

// Keeps the result of each stage, not only the tokens, because the tests read `stripped.comments`
// and `tokens` side by side.
struct Side {
    TexDocument doc;
    PreprocessedBody pre;
    StrippedBody stripped;
    ExtractedText tokens;
};

// Runs the stages in order, each on the text the one before it left. Only the document's body goes
// past the split. An error from the split or from the token stage ends the chain and is handed on
// as it is.
std::expected<Side, DiffError> prepare(std::string_view text, bool is_new) {
    auto doc = split_document(text);
    if (!doc) return std::unexpected(doc.error());
    Side s;
    s.doc = std::move(*doc);
    s.pre = preprocess_protected_blocks(s.doc.body);
    s.stripped = strip_comment_lines(s.pre.text, is_new);
    auto tokens = extract_tokens(s.stripped.text);
    if (!tokens) return std::unexpected(tokens.error());
    s.tokens = std::move(*tokens);
    return s;
}

std::vector<std::string> changed_texts(std::string_view old_doc, std::string_view new_doc) {
    auto o = prepare(old_doc, false);
    auto n = prepare(new_doc, true);
    // `ASSERT_TRUE` needs a function returning void, so a failed side is recorded here and the
    // next line leaves by hand. The empty list returned then looks like "no changes", but the test
    // has already failed.
    EXPECT_TRUE(o && n);
    if (!o || !n) return {};
    std::vector<std::string> out;
    // The ranges are offsets into the new side's token text, so the old side's wording cannot
    // appear in the result.
    for (const auto& r : diff_paragraph_aligned(o->tokens.text, n->tokens.text)) {
        out.emplace_back(std::string_view(n->tokens.text).substr(r.start, r.end - r.start));
    }
    return out;
}

// Expects bare LF input: a text that already has CRLF would come out with "\r\r\n".
std::string crlf(std::string_view lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Holds a comment on its own line, an indented one, a trailing one and one inside a float, beside
// two percent signs that start no comment (in verbatim and in `100\%`). The tests edit copies by
// searching for exact pieces and replacing a fixed number of characters, so rewording a line here
// means adjusting those searches, lengths and expected lists.
const std::string kDoc = R"(\documentclass{article}
\begin{document}
\section{引言}
% 第一条注释
Intro text with \cite[p.~3]{a} here. % trailing note
  % Note: fix this
Second sentence \ref{fig:a}.

\begin{figure}[htbp]
\centering
% inside a float
\caption{A plot}
\label{fig:a}
\end{figure}

\begin{verbatim}
raw % not a comment
\end{verbatim}

\[ a = b \\[2pt] c \]

\section{方法}
% 第二条注释
Method text \cite{a}. 100\% sure.
\end{document}
)";

TEST(Pipeline, IdenticalDocumentsHaveNoChangesWithLfAndCrlf) {
    EXPECT_EQ(changed_texts(kDoc, kDoc), std::vector<std::string>{});
    EXPECT_EQ(changed_texts(crlf(kDoc), crlf(kDoc)), std::vector<std::string>{});
}

TEST(Pipeline, OneChangedWordInACrlfDocument) {
    std::string edited = kDoc;
    edited.replace(edited.find("Method text"), 6, "Better");
    // The expected word has no "\r" and no neighbour with it: line ends must not widen the change.
    EXPECT_EQ(changed_texts(crlf(kDoc), crlf(edited)), std::vector<std::string>{"Better"});
}

TEST(Pipeline, ChangedVerbatimAndMathAreWholeBlocks) {
    std::string edited = kDoc;
    // Three characters cover just "raw"; the percent sign stays in the block.
    edited.replace(edited.find("raw %"), 3, "RAW");
    edited.replace(edited.find("a = b"), 5, "a = B");
    const auto changes = changed_texts(kDoc, edited);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].starts_with("\\VERB{"));
    EXPECT_TRUE(changes[1].starts_with("\\MATHBLOCK{"));
}

TEST(Pipeline, CommentsAddedOrChanged) {
    std::string edited = kDoc;
    edited.replace(edited.find("% Note: fix this"), 16, "% Note: fixed");
    // This edit must add nothing to the result below, where only the comment on its own line shows
    // up, as a single word.
    edited.replace(edited.find("% trailing note"), 15, "% another note");  // cut off on both sides
    EXPECT_EQ(changed_texts(kDoc, edited), std::vector<std::string>{"COMMENTMARKNote_fixed"});
}

TEST(Pipeline, EveryCommentAndKeyOfTheNewSideIsRecordedWithItsOwnSource) {
    auto n = prepare(kDoc, true);
    ASSERT_TRUE(n);
    std::vector<std::string> whole, trailing;
    for (const auto& c : n->stripped.comments) (c.kind == CommentKind::whole_line ? whole : trailing).push_back(c.text);
    // The recorded text keeps the white space before the percent sign, both for an indented
    // comment and for the trailing one below.
    EXPECT_EQ(whole, (std::vector<std::string>{"% 第一条注释", "  % Note: fix this", "% inside a float", "% 第二条注释"}));
    EXPECT_EQ(trailing, std::vector<std::string>{" % trailing note"});
    std::vector<std::string> sources;
    for (const auto& o : n->tokens.occurrences) sources.push_back(o.item.source);
    // Occurrences come in document order. The float is at 3 and the second section at 4, so the
    // verbatim and math blocks between them add none.
    ASSERT_EQ(sources.size(), 6u);
    EXPECT_EQ(sources[0], "\\section{引言}");
    EXPECT_EQ(sources[1], "\\cite[p.~3]{a}");
    EXPECT_NE(sources[3].find("COMMENTMARK"), std::string::npos);  // the float keeps its comment's marker
    EXPECT_EQ(sources[4], "\\section{方法}");
    EXPECT_EQ(sources[5], "\\cite{a}");
    // A comment marker outside protected items maps back to where the stripper put it.
    const auto& first = n->stripped.comments[0];
    // Turns an offset in the stripped text into one in the token text; it can fail, hence the
    // check before it is used.
    const auto at = n->tokens.text_offset_of(first.text_start);
    ASSERT_TRUE(at);
    EXPECT_TRUE(std::string_view(n->tokens.text).substr(*at).starts_with("COMMENTMARK\n"));
}

TEST(Pipeline, SplitAndTokenErrorsAreParseErrors) {
    auto missing = prepare("\\documentclass{article}\nno body", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "LaTeX parse error: Could not find \\begin{document}");
    auto unclosed = prepare("\\begin{document}\ntext\n\\begin{table}\n\\end{document}", false);
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error().text(),
              "LaTeX parse error: unclosed environment `table` near line 3 (missing \\end{table})");
}

}  // namespace
