// Real documents through the whole engine. Small fixtures cut from documents
// nobody here wrote (the TeX Live guide in English and Chinese, the biblatex
// manuals, a thesis preamble kept in its own file), each showing one way a
// comparison used to lose a change or give a document that does not build:
// every change comes back marked, stripping the marks gives back the new
// document, and wherever the new document builds with the document's own
// engine (Debian's TeX Live), the marked document prints it: the same pages,
// words, fonts and places (print_oracle.hpp). And a generated
// revision of a real book of about 1 MB: every inserted sentence is marked.

#include "book_revision.hpp"
#include "print_oracle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_common/process.hpp"
#include "quarn_test/temp_dir.hpp"
#include "quarn_tex_preprocess/definitions.hpp"
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

const fs::path kCuts = fs::path(QUARN_DIFF_FIXTURES) / "cuts";

struct Cut {
    const char* name;
    const char* engine;
    std::vector<std::string> extra_files;  // beside the document, needed to build it
    std::vector<std::string> changes;      // texts of the new document that must come back marked
    std::vector<std::string> in_source = {};  // texts the answer's source must hold (a changed statement's old form)
    std::vector<std::string> unchanged = {};  // texts of the new document that must come back unmarked
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

// The answer without the engine's marks and without the xcolor line it adds.
quarn::fixture::UnmarkedAnswer unmarked(std::string_view answer, std::string_view new_text) {
    auto u = quarn::fixture::strip_marks(answer);
    static constexpr std::string_view kLine = "\\usepackage{xcolor}\n";
    if (new_text.find(kLine) == std::string_view::npos) {
        if (const auto p = u.text.find(kLine); p != std::string::npos) {
            u.text.erase(p, kLine.size());
            u.marked.erase(u.marked.begin() + static_cast<std::ptrdiff_t>(p),
                           u.marked.begin() + static_cast<std::ptrdiff_t>(p + kLine.size()));
        }
    }
    return u;
}

// Fixtures whose answers do not yet print the new document (none now).
const oracle::StillFailing kStillFailing = {};

class CutDocuments : public ::testing::TestWithParam<Cut> {};

TEST_P(CutDocuments, EveryChangeMarkedNothingElseChangedAndItBuilds) {
    const auto& c = GetParam();
    const auto old_text = quarn::test_support::read_file(kCuts / (std::string(c.name) + "-old.tex"));
    const auto new_text = quarn::test_support::read_file(kCuts / (std::string(c.name) + "-new.tex"));
    ASSERT_TRUE(old_text && new_text);
    // The class and packages beside the document count like its preamble.
    const auto read_beside = [](const std::string& name) -> std::optional<std::string> {
        auto text = quarn::test_support::read_file(kCuts / name);
        return text ? std::optional(std::move(*text)) : std::nullopt;
    };
    LocalDefinitions local{quarn::tex_preprocess::local_definition_texts(*old_text, read_beside),
                           quarn::tex_preprocess::local_definition_texts(*new_text, read_beside)};
    const auto answer = run_word_diff(true, false, *old_text, *new_text, {}, local);
    ASSERT_TRUE(answer) << answer.error().text();

    const auto u = unmarked(*answer, *new_text);
    EXPECT_EQ(u.text, *new_text) << *answer;
    for (const auto& missing : quarn::fixture::unmarked_sentences(u, c.changes)) {
        ADD_FAILURE() << "not marked: " << missing << "\n" << *answer;
    }
    for (const auto& shown : c.in_source) EXPECT_NE(answer->find(shown), std::string::npos) << shown << "\n" << *answer;
    for (const auto& same : c.unchanged) {
        const auto at = u.text.find(same);
        ASSERT_NE(at, std::string::npos) << same;
        EXPECT_FALSE(std::any_of(u.marked.begin() + static_cast<std::ptrdiff_t>(at),
                                 u.marked.begin() + static_cast<std::ptrdiff_t>(at + same.size()), [](char m) { return m != 0; }))
            << "marked although unchanged: " << same << "\n" << *answer;
    }

    const quarn::test_support::TempDir dir("quarn-diff-cuts");
    for (const auto& f : c.extra_files) fs::copy_file(kCuts / f, dir.path() / f);
    // What the reader sees: the same pages, words, fonts and places as the
    // new document, and no new error or open group in the log.
    const auto verdict = oracle::check_answer(c.engine, dir.path(), *new_text, *answer);
    if (!verdict.new_builds) GTEST_SKIP() << "the new document itself does not build here";
    oracle::expect_faults(verdict.faults, oracle::listed(kStillFailing, c.name), *answer);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CutDocuments,
    ::testing::Values(
        // A commented-out end of the document neither ends the comparison nor
        // becomes a real end in the answer.
        Cut{"commented_end", "pdflatex", {}, {"then", "The tree is\nsearched before every other one."}},
        // A verbatim block showing a whole small document.
        Cut{"verbatim_end", "pdflatex", {}, {"only"}},
        // A dollar sign that opens no formula widens no later change.
        Cut{"lone_dollar", "pdflatex", {}, {"systems.", "run-time", "$2^{m}$", "in exactly"}},
        // A changed word ending in a control space keeps its closing brace.
        Cut{"control_space", "pdflatex", {}, {"and Lee\\", "e.g.\\", "Prof.\\"}},
        // Optional arguments keep their control spaces; intervals hide nothing.
        Cut{"brackets", "pdflatex", {}, {"contains:", "leaves", "unchanged,"}},
        // The class is loaded from another file.
        Cut{"input_preamble", "pdflatex", {"input_preamble-setup.tex"}, {"three times."}},
        // A changed environment whose example shows an unbalanced brace.
        Cut{"example_env", "pdflatex", {}, {"The context\nis written only when a bibliography is printed in it."}},
        // Chinese text glued to the closing brace of an argument.
        Cut{"cjk_glued", "xelatex", {}, {"这个文件由安装程序生成。", "目录树下有其自己的搜索路径。"}},
        // Boxes filled in the body keep their content: the box environment
        // stays outside the mark, its text marked inside it.
        Cut{"box_fill", "pdflatex", {}, {"five", "dashed lines are model fits.", "again", "April", ", replaced"}},
        // Definitions in the body stay outside marks and outlive them.
        // A spacing command stands outside the mark.
        Cut{"body_definitions", "pdflatex", {}, {"inputs $\\vect{x}$.", "Built with \\tool{} in"}},
        // A changed fragile frame is closed on a line of its own.
        Cut{"fragile_frame", "pdflatex", {}, {"git add chapter1.tex chapter2.tex", "git commit -m \"Draft\""}},
        // "|" made a short-verbatim character by a package beside the document.
        Cut{"shortverb_local", "pdflatex", {"shortverb_local-guide.sty"},
            {"|tlmgr update --self --all|", "|\\renewcommand|", "|C:\\texlive\\2024|"}},
        // A CV whose lists are begun and whose entries are written by its own
        // commands: the commands stand outside the marks, the text they set
        // is marked inside them; an inserted spacing command shows in a
        // comment line.
        Cut{"cv_list_commands", "pdflatex", {},
            {"Designed a pipeline for survey weights.", "Graded midterm exams.", "Intern, City Council", "2018",
             "Mapped bus stops.", "Stata"},
            {"\\cvpoint{\\textcolor{red}{Designed a pipeline for survey weights.}}", "%DIFADDCMD > \\vspace{2pt}\n"}},
        // A link whose target holds "#".
        Cut{"href_hash", "pdflatex", {}, {"\\href{https://example.org/guide#setup}{setup notes}",
                                          "\\href{https://example.org/faq#mirrors}{list of mirrors} is new."}},
        // An environment on top of fancyvrb, defined in a package beside the document.
        Cut{"verbatim_env_local", "pdflatex", {"verbatim_env_local-lshort.sty"},
            {"character that is not a letter:", "\\TeX perts. %not {", ", as in:", "and }{"}},
        // A changed address is marked whole, outside its command.
        Cut{"url_target", "pdflatex", {}, {"\\url{https://mirror.example.org/all}",
                                           "\\href{https://example.org/archive/v2.zip}{the first release}"}},
        // The blank behind a mark of the group form is kept.
        Cut{"group_blank", "pdflatex", {}, {"|tlmgr update --self --all|", "|\\renewcommand|"}},
        // A "%" in an address starts no comment.
        Cut{"url_percent", "pdflatex", {}, {"weekly"}},
        // Intervals in two formulas are no optional argument.
        Cut{"interval", "pdflatex", {}, {"kernel", "bounded"}},
        // An environment on top of the verbatim package's \verbatim@start
        // that writes its body to a file and reads it back.
        Cut{"lshort_example", "xelatex", {"lshort_example-style.sty"},
            {"多个空行被视为一个空行。", "行末的换行符也不引入空格", "类似编程语言里的“转义”符号",
             "the same, and so do {two} lines.", "ak a word, not even {here}.", "\\^{} \\~{} \\textbackslash"}},
        // Short inline listings declared with \lstMakeShortInline, with and
        // without options.
        Cut{"lst_short_inline", "pdflatex", {},
            {"package.", "@x = 2; {y}@", "\\lstinline|x = 2; {y}|", "|if (a < b) { x = 2; }|",
             "@y = x + 1;@", "and adds one."}},
        // "|" made short verbatim by the class beside the document, and
        // "|\begin{document}|" in the body more often than "|\end{document}|".
        Cut{"class_shortverb", "pdflatex", {"class_shortverb-ltxguide.cls"},
            {"It is therefore a useful place", "and before any leftover floating environments are processed.",
             "however, if it is explicitly made non-empty"}},
        // The matter of a book, page styles, page breaks and counters keep
        // their effect: they stand outside the marks, and the new ones show
        // in comment lines.
        Cut{"book_switches", "pdflatex", {}, {"measurement and calibration.", "A second look at the same quantity.",
                                              "follow on the next pages."},
            {"%DIFADDCMD > \\mainmatter\n\\mainmatter", "%DIFADDCMD > \\setcounter{chapter}{4}\n\\setcounter{chapter}{4}"}},
        // A thesis class's setup command and its own commands used as
        // statements keep their effect. The cover title is stored by the
        // class and stays unmarked; its old form, the inserted setup and the
        // inserted switches show in comment lines.
        Cut{"thesis_setup", "xelatex", {"thesis_setup-qthesis.cls"},
            {"This thesis studies the basic methods of measurement and calibration."},
            {"本文研究测量\\textcolor{red}{与标定}的基本方法。",
             "%DIFDELCMD < \\covertitle{测量方法研究}\n\\covertitle{测量与标定方法研究}",
             "%DIFADDCMD > \\qthesissetup{\n%DIFADDCMD >   keywords", "%DIFADDCMD > \\mainmatter\n\\mainmatter",
             "%DIFADDCMD > \\cleardoublepage\n\\cleardoublepage"}},
        // Changed code boxes of a talk are filled and marked inside the box.
        Cut{"beamer_codebox", "pdflatex", {}, {"if op in halting:", "21000", "cost(op, state)"}},
        // A display whose \parbox holds a paragraph break.
        Cut{"display_blank", "pdflatex", {}, {"Halting instructions are charged nothing.", "if the instruction is PUSH0"}},
        // An entry added behind a declaration group.
        // The declarations stand outside the marks.
        Cut{"declaration_group", "pdflatex", {}, {"PUSH0", "two"}},
        // A new paragraph, a commented-out block and a page break: the mark
        // closes on a line of its own, not inside the comment.
        Cut{"comment_block_clearpage", "pdflatex", {}, {"Its main innovations are a new sensor model and a faster calibration."}},
        // A changed declaration in a group (its old form in a comment line),
        // and control words before boxes that hold paragraph breaks.
        Cut{"control_words", "pdflatex", {}, {"And a second paragraph in the box.", "A centred box.", "Right box.", "Below."},
            {"The first {%\n%DIFDELCMD < \\bf\n\\it one}"}},
        // Switches and declarations inserted or inside changed sentences keep
        // their effect.
        Cut{"switches", "pdflatex", {}, {"now in bold.", "Then italic.", "Then typewriter.", "Set flush right.",
                                          "now with wider lines", "Text at a new margin.", "in two columns."},
            {"%DIFADDCMD > \\small\n\\small\n"}},
        // Changed counters and lengths stand outside marks; their old values
        // are shown in comment lines.
        Cut{"statement_values", "pdflatex", {}, {},
            {"%DIFDELCMD < \\setcounter{chapter}{3}\n\\setcounter{chapter}{4}",
             "%DIFDELCMD < \\setcounter{page}{5}\n\\setcounter{page}{7}",
             "%DIFDELCMD < \\setlength{\\parindent}{1em}\n\\setlength{\\parindent}{2em}",
             "%DIFDELCMD < \\addtocounter{section}{1}\n\\addtocounter{section}{2}"}},
        // Changes at a line's end and the next line's start between entries.
        Cut{"entry_lines", "pdflatex", {}, {"of bus stops", "2021", "in Lyon", "2024"}},
        // Marks never stand in an argument that is upper-cased (its old form
        // shows in a comment line), behind a declaration group, or in an
        // environment whose content is not printed.
        Cut{"not_text_args", "pdflatex", {}, {", and an added remark."},
            {"%DIFDELCMD < \\shout{Loud words}\n\\shout{Loud new words}"}},
        // Chinese text changed at a line's end and at the next line's start.
        Cut{"cjk_line_ends", "xelatex", {}, {"新增", "修改"}},
        // Arguments that hyperref and siunitx print: link texts are marked
        // inside their links, quantities in table cells whole.
        Cut{"printed_arguments", "pdflatex", {},
            {"opening", "remark", "\\qty{4.5}{\\kilo\\gram}", "\\num{14}"}},
        // Two changed statements of a class's own command on one line: each
        // shows its old form in a note.
        Cut{"statement_pair", "pdflatex", {"statement_pair-card.cls"}, {},
            {"%DIFDELCMD < \\cardfield{street}{12 Old Street}\n", "%DIFDELCMD < \\cardfield{city}{Springfield}\n"}},
        // Text that goes on right behind a changed listing or theorem stays
        // unindented behind the colour's close.
        Cut{"list_based_ends", "pdflatex", {}, {"count = count + 1", "Every finite text file has a last line.", "no line."}},
        // A list's changed options (enumitem) show their old form in a note.
        Cut{"list_options", "pdflatex", {}, {}, {"%DIFDELCMD < \\begin{enumerate}[label=(\\alph*), itemsep=2pt]\n"}},
        // One Chinese character changed in a paragraph written without
        // blanks: that character alone is marked.
        Cut{"cjk_one_character", "xelatex", {}, {"便"}, {}, {"宏包提供了若干选项", "这样编号", "会连续，读者查找起来也更方便。"}},
        // Blanks xeCJK drops beside a mark: behind a full-width punctuation
        // mark (a line end before a command, a blank before one) and between
        // two Chinese characters, at a mark's close and at its opening.
        // Lines stretched to the full width: the glue xeCJK sets behind
        // Chinese punctuation and between two characters is kept beside a
        // mark's colour switches.
        Cut{"cjk_justified", "xelatex", {}, {}, {"因此，\\textcolor{red}{论文}题目", "即\\textcolor{red}{应}是"}},
        Cut{"cjk_blanks", "xelatex", {}, {"\\env{lemma}", "：", "是", "整", "中的参考文献引用"}, {}, {"这些相关的环境。", "\\env{twoside} 用于双面打印。"}},
        // A mark closing behind a Chinese character, before a blank and a
        // macro (inline verbatim, an own command setting a box, a formula,
        // a logo, a tie): xeCJK sets that blank at once, so it stays behind
        // the close; behind punctuation and before TeX's own \hbox it is
        // dropped as before. Where another mark opens at the macro (a
        // superscript citation that takes the blank away again), the blank
        // stays in the closing mark.
        Cut{"cjk_blank_before_command", "xelatex", {},
            {"如果有必要，也可以通过设置", "行内公式写在", "选项可以用", "用法请看", "尾", "格", "\\cite{aaa,bbb}"}},
        // One character changed in long Chinese paragraphs: the colour
        // switches beside it keep xeCJK's glue, so the lines break as before.
        Cut{"cjk_mark_glue", "xelatex", {}, {},
            {"即\\textcolor{red}{应}是", "简\\textcolor{red}{明}，"}, {"论文摘要是对论文研究内容的高度概括"}},
        // Between paragraphs what prints nothing (a label behind a heading,
        // a \nocite) and an own command that sets paragraphs of its own stand
        // outside the marks; a margin note's text is marked inside it.
        Cut{"vertical_quiet", "pdflatex", {}, {"A new note.", "A new paragraph."},
            {"%DIFDELCMD < \\label{searchx}\n", "%DIFADDCMD > \\nocite{knuth}\n"}},
        // Changed statements that print nothing (labels behind a heading, on
        // its line, in a sentence and in a definition; index entries,
        // \nocite, and the labelling commands of a package and of the
        // document): each stands outside the marks with its old form in a
        // note, and the heading's title stays as it was; a figure, a list and
        // a display whose only change is a label are not marked, the label's
        // old form noted before them; a label behind an \\item of a marked
        // list stands outside the mark.
        Cut{"quiet_statements", "pdflatex", {"quiet_statements-refs.sty"}, {"here."},
            {"%DIFDELCMD < \\label{funcchapx}\n\\label{funcchap}\n",
             "%DIFDELCMD < \\label{searchx}\n\\label{search}\n%DIFDELCMD < \\index{pattern}\n\\index{search pattern}\n",
             "\\section{Standards und Verordnungen}%\n%DIFDELCMD < \\label{ch:standardsx}\n\\label{ch:standards}\n",
             "%DIFDELCMD < \\label{incremental.developmentx}\n\\label{incremental.development}\n",
             "%DIFDELCMD <     \\label{#1x}\n", "%DIFDELCMD < \\label{inlinex}\n\\label{inline}",
             "%DIFDELCMD < \\labsec{books}\n\\labsec{doesnot}\n", "%DIFDELCMD < \\index{custom}\n\\index{customisation}",
             "%DIFDELCMD < \\labpar{users}\n\\labpar{user}", "%DIFDELCMD < \\nocite{lamport}\n\\nocite{knuth}\n",
             "%DIFDELCMD < \\label{fig:boxx}\n\\begin{figure}", "%DIFDELCMD < \\label{it:onex}\n\\begin{itemize}",
             "%DIFDELCMD < \\label{eq:abx}\n\\begin{equation}"},
            {"Standards und Verordnungen", "Incremental development", "Dieser Abschnitt", "ein Label",
             "\\label{inline} mitten", "\\nocite{knuth}", "\\caption{A box.}", "First item.", "Second item.", "a = b"}},
        // Text whose old copy stood elsewhere is marked where it stands: a
        // reference key and a formula changed in place into those of a
        // paragraph that is gone (far away, or right before it), and a
        // paragraph moved to another section.
        Cut{"moved_text", "pdflatex", {},
            {"\\cref{table:properties}", "$\\SI[per-mode=fraction]{100}{\\km\\per\\hour}$",
             "$\\SI[per-mode=fraction]{120}{\\km\\per\\hour}$",
             "Tables should explain themselves: every quantity in a table names its unit\nand its symbol."},
            {},
            {"A paragraph in the middle stays exactly as it was before the edit.",
             "The last paragraph closes the results and stays as it was."}},
        // A changed entry of a class's own list command shows its own old
        // form, not that of an unchanged neighbour more like it.
        Cut{"list_item_statements", "pdflatex", {"list_item_statements-cv.cls"}, {},
            {"%DIFDELCMD < \\cvlistitem{per 1}\n\\cvlistitem{Item 1}\n"}},
        // A setup command's statements with their keys one a line: each
        // changed one (a value filled or emptied, a key added or removed)
        // shows its own old form, that behind the same lines before it, and
        // an old statement is the old form of one new statement only.
        Cut{"setup_statements", "pdflatex", {"setup_statements-keys.sty"}, {"this."},
            {"%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style = major,\n%DIFDELCMD < }\n\\demosetup{\n  style = super,\n}\nOne",
             "\\vskip 2ex\n%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style =,\n%DIFDELCMD < }\n\\demosetup{\n  style = super,",
             "%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style = last,\n%DIFDELCMD < }\n\\demosetup{\n  style =,",
             "%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style = wide,\n%DIFDELCMD < }\n\\demosetup{\n  style = wide,\n  size",
             "%DIFDELCMD < \\demosetup{\n%DIFDELCMD <   style = narrow,\n%DIFDELCMD <   size = large,\n%DIFDELCMD < }\n"
             "\\demosetup{\n  style = narrow,\n}\nA line after a removed key",
             "%DIFDELCMD < \\setkeys{demo}{\n%DIFDELCMD <   size = small,\n%DIFDELCMD < }\n",
             "%DIFDELCMD < \\setkeys{demo}{\n%DIFDELCMD <   size =,\n%DIFDELCMD < }\n\\setkeys{demo}{\n  size = tiny,\n}\nA line after the second"}},
        // Repeated identical headings and statements: the change shows on
        // the copy that changed (between the same neighbours), never on an
        // equal copy elsewhere, and an entry changed into the copy of its
        // neighbour is not taken for moved text.
        Cut{"repeated_headings", "pdflatex", {}, {"Degree"},
            {"\\section{\\textcolor{255000000}{Exercises}}\n\nExercise text 3."},
            {"\\section{Exercises}\n\nExercise text 2.", "\\section{Exercises}\n\nExercise text 4.",
             "\\section{Exercises}\n\nExercise text 5.", "\\entry{2019--2021}{Degree}{Institution}\n\\end{document}"}},
        // A class's own commands: of two equal entries the changed one gets
        // the note, and each changed statement its own old form, also where
        // the first argument changed, or a table in an argument that is
        // stored (the note shows the table's old source).
        Cut{"repeated_statements", "pdflatex", {"repeated_statements-cv.cls"}, {},
            {"\\section{Education}\n%DIFDELCMD < \\cventry{year--year}{erat}{Institution}{City}{\\textit{Grade}}{Description}\n"
             "\\cventry{year--year}{Degree}",
             "\\cventry{year--year}{Job title}{Employer}{City}{}{Description}\n\\cventry{year--year}{Job title}{\\textcolor{red}{Employer}}",
             "%DIFDELCMD < \\cvitemwithcomment{nec 1}{Skill level}{Comment}\n\\cvitemwithcomment{Language 1}",
             "%DIFDELCMD < \\cvlistitem{per 1}\n\\cvlistitem{Item 1}\n%DIFDELCMD < \\cvlistitem{per 2}\n\\cvlistitem{Item 2}\n",
             "%DIFDELCMD < \\cvlistdoubleitem{aliquam 1}{Item 4}\n\\cvlistdoubleitem{Item 1}{Item 4}\n",
             "%DIFDELCMD < \\cvlistentry{2020}{Done:\n%DIFDELCMD < \\[\n%DIFDELCMD <   a - b\n%DIFDELCMD < \\]\n"
             "%DIFDELCMD < \\begin{tabular}{ll}\n%DIFDELCMD < Area & 12 \\\\\n%DIFDELCMD < \\end{tabular}}\n\\cvlistentry{2020}"},
            {"\\cventry{year--year}{Degree}{Institution}{City}{\\textit{Grade}}{Description}\n\n\\section{Experience}"}},
                // A resume whose own commands take their arguments on the lines
        // below them: those groups are arguments, marked inside as text.
        Cut{"cv_argument_lines", "pdflatex", {},
            {"Science", "Munich", "2024", "Transit Agency", "Summer Intern", "Paris", "2017"}},
        // A style that makes "verbatim" fancyvrb's, which takes nothing
        // behind its end on that line.
        Cut{"verbatim_redefined", "pdflatex", {"verbatim_redefined-guide.sty"},
            {"tlmgr update --self --all", "tlmgr info --only-installed --data name"}},
        // The verbatim package drops what follows "\\end{verbatim}" on its line.
        Cut{"verbatim_package", "pdflatex", {}, {"x = 2"}},
        // Commands ending with \xspace, a mark behind them opening with
        // punctuation or a word.
        Cut{"xspace_commands", "pdflatex", {}, {"Then", "; the rest waited.", "or"}},
        // Inline verbatim text the engine has no rule of its own for: a
        // delimited address holding a brace, fancyvrb's \Verb, url's \url
        // with delimiters and the document's own command with an xparse
        // verbatim argument, "%" in them; later changes on their lines.
        Cut{"inline_verbatim", "pdflatex", {}, {"older", "very", "good", "second", "\\code|--self --all|"}},
        // A changed argument of the document's own command that reads it
        // verbatim: the command is marked whole, never in an argument.
        Cut{"verbatim_argument", "pdflatex", {}, {"\\code|--self --all|", "\\code{--dry-run}"}},
        // A command the body defines again, upper-casing its argument before:
        // no mark inside it, whichever definition holds; its old forms in
        // comment lines.
        Cut{"redefined_command", "pdflatex", {}, {},
            {"%DIFDELCMD < \\term{first words}\n\\term{opening words}",
             "%DIFDELCMD < \\term{bold words}\n\\term{strong words}"}},
        // An alias of \\url reads its argument as an address: inside a float
        // as well, no mark stands in it.
        Cut{"url_alias", "pdflatex", {}, {"\\file{make.all}"}},
        // Highlighting, striking out and underlining read their argument
        // word by word: a mark goes around them.
        Cut{"soul_ulem", "pdflatex", {}, {"long", "memory", "new"}},
        // xcolor loaded by the document with options over several lines, by
        // a package beside it, and with options handed to it beforehand.
        Cut{"xcolor_lines", "pdflatex", {}, {"dark"}},
        Cut{"local_colours", "pdflatex", {"local_colours-report.sty"}, {"dark"}},
        Cut{"xcolor_options_passed", "pdflatex", {}, {"dark"}},
        // A mark ending with a control word or a line break, whose blanks
        // and line end behind TeX never reads (a comment behind stays on
        // its line, the close on the next).
        Cut{"blank_swallowers", "pdflatex", {}, {"\\LaTeX", "\\\\[0.2em]", "Kapitel:"}},
        // A label behind a heading of the class's own (KOMA's \addchap):
        // no mark around what prints nothing.
        Cut{"class_heading_label", "pdflatex", {}, {"some"}, {}, {"\\label{sec:abstract}"}},
        // A table placed with "[H]" below a heading, coloured whole: no new
        // place to break the page between the heading and the table.
        Cut{"float_here", "pdflatex", {}, {"Used by", "ref one"}},
        // Punctuation set against a changed word (a kern between them) is
        // marked with it.
        Cut{"glyph_runs", "pdflatex", {}, {"follower.", "(follower)", "leaf."}},
        // A changed word that ends the argument of a font command keeps the
        // italic correction LaTeX adds behind it (not before a full stop or
        // a comma, nor in a slanted font).
        Cut{"italic_correction", "pdflatex", {}, {"leaf"}},
        // A changed statement in an inline formula written "\(...\)".
        Cut{"paren_math_statement", "pdflatex", {}, {"\\Set{A\\in\\fb_{d} | A\\subseteq X}", "\\emptyset"}},
        // One changed word, one changed label and one inserted entry (in a
        // list in an own command's argument) colour what changed, not every
        // entry of their lists.
        Cut{"list_entries", "pdflatex", {}, {"variety", "Matters", "Headers", "Sub-sub-achievement ii;"}, {},
            {"The text width is reduced to improve readability", "Page Layout", "Chapter Headings", "They span the whole page.",
             "The commands have been redefined in", "Sub-sub-achievement i;", "Sub-sub-achievement iii;",
             "Sub-achievement (c);", "Achievement 3"}},
        // A change inside a display that ends a list entry colours that
        // entry, closed in front of the next entry without a line of its
        // own; so is a mark ending in a display in front of an end.
        Cut{"display_entry_end", "pdflatex", {}, {"1, 2, \\dots, n \\quad 1 + 2 + \\dots + n.", "a + b = c", "is written as"}, {},
            {"Real and imaginary parts are upright.", "Last entry.", "Text after the list.", "After the quote."}},
        // A display changed in a margin note (the marginnote and sidenotes
        // packages' commands) is marked there as anywhere; in the argument
        // of a command no mark may stand in, the statement's note shows the
        // old display.
        Cut{"display_in_notes", "pdflatex", {}, {"+ \\cfrac{1}{a_2", "y = 1"}, {"%DIFDELCMD <   z = 5\n"}},
        // A changed display inside an environment that closes right behind
        // it (subequations, a wrapper of the document's own), before a blank
        // line, text on the next line and the end of a list.
        Cut{"display_wrappers", "pdflatex", {}, {"s_2 &= 1 + 3", "q_2 &= 1 + 5", "c = a + 2b", "d = a - 2b", "v &= 3"}},
        // A changed display that begins a paragraph (behind a heading, a
        // blank line, a list or a verbatim block) keeps beginning it itself.
        Cut{"display_paragraph_start", "pdflatex", {},
            {"(u, v, g(u,v))", "(0, 1, g_v)", "f_v^2 + 2}", "J = \\int_B 2", "K = \\int_B 4"}},
        // A paragraph deleted in front of a changed one, holding many of its
        // words: the changed paragraph is compared with its own old form, so
        // its changed word is marked and its unchanged words are not.
        Cut{"deleted_neighbour", "pdflatex", {}, {"von"}, {},
            {"Checkoway~et~al. haben", "Brute-Force, also das Ausprobieren aller Möglichkeiten, innerhalb",
             "Die Bluetooth-Verbindung kann jedoch"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RealBook, EveryInsertedSentenceOfAGeneratedRevisionIsMarked) {
    const fs::path book_path = "/usr/share/doc/texlive-doc/latex/biblatex-chicago/biblatex-chicago.tex.gz";
    const auto book = quarn::fixture::read_gzip_text(book_path);
    ASSERT_TRUE(book) << book_path << " (Debian's texlive-bibtex-extra) cannot be read";
    ASSERT_GT(book->size(), 1'000'000u);
    for (const std::uint32_t seed : {7u, 18u}) {
        const auto rev = quarn::fixture::revise_book(*book, seed, 80);
        ASSERT_EQ(rev.inserted.size(), 80u);
        const auto answer = run_word_diff(true, false, rev.old_text, rev.new_text, {});
        ASSERT_TRUE(answer) << answer.error().text();
        const auto u = unmarked(*answer, rev.new_text);
        EXPECT_EQ(quarn::fixture::unmarked_sentences(u, rev.inserted), std::vector<std::string>{}) << "seed " << seed;
    }
}

}  // namespace

namespace {

// Two words of one line read the other way round because their places differ
// by a rounding are the same print; words that really moved are not.
TEST(PrintOracle, WordsReadInAnotherOrderAtTheSamePlacesAreTheSamePrint) {
    const auto word = [](std::string text, double x, double y) { return oracle::Word{std::move(text), x, y, x + 10, y + 12, {}}; };
    oracle::Printed want;
    want.pdf = true;
    want.pages = {{word("Intro", 90, 260), word("=>", 359.419, 281.495), word("[1]", 91.017, 279.955), word("end", 91, 300)}};
    auto same = want;
    std::swap(same.pages[0][1], same.pages[0][2]);
    same.pages[0][2].y0 += 0.001;
    EXPECT_EQ(oracle::differences(want, same), std::vector<std::string>{});
    auto moved = same;
    moved.pages[0][2].y0 += 3;
    moved.pages[0][2].y1 += 3;
    const auto faults = oracle::differences(want, moved);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("words differ at word 2"), std::string::npos) << faults[0];
}

}  // namespace
