#include "quarn_build/execute.hpp"
#include "quarn_build/output_keep.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn::build {
namespace {

TEST(KeptOutput, ErrorRecordsTheirContextAndTheEndSurviveEndlessOutput) {
    // The bounds made small, the output long beside them.
    const KeptOutputBounds bounds{.head_bytes = 64 << 10, .marked_bytes = 64 << 10, .context_lines = 40,
                                  .tail_lines = 20, .shown_lines = 1000, .shown_bytes = 1 << 20};
    KeptOutput kept(bounds);
    std::size_t shown = 0;
    auto add = [&](std::string_view line) { shown += kept.add(line) ? 1 : 0; };
    const std::string filler(70, 'x');
    // An error record in the middle, one near the end.
    for (int i = 0; i < 50'000; ++i) add(filler);
    add("! Undefined control sequence.");
    add("l.12 \\foo");
    for (int i = 0; i < 50'000; ++i) add(filler);
    add("./main.tex:40: LaTeX Error: Something's wrong.");
    for (int i = 0; i < 100; ++i) add(filler);
    add("! Emergency stop.");
    add("No pages of output.");

    const std::string text = kept.take_text();
    EXPECT_LE(text.size(), bounds.head_bytes + bounds.marked_bytes + bounds.tail_lines * 72);
    EXPECT_NE(text.find("! Undefined control sequence.\nl.12 \\foo\n"), std::string::npos);
    EXPECT_NE(text.find("! Emergency stop.\nNo pages of output.\n"), std::string::npos);
    EXPECT_GT(kept.lines_left_out(), 95'000u);

    // The scan finds every record in what was kept.
    const auto problems = scan_output(text, std::filesystem::temp_directory_path());
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].text, "Undefined control sequence.");
    EXPECT_EQ(problems[0].line, 12u);

    // The console was given its bound of lines and the records beyond it.
    EXPECT_EQ(shown, bounds.shown_lines + 3);
    EXPECT_EQ(kept.lines_not_shown(), 100'105u - shown);
    // The program's own bounds keep a few MiB.
    EXPECT_LE(KeptOutputBounds{}.head_bytes + KeptOutputBounds{}.marked_bytes, std::size_t{8} << 20);
}

TEST(KeptOutput, ErrorRecordsAreToldFromOtherLines) {
    for (const char* line : {"! Undefined control sequence.", "./a.tex:3: Missing $ inserted.", "ERROR - bad bcf",
                             "! LaTeX Error: File `x.sty' not found.", "foo.tex:12: \r"})
        EXPECT_TRUE(looks_like_error_record(line)) << line;
    for (const char* line : {"(./main.tex", "Overfull \\hbox (1.0pt too wide) in paragraph at lines 3--4", "a:b: c",
                             "l.12 \\foo", "see p. 3:"})
        EXPECT_FALSE(looks_like_error_record(line)) << line;
}

}  // namespace
}  // namespace quarn::build
