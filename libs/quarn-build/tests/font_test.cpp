/*
 * Pins down which font names are gathered from a TeX document, and in what order. Each test writes
 * small documents into its own temporary folder and compares the whole list that
 * collect_font_names returns, so a wrong order or a repeated name fails as surely as a missing
 * one. The first test covers what a single line yields. The others cover how \input and \include
 * are followed: where paths resolve, how loops end, and where a long chain is cut.
 */
#include "quarn_build/font.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn::build;
using namespace quarn::build::testing_support;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

struct LineCase {
    const char* label;
    std::string text;
    // Expected result in order: earlier lines first, and within one line by kind of command, not
    // by position. So \newfontfamily\x{N}\setmainfont{M} gives M, then N.
    Names names;
};

// One document of one or more lines, no inputs.
TEST(FontNames, CommandsOptionsAndComments) {
    // Comments are cut before commands are matched: \setmainfont{A%B} is left as \setmainfont{A,
    // which has no closing brace and so gives no name.
    const LineCase cases[] = {
        {"path option", R"(\setmainfont[Path=./fonts/]{Source Han Serif})", {"Source Han Serif"}},
        {"every set command",
         "\\setmainfont{A}\\setsansfont{B}\\setmonofont{C}\n\\setCJKmainfont{D}\\setCJKsansfont{E}"
         "\\setCJKmonofont{F}\n\\setCJKfallbackfont{G}\\setfont{H}\\setCJKfont{I}\\setfallbackfont{J}",
         {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}},
        {"blanks inside the braces are trimmed", R"(\setmainfont { TeX Gyre Termes })", {"TeX Gyre Termes"}},
        {"white space only is no name", R"(\setmainfont{   }\setsansfont{B})", {"B"}},
        {"ideographic space between command and argument",
         "\\setCJKmainfont\u3000[BoldFont=黑体]\u3000{宋体}", {"宋体"}},
        {"ideographic space around the name is trimmed", "\\setCJKmainfont{\u3000思源宋体\u3000}", {"思源宋体"}},
        {"newfontfamily with options before and after",
         R"(\newfontfamily\titlefont[Scale=1.2]{Font}\newfontfamily[Ligatures=TeX]\x{Y})", {"Font", "Y"}},
        {"newfontfamily with a CJK command name", R"(\newfontfamily\宋体{SimSun})", {"SimSun"}},
        {"setotherlanguage second group", R"(\setotherlanguage{arabic}{Amiri})", {"Amiri"}},
        {"comment ends the line", R"(\setmainfont{A} % \setmainfont{B})", {"A"}},
        {"escaped percent does not", R"(\setmainfont{A}\%\setsansfont{B})", {"A", "B"}},
        {"braces give no protection", R"(\setmainfont{A%B})", {}},
        {"a commented line", R"(%\setmainfont{A})", {}},
        {"names are never split at commas", R"(\setmainfont{A, B})", {"A, B"}},
        {"repeats kept once, case matters",
         "\\setCJKmainfont{SimSun}\n\\setCJKsansfont{SimSun}\n\\setCJKmonofont{simsun}", {"SimSun", "simsun"}},
        {"CRLF line ends", "\\setmainfont{A}\r\n\\setsansfont{B}\r\n", {"A", "B"}},
        {"patterns in order on one line", R"(\newfontfamily\x{N}\setmainfont{M})", {"M", "N"}},
        {"unrelated commands", R"(\fontspec{X}\setmainlanguage{english})", {}},
    };
    for (const auto& c : cases) {
        TempDir d;
        d.write(d.path() / "main.tex", c.text);
        EXPECT_EQ(collect_font_names(d.path() / "main.tex"), c.names) << c.label;
    }
}

TEST(FontNames, InputsFollowedInPlaceRelativeToTheirOwnFolder) {
    TempDir d;
    // A line's own names come before those of the files it inputs, and these come before the next
    // line. Hence SameLine precedes FromB although it stands after the \input, and Last ends the
    // list.
    d.write(d.path() / "src/main.tex",
            "\\setmainfont{First}\\input{parts/b}\\setsansfont{SameLine}\n"
            "\\setmonofont{Last}\n");
    // Resolved against src/parts, not against the main file's folder.
    d.write(d.path() / "src/parts/b.tex", "\\setCJKmainfont{FromB}\n\\include{chapters/a}\n");
    // ../b leads back to src/parts/b.tex, which is still being read, so the walk must end here and
    // FromB must appear once.
    d.write(d.path() / "src/parts/chapters/a.tex", "\\setCJKsansfont{FromA}\n\\input{../b}\n");
    d.write(d.path() / "src/chapters/a.tex", "\\setCJKsansfont{WrongFolder}\n");
    EXPECT_EQ(collect_font_names(d.path() / "src/main.tex"),
              (Names{"First", "SameLine", "FromB", "FromA", "Last"}));
}

TEST(FontNames, CyclesSkipsAndUnreadableFiles) {
    TempDir d;
    // The first line mixes a file that inputs itself, absent files, a blank name and an option
    // before the argument. Only other.ltx adds a name, and it precedes Main because its \input
    // stands a line earlier.
    d.write(d.path() / "main.tex",
            "\\input{main}\\input{missing}\\input[x]{other.ltx}\\input [x]{nope}\\input{ }\\input{latin1}\n"
            "\\setmainfont{Main}\n");
    // Closes a second loop, through another spelling of the main file's path.
    d.write(d.path() / "other.ltx", "\\setsansfont{Other}\\input{./main.tex}\n");
    // The lone byte e9 is not valid UTF-8, and the expected list has no name from this file.
    d.write(d.path() / "latin1.tex", "\\setmainfont{Caf\xe9}\n");
    EXPECT_EQ(collect_font_names(d.path() / "main.tex"), (Names{"Other", "Main"}));
    EXPECT_TRUE(collect_font_names(d.path() / "absent.tex").empty());
    EXPECT_TRUE(collect_font_names(d.path()).empty());  // a folder
}

// A chain of inputs is walked on the scanner's own stack, down to its depth
// bound, and what it left out is told.
TEST(FontNames, AChainOfInputsStopsAtTheDepthBound) {
    TempDir d;
    for (int i = 0; i < 200; ++i)
        d.write(i == 0 ? "main.tex" : "f" + std::to_string(i) + ".tex",
                "\\setmainfont{F" + std::to_string(i) + "}\\input{f" + std::to_string(i + 1) + "}\n");
    std::optional<WalkCut> cut;
    const auto names = collect_font_names(d.path() / "main.tex", &cut);
    // Each file gives one name, so the count equals the files read: F0 from main.tex up to F31. It
    // must stop the test on failure, as back() on an empty vector is undefined.
    ASSERT_EQ(names.size(), WalkLimits{}.max_depth);
    EXPECT_EQ(names.back(), "F31");
    ASSERT_TRUE(cut.has_value());
    // The cut names the last file that was read, whose own \input was not followed, and not
    // f32.tex. Its path is resolved, hence canonical here.
    EXPECT_EQ(cut->file, fs::canonical(d.path() / "f31.tex"));
}

}  // namespace
