/*
 * Checks the TeX preprocessing that swaps verbatim text and display mathematics for numbered
 * placeholders, and the scan of preambles and local packages that tells it which extra commands,
 * environments and characters read verbatim. The early tests pin the helpers: delimiter matching,
 * the hash, block numbering and command recognition. The later ones run whole bodies through
 * preprocess_protected_blocks and mostly compare the output of render, which puts the stored
 * blocks back in readable form. Where a document's own definitions matter, document_definitions
 * runs first and its lists are passed on as the optional arguments.
 */
#include "quarn_tex_preprocess/definitions.hpp"
#include "quarn_tex_preprocess/groups.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_tex_preprocess/siphash.hpp"

#include <gtest/gtest.h>

using namespace quarn::tex_preprocess;

namespace {

// The preprocessed text with every placeholder written as <V:block> or
// <M:block>, found through the recorded positions, which are checked on the way.
std::string render(std::string_view body, const PreprocessedBody& pb) {
    std::string out;
    std::size_t at = 0;
    // Blocks must come in text order without overlap, since each step copies the plain text
    // between the end of the last placeholder and the start of the next.
    for (const auto& b : pb.blocks) {
        EXPECT_GE(b.text_start, at);
        const auto& table = b.kind == BlockKind::Verbatim ? pb.verbatim : pb.math;
        EXPECT_EQ(pb.text.substr(b.text_start, b.text_end - b.text_start), placeholder_text(b.kind, b.number));
        const auto source = body.substr(b.source_start, b.source_end - b.source_start);
        // A math block that holds \verb is stored with a \VERB placeholder in its place, so its
        // table entry differs from the source and can't be compared directly. A verbatim block is
        // compared in every case. The source is normalised first because the tables keep "\n" line
        // endings while the body keeps its own.
        if (source.find("\\verb") == std::string_view::npos || b.kind == BlockKind::Verbatim) {
            EXPECT_EQ(normalize_line_endings(source), table.at(b.number));
        }
        // For "see \verb|a%b| and" this adds "see ", then the marked block, and leaves " and" for
        // the copy after the loop.
        out += pb.text.substr(at, b.text_start - at);
        out += b.kind == BlockKind::Verbatim ? "<V:" : "<M:";
        out += table.at(b.number);
        out += ">";
        at = b.text_end;
    }
    out += pb.text.substr(at);
    return out;
}

// Brackets nest and take escapes as braces do; the other pair's bytes are
// ordinary inside.
TEST(GroupEnd, BracketsAndBraces) {
    constexpr auto kNone = std::string_view::npos;
    const struct {
        std::string_view text;
        std::size_t at;
        char open, close;
        // The closing delimiter must lie before this index: in "[ab]" it sits at index 3, so a
        // limit of 3 finds no end. npos sets no bound.
        std::size_t limit;
        // The end is one past the closing delimiter, so "[a]b" gives 3. It is empty when the group
        // never closes, when the text at the start index is not the opening delimiter, or when
        // that index is already past the text.
        std::optional<std::size_t> end;
    } cases[] = {
        {"[a]b", 0, '[', ']', kNone, 3},
        {"[a[b]c]d", 0, '[', ']', kNone, 7},
        {"[a\\\\]b]", 0, '[', ']', kNone, 5},
        {"[a\\]b]", 0, '[', ']', kNone, 6},
        {"[a{]}]", 0, '[', ']', kNone, 4},
        {"[a[b]", 0, '[', ']', kNone, std::nullopt},
        {"{a[b}", 0, '[', ']', kNone, std::nullopt},
        {"{a[}]", 0, '{', '}', kNone, 4},
        {"[ab]", 0, '[', ']', 3, std::nullopt},
        {"[]", 2, '[', ']', kNone, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(group_end(c.text, c.at, c.open, c.close, c.limit), c.end) << c.text << " at " << c.at;
    }
}

TEST(SipHash, ReferenceVectors) {
    // The published SipHash-2-4 vectors (key 00..0f) check the shared core.
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    EXPECT_EQ(siphash(2, 4, k0, k1, ""), 0x726fdb47dd0e0e31ULL);
    std::string msg;
    // Bytes 00 to 0e, 15 in all: one full 8-byte word and a tail of seven, so both the word loop
    // and the tail handling are exercised. The empty message above reaches only the tail.
    for (char c = 0; c < 15; ++c) msg.push_back(c);
    EXPECT_EQ(siphash(2, 4, k0, k1, msg), 0xa129ca6149be45e5ULL);
    // The round counts must take part in the result; a core that ignored its first two arguments
    // would give equal values here.
    EXPECT_NE(siphash(1, 3, 0, 0, "a"), siphash(2, 4, 0, 0, "a"));
}

// The number comes from the content after "\r\n" and a lone "\r" have become "\n". Equal content
// therefore shares one entry, while a missing final newline makes a different block.
TEST(InternBlock, NumbersByNormalisedContent) {
    PlaceholderTable table;
    const auto lf = intern_block(table, "a\nb\n");
    EXPECT_EQ(intern_block(table, "a\r\nb\r\n"), lf);
    EXPECT_EQ(intern_block(table, "a\rb\r"), lf);
    EXPECT_NE(intern_block(table, "a\nb"), lf);
    // Four calls leave two entries: the three spellings of "a\nb\n" are one, and "a\nb" is the
    // other.
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(lf), "a\nb\n");
    std::string bytes = "a\nb\n";
    // The hash input is the normalised text followed by one 0xFF byte. Changing that byte, the
    // round counts or the key would change every block number.
    bytes.push_back('\xFF');
    EXPECT_EQ(lf, siphash(1, 3, 0, 0, bytes));
    EXPECT_EQ(placeholder_text(BlockKind::Verbatim, 42), "\\VERB{42 }");
    EXPECT_EQ(placeholder_text(BlockKind::Math, 7), "\\MATHBLOCK{7 }");
}

// The index must point at the backslash, and the closing brace must follow the name at once. So
// "verbatim" doesn't match "verbatim*", and an index of 20 in a 16-character text gives false.
TEST(BeginsEnvironment, NeedsTheWholeCommand) {
    EXPECT_TRUE(begins_environment("x\\begin{verbatim}", 1, "verbatim"));
    EXPECT_FALSE(begins_environment("\\begin{verbatim*}", 0, "verbatim"));
    EXPECT_FALSE(begins_environment("\\begin{verbatim", 0, "verbatim"));
    EXPECT_FALSE(begins_environment("\\begin{verbatim}", 20, "verbatim"));
}

TEST(PreprocessProtectedBlocks, Table) {
    struct Case {
        std::string body, rendered;
    };
    // An opening with no matching end stays ordinary text. Starred and plain names are different
    // environments, so \end{equation} doesn't close equation*. Mathematics doesn't nest: the first
    // \end{align} closes the outer block, and "c\end{align}" is left as text. In "\\]" the two
    // backslashes form a line break, so that bracket closes nothing. The delimiter of \verb is a
    // whole character: 中 takes three bytes in UTF-8, and matching only its first byte would cut
    // the closing one apart.
    const Case cases[] = {
        {"Plain $x$ text, \\textbf{b} 中文.", "Plain $x$ text, \\textbf{b} 中文."},
        {"中 \\begin{verbatim}\nx % y\n\\end{verbatim} b", "中 <V:\\begin{verbatim}\nx % y\n\\end{verbatim}> b"},
        // A verbatim block ends at its own end command, not at another environment's.
        {"\\begin{verbatim}\n\\end{itemize}\n\\end{verbatim}!", "<V:\\begin{verbatim}\n\\end{itemize}\n\\end{verbatim}>!"},
        {"\\begin{verbatim*}a\\end{verbatim}\\end{verbatim*}", "<V:\\begin{verbatim*}a\\end{verbatim}\\end{verbatim*}>"},
        {"\\begin{lstlisting}[x]\ncode\n\\end{lstlisting}", "<V:\\begin{lstlisting}[x]\ncode\n\\end{lstlisting}>"},
        {"\\begin{verbatim} never closed", "\\begin{verbatim} never closed"},
        {"see \\verb|a%b| and", "see <V:\\verb|a%b|> and"},
        {"\\verb*|a b| c", "<V:\\verb*|a b|> c"},
        {"\\verb中x中 y", "<V:\\verb中x中> y"},
        {"\\verb|unclosed", "\\verb|unclosed"},
        {"\\verbatim text", "\\verbatim text"},
        {"end \\lstinline", "end \\lstinline"},
        {"\\lstinline!a! b", "<V:\\lstinline!a!> b"},
        {"\\lstinline[language=C]|int x;| y [z]", "<V:\\lstinline[language=C]|int x;|> y [z]"},
        {"\\lstinline{a+b} c {d}", "<V:\\lstinline{a+b}> c {d}"},
        {"\\lstinline[style=x] y", "\\lstinline[style=x] y"},
        {"$$a+b$$ c", "<M:$$a+b$$> c"},
        {"$$$$ x", "<M:$$$$> x"},
        {"$$ a", "$$ a"},
        {"\\[ x \\] y", "<M:\\[ x \\]> y"},
        // A line break with extra space is no display mathematics.
        {"a\\\\[2pt] b \\] c", "a\\\\[2pt] b \\] c"},
        {"\\[ a \\\\] b \\] c", "<M:\\[ a \\\\] b \\]> c"},
        {"\\begin{equation}x\\end{equation}.", "<M:\\begin{equation}x\\end{equation}>."},
        {"\\begin{equation*}x\\end{equation}", "\\begin{equation*}x\\end{equation}"},
        {"\\begin{align}a\\begin{align}b\\end{align}c\\end{align}",
         "<M:\\begin{align}a\\begin{align}b\\end{align}>c\\end{align}"},
        {"\\begin{displaymath}\\end{displaymath}\\begin{eqnarray*}a\\end{eqnarray*}",
         "<M:\\begin{displaymath}\\end{displaymath}><M:\\begin{eqnarray*}a\\end{eqnarray*}>"},
        // Comments are handled later: a block begins inside a comment as well.
        {"% \\begin{verbatim}\nx\n\\end{verbatim}", "% <V:\\begin{verbatim}\nx\n\\end{verbatim}>"},
    };
    for (const auto& c : cases) {
        const auto pb = preprocess_protected_blocks(c.body);
        EXPECT_EQ(render(c.body, pb), c.rendered) << c.body;
    }
}

// Numbers depend on neither the position of a block nor the body around it, so the same block can
// be recognised across separately processed bodies.
TEST(PreprocessProtectedBlocks, SameBlockSamePlaceholderAcrossBodiesAndLineEndings) {
    const auto a = preprocess_protected_blocks("\\verb|x| and \\verb|x|\r\n\\[a\r\nb\\]");
    const auto b = preprocess_protected_blocks("other \\verb|x|\n\\[a\nb\\]");
    ASSERT_EQ(a.blocks.size(), 3u);
    ASSERT_EQ(b.blocks.size(), 2u);
    // The repeated \verb|x| has two records in blocks but a single entry in the table.
    EXPECT_EQ(a.verbatim.size(), 1u);
    EXPECT_EQ(a.blocks[0].number, a.blocks[1].number);
    EXPECT_EQ(a.blocks[0].number, b.blocks[0].number);
    EXPECT_EQ(a.blocks[2].number, b.blocks[1].number);
    EXPECT_EQ(a.math.at(a.blocks[2].number), "\\[a\nb\\]");
    // Source positions count bytes of the body as given: 2 for "\[", 1 for "a", 2 for "\r\n", 1
    // for "b" and 2 for "\]" make 8, although the stored text has 7.
    EXPECT_EQ(a.blocks[2].source_end - a.blocks[2].source_start, 8u);  // as written, with "\r\n"
}

// Only outermost blocks are recorded in blocks. The \verb inside the equation gets a table entry
// but no record of its own, which is why three records stand beside three verbatim entries and one
// math entry.
TEST(PreprocessProtectedBlocks, VerbatimInsideMathematicsStaysInTheMathBlock) {
    const std::string body = "x \\verb|a| \\begin{equation}\\text{\\verb|$|}\\end{equation} \\verb|b|";
    const auto pb = preprocess_protected_blocks(body);
    ASSERT_EQ(pb.blocks.size(), 3u);
    EXPECT_EQ(pb.blocks[1].kind, BlockKind::Math);
    EXPECT_EQ(body.substr(pb.blocks[1].source_start, pb.blocks[1].source_end - pb.blocks[1].source_start),
              "\\begin{equation}\\text{\\verb|$|}\\end{equation}");
    const auto& math = pb.math.at(pb.blocks[1].number);
    // Getting the original mathematics back takes two lookups: the math entry first, then the
    // \VERB placeholder found inside it.
    EXPECT_NE(math.find("\\VERB{"), std::string::npos);
    EXPECT_EQ(pb.verbatim.size(), 3u);  // the inner block is still in the verbatim table
    // The replacements ahead of this block change the length of the text, yet its source positions
    // must still point into the untouched body.
    EXPECT_EQ(body.substr(pb.blocks[2].source_start, pb.blocks[2].source_end - pb.blocks[2].source_start),
              "\\verb|b|");
}

TEST(PreprocessProtectedBlocks, FancyvrbAndAlltt) {
    for (const std::string name : {"Verbatim", "Verbatim*", "BVerbatim", "LVerbatim*", "alltt"}) {
        const auto body = "a \\begin{" + name + "}[frame=single]\n{ % x\n\\end{" + name + "}\nb";
        const auto pb = preprocess_protected_blocks(body);
        // Cutting two characters from the front ("a ") and two from the back ("\nb") leaves the
        // whole environment. Its options, the unbalanced brace and the "%" all belong to the
        // block.
        EXPECT_EQ(render(body, pb), "a <V:" + body.substr(2, body.size() - 4) + ">\nb") << name;
    }
}

TEST(PreprocessProtectedBlocks, ShortVerbatimLikeVerb) {
    struct Case {
        // Each character of short_verbs is active from the start of the body, as if declared
        // before it.
        std::string short_verbs, body, rendered;
    };
    // The character named in a declaration doesn't open a block itself; in
    // \lstMakeShortInline{!}!x{! the text starts at the second "!". Bracketed options are skipped
    // as a group, so the "]" inside {a]b} doesn't end them. A longer command name such as
    // \lstMakeShortInlines declares nothing. A bar already inside \verb+|+ is used up by that
    // block and can't pair with a later one.
    const Case cases[] = {
        {"|", "run |a $HOME {| now", "run <V:|a $HOME {|> now"},
        {"|+", "|a| and +b+", "<V:|a|> and <V:+b+>"},
        // Closed on the same line only, never in a comment, never when escaped.
        {"|", "a | b\nc | d", "a | b\nc | d"},
        {"|", "x % a |b| c\n|d|", "x % a |b| c\n<V:|d|>"},
        {"|", "$\\|x\\|$ and \\verb+|+ |y|", "$\\|x\\|$ and <V:\\verb+|+> <V:|y|>"},
        // Declarations in the body take effect where they stand.
        {"", "|a| \\MakeShortVerb{\\|} |b| \\DeleteShortVerb{\\|} |c|",
         "|a| \\MakeShortVerb{\\|} <V:|b|> \\DeleteShortVerb{\\|} |c|"},
        {"", "\\DefineShortVerb[commandchars=\\\\\\{\\}]{\\+} +x+", "\\DefineShortVerb[commandchars=\\\\\\{\\}]{\\+} <V:+x+>"},
        // listings' short inline listings: the character bare, braced or
        // escaped, with options (a "]" inside a brace group among them).
        {"", "\\lstMakeShortInline@ @x = 2;@ \\lstDeleteShortInline@ a@b@",
         "\\lstMakeShortInline@ <V:@x = 2;@> \\lstDeleteShortInline@ a@b@"},
        {"", "\\lstMakeShortInline[style={a]b},language=C]| |if (a) { b; }|",
         "\\lstMakeShortInline[style={a]b},language=C]| <V:|if (a) { b; }|>"},
        {"", "\\lstMakeShortInline{!}!x{! \\lstMakeShortInline\\+ +y}+", "\\lstMakeShortInline{!}<V:!x{!> \\lstMakeShortInline\\+ <V:+y}+>"},
        {"", "\\lstMakeShortInlines@ @x@ \\lstMakeShortInline a @y@", "\\lstMakeShortInlines@ @x@ \\lstMakeShortInline a @y@"},
    };
    for (const auto& c : cases) {
        const auto pb = preprocess_protected_blocks(c.body, c.short_verbs);
        EXPECT_EQ(render(c.body, pb), c.rendered) << c.body;
    }
}

TEST(PreprocessProtectedBlocks, ShortVerbatimDeclarationsOfAPreamble) {
    // The characters come back in the order of their declaration, not in byte order, where "+"
    // would precede "|".
    EXPECT_EQ(declared_short_verbs("\\usepackage{shortvrb}\n\\MakeShortVerb{\\|}\n\\MakeShortVerb*\\+\n"), "|+");
    // A deletion removes an earlier declaration, and a declaration behind "%" is not read.
    EXPECT_EQ(declared_short_verbs("\\MakeShortVerb{\\|}\\DeleteShortVerb{\\|}% \\MakeShortVerb{\\!}"), "");
    // A letter or a brace is not accepted as a short verbatim character, and undefining one that
    // was never declared has no effect.
    EXPECT_EQ(declared_short_verbs("\\UndefineShortVerb{\\|}\\MakeShortVerbs{\\|}\\MakeShortVerb{\\a}\\MakeShortVerb{\\{}"), "");
    // An escaped percent sign starts no comment, so the declaration after it still counts.
    EXPECT_EQ(declared_short_verbs("\\% \\MakeShortVerb{\\\"}"), "\"");
    EXPECT_EQ(declared_short_verbs("\\lstMakeShortInline[language=C]|\n\\lstMakeShortInline@\\lstDeleteShortInline|"), "@");
}

TEST(PreprocessProtectedBlocks, ManyUnclosedOpeningsStayLinear) {
    std::string body;
    // This makes 60,000 openings in about 740,000 bytes, none of them closed. Searching to the end
    // of the body afresh from each would cost billions of steps; a failed search for an end has to
    // be remembered. No time is asserted, so a quadratic scan would show only as a very slow run.
    for (int i = 0; i < 20000; ++i) body += "\\begin{equation} \\[ \\begin{verbatim} ";
    const auto pb = preprocess_protected_blocks(body);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
    EXPECT_TRUE(pb.text == body);
    EXPECT_TRUE(pb.blocks.empty());
}

}  // namespace

namespace {

using quarn::tex_preprocess::document_definitions;
using quarn::tex_preprocess::loaded_file_names;

TEST(DocumentDefinitions, VerbatimEnvironmentsListCommandsAndShortVerbs) {
    // The demo environment is verbatim only because its begin code opens example, so the search
    // has to follow definitions already found. boxed opens an ordinary environment, and ghost
    // stands in a comment; neither may be listed.
    const std::string sty =
        "\\RequirePackage{fancyvrb}\\MakeShortVerb{\\|}\n"
        "\\newenvironment{example}%\n  {\\VerbatimEnvironment\\begin{Verbatim}[frame=single]}{\\end{Verbatim}}\n"
        "\\DefineVerbatimEnvironment{code}{Verbatim}{}\n\\lstnewenvironment{snippet}{}{}\n"
        "\\newminted{python}{}\n\\newminted[shell]{bash}{}\n"
        "\\newenvironment{demo}{\\begin{example}}{\\end{example}}\n"  // on top of one defined before
        "\\newenvironment{boxed}{\\begin{center}}{\\end{center}}\n"
        "% \\newenvironment{ghost}{\\begin{verbatim}}{\\end{verbatim}}\n";
    const std::string preamble =
        "\\newcommand{\\cvitems}[1]{\\begin{itemize}#1\\end{itemize}}\n\\newcommand\\cvpoint[1]{\\item #1}\n"
        "\\def\\entry#1{\\cvpoint{#1}}\n\\let\\point\\item\n\\newcommand{\\name}{A. Student}\n";
    const auto d = document_definitions({sty, preamble}, "\\DeleteShortVerb{\\|}");
    EXPECT_EQ(d.short_verbs, "|");  // the body's own declarations are followed where they stand
    // Names are sorted, not kept in order of definition. \newminted{python} yields pythoncode and
    // its starred form, whereas the optional name in \newminted[shell]{bash} is used as it is,
    // with no starred form.
    EXPECT_EQ(d.verbatim_environments,
              (std::vector<std::string>{"code", "demo", "example", "pythoncode", "pythoncode*", "shell", "snippet"}));
    // cvpoint calls \item itself, entry reaches it through cvpoint, and point is an alias made by
    // \let. cvitems opens a whole list, so it counts as a list command instead, and \name is in
    // neither list.
    EXPECT_EQ(d.item_commands, (std::vector<std::string>{"cvpoint", "entry", "point"}));
    EXPECT_EQ(d.list_commands, (std::vector<std::string>{"cvitems"}));
}

// An environment reads its content verbatim when its begin code reaches the
// kernel's, the verbatim package's, fancyvrb's or listings' verbatim reading,
// directly or through a command of the document's own.
TEST(DocumentDefinitions, EnvironmentsBuiltOnVerbatimReading) {
    // A pair of plain macros also defines an environment: \session with \endsession, or \shell
    // with \endshell through \let. \lonely has no such partner and is left out. \newlisting is a
    // macro that itself defines environments, so the name python comes from the argument of its
    // call. Command names are matched whole: \verbatim@font in plain doesn't count as \verbatim.
    const std::string sty =
        "\\newwrite\\example@out\n"
        "\\newenvironment{example}%\n{\\begingroup\\@bsphack\n"
        "  \\immediate\\openout\\example@out=\\example@name\n"
        "  \\def\\verbatim@processline{\\immediate\\write\\example@out{\\the\\verbatim@line}}%\n"
        "  \\verbatim@start}%\n{\\immediate\\closeout\\example@out\\input{\\example@name}}\n"
        "\\newenvironment{kernel}{\\@verbatim\\frenchspacing\\@vobeyspaces\\@xverbatim}{\\endtrivlist}\n"
        "\\newcommand\\startcode{\\small\\verbatim@start}\n"
        "\\newenvironment{code}{\\startcode}{}\n"  // through one more macro
        "\\def\\session{\\VerbatimEnvironment\\begin{Verbatim}}\\def\\endsession{\\end{Verbatim}}\n"
        "\\let\\shell\\verbatim \\let\\endshell\\endverbatim\n"
        "\\CustomVerbatimEnvironment{Code}{Verbatim}{}\n"
        "\\newcommand{\\newlisting}[2]{\\lstnewenvironment{#1}{\\lstset{language=#2}}{}}\n"
        "\\newlisting{python}{Python}\n"
        // Not verbatim: the font of verbatim text, an end command, a box.
        "\\newenvironment{plain}{\\verbatim@font\\begin{center}}{\\end{center}}\n"
        "\\newcommand\\stopcode{\\end{verbatim}}\\newenvironment{after}{\\stopcode}{}\n"
        "\\def\\lonely{\\verbatim}\n";
    const auto d = document_definitions({sty}, "");
    EXPECT_EQ(d.verbatim_environments, (std::vector<std::string>{"Code", "code", "example", "kernel", "python",
                                                                 "session", "shell"}));
    // Their blocks end at their own end command, whatever they hold.
    const std::string body = "\\begin{example}\nA \\verb|\\par| }{ % x\n\\end{example}\n\\begin{plain}a\\end{plain}";
    // Without the list from document_definitions, example would be an unknown environment and only
    // the \verb inside it could become a block. With it, everything up to \end{example} is one
    // block.
    const auto pb = preprocess_protected_blocks(body, d.short_verbs, d.verbatim_environments);
    EXPECT_EQ(render(body, pb), "<V:\\begin{example}\nA \\verb|\\par| }{ % x\n\\end{example}>\n\\begin{plain}a\\end{plain}");
}

TEST(DocumentDefinitions, FilesLoadedBesideTheDocument) {
    // The loading command decides the extension: .cls for classes, .sty for packages and .tex for
    // \input, unless the name has one already, as macros.def does. Comma lists are split and
    // trimmed. The commented package and the name with a directory, sub/dir, are left out.
    EXPECT_EQ(loaded_file_names("\\documentclass[a4]{thesis}\n\\usepackage[x]{guide, local}% \\usepackage{no}\n"
                                "\\RequirePackage{sub/dir}\\input{setup}\\input{macros.def}\\LoadClass{book}"),
              (std::vector<std::string>{"thesis.cls", "guide.sty", "local.sty", "setup.tex", "macros.def", "book.cls"}));
    int reads = 0;
    // The reader returns the text of a file, or nothing when there is none. Texts are scanned for
    // further loads in turn, and here a and b load each other, so names already read must be
    // remembered or the walk would never end.
    const auto texts = quarn::tex_preprocess::local_definition_texts(
        "\\usepackage{a}\\usepackage{a}", [&](const std::string& name) -> std::optional<std::string> {
            ++reads;
            if (name == "a.sty") return "\\RequirePackage{b}";
            if (name == "b.sty") return "\\RequirePackage{a}\\MakeShortVerb{\\+}";
            return std::nullopt;
        });
    EXPECT_EQ(texts, (std::vector<std::string>{"\\RequirePackage{b}", "\\RequirePackage{a}\\MakeShortVerb{\\+}"}));
    EXPECT_EQ(reads, 2);  // each file once, however often it is loaded
}

// Inline verbatim text of fancyvrb, minted and url, and of the document's own
// commands with an xparse verbatim argument: "%" and braces in it are text.
TEST(ProtectVerbatim, InlineVerbatimCommandsOfPackagesAndOfTheDocument) {
    // A command counts when its argument specification holds a "v". \later loses its place because
    // \RenewDocumentCommand gives it an ordinary argument.
    const auto d = document_definitions(
        {"\\NewDocumentCommand{\\code}{v}{\\texttt{#1}}\n\\NewDocumentCommand\\opt{s m O{x} v}{#2: #4}\n"
         "\\NewDocumentCommand{\\plain}{m}{#1}\n\\NewDocumentCommand{\\later}{v}{#1}\\RenewDocumentCommand{\\later}{m}{#1}\n"},
        "");
    // Stops the test here if the count is wrong, since the next lines index the list.
    ASSERT_EQ(d.verbatim_commands.size(), 2u);
    EXPECT_EQ(d.verbatim_commands[0].name, "code");
    EXPECT_EQ(d.verbatim_commands[1].name, "opt");
    const struct {
        const char* body;
        const char* rendered;
    } cases[] = {
        {"in \\path|C:\\dir{x| and", "in <V:\\path|C:\\dir{x|> and"},
        {"\\Verb|50%| and \\Verb*[fontsize=\\small]+a b+ x", "<V:\\Verb|50%|> and <V:\\Verb*[fontsize=\\small]+a b+> x"},
        {"\\url|a%20b| \\nolinkurl!x{! \\url{a%20b}", "<V:\\url|a%20b|> <V:\\nolinkurl!x{!> \\url{a%20b}"},
        {"\\mintinline{python}|x % y| \\mintinline[style=x]{c}{a{b}c} z",
         "<V:\\mintinline{python}|x % y|> <V:\\mintinline[style=x]{c}{a{b}c}> z"},
        {"\\code|--rate=50%| \\code{a{b}%} \\codes|x|", "<V:\\code|--rate=50%|> <V:\\code{a{b}%}> \\codes|x|"},
        {"\\opt*{Rate}\n  [y]+50%+ x", "<V:\\opt*{Rate}\n  [y]+50%+> x"},
        // Not closed on its line, or not the delimited form: text.
        {"\\path|a\nb \\Verb|x", "\\path|a\nb \\Verb|x"},
        {"\\plain|x%| \\later|x%|", "\\plain|x%| \\later|x%|"},
    };
    for (const auto& c : cases) {
        const auto pb = preprocess_protected_blocks(c.body, d.short_verbs, d.verbatim_environments, d.verbatim_commands);
        EXPECT_EQ(render(c.body, pb), c.rendered) << c.body;
    }
}

TEST(ProtectVerbatim, OwnEnvironmentsAndUndeclaredBarsHoldingABackslash) {
    const std::string body =
        "\\begin{example}\n}{\n\\end{example} $|x| + |\\alpha|$ and |\\newcommand| but {|} |l|\n";
    // No short verbatim character is passed, so bars are judged by what they enclose: |\alpha| and
    // |\newcommand| hold a backslash and become blocks, even between dollar signs, while |x| and
    // |l| stay as they are.
    const auto pb = preprocess_protected_blocks(body, {}, {"example"});
    EXPECT_EQ(render(body, pb), "<V:\\begin{example}\n}{\n\\end{example}> $|x| + <V:|\\alpha|>$ and <V:|\\newcommand|> but {|} |l|\n");
}

}  // namespace
