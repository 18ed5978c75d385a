// Marking, refinement helpers and assembly on their own.

#include "quarn_worddiff/assemble.hpp"
#include "quarn_worddiff/extra.hpp"
#include "quarn_worddiff/lasting.hpp"
#include "quarn_worddiff/marker.hpp"
#include "quarn_worddiff/restore.hpp"
#include "quarn_worddiff/text_marks.hpp"
#include "quarn_common/text.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace quarn::worddiff;
using namespace quarn::tex_model;
using namespace quarn::tex_preprocess;

namespace {

ChangeRange mod(std::size_t s, std::size_t e) { return {s, e, ChangeKind::modified}; }
ChangeRange ins(std::size_t s, std::size_t e) { return {s, e, ChangeKind::inserted}; }

TEST(Marking, RangesAreNormalised) {
    const struct {
        const char* text;
        std::vector<ChangeRange> changes;
        const char* out;
    } cases[] = {
        {"say hello there", {mod(5, 8)}, "say \\textcolor{red}{hello} there"},
        {"one two", {mod(0, 3)}, "\\textcolor{red}{one} two"},
        {"para one\n\n  para two", {mod(0, 20)}, "\\textcolor{red}{para one}\n\n  \\textcolor{red}{para two}"},
        {"a $x+y$ b \\$ c", {mod(4, 5)}, "a \\textcolor{red}{$x+y$} b \\$ c"},
        {"line\nnext", {mod(0, 5)}, "\\textcolor{red}{line}\nnext"},
        {"a    b", {mod(1, 5)}, "a    b"},
        {"x  word  y", {mod(1, 9)}, "x  \\textcolor{red}{word}  y"},
        {"a } b", {mod(0, 5)}, "a } b"},
        {" \\begin{table}x", {mod(0, 15)}, " \\begingroup\\color{red}\\begin{table}x\\color{black}\\endgroup"},
        {"\\begin{plate*}x", {mod(0, 15)}, "\\textcolor{red}{\\begin{plate*}x}"},
        {"aa bb", {mod(0, 2), mod(2, 5)}, "\\textcolor{red}{aa bb}"},
        // Overlapping kinds: the rest of the later range is a mark of its own.
        {"aaa bbb ccc", {ins(0, 7), mod(4, 11)}, "\\textcolor{red}{aaa bbb} \\textcolor{red}{ccc}"},
        {"x \\MATHBLOCK{12 } y", {mod(2, 14)}, "x \\textcolor{red}{\\MATHBLOCK{12 }} y"},
        // A control space closes the mark; a lone dollar sign widens nothing
        // across a blank line or a brace.
        {"Dr.\\ Watson", {mod(0, 4)}, "\\textcolor{red}{Dr.\\ }Watson"},
        {"\\path{$HOME} and more\n\nnew text", {mod(23, 26)}, "\\path{$HOME} and more\n\n\\textcolor{red}{new} text"},
        {"\\path{$HOME} and more", {mod(14, 17)}, "\\path{$HOME} \\textcolor{red}{and} more"},
        {"\\path{$HOME} $a+b$", {mod(16, 17)}, "\\path{$HOME} $a+\\textcolor{red}{b}$"},
        // A range that cannot be marked whole falls back on its narrow part.
        {"\\o{a b}。新句 y", {{5, 16, ChangeKind::modified, 10, 16}}, "\\o{a b}。\\textcolor{red}{新句} y"},
        {"\\o{a} bc y", {{6, 9, ChangeKind::modified, 7, 9}}, "\\o{a} \\textcolor{red}{bc} y"},
        // A change inside a command that reads its argument word by word
        // (soul, ulem) marks the whole command.
        {"a \\hl{some new words} b", {mod(11, 14)}, "a \\textcolor{red}{\\hl{some new words}} b"},
        {"a \\uline{x y} b", {mod(11, 12)}, "a \\textcolor{red}{\\uline{x y}} b"},
    };
    for (const auto& c : cases) EXPECT_EQ(mark_changes(c.text, c.changes), c.out) << c.text;
    // A range widened to whole words stops at a key word glued to its word.
    const std::string keyed = "sectionIntrolabelsec_intro words\\index{x}more";
    const KeySpanList keys = {{0, 12}, {12, 27}};
    const auto planned = plan_marks(keyed, {mod(14, 20)}, &keys);
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(keyed.substr(planned[0].start, planned[0].end - planned[0].start), "labelsec_intro");
    const auto word = plan_marks(keyed, {mod(30, 31)}, &keys);
    ASSERT_EQ(word.size(), 1u);
    EXPECT_EQ(keyed.substr(word[0].start, word[0].end - word[0].start), "words");
    // Kinds never merge.
    EXPECT_EQ(sort_and_merge_changes({mod(0, 5), ins(3, 8)}).size(), 2u);
}

TEST(Marking, KeysAndCommentsByTheirOwnRules) {
    std::unordered_map<std::string, ProtectedItem> items;
    items["figure001"].source = "\\begin{figure}F\\end{figure}";
    EXPECT_EQ(restore_protected_keys("figure001 figure001abc figur", items),
              "\\begin{figure}F\\end{figure} \\begin{figure}F\\end{figure}abc figur");
    EXPECT_EQ(restore_comment_marks("COMMENTMARK2\nCOMMENTMARKb\nCOMMENTMARKzz\n", {"% a", "  % b"}),
              "  % b\n  % b\n% a\n");
    EXPECT_EQ(restore_comment_marks("COMMENTMARK\n", {}), "COMMENTMARK\n");
    EXPECT_EQ(char_slice("äbcd", 1, 3), "bc");
}

TEST(Refine, Helpers) {
    EXPECT_TRUE(quarn::same_words("  a \n b\u3000c ", "a b c"));
    EXPECT_EQ(squeeze_white_space(" a b\nc "), "abc");
    EXPECT_EQ(last_brace_group("\\sec{a}{b {c}}"), std::optional<std::string>("b {c}"));
    EXPECT_EQ(last_brace_group("none {"), std::nullopt);
    EXPECT_EQ(citation_keys("\\cite[p]{a, b,,c }"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(is_float_group("figure"));
    EXPECT_TRUE(is_float_group("plate"));
    EXPECT_FALSE(is_float_group("itemize"));
    std::vector<ChangeRange> r = {mod(0, 3), mod(5, 9), mod(8, 12)};
    drop_covered_changes(r, {{4, 10}});
    EXPECT_EQ(r, (std::vector<ChangeRange>{mod(0, 3), mod(8, 12)}));
}

TEST(Refine, ChangesInsideAFloat) {
    using Marks = std::vector<std::string>;
    // The changed pieces of the new source, or "whole" when the float is to be marked whole.
    auto inner = [](std::string_view o, std::string_view n, const TextCommands* commands = nullptr) -> Marks {
        const auto r = float_inner_marks(o, n, commands);
        if (!r) return {"whole"};
        Marks out;
        for (const auto& [s, e] : *r) out.emplace_back(n.substr(s, e - s));
        return out;
    };
    const std::string t = "\\begin{table}[h]\\begin{tabular}{lr}a & 1 \\\\ b & $x^{2}$ \\\\\\multicolumn{2}{c}{Sum} \\\\\n"
                          "\\end{tabular}\\caption{Some \\textbf{numbers}}\\label{t}\\end{table}";
    auto edit = [&](std::string_view from, std::string_view to) {
        auto n = t;
        n.replace(n.find(from), from.size(), to);
        return n;
    };
    EXPECT_EQ(inner(t, t), Marks{});
    EXPECT_EQ(inner(t, edit("& 1", "& 2")), Marks{"2"});
    EXPECT_EQ(inner(t, edit("a &", "a new &")), Marks{"new"});
    EXPECT_EQ(inner(t, edit("x^{2}", "x^{3}")), Marks{"$x^{3}$"});
    EXPECT_EQ(inner(t, edit("{Sum}", "{Total sum}")), Marks{"Total sum"});
    EXPECT_EQ(inner(t, edit("numbers", "figures")), Marks{"figures"});
    EXPECT_EQ(inner(t, edit("Some", "Some more")), Marks{"more"});
    EXPECT_EQ(inner(t, edit("a & 1", "a & 1 & 2")), Marks{"whole"});   // a new column
    EXPECT_EQ(inner(t, edit("{lr}", "{lc}")), Marks{"whole"});         // the column specification
    EXPECT_EQ(inner(t, edit("[h]", "[t]")), Marks{"whole"});           // the placement
    EXPECT_EQ(inner(t, edit("{2}{c}", "{2}{l}")), Marks{"whole"});      // a multicolumn's alignment
    EXPECT_EQ(inner(t, edit("\\label{t}", "\\label{u}")), Marks{"whole"});
    EXPECT_EQ(inner(t, edit("& 1", "& \\textbf{1}")), Marks{"whole"});  // a command of its own
    EXPECT_EQ(inner(t, edit("b & ", "")), Marks{});                    // only deleted
    EXPECT_EQ(inner(t, edit("a &", "a\nCOMMENTMARKnote\n&")), Marks{});  // only a comment
    // Held to the one list with the document's own commands: an argument
    // set as text takes a mark, one that is upper-cased or stored does not,
    // nor a colour's name.
    const TextCommands own(std::vector<std::string_view>{
        "\\newcommand{\\cell}[1]{\\hfill #1}\\newcommand{\\shout}[1]{\\MakeUppercase{#1}}"});
    EXPECT_EQ(inner(t, edit("a & 1", "a & \\cell{12}"), &own), Marks{"whole"});  // a new command
    const auto with_cell = edit("a & 1", "a & \\cell{1} \\shout{one} \\textcolor{blue}{x}");
    auto changed = [&](std::string_view from, std::string_view to) {
        auto n = with_cell;
        n.replace(n.find(from), from.size(), to);
        return inner(with_cell, n, &own);
    };
    EXPECT_EQ(changed("{1}", "{12}"), Marks{"12"});
    EXPECT_EQ(changed("{one}", "{two}"), Marks{"whole"});
    EXPECT_EQ(changed("{blue}", "{red}"), Marks{"whole"});
    EXPECT_EQ(changed("{x}", "{y}"), Marks{"y"});
}

TEST(Marking, WhatNeedsTheGroupForm) {
    for (const char* t : {"\\begin{frame}{T}x\\end{frame}", "$\\begin{tikzcd}A & B\\end{tikzcd}$", "\\itemEntry{a}{b}"}) {
        EXPECT_TRUE(needs_group_form(t)) << t;
    }
    for (const char* t : {"\\item x", "\\itemsep", "\\setlength{\\itemindent}{0pt}", "a\\\\item", "\\begin{frames}"}) {
        EXPECT_FALSE(needs_group_form(t)) << t;
    }
    std::string out = "\\begin{Verbatim}\nx\n\\end{Verbatim}";
    close_group_mark(out);
    EXPECT_EQ(out, "\\begin{Verbatim}\nx\n\\end{Verbatim}\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip");
    out = "\\end{verbatim}";
    close_group_mark(out);
    EXPECT_EQ(out, "\\end{verbatim}\\DIFholdskip\\color{black}\\endgroup\\DIFputskip");
    // Behind a verbatim block's end, whoever defines the environment, the
    // close goes on a line of its own.
    for (const char* name : {"verbatim", "lstlisting", "alltt", "example"}) {
        out = "\\begin{" + std::string(name) + "}\nx\n\\end{" + name + "}";
        const auto block = out;
        close_group_mark(out, nullptr, true);
        EXPECT_EQ(out, block + "\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip") << name;
    }
}

// A command looking at what follows it (xspace's) sees an empty group, as
// it would see punctuation, where a mark opens with punctuation behind it.
TEST(Marking, AMarkBehindACommandOpensBehindAGroupBeforePunctuation) {
    const struct {
        const char* out;
        const char* content;
        const char* guarded;
    } cases[] = {
        {"ran on \\GPUs", ". Then", "ran on \\GPUs{}"},
        {"ran on \\GPUs \n  ", "; the rest", "ran on \\GPUs \n  {}"},
        {"on \\GPUs", "\\footnote{x}", "on \\GPUs{}"},
        // A word, no control word before, an escaped backslash, a paragraph's end.
        {"ran on \\GPUs", "and more", "ran on \\GPUs"},
        {"ran on GPUs", ".", "ran on GPUs"},
        {"a\\\\GPUs", ".", "a\\\\GPUs"},
        {"\\GPUs\n\n", ".", "\\GPUs\n\n"},
    };
    for (const auto& c : cases) {
        std::string out = c.out;
        guard_look_ahead(out, c.content);
        EXPECT_EQ(out, c.guarded) << c.out << " | " << c.content;
    }
}

// A group form's switch between two blocks keeps the skip the first block
// ends with (a float set here ends with one too); beside text, a box or a
// display, and before a float, it stands alone.
TEST(Marking, SwitchesBetweenBlocksKeepTheLastSkip) {
    const std::string hold(kSkipHold), put(kSkipPut), open(kGroupMarkOpen), close(kGroupMarkClose);
    struct Close {
        std::string before, after;
    };
    for (const auto& [before, after] : std::vector<Close>{
             {"A list.\n\\begin{itemize}\n\\item x\n\\end{itemize}\n", "A list.\n\\begin{itemize}\n\\item x\n\\end{itemize}" + hold + close + put + "\n"},
             {"  \\end{quote}", "  \\end{quote}" + hold + close + put},
             {"a word", "a word" + close},
             {"text \\end{itemize}", "text \\end{itemize}" + close},
             {"\\end{minipage}", "\\end{minipage}" + close},
             {"\\end{figure}", "\\end{figure}" + hold + close + put},
             {"\\end{equation}", "\\end{equation}" + close}}) {
        std::string out = before;
        close_group_mark(out);
        EXPECT_EQ(out, after) << before;
    }
    struct Open {
        std::string out, content;
        bool keeps;
    };
    for (const auto& [out_before, content, keeps] : std::vector<Open>{
             {"Text.\n\n", "\\begin{itemize}\n\\item x\n\\end{itemize}", true},
             {"", "  \\begin{verbatim}\nx\n\\end{verbatim}", true},
             {"\\end{verbatim}\n", "\\begin{example}\nx\n\\end{example}", true},
             {"Text ", "\\begin{itemize}\n\\item x\n\\end{itemize}", false},
             {"Text.\n", "Some words \\begin{quote}x\\end{quote}", false},
             {"Text.\n", "\\begin{figure}x\\end{figure}", false},
             {"Text.\n", "\\begin{equation}x\\end{equation}", false},
             // a display that begins a paragraph: behind a blank line, a
             // block or a heading
             {"Text.\n\n", "\\begin{equation}x\\end{equation}", true},
             {"\\end{itemize}\n", "\\[x\\]", true},
             {"\\section{S}\n", "$$x$$", true},
             {"\\end{minipage}\n", "\\[x\\]", false},
             {"Text.\n", "\\begin{frame}{T}x\\end{frame}", false}}) {
        std::string out = out_before;
        open_group_mark(out, content);
        EXPECT_EQ(out, out_before + (keeps ? hold + open + put : open)) << content;
    }
}

// The texts of the marks, in order.
std::vector<std::string> mark_texts(std::string_view text, const std::vector<PlannedMark>& marks) {
    std::vector<std::string> out;
    for (const auto& m : marks) out.emplace_back(text.substr(m.start, m.end - m.start));
    return out;
}

// A mark in a text and the marks it becomes, by their texts.
struct MarkCase {
    const char* text;
    const char* mark;  // occurs once in the text (as `cut` reads it)
    std::vector<std::string> pieces;
};

// Each case's mark given to `cut` (the text, the mark's text), which answers
// the marks' texts, or none when the mark is not found.
template <typename Cut>
void expect_pieces(const std::vector<MarkCase>& cases, Cut cut) {
    for (const auto& c : cases) {
        const std::optional<std::vector<std::string>> pieces = cut(std::string_view(c.text), std::string_view(c.mark));
        ASSERT_TRUE(pieces) << c.text;
        EXPECT_EQ(*pieces, c.pieces) << c.text;
    }
}

TEST(Marking, UnbalancedMarksAreCutIntoBalancedPieces) {
    expect_pieces({
        // An entry behind a declaration group: the group that opens outside is cut.
        {"{\\bf one}, {\\bf two} x", ", {\\bf two", {",", "\\bf two"}},
        // A command whose argument opens outside stays unmarked with its earlier arguments.
        {"\\textbf{new words} y", "\\textbf{new", {"new"}},
        {"\\footnote[2]{b c} y", "\\footnote[2]{b c", {"b c"}},
        {"\\cmd*[o]{a}{b c} y", "\\cmd*[o]{a}{b c", {}},
        {"$x^{2 + y}$", "x^{2 + y", {"x", "2 + y"}},
        // The argument groups behind a group that closes outside belong to its command.
        {"$\\frac{a}{b} c$", "a}{b} c", {"c"}},
        {"{a}{b} c", "a}{b} c", {"a", "c"}},
        {"\\emph{old new} rest", "new} rest", {"new", "rest"}},
        // Pieces that stay blank or unbalanced are dropped, and so are pieces
        // inside the argument of a command that takes no text.
        {"\\hspace{1 cm} more", "cm} more", {"more"}},
        {"\\includegraphics[width=3cm]{new plot} x", "new plot} x", {"x"}},
        // A link's text is text; its target never holds a mark.
        {"\\href{u}{the link} x", "link} x", {"link", "x"}},
        {"\\x{ } y", " } y", {"y"}},
        {"{ $a} b$", " $a} b$", {}},
    },
    [](std::string_view text, std::string_view mark) -> std::optional<std::vector<std::string>> {
        const auto at = text.find(mark);
        if (at == std::string_view::npos) return std::nullopt;
        const auto pieces = split_unbalanced_marks(text, {{at, at + mark.size(), false}});
        for (const auto& p : pieces) EXPECT_TRUE(p.braces_balanced) << text;
        return mark_texts(text, pieces);
    });
    // Balanced to TeX (an escaped brace), unbalanced only to a plain count: kept as it was.
    const std::string_view escaped = "a \\{ b";
    const auto kept = split_unbalanced_marks(escaped, {{0, escaped.size(), false}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept[0].braces_balanced);
}

TEST(Lasting, DocumentWideSwitchesAndSetupStatementsStandOutsideMarks) {
    const std::string text =
        "New text.\n\\mainmatter\nMore words \\clearpage\n\\pagestyle{headings}\\setcounter{page}{3}\n"
        "\\xsetup{keywords = {a, b}}\n\\setfoo{x}[y]\n\\covertitle{A new title}\n\\covernote{draft}\n"
        "Inline \\setfoo{z} and \\covertitle{t} stay.\n\\covertitle{Text} goes on\n\\appendix $a\n\\setminus b$";
    const auto flat = extract_tokens(text);
    ASSERT_TRUE(flat);
    const std::vector<PlannedMark> whole{{0, text.size(), true}};
    const auto split = keep_lasting_outside(*flat, text, whole, {"covertitle", "covernote"});
    // The class's own command keeps its text marked inside it; a setting
    // that is no text ("draft") stays unmarked.
    EXPECT_EQ(mark_texts(flat->text, split.marks),
              (std::vector<std::string>{"New text.", "More words", "A new title",
                                        "Inline \\setfoo{z} and \\covertitle{t} stay.\n\\covertitle{Text} goes on",
                                        "$a\n\\setminus b$"}));
}

TEST(TextMarks, AMarkHoldsOnlyText) {
    using Texts = std::vector<std::string>;
    const TextCommands commands(std::vector<std::string_view>{
        "\\newcommand{\\entry}[2]{\\textbf{#1}: #2}\n\\newcommand{\\shout}[1]{\\MakeUppercase{#1}}\n"
        "\\newcommand{\\point}[1]{\\item #1}\n\\newcommand{\\role}[2]{\\noindent\\textbf{\\large #1}\\hfill #2\\par}\n"
        "\\newcommand{\\head}[2][x]{\\section{#2}\\label{#1}}\n\\newcommand{\\stored}[1]{\\def\\s@t{#1}}\n"
        "\\NewDocumentCommand{\\pair}{o m m}{\\ifx#2\\relax\\else\\emph{#3}\\fi}\n"
        "\\newcommand{\\both}[1]{\\section{#1}\\label{sec:#1}}\n\\newcommand{\\gap}[2]{\\hspace{#1}#2}\n"
        "\\newcommand{\\item@line}[1]{\\item\\small{#1}}\n\\def\\plain{x}\n\\newcommand{\\file}{\\url}\n"
        "\\newcommand{\\myemph}{\\emph}\n\\newcommand{\\tagged}[1]{\\textbf{#1}\\label{#1}}"});
    expect_pieces({
        // Declarations and switches stand outside; the text between is marked.
        {"x \\small New words \\bfseries in bold. y", "\\small New words \\bfseries in bold.", {"New words", "in bold."}},
        {"\\newgeometry{margin=1in}\nText here.", "\\newgeometry{margin=1in}\nText here.", {"Text here."}},
        {"\\begingroup\\itshape A line.\\endgroup{} more", "\\endgroup{} more", {"more"}},
        // Text commands, formulas, control symbols and bare groups stay inside.
        {"a \\emph{new} $x^{2}$ 50\\% {b} \\LaTeX.", "\\emph{new} $x^{2}$ 50\\% {b} \\LaTeX.",
         {"\\emph{new} $x^{2}$ 50\\% {b} \\LaTeX."}},
        // Never inside a control word: a changed name takes its backslash,
        // and a switch is no text.
        {"{\\it one}", "it", {}},
        {"a \\textbf{same} b", "textbf", {"\\textbf{same}"}},
        // Never in an argument that is not text.
        {"\\MakeUppercase{loud words} x", "loud", {}},
        {"\\setcounter{page}{7}", "7", {}},
        // The document's own command whose body is text.
        {"\\entry{2021}{Wrote} x", "2021", {"2021"}},
        {"\\shout{new} x", "new", {}},
        // The document's own commands that set an argument as text, in a
        // longer body: the command stands outside, its text is marked inside.
        {"\\point{A new point.} x", "\\point{A new point.} x", {"A new point.", "x"}},
        {"\\role{Intern}{2018}\nx", "\\role{Intern}{2018}", {"Intern", "2018"}},
        // Its arguments on the lines below it are arguments still, to the
        // number it takes; a mark that starts at one starts at the command.
        {"\\role\n  {Intern}\n  {2018}\nx", "\\role\n  {Intern}\n  {2018}", {"Intern", "2018"}},
        {"\\role\n  {Intern}{2018}\nx", "{Intern}{2018}", {"Intern", "2018"}},
        {"\\gap\n  {2em}{words} x", "2em", {}},
        {"\\gap\n  {2em}{words} x", "words", {"words"}},
        {"\\plain {words} x", "{words}", {"{words}"}},
        {"\\role{a}{b} {words} x", "{words}", {"{words}"}},
        // An alias takes its arguments as the command it stands for; an
        // argument that a text body also uses as a key holds no mark.
        {"\\file{a b} x", "b", {}},
        {"\\myemph{a b} x", "b", {"b"}},
        {"\\tagged{a b} x", "b", {}},
        // A declaration takes no argument: the group behind it is bare.
        {"\\small{New words} x", "\\small{New words}", {"{New words}"}},
        {"\\head[k]{Title} x", "\\head[k]{Title}", {"Title"}},
        {"\\pair{a}{b} x", "\\pair{a}{b}", {"b"}},
        // A box's content holds a mark, its width does not.
        {"\\parbox{4cm}{a box} x", "4cm", {}},
        {"\\parbox{4cm}{a box} x", "a box", {"a box"}},
        // Stored, or used as a name as well: no mark.
        {"\\stored{Title} x", "\\stored{Title}", {}},
        {"\\both{Title} x", "Title", {}},
    },
    [&](std::string_view text, std::string_view mark) -> std::optional<std::vector<std::string>> {
        const auto flat = extract_tokens(text);
        if (!flat) return std::nullopt;
        const auto at = flat->text.find(mark);
        if (at == std::string::npos) return std::nullopt;
        return mark_texts(flat->text, confine_marks_to_text(*flat, {{at, at + mark.size(), true}}, commands).marks);
    });
    // A key word glued to a control word is no part of its name.
    const std::string boxed = "\\noindent\\begin{minipage}{3cm}a\n\nb\\end{minipage}";
    const auto flat = extract_tokens(boxed);
    ASSERT_TRUE(flat);
    const auto key = flat->text.find("minipage");
    const auto confined = confine_marks_to_text(*flat, {{0, flat->text.size(), true}}, commands);
    EXPECT_EQ(mark_texts(flat->text, confined.marks), (Texts{flat->text.substr(key)}));
}

// A definition in the preamble takes the name back from an earlier one; one
// in the body holds only from where it stands, so the command and its
// arguments are text only where both definitions make them so.
TEST(TextMarks, ACommandTheBodyDefinesAgainIsTextOnlyUnderEveryDefinition) {
    const std::string_view shout = "\\newcommand{\\term}[1]{\\MakeUppercase{#1}}\n";
    const std::string_view bold = "\\renewcommand{\\term}[1]{\\textbf{#1}}\n";
    const std::string both = std::string(shout) + std::string(bold);
    const TextCommands in_preamble(std::vector<std::string_view>{both});
    EXPECT_TRUE(in_preamble.contains("term"));
    EXPECT_TRUE(in_preamble.text_argument("term", 0));
    const TextCommands in_body(std::vector<std::string_view>{shout}, bold);
    EXPECT_FALSE(in_body.contains("term"));
    EXPECT_FALSE(in_body.text_argument("term", 0));
    const TextCommands back_to_text(std::vector<std::string_view>{bold}, shout);
    EXPECT_FALSE(back_to_text.text_argument("term", 0));
    // Two that both set the argument as text keep it.
    const TextCommands two_texts(std::vector<std::string_view>{"\\newcommand{\\term}[1]{\\emph{#1}\\par}\n"}, bold);
    EXPECT_TRUE(two_texts.text_argument("term", 0));
}

// What prints nothing where it stands: the list's commands and the texts'
// own commands whose bodies hold only such commands.
TEST(TextMarks, WhatPrintsNothing) {
    const TextCommands commands(std::vector<std::string_view>{
        "\\newcommand{\\labsec}[1]{\\label{sec:#1}}\n"
        "\\newcommand{\\labpar}[1]{%\n  \\label{par:#1}\\index{#1}}\n"
        "\\newcommand{\\labsecs}[2]{\\labsec{#1}\\labsec{#2}}\n"
        "\\newcommand{\\labtext}[1]{\\label{#1}Text}\n"
        "\\newcommand{\\labbold}[1]{\\label{#1}\\textbf{#1}}\n"
        "\\newcommand{\\nothing}{}\n"});
    const struct {
        const char* name;
        bool quiet;
    } cases[] = {{"label", true},    {"index", true},    {"nocite", true},   {"phantomsection", true},
                 {"labsec", true},   {"labpar", true},   {"labsecs", true},  {"marginpar", false}, {"marginnote", false},
                 {"labtext", false}, {"labbold", false}, {"nothing", false}, {"textbf", false},
                 {"ref", false},     {"", false}};
    for (const auto& c : cases) EXPECT_EQ(commands.prints_nothing(c.name), c.quiet) << c.name;
    // Defined again in the body to print text, it prints text.
    const TextCommands again(std::vector<std::string_view>{"\\newcommand{\\labsec}[1]{\\label{sec:#1}}\n"},
                             "\\renewcommand{\\labsec}[1]{\\textbf{#1}}\n");
    EXPECT_FALSE(again.prints_nothing("labsec"));
}

// A changed label stands outside the marks, beside text and between
// paragraphs, and shows the old label of the same command that the new text
// lacks, the most alike; a new one shows itself unless its change is marked.
TEST(TextMarks, AChangedLabelShowsItsOldForm) {
    const std::string text = "\\section{Intro}\\label{sec:intro}\nSome words\\label{words} here.\n\n\\label{fresh}\nEnd.";
    const std::string old = "\\section{Intro}\\label{sec:introx}\nSome words\\label{wordsx} here.\n\n\\label{gone}\nEnd.";
    const auto flat = extract_tokens(text);
    const auto old_flat = extract_tokens(old);
    ASSERT_TRUE(flat && old_flat);
    std::vector<PlannedMark> marks;
    for (const auto& o : flat->occurrences) {
        if (o.item.name == "label") marks.push_back({o.text_start, o.text_end, true});
    }
    const auto confined =
        confine_marks_to_text(*flat, marks, TextCommands{}, old_flat->text, &old_flat->occurrences);
    EXPECT_TRUE(confined.marks.empty());
    std::vector<std::string> lines;
    for (const auto& n : confined.notes) lines.push_back(note_line(n));
    EXPECT_EQ(lines, (std::vector<std::string>{"%DIFDELCMD < \\label{sec:introx}\n", "%DIFDELCMD < \\label{wordsx}\n",
                                               "%DIFDELCMD < \\label{gone}\n"}));
    const auto alone = confine_marks_to_text(*flat, {marks.back()}, TextCommands{}, std::string_view("Other."),
                                             &old_flat->occurrences);
    ASSERT_EQ(alone.notes.size(), 1u);
    EXPECT_EQ(note_line(alone.notes[0]), "%DIFADDCMD > \\label{fresh}\n");
}

TEST(TextMarks, AChangedStatementShowsItsOldForm) {
    const std::string text = "Text.\n\\setcounter{page}{7}\n\\setlength{\\parindent}{2em}\nMore.";
    const auto flat = extract_tokens(text);
    ASSERT_TRUE(flat);
    const std::string old_text = "Text.\n\\setcounter{page}{5}\n\\setlength{\\parskip}{1em}\n\\setlength{\\parindent}{1em}\nMore.";
    const auto confined = confine_marks_to_text(*flat, {{0, flat->text.size(), true}}, TextCommands{}, old_text);
    EXPECT_EQ(mark_texts(flat->text, confined.marks), (std::vector<std::string>{"Text.", "More."}));
    ASSERT_EQ(confined.notes.size(), 2u);
    EXPECT_EQ(note_line(confined.notes[0]), "%DIFDELCMD < \\setcounter{page}{5}\n");
    EXPECT_EQ(note_line(confined.notes[1]), "%DIFDELCMD < \\setlength{\\parindent}{1em}\n");
    EXPECT_EQ(flat->text.substr(confined.notes[1].at).find("\\setlength{\\parindent}"), 0u);
}

// Of several old statements of one command, a changed one shows the one
// most like it, not the one nearest to where its place maps in the old text.
TEST(TextMarks, AChangedStatementShowsTheOldStatementMostLikeIt) {
    const std::string text = "Intro.\n\\bc{2. Beta words here, and one more.}\nEnd.";
    const auto flat = extract_tokens(text);
    ASSERT_TRUE(flat);
    const std::string old_text = "Intro.\n\\bc{4. Delta words.}\n\\bc{2. Beta words here.}\nEnd.";
    const auto confined = confine_marks_to_text(*flat, {{0, flat->text.size(), true}}, TextCommands{}, old_text);
    ASSERT_EQ(confined.notes.size(), 1u);
    EXPECT_EQ(note_line(confined.notes[0]), "%DIFDELCMD < \\bc{2. Beta words here.}\n");
}

// Of two equal statements, the one that changed shows its old form, and
// where the first argument changed too, the old statement the new text no
// longer holds; an equal copy of an unchanged neighbour is no old form.
TEST(TextMarks, AChangedCopyOfAnEqualStatementShowsItsOwnOldForm) {
    struct Case {
        std::string old_text, new_text, changed, note;
    };
    const std::vector<Case> cases = {
        {"A.\n\\cve{y}{erat}{Inst}\n\\cve{y}{Degree}{Inst}\nB.", "A.\n\\cve{y}{Degree}{Inst}\n\\cve{y}{Degree}{Inst}\nB.",
         "\\cve{y}{Degree}{Inst}\n\\cve", "%DIFDELCMD < \\cve{y}{erat}{Inst}\n"},
        {"A.\n\\cvd{aliquam 1}{Item 4}\n\\cvd{Item 2}{Item 5}\nB.", "A.\n\\cvd{Item 1}{Item 4}\n\\cvd{Item 2}{Item 5}\nB.",
         "\\cvd{Item 1}{Item 4}", "%DIFDELCMD < \\cvd{aliquam 1}{Item 4}\n"},
    };
    for (const auto& c : cases) {
        const auto flat = extract_tokens(c.new_text);
        ASSERT_TRUE(flat);
        const auto at = flat->text.find(c.changed);
        ASSERT_NE(at, std::string::npos);
        const auto end = flat->text.find('\n', at);
        const auto confined = confine_marks_to_text(*flat, {{at, end, true}}, TextCommands{}, c.old_text);
        EXPECT_EQ(confined.notes.size(), 1u) << c.new_text;
        if (confined.notes.empty()) continue;
        EXPECT_EQ(note_line(confined.notes[0]), c.note);
        EXPECT_EQ(confined.notes[0].at, at);
    }
}

// A changed statement over several lines shows its own old form, read
// whole behind the same words, not what follows those words on another line.
TEST(TextMarks, AChangedStatementOverSeveralLinesShowsItsWholeOldForm) {
    const std::string head = "Shown in\nvalues. For instance, the size is 9pt and\nmore.\n\nThe plain title, otherwise the normal\n";
    const std::string text = head + "values.\\side{We think\nthe metadata will be\nset.}\nNext.";
    const std::string old_text = head + "values.\\side{We think\nthe metadata few be\nset.}\nNext.";
    const auto flat = extract_tokens(text);
    ASSERT_TRUE(flat);
    const auto at = flat->text.find("\\side");
    const auto end = flat->text.find("}\nNext") + 1;
    const auto confined = confine_marks_to_text(*flat, {{at, end, true}}, TextCommands{}, old_text);
    ASSERT_EQ(confined.notes.size(), 1u);
    EXPECT_EQ(note_line(confined.notes[0]), "%DIFDELCMD < \\side{We think\n%DIFDELCMD < the metadata few be\n%DIFDELCMD < set.}\n");
}

// A setup statement alone on its lines (its keys one a line) whose value
// changed shows the old statement that follows the same lines, not an
// older statement of the command that is more like it.
TEST(TextMarks, AStatementAloneOnItsLinesShowsTheOldOneBehindTheSameLines) {
    struct Case {
        std::string old_text, new_text, note;
    };
    const std::string first = "Intro.\n\n\\demosetup{\n  style = super,\n}\nOne.\n\n";
    const std::vector<Case> cases = {
        // a value filled
        {"Intro.\n\n\\demosetup{\n  style = major,\n}\nOne.\n\n\\vskip 2ex\n\\demosetup{\n  style =,\n}\nTwo.",
         first + "\\vskip 2ex\n\\demosetup{\n  style = super,\n}\nTwo.",
         "%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style =,\n%DIFDELCMD < }\n"},
        // a key added, behind a blank line
        {"Intro.\n\n\\demosetup{\n  style = major,\n}\nOne.\n\n\\demosetup{\n  size = small,\n}\nTwo.",
         first + "\\demosetup{\n  style = super,\n  size = small,\n}\nTwo.",
         "%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   size = small,\n%DIFDELCMD < }\n"},
        // on one line
        {"Intro.\n\n\\demosetup{style = major}\nOne.\n\nAnd then:\n\\demosetup{style =}\nTwo.",
         "Intro.\n\n\\demosetup{style = super}\nOne.\n\nAnd then:\n\\demosetup{style = supe}\nTwo.",
         "%DIFDELCMD < \\demosetup{style =}\n"},
    };
    for (const auto& c : cases) {
        const auto flat = extract_tokens(c.new_text);
        ASSERT_TRUE(flat);
        // Only the second statement is in the change at hand.
        const auto at = flat->text.rfind("\\demosetup");
        const auto end = flat->text.find("}\nTwo") + 1;
        const auto confined = confine_marks_to_text(*flat, {{at, end, true}}, TextCommands{}, c.old_text);
        ASSERT_EQ(confined.notes.size(), 1u) << c.new_text;
        EXPECT_EQ(note_line(confined.notes[0]), c.note) << c.new_text;
        EXPECT_EQ(confined.notes[0].at, at);
    }
}

// An old statement is the old form of one new statement: of two changed
// statements of one command, each shows its own, also where the words
// around them changed too.
TEST(TextMarks, EachOldStatementIsTheOldFormOfOneStatement) {
    const std::string old_text =
        "Intro.\n\n\\demosetup{\n  style = major,\n}\nOne.\n\nWords before it.\n\\demosetup{\n  style =,\n}\nTwo.";
    const std::string text =
        "Intro.\n\n\\demosetup{\n  style = super,\n}\nOne.\n\nWords before this.\n\\demosetup{\n  style = super,\n}\nTwo.";
    const auto flat = extract_tokens(text);
    ASSERT_TRUE(flat);
    const auto confined = confine_marks_to_text(*flat, {{0, flat->text.size(), true}}, TextCommands{}, old_text);
    std::vector<std::string> lines;
    for (const auto& n : confined.notes) lines.push_back(note_line(n));
    EXPECT_EQ(lines, (std::vector<std::string>{"%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style = major,\n%DIFDELCMD < }\n",
                                               "%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style =,\n%DIFDELCMD < }\n"}));
}

// Of repeated equal headings, the one whose title changed is the changed
// one, whichever copies stand before and after it.
TEST(Refine, RepeatedEqualHeadingsPairBetweenTheSameNeighbours) {
    auto book = [](int renamed) {
        std::string text;
        for (int k = 1; k <= 5; ++k) {
            text += "\\section{Topic " + std::to_string(k) + "}\nText " + std::to_string(k) + ".\n\\section{" +
                    (k == renamed ? "Problems" : "Exercises") + "}\nExercise " + std::to_string(k) + ".\n\n";
        }
        return text;
    };
    for (const int renamed : {1, 3, 5}) {
        const auto old_flat = extract_tokens(book(renamed));
        const auto new_flat = extract_tokens(book(0));
        ASSERT_TRUE(old_flat && new_flat);
        const auto refined = refine_changes(*old_flat, *new_flat);
        ASSERT_EQ(refined.ranges.size(), 1u) << renamed;
        const auto& r = refined.ranges[0];
        const auto& occ = *std::find_if(new_flat->occurrences.begin(), new_flat->occurrences.end(),
                                        [&](const KeyOccurrence& o) { return o.text_start == r.start; });
        EXPECT_EQ(occ.item.source, "\\section{Exercises}");
        EXPECT_EQ(new_flat->text.substr(occ.text_end, 12), "\nExercise " + std::to_string(renamed) + ".") << renamed;
    }
}

TEST(Lasting, TheClassesOwnCommands) {
    const std::vector<std::string> texts = {
        "\\newcommand\\covertitle[1]{\\def\\q@title{#1}}\n\\def\\qsetup#1{\\setkeys{q}{#1}}\n"
        "% \\def\\hidden{}\n\\NewDocumentCommand{\\abc}{m}{}\n\\def\\x@y{}\\def\\l_q_tl{}",
        "\\renewcommand*{\\covertitle}[1]{}\\gdef\\makecover{}"};
    EXPECT_EQ(own_commands(texts), (std::vector<std::string>{"covertitle", "qsetup", "abc", "makecover"}));
}

TEST(Refine, MovedMaterial) {
    // Text counts as moved only where its old copy stands in the old stretch
    // the range took the place of: put back between the same unchanged
    // neighbours (wrapped anew, a paragraph split or joined) it is no change;
    // with its old copy anywhere else (moved from another section, copied
    // from a passage that is gone) it is new where it stands.
    const std::string old_text =
        "Before. This paragraph of text moved away\n to somewhere else.\n\n"
        "\\cventry{year--year}{erat}{Institution}\n\\cventry{year--year}{Degree}{Institution}\n\n"
        "Over $\\SI{106}{\\km\\per\\hour}$ here.\n\nGone: over $\\SI{100}{\\km\\per\\hour}$ there.\n\nAfter.";
    const auto idx = OldTextIndex::of_text(old_text);
    const auto stretch = [&](std::string_view piece) {
        const auto at = old_text.find(piece);
        EXPECT_NE(at, std::string::npos) << piece;
        return std::pair{at, at + piece.size()};
    };
    const auto first = stretch("Before. This paragraph of text moved away\n to somewhere else.\n");
    const auto entries = stretch("\\cventry{year--year}{erat}{Institution}\n\\cventry{year--year}{Degree}{Institution}\n");
    const auto erat = stretch("\\cventry{year--year}{erat}{Institution}\n");
    const auto formula = stretch("Over $\\SI{106}{\\km\\per\\hour}$ here.\n");
    const auto gone = stretch("Gone: over $\\SI{100}{\\km\\per\\hour}$ there.\n");
    const std::pair<std::size_t, std::size_t> nothing{first.second, first.second};
    const struct {
        const char* what;
        std::string piece;
        std::pair<std::size_t, std::size_t> old_stretch;
        bool is_new;
    } cases[] = {
        {"wrapped anew in its own place", "This paragraph of   text moved\naway to somewhere", first, false},
        {"the same text standing in another place now", "This paragraph of   text moved\naway to somewhere", formula,
         true},
        {"the same text inserted where nothing stood", "This paragraph of   text moved\naway to somewhere", nothing,
         true},
        {"new text in place", "This paragraph of text did not move at all", first, true},
        {"under 20 bytes trimmed, found in place", "   moved away to  ", first, true},
        {"an entry changed into a copy of its neighbour", "\\cventry{year--year}{Degree}{Institution}", erat, true},
        {"two entries taking the place of two", "\\cventry{year--year}{Degree}{Institution}", entries, false},
        {"a formula changed in place into one of a passage that is gone", "$\\SI{100}{\\km\\per\\hour}$",
         formula, true},
        {"that passage's formula where the passage stood", "$\\SI{100}{\\km\\per\\hour}$", gone, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_new_material(c.piece, idx, 0, c.piece.size(), c.old_stretch.first, c.old_stretch.second), c.is_new)
            << c.what;
    }
    EXPECT_TRUE(idx.contains("") && idx.contains("After.") && !idx.contains("After.."));
    // A stretch is read in the squeezed text through the old text's offsets.
    const auto words = OldTextIndex::of_text("ab  cd\n ef gh");
    EXPECT_TRUE(words.contains_within("cdef", 2, 11));
    EXPECT_FALSE(words.contains_within("bcdef", 2, 11));
    EXPECT_FALSE(words.contains_within("cdefg", 2, 11));
    EXPECT_TRUE(words.contains_within("bcdefg", 1, 13));
    EXPECT_FALSE(words.contains_within("cd", 4, 4));
}

TEST(Refine, OldTextIndexAnswersAsAPlainSearch) {
    // Many questions, so that the later ones go through the index of windows:
    // pieces of the text at every alignment and length, and the same pieces
    // with one byte changed (found elsewhere or not at all).
    std::mt19937 rng(5);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "ab", "ba", "aab"};
    std::string text;
    while (text.size() < 20000) text += words[rng() % 7];
    const OldTextIndex idx(text);
    for (int i = 0; i < 2000; ++i) {
        const std::size_t len = 1 + rng() % 60, at = rng() % (text.size() - len);
        std::string q = text.substr(at, len);
        if (i % 2) q[rng() % len] = "abgx"[rng() % 4];
        ASSERT_EQ(idx.contains(q), text.find(q) != std::string::npos) << q;
        // And inside a stretch of the text only.
        const std::size_t from = rng() % text.size(), to = from + rng() % (text.size() - from + 1);
        ASSERT_EQ(idx.contains_within(q, from, to), text.substr(from, to - from).find(q) != std::string::npos)
            << q << " in " << from << ".." << to;
    }
}

TEST(Assembly, RedSpansAreRecut) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\\textcolor{red}{% only a comment\n}", "% only a comment\n"},
        {"\\textcolor{red}{one\n% c\ntwo}", "\\textcolor{red}{one}\n% c\n\\textcolor{red}{two}"},
        {"\\textcolor{red}{\\section{Intro}}", "\\section{\\textcolor{255000000}{Intro}}"},
        // A heading inside a longer mark is new as well: its title is coloured too.
        {"\\textcolor{red}{Text. \\section{Intro}}", "\\textcolor{red}{Text.} \\section{\\textcolor{255000000}{Intro}}"},
        {"\\textcolor{red}{\\chapter*{A} \\paragraph[b]{B} \\sectionmark{x}}",
         "\\chapter*{\\textcolor{255000000}{A}} \\paragraph[b]{\\textcolor{255000000}{B}}\\textcolor{red}{ \\sectionmark{x}}"},
        {"\\textcolor{red}{Text \\begin{itemize}\n  \\item a\n  \\item b\n\\end{itemize}}",
         // the line break and indentation between the cut points stay, outside
         // the marks: a blank before a colour's reset would outlast the
         // paragraph's end
         "\\textcolor{red}{Text} \\begin{itemize}\n  \\item \\textcolor{red}{a}\n  \\item \\textcolor{red}{b}\n\\end{itemize}"},
        // Behind a control word the line end is no blank and stays inside.
        {"\\textcolor{red}{a \\LaTeX\n\\item b}", "\\textcolor{red}{a \\LaTeX\n}\\item \\textcolor{red}{b}"},
        {"\\textcolor{red}{\\itemsep x}", "\\textcolor{red}{\\itemsep x}"},
        // What prints nothing stands outside, at the mark's own level only.
        {"\\textcolor{red}{\\item\\label{a} First.\\index{b} More.}",
         "\\item\\label{a} \\textcolor{red}{First.}\\index{b} \\textcolor{red}{More.}"},
        {"\\textcolor{red}{\\emph{A\\label{a}} b}", "\\textcolor{red}{\\emph{A\\label{a}} b}"},
        {"\\textcolor{red}{ \\begin{figure}x\\end{figure}}", "\\textcolor{red}{ \\begin{figure}x\\end{figure}}"},
        // A begin command inside a heading's title is not emitted twice.
        {"\\textcolor{red}{\\section{A \\begin{x}} tail}", "\\section{\\textcolor{255000000}{A \\begin{x}}}\\textcolor{red}{ tail}"},
        // A tabular stays whole with its arguments; a paragraph break needs the group form.
        {"\\textcolor{red}{\\begin{tabular}{ll}a & b\\end{tabular}}", "\\textcolor{red}{\\begin{tabular}{ll}a & b\\end{tabular}}"},
        // White space beside an environment stays outside the argument.
        {"\\textcolor{red}{\n\\begin{tabular}{c}x\\end{tabular}\n}", "\n\\textcolor{red}{\\begin{tabular}{c}x\\end{tabular}}\n"},
        // A list kept whole takes the group form, whose switches keep the
        // skips beside it.
        {"\\textcolor{red}{\\begin{thebibliography}{9}\n\\bibitem{a} A.\n\\end{thebibliography}}",
         "\\DIFholdskip\\begingroup\\color{red}\\DIFputskip\\begin{thebibliography}{9}\n\\bibitem{a} A.\n"
         "\\end{thebibliography}\\DIFholdskip\\color{black}\\endgroup\\DIFputskip"},
        // The colour's switches close before the blank the marked text ends
        // with, which TeX's \unskip at a list's end could not reach behind them.
        {"\\textcolor{red}{a\n\nb \\item c}", "\\begingroup\\color{red}a\n\nb\\color{black}\\endgroup \\item \\textcolor{red}{c}"},
        // Before a list's first \item the entries are opened by other commands;
        // a list's options stay with its begin.
        {"\\textcolor{red}{\\begin{itemize}[nosep]\n% c\n\\entry{a}\n\\item b\n\\end{itemize}}",
         "\\begin{itemize}[nosep]\n% c\n\\begingroup\\color{red}\\entry{a}\\color{black}\\endgroup\n\\item "
         "\\textcolor{red}{b}\n\\end{itemize}"},
    };
    for (const auto& c : cases) EXPECT_EQ(assemble_marked_body(c.in), c.out) << c.in;
}

TEST(Assembly, Document) {
    TexDocument d{"\\documentclass{article}", "", "\n\r\ntail", 0, 0};
    EXPECT_EQ(assemble_document(true, d, "\n body \n"),
              "\\documentclass{article}\n\\usepackage{xcolor}\n\\begin{document}\nbody\n\\end{document}\ntail");
    d.preamble = "\\usepackage{x}\n";
    EXPECT_EQ(assemble_document(false, d, "b"), "\\usepackage{x}\n\\begin{document}\nb\n\\end{document}\ntail");
    // The package line goes last, where the class, the packages and the
    // options handed to xcolor are loaded, unless the preamble loads xcolor
    // or color itself.
    const struct {
        const char* preamble;
        const char* with_xcolor;
    } cases[] = {
        {"\\usepackage{x}\n", "\\usepackage{x}\n\\usepackage{xcolor}\n"},
        {"\\input{preamble}", "\\input{preamble}\n\\usepackage{xcolor}\n"},
        {"\\input{preamble}%", "\\input{preamble}%\n\\usepackage{xcolor}\n"},
        {"", "\\usepackage{xcolor}\n"},
        {"% \\documentclass{book}\n\\input{setup}\n", "% \\documentclass{book}\n\\input{setup}\n\\usepackage{xcolor}\n"},
        {"\\documentclass[\n  a4paper,\n]{article}\n\\usepackage{x}\n",
         "\\documentclass[\n  a4paper,\n]{article}\n\\usepackage{x}\n\\usepackage{xcolor}\n"},
        {"\\documentclass{article} % c\n", "\\documentclass{article} % c\n\\usepackage{xcolor}\n"},
        // Options handed on before, or a package of the document's loading it.
        {"\\documentclass{article}\n\\PassOptionsToPackage{dvipsnames}{xcolor}\n\\usepackage{tikz}\n",
         "\\documentclass{article}\n\\PassOptionsToPackage{dvipsnames}{xcolor}\n\\usepackage{tikz}\n\\usepackage{xcolor}\n"},
        {"\\usepackage{xcolor-report}\n", "\\usepackage{xcolor-report}\n\\usepackage{xcolor}\n"},
        {"% \\usepackage{xcolor}\n", "% \\usepackage{xcolor}\n\\usepackage{xcolor}\n"},
        // Loaded by the preamble: options and names over several lines, or
        // with another package.
        {"\\usepackage[\n  dvipsnames,\n  table\n]{xcolor}\n", "\\usepackage[\n  dvipsnames,\n  table\n]{xcolor}\n"},
        {"\\usepackage{graphicx,\n  color}\n", "\\usepackage{graphicx,\n  color}\n"},
        {"\\RequirePackage[table]{xcolor}", "\\RequirePackage[table]{xcolor}"},
    };
    for (const auto& c : cases) {
        d.preamble = c.preamble;
        EXPECT_EQ(assemble_document(true, d, "b"), std::string(c.with_xcolor) + "\\begin{document}\nb\n\\end{document}\ntail")
            << c.preamble;
    }
    EXPECT_EQ(first_comment_line("a\n  % c\n"), std::optional<std::size_t>(2));
    EXPECT_EQ(first_brace_group_end("x{a{b}"), std::optional<std::size_t>(6));
    EXPECT_EQ(first_brace_group_end("x"), std::nullopt);
}

}  // namespace
