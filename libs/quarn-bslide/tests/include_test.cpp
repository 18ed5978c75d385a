/*
 * Checks expand_includes against real files in a temporary project, and unescape_separators on
 * plain strings. The fixture makes a project folder and a sibling outside it, tests write files
 * there, and expand runs a deck with the project as root. expand_ok and error_text wrap it for the
 * expected outcome. The include stack is a fixture member, so a test can also look at what a run
 * left on it.
 */
#include "quarn_bslide/include.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_test/files.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace quarn::bslide;

namespace {

// A project folder in a fresh temporary folder; `outside` is a sibling folder
// that is not part of the project.
class IncludeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/quarn-bslide-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // Cycle messages and nested files show resolved paths; if /tmp were a link, the expected
        // texts built from an unresolved root would not match.
        tmp = fs::canonical(tmpl);
        root = tmp / "project";
        outside = tmp / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
    }
    // remove_all deletes links themselves without following them, so the tests that create links
    // clean up correctly.
    void TearDown() override { fs::remove_all(tmp); }

    fs::path write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        // Binary mode keeps CR and LF bytes as given, and the temporary stream closes at the end
        // of the statement, so the file is complete on return.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    // Expands the deck `name` below the root.
    std::expected<std::string, BslideError> expand(const std::string& name,
                                                   const IncludeLimits& limits = {}) {
        // A failed run leaves its open files on the stack, which would count as depth and as
        // cycles in the next run.
        stack.clear();
        fs::path deck = root / name;
        auto text = quarn::test_support::read_file(deck);
        EXPECT_TRUE(text.has_value());
        return expand_includes(deck, text.value_or(""), stack, root, limits);
    }

    std::string expand_ok(const std::string& name) {
        auto r = expand(name);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Each file that expands fully takes itself off the stack, so success must leave it empty.
        EXPECT_TRUE(stack.empty());
        return r.value_or("<failed>");
    }

    std::string error_text(const std::string& name, const IncludeLimits& limits = {}) {
        auto r = expand(name, limits);
        // The streamed text is evaluated only when the expectation fails, which is when r holds a
        // value; it is cut to 200 characters.
        EXPECT_FALSE(r.has_value()) << r->substr(0, 200);
        return r ? "" : r.error().text();
    }

    fs::path tmp, root, outside;
    IncludeStack stack;
};

TEST_F(IncludeTest, ReplacesDirectiveLinesKeepingTheirLineFeed) {
    write(root / "part.bslide", "P1\nP2");
    write(root / "deck.bslide", "a\n@include part\nb\n");
    // Two line feeds follow P2: the one added after the included text, and the directive line's
    // own, which the pattern does not consume.
    EXPECT_EQ(expand_ok("deck.bslide"), "a\nP1\nP2\n\nb\n");
}

TEST_F(IncludeTest, ExtensionRule) {
    write(root / "d/parts/intro.bslide", "with-ext");
    write(root / "d/parts/intro", "without-ext");
    write(root / "d/parts/only", "only-plain");
    write(root / "d/parts/code.tex", "tex");
    write(root / "d/parts/code.tex.bslide", "never");
    // The first path finds both files and takes the one with .bslide, the second falls back to the
    // name as written, and the third already has an extension, so code.tex.bslide is not tried.
    write(root / "d/deck.bslide",
          "@include parts/intro\n@include parts/only\n@include parts/code.tex");
    EXPECT_EQ(expand_ok("d/deck.bslide"), "with-ext\n\nonly-plain\n\ntex\n");
}

TEST_F(IncludeTest, DirectiveSyntax) {
    write(root / "x.bslide", "X");
    struct Case {
        std::string line;
        bool matches;
    };
    // The bare "@include" also shows that the blanks before a path cannot cross a line feed, or
    // "after" on the next line would be taken as the path.
    const std::vector<Case> cases = {
        {"@include x", true},
        {"  \t@include\tx", true},
        {"@include x   ", true},
        {"@include x # a comment", true},
        {"@include x#comment", true},
        {"text @include x", false},
        {"@includex", false},
        {"@include", false},
        {"@include x y", false},
        {"@Include x", false},
    };
    for (const auto& c : cases) {
        write(root / "deck.bslide", "before\n" + c.line + "\nafter");
        // A line that is not a directive must come through unchanged.
        EXPECT_EQ(expand_ok("deck.bslide"),
                  c.matches ? "before\nX\n\nafter" : "before\n" + c.line + "\nafter")
            << c.line;
    }
}

TEST_F(IncludeTest, CrlfDirectivesMatchLikeLf) {
    write(root / "x.bslide", "X\r\n");
    write(root / "deck.bslide", "a\r\n@include x\r\n@include x # note\r\n@include x");
    // The CR of a directive line goes with the match and its LF stays. Each of the first two
    // directives thus gives "X\r\n", the added LF and its own LF; the last one has no LF of its
    // own.
    EXPECT_EQ(expand_ok("deck.bslide"), "a\r\nX\r\n\n\nX\r\n\n\nX\r\n\n");
}

TEST_F(IncludeTest, NestedIncludesResolveBesideTheirOwnFile) {
    write(root / "deck.bslide", "D\n@include chapters/one\n");
    write(root / "chapters/one.bslide", "ONE\n@include sub/two # nested\n");
    write(root / "chapters/sub/two.bslide", "TWO");
    // Each level adds a line feed after the included text and keeps its directive's own: "TWO"
    // makes "ONE\nTWO\n\n" of one.bslide, and the deck adds two more.
    EXPECT_EQ(expand_ok("deck.bslide"), "D\nONE\nTWO\n\n\n\n");
}

TEST_F(IncludeTest, SameFileTwiceIsNoCycle) {
    write(root / "x.bslide", "X");
    write(root / "deck.bslide", "@include x\n@include x.bslide");
    // Only files still open count as a cycle, and x has left the stack before the second directive
    // is reached.
    EXPECT_EQ(expand_ok("deck.bslide"), "X\n\nX\n");
}

TEST_F(IncludeTest, CyclesReportTheirChain) {
    write(root / "self.bslide", "@include self");
    EXPECT_EQ(error_text("self.bslide"), "检测到循环 include: " + (root / "self.bslide").string() +
                                             " -> " + (root / "self.bslide").string());

    write(root / "a.bslide", "@include sub/b");
    write(root / "sub/b.bslide", "@include ../a.bslide");
    // The chain lists the open files from the deck down and then the one met again. The path
    // ../a.bslide is taken from sub, the folder of the file that names it.
    EXPECT_EQ(error_text("a.bslide"), "检测到循环 include: " + (root / "a.bslide").string() +
                                          " -> " + (root / "sub/b.bslide").string() + " -> " +
                                          (root / "a.bslide").string());
    // The stack is left as it was at the failure.
    EXPECT_EQ(stack.size(), 2u);
}

TEST_F(IncludeTest, DepthLimit) {
    // level0.bslide includes level1, ... up to the last level, which is plain text.
    auto build_chain = [&](int levels) {
        // Starts from an empty project, so no level file of an earlier chain is left to be
        // included.
        fs::remove_all(root);
        for (int i = 0; i < levels; ++i)
            write(root / ("level" + std::to_string(i) + ".bslide"),
                  "@include level" + std::to_string(i + 1));
        write(root / ("level" + std::to_string(levels) + ".bslide"), "bottom");
    };
    // The depth is checked before a file goes on the stack: the last level finds 31 files open,
    // just under the limit of 32.
    build_chain(31);  // the deck and 31 nested levels
    auto ok = expand("level0.bslide");
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    // Only the start is compared, because each of the 31 includes adds a line feed after "bottom".
    EXPECT_TRUE(ok->starts_with("bottom\n"));

    // Now the last level finds 32 files open and is refused, although it holds no directive
    // itself.
    build_chain(32);  // one level more
    auto r = expand("level0.bslide");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().kind == BslideError::Kind::IncludeDepth);
    EXPECT_EQ(r.error().text(), "include 嵌套深度超过上限（32）");
}

TEST_F(IncludeTest, MissingTargetNamesPathAsWrittenAndIncludingFile) {
    // The comment is not part of the path, so the message shows "parts/nope" alone.
    write(root / "deck.bslide", "@include parts/nope # gone");
    EXPECT_EQ(error_text("deck.bslide"),
              "include 引用的文件未找到: parts/nope（在 " + (root / "deck.bslide").string() + "）");

    // The error comes from the nested file, so that file is named and not the deck. Its target
    // would lie in the project root, which makes it missing rather than outside.
    write(root / "deck.bslide", "@include ./sub/mid");
    write(root / "sub/mid.bslide", "@include ../missing.tex");
    EXPECT_EQ(error_text("deck.bslide"),
              "include 引用的文件未找到: ../missing.tex（在 " + (root / "sub/mid.bslide").string() +
                  "）");
}

TEST_F(IncludeTest, TargetsOutsideTheProjectAreRefused) {
    write(outside / "secret.tex", "SECRET");
    fs::create_symlink(outside / "secret.tex", root / "link.tex");
    fs::create_directory_symlink(outside, root / "linkdir");
    const std::string deck = (root / "deck.bslide").string();
    struct Case {
        std::string directive;
        std::string shown;
    };
    // The location is judged before existence, so ../outside/missing is reported as outside and
    // not as missing. Links are followed first, so link.tex and linkdir are judged by where they
    // lead. An absolute path replaces the base folder when joined.
    const std::vector<Case> cases = {
        {"@include /etc/passwd", "/etc/passwd"},
        {"@include ../outside/secret.tex", "../outside/secret.tex"},
        {"@include ../../secret.tex", "../../secret.tex"},
        {"@include ../outside/missing", "../outside/missing"},
        {"@include link.tex", "link.tex"},
        {"@include linkdir/secret.tex", "linkdir/secret.tex"},
        {"@include " + (outside / "secret").string(), (outside / "secret").string()},
    };
    for (const auto& c : cases) {
        write(root / "deck.bslide", c.directive);
        EXPECT_EQ(error_text("deck.bslide"),
                  "include 引用的文件不在项目目录内: " + c.shown + "（在 " + deck + "）")
            << c.directive;
    }
    // A NUL byte would cut the path short at the system call: it names nothing.
    write(root / "a.bslide", "A");
    // The length is given because a string built from the literal alone would end at the NUL: 17
    // characters before it, the NUL, and 25 after it make 43.
    write(root / "deck.bslide", std::string("@include a.bslide\0/../../outside/secret.tex", 43));
    EXPECT_TRUE(expand("deck.bslide").error().kind == BslideError::Kind::IncludeNotFound);
    // A link that stays inside the project is fine, and so is an absolute path into it.
    write(root / "parts/real.tex", "REAL");
    fs::create_symlink(root / "parts/real.tex", root / "alias.tex");
    write(root / "deck.bslide", "@include alias.tex\n@include " + (root / "parts/real.tex").string());
    EXPECT_EQ(expand_ok("deck.bslide"), "REAL\n\nREAL\n");
}

TEST_F(IncludeTest, RelativeDeckAndRootPaths) {
    write(root / "parts/a.bslide", "A");
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp);
    // The deck need not exist, since its text is passed in. The failed calls leave it on s, but
    // the calls after them fail before the stack is searched for cycles.
    IncludeStack s;
    auto ok = expand_includes("project/deck.bslide", "@include parts/a", s, "project");
    auto missing = expand_includes("project/deck.bslide", "@include parts/b", s, "project");
    auto out = expand_includes("project/deck.bslide", "@include ../outside/x", s, "project");
    fs::current_path(root);
    // A bare file name has no parent folder, so the expansion uses "." as the base; the message
    // still shows the deck as it was passed.
    auto bare = expand_includes("deck.bslide", "@include nothere/x", s, ".");
    // The working folder belongs to the whole process, so it is restored before the first ASSERT,
    // which could leave the test early.
    fs::current_path(cwd);
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().text(), "include 引用的文件未找到: nothere/x（在 deck.bslide）");
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
    EXPECT_EQ(*ok, "A\n");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(),
              "include 引用的文件未找到: parts/b（在 project/deck.bslide）");
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().kind == BslideError::Kind::IncludeOutsideRoot);
}

TEST_F(IncludeTest, UnreadableTargetsAreIoErrors) {
    fs::create_directories(root / "folder.d");
    // The byte E9 opens a multi-byte sequence that nothing completes, so the text is not valid
    // UTF-8.
    write(root / "latin1.tex", std::string("caf\xE9"));
    // Opening a pipe for reading normally waits for a writer, so without the check for a regular
    // file this case could hang.
    ASSERT_EQ(::mkfifo((root / "pipe.tex").c_str(), 0600), 0);
    struct Case {
        std::string directive;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {"@include folder.d", "io error: Is a directory"},
             {"@include latin1.tex", "io error: stream did not contain valid UTF-8"},
             {"@include pipe.tex", "io error: not a regular file"}}) {
        write(root / "deck.bslide", c.directive);
        EXPECT_EQ(error_text("deck.bslide"), c.text) << c.directive;
    }
}

TEST_F(IncludeTest, ExpansionIsBounded) {
    // Each level includes the next ten times: a hundred copies from three files.
    write(root / "c.bslide", std::string(1000, 'c'));
    std::string ten_b, ten_c;
    for (int i = 0; i < 10; ++i) {
        ten_b += "@include b\n";
        ten_c += "@include c\n";
    }
    write(root / "b.bslide", ten_c);
    write(root / "a.bslide", ten_b);
    write(root / "deck.bslide", "@include a");

    // The whole expansion takes 1 + 10 + 100 = 111 includes, and the 51st is refused.
    EXPECT_EQ(error_text("deck.bslide", IncludeLimits{.max_includes = 50}),
              "include 次数超过上限（50）");
    // Bytes are counted again at each level the text passes through. Each finished b adds 10 *
    // 1001 + 10021 = 20031, so two make 40062, and the tenth c of the third b brings the sum to
    // 50072.
    EXPECT_EQ(error_text("deck.bslide", IncludeLimits{.max_bytes = 50'000}),
              "include 展开后的文本超过上限（50000 字节）");
    auto whole = expand("deck.bslide");
    ASSERT_TRUE(whole.has_value());
    // The result is 100221 bytes: each b gives 10 * 1002 = 10020, a gives 10 * 10022 = 100220, and
    // the deck adds one line feed.
    EXPECT_GT(whole->size(), 100'000u);
}

// One included file larger than the whole expansion may hold is not read
// past the bound: refused as it is read, not after.
TEST_F(IncludeTest, AnIncludedFileIsReadWithinTheBound) {
    write(root / "huge.bslide", std::string(60'000, 'h'));
    write(root / "deck.bslide", "@include huge");
    // The kind is an io error and not the size limit, because the reader fails before any expanded
    // bytes are counted.
    EXPECT_EQ(error_text("deck.bslide", IncludeLimits{.max_bytes = 50'000}),
              "io error: file is larger than 50000 bytes");
}

TEST(UnescapeSeparators, RewritesOnlyEscapedSeparatorLines) {
    // A line counts only when it is exactly a backslash and three dashes after trimming. The
    // indented one loses its blanks and its CR, while the one with four dashes, the one after "x"
    // and the plain separator stay as they are.
    EXPECT_EQ(unescape_separators("a\n\\---\n  \\---\t\r\n\\----\nx\\---\n---"),
              "a\n---\n---\n\\----\nx\\---\n---");
    EXPECT_EQ(unescape_separators(""), "");
}

}  // namespace
