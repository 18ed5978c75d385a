/*
 * Checks how TeX sources are searched for the packages, libraries, classes, fonts and bibliography
 * styles they name, directly or through the files they input. The document tests write a small
 * tree into a temporary folder, run scan_source_dependencies on a SourceScan whose base folder is
 * set beforehand, and compare the collected deps. Tests of the walk also look at the visited
 * files, the cut notice or the warnings, the latter by capturing stderr around the scan. Comment
 * stripping and the alias table are called directly, without files.
 */
#include "quarn_build/scan.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace quarn::build {
namespace {
namespace fs = std::filesystem;
using testing_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// "kind:name@line" for every hit, in order.
std::vector<std::string> hits(const SourceScan& scan) {
    std::vector<std::string> out;
    // The file of a hit is not part of the string, so a test that cares where a hit came from has
    // to check deps[i].file itself.
    for (const auto& d : scan.deps)
        out.push_back(std::string(scanned_kind_word(d.kind)) + ":" + d.name + "@" + std::to_string(d.line));
    return out;
}

// Scans with the default limits and the main file's own folder as base, against which input names
// are resolved. A test that needs other limits must fill in a SourceScan itself, as they have to
// be set before the scan runs.
SourceScan scan_file(const fs::path& main) {
    SourceScan scan;
    scan.base_dir = main.parent_path();
    scan_source_dependencies(scan, main);
    return scan;
}

// As `text` is a plain C string, a document holding a NUL byte would be cut short there and cannot
// be a row of the table.
struct LineCase {
    const char* text;
    std::vector<std::string> expected;
};

class ScanLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ScanLineTest, FindsTheHitsOfOneDocument) {
    TempDir dir;
    const auto main = dir.write("main.tex", GetParam().text);
    EXPECT_EQ(hits(scan_file(main)), GetParam().expected) << GetParam().text;
}

// Hits are compared in order, so a row fixes their sequence too. Lists are split at commas and
// trimmed, and empty pieces give nothing: "{arrows.meta, positioning,}" yields two hits, not
// three. An argument broken over two lines yields none. When adding rows with raw bytes, mind that
// a hex escape swallows every hex digit after it: "\x80geometry" works because g is not one, while
// "\x80amsmath" would not.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanLineTest,
    ::testing::Values(
        LineCase{"\\usepackage[utf8]{inputenc}\n", {"package:inputenc@1"}},
        LineCase{"\\usepackage{ amsmath , amssymb }\n", {"package:amsmath@1", "package:amssymb@1"}},
        LineCase{"\\usetikzlibrary{arrows.meta, positioning,}\n", {"library:arrows.meta@1", "library:positioning@1"}},
        LineCase{"\\usepgfplotslibrary{fillbetween}", {"library:fillbetween@1"}},
        LineCase{"  % \\usepackage{hidden}\n\\usepackage{seen}\n", {"package:seen@2"}},
        LineCase{"\\usepackage{a} % \\usepackage{b}\n", {"package:a@1"}},
        LineCase{"\\usepackage{a}\\% \\usepackage{b}\n", {"package:a@1", "package:b@1"}},
        LineCase{"\\url{a%20b} \\usepackage{c}\n", {"package:c@1"}},
        LineCase{"\\usepackage{\nx}\n", {}},
        LineCase{"\\documentclass[12pt]{ctexart}\r\n\\LoadClass{article}\r\n", {"class:ctexart@1", "class:article@2"}},
        LineCase{"\\RequirePackage {xcolor}", {"package:xcolor@1"}},
        LineCase{"\\bibliographystyle{gbt7714-numerical}\n", {"bst:gbt7714-numerical@1"}},
        LineCase{"\\setmainfont[Scale=1]{TeX Gyre Termes}\n\\setCJKmainfont{Noto Serif CJK SC}\n\\setfont{X}\n",
                 {"font:TeX Gyre Termes@1", "font:Noto Serif CJK SC@2", "font:X@3"}},
        // Full-width space (U+3000) counts as white space around the argument and between the parts.
        LineCase{"\\usepackage\xE3\x80\x80{\xE3\x80\x80geometry\xE3\x80\x80}\n", {"package:geometry@1"}},
        LineCase{"\\usepackage{}\\usepackage{ }\n", {}},
        // Every pattern runs over the whole line before the next one.
        LineCase{"\\setmainfont{F}\\usepackage{p}\\documentclass{c}\n", {"package:p@1", "class:c@1", "font:F@1"}},
        // A byte that is not UTF-8 does not hide the line's other hits.
        LineCase{"\xFF\\usepackage{after}\n", {"package:after@1"}},
        LineCase{"\n\n\n\\usepackage{fourth}", {"package:fourth@4"}}));

TEST(ScanTest, FollowsInputsAgainstTheBaseFolderAndRecordsCanonicalFiles) {
    TempDir dir;
    // The hits of an input file stand where the input is met, so those of intro.tex and a.tex come
    // between article@1 and after@3.
    const auto main = dir.write("src/main.tex",
                                "\\documentclass{article}\n\\input{chapters/intro}\n\\usepackage{after}\n");
    dir.write("src/chapters/intro.tex", "\\usepackage{tikz}\n\\input{sections/a}\n");
    dir.write("src/sections/a.tex", "\\usetikzlibrary{calc}\n");
    // A decoy: it would be picked up if the input inside intro.tex were resolved against that
    // file's own folder, chapters, instead of the base folder src.
    dir.write("src/chapters/sections/a.tex", "\\usepackage{wrongfolder}\n");
    const auto scan = scan_file(main);
    EXPECT_THAT(hits(scan), ElementsAre("class:article@1", "package:tikz@1", "library:calc@1", "package:after@3"));
    EXPECT_EQ(scan.deps[1].file, fs::canonical(dir.path() / "src/chapters/intro.tex"));
    EXPECT_EQ(scan.deps[2].file, fs::canonical(dir.path() / "src/sections/a.tex"));
}

TEST(ScanTest, IncludesWithExtensionsCyclesAndMissingFiles) {
    TempDir dir;
    // An extension already given is kept. Were ".tex" added to data.csv, that name would not exist
    // and a second warning would break the check below.
    const auto main = dir.write("main.tex",
                                "\\include{appendix.tex}\\input{data.csv}\n\\input{a}\n\\input{missing}\\usepackage{z}\n");
    dir.write("appendix.tex", "\\usepackage{app}\n");
    dir.write("data.csv", "1,2\n");
    dir.write("a.tex", "\\usepackage{fromA}\\input{b}\n");
    // Closes two cycles, back to a.tex and to main.tex. Both are already visited, so neither is
    // read again and fromA and z appear once.
    dir.write("b.tex", "\\input{a}\\input{main}\\usepackage{fromB}\n");
    ::testing::internal::CaptureStderr();
    const auto scan = scan_file(main);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(hits(scan), ElementsAre("package:app@1", "package:fromA@1", "package:fromB@1", "package:z@3"));
    EXPECT_THAT(err, HasSubstr("  [quarn] warning: could not read source file "));
    EXPECT_THAT(err, HasSubstr("missing.tex: "));
    // Once per scan, however often the file is named.
    EXPECT_EQ(err.find("warning"), err.rfind("warning"));
    // The missing file counts as visited too: main, appendix, data.csv, a, b and missing make six.
    EXPECT_EQ(scan.visited.size(), 6u);
}

// Only regular files are read: a folder (whose end a seek puts past any
// size), a device that never ends and a pipe that would block are each
// named in a warning and passed over.
TEST(ScanTest, InputsThatAreNoRegularFilesArePassedOver) {
    TempDir dir;
    fs::create_directories(dir.path() / "folder.tex");
    // An assertion that ends the test, since without the pipe the scan would report a missing file
    // and the check on its warning would mislead.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.tex").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero.tex");
    // A NUL byte ends the name where the system reads it: this one names the folder itself.
    using std::string_literals::operator""s;
    // The s suffix keeps the text whole: as a plain C string it would end at the NUL, losing the
    // second line and its hit. The warning for that name still shows what follows the NUL, hence
    // "x.tex" below.
    const auto main =
        dir.write("main.tex", "\\input{folder}\\input{zero}\\input{pipe}\\input{.\0x}\n\\usepackage{after}\n"s);
    ::testing::internal::CaptureStderr();
    const auto scan = scan_file(main);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(hits(scan), ElementsAre("package:after@2"));
    for (const char* name : {"folder.tex: not a regular file", "zero.tex: not a regular file",
                             "pipe.tex: not a regular file", "x.tex: not a regular file"})
        EXPECT_THAT(err, HasSubstr(name));
}

// A document from elsewhere may be a chain of thousands of inputs, many
// files, large ones, or a list of pieces without end: the scan walks with a
// stack of its own, stops at each bound, keeps what it found before it and
// says what it left out.
TEST(ScanTest, TheWalkStopsAtItsBoundsAndSaysWhatItLeftOut) {
    // `hits` is the number of deps kept up to the bound, and `cut` only the beginning of the
    // notice, as it is compared with starts_with.
    struct Case {
        const char* label;
        std::function<void(TempDir&)> make;  // writes main.tex and what it brings in
        WalkLimits limits;
        std::size_t hits;
        const char* cut;
    };
    const Case cases[] = {
        {"a chain of 200 inputs, one deeper than the other",
         [](TempDir& d) {
             // File i names package p<i> and inputs file i+1. The main file counts as the first
             // level, so 32 levels give p0 to p31, and f32 is never read.
             for (int i = 0; i < 200; ++i)
                 d.write(i == 0 ? "main.tex" : "f" + std::to_string(i) + ".tex",
                         "\\usepackage{p" + std::to_string(i) + "}\\input{f" + std::to_string(i + 1) + "}\n");
         },
         WalkLimits{}, 32, "\\input 嵌套超过 32 层，更深的文件未读"},
        {"more files than the bound",
         [](TempDir& d) {
             std::string main;
             // The main file takes one of the ten places and has no package of its own, which
             // leaves f0 to f8 and their nine hits.
             for (int i = 0; i < 50; ++i) {
                 main += "\\input{f" + std::to_string(i) + "}\n";
                 d.write("f" + std::to_string(i) + ".tex", "\\usepackage{p}\n");
             }
             d.write("main.tex", main);
         },
         WalkLimits{.max_files = 10}, 9, "读入的文件超过 10 个，其余未读"},
        {"more bytes than the bound",
         [](TempDir& d) {
             // Each input is a little over 600 KiB, padded with a comment that adds no hits. The
             // first fits into 1 MiB, the second would pass it, so the one hit is from a.tex and
             // nothing of b.tex is kept.
             d.write("main.tex", "\\input{a}\\input{b}\\input{c}\n");
             for (const char* name : {"a.tex", "b.tex", "c.tex"})
                 d.write(name, "\\usepackage{p}\n" + std::string(600 * 1024, '%'));
         },
         WalkLimits{.max_total_bytes = std::size_t{1} << 20}, 1, "读入的文本超过 1 MiB，其余未读"},
        {"more pieces than the bound",
         [](TempDir& d) {
             // All pieces have the same name, so ten hits also show that repeated names are not
             // merged. The bound ends the whole scan, not just this list: `later` on the next line
             // is not added.
             std::string pieces;
             for (int i = 0; i < 100000; ++i) pieces += "a,";
             d.write("main.tex", "\\usepackage{" + pieces + "}\n\\usepackage{later}\n");
         },
         WalkLimits{.max_entries = 10}, 10, "条目超过 10 条，其后的未列出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.make(dir);
        SourceScan scan;
        scan.base_dir = dir.path();
        scan.limits = c.limits;
        scan_source_dependencies(scan, dir.path() / "main.tex");
        EXPECT_EQ(scan.deps.size(), c.hits);
        // Must hold before the notice is dereferenced below; a failure here also ends the loop,
        // leaving the remaining cases unrun.
        ASSERT_TRUE(scan.cut.has_value());
        EXPECT_TRUE(scan.cut->text.starts_with(c.cut)) << scan.cut->text;
        EXPECT_FALSE(scan.cut->file.empty());
        EXPECT_GT(scan.cut->line, 0u);
    }
}

// A percent sign starts a comment unless it is escaped or inside braces. The third case shows both
// sides: the one in {a%b} stays, the one after the group cuts. A closing brace without an opening
// one must not upset the depth, and in the last case the two backslashes pair up, so the percent
// sign after them is not escaped.
TEST(ScanTest, CommentStrippingKeepsEscapesAndBraces) {
    EXPECT_EQ(strip_line_comment("a % b"), "a ");
    EXPECT_EQ(strip_line_comment("a\\% b % c"), "a\\% b ");
    EXPECT_EQ(strip_line_comment("{a%b} c%d"), "{a%b} c");
    EXPECT_EQ(strip_line_comment("} % x"), "} ");
    EXPECT_EQ(strip_line_comment("\\\\% x"), "\\\\");
}

TEST(ScanTest, AliasTableHasItsEntries) {
    const auto table = package_alias_table();
    // The exact size is pinned, so adding or removing an alias means changing this number as well.
    EXPECT_EQ(table.size(), 37u);
    EXPECT_EQ(table.at("tikz"), "pgf");
    EXPECT_EQ(table.at("subcaption"), "caption");
    EXPECT_EQ(table.at("xspace"), "tools");
    EXPECT_FALSE(table.contains("amsmath"));
}

// A main file that cannot be read is handled like a missing input: a warning naming it and an
// empty result, with no exception reaching the caller.
TEST(ScanTest, UnreadableMainFileGivesNoHits) {
    TempDir dir;
    ::testing::internal::CaptureStderr();
    const auto scan = scan_file(dir.path() / "nope.tex");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("nope.tex"));
    EXPECT_THAT(scan.deps, IsEmpty());
}

}  // namespace
}  // namespace quarn::build
