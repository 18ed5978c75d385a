#include "quarn_build/clean.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <set>
#include <gtest/gtest.h>

using namespace quarn::build;
using namespace quarn::build::testing_support;
namespace fs = std::filesystem;

namespace {

BuildPlan plan_for(const fs::path& main, const fs::path& out, const std::string& job, bool keep, bool synctex) {
    BuildPlan p;
    p.jobname = job;
    p.output_dir = out;
    p.profile.output_dir = out;
    p.profile.keep_intermediates = keep;
    p.profile.synctex = synctex;
    p.engine = BuildStep{.engine = "pdflatex", .input = main, .args = {}, .env = {}, .cwd = {}, .kind = StepKind::Tex};
    return p;
}

TEST(CleanUp, StraysThatTheBuildMadeBesideTheMainFileGoOtherFilesStay) {
    TempDir d;
    const fs::path src = d.path() / "src";
    // The user's files: a committed main.pdf (the PDF named like the main file) among them.
    for (const char* f : {"main.tex", "photo.pdf", "main.pdf", "other.aux", "main.idx"}) d.write(src / f, "x");
    const BuildPlan plan = plan_for(src / "main.tex", d.path() / "build/debug", "paper", true, true);
    const std::set<std::string> existed = files_before_build(plan);
    EXPECT_EQ(existed, (std::set<std::string>{"main.tex", "photo.pdf", "main.pdf", "other.aux", "main.idx"}));
    // What the build left there itself.
    for (const char* f : {"main.aux", "main.synctex.gz", "paper.log", "paper.blg", "paper.pdf", "mainx.aux"})
        d.write(src / f, "x");
    fs::create_directory(src / "main.toc");  // folders are never touched
    fs::create_symlink(d.path() / "src/photo.pdf", src / "paper.out");  // nor links
    std::vector<fs::path> reported;
    clean_up_build(plan, existed, [&](const fs::path& p) { reported.push_back(p.filename()); });
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(src)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"main.tex", "photo.pdf", "main.pdf", "other.aux", "main.idx", "mainx.aux",
                                           "main.toc", "paper.out"}));
    EXPECT_EQ(reported.size(), 5u);
}

TEST(CleanUp, WithoutIntermediatesTheOutputFolderKeepsOnlyResults) {
    TempDir d;
    const fs::path out = d.path() / "build/debug";
    for (const char* f : {"paper.pdf", "paper.aux", "paper.log", "paper.synctex.gz", "paper.toc", "paper.bbl",
                          "paper.fdb_latexmk", "paper.idx", "persons.idx", "persons.ind", "persons.ilg", "notes.txt",
                          ".quarn-fonts.conf", "chapters/intro.aux"})
        d.write(out / f, "x");
    // What the engine recorded writing, as -recorder notes it.
    d.write(out / "paper.fls", "PWD " + (d.path() / "src").string() + "\nINPUT /usr/share/texmf/x.sty\nOUTPUT " +
                                   (out / "paper.log").string() + "\nOUTPUT " + (out / "chapters/intro.aux").string() +
                                   "\nOUTPUT " + (out / "persons.idx").string() + "\nOUTPUT ../elsewhere.aux\n");
    // The user's files in the output folder, with the extensions of
    // intermediates, that no job of this build wrote.
    for (const char* f : {"thesis.aux", "notes.log", "slides.toc", "drawing.ps", "data.xml", "old.out",
                          "chapters/notes.aux", "paper-notes.log"})
        d.write(out / f, "user");
    d.write("elsewhere.aux", "user");
    d.write("src/main.tex", "x");
    clean_up_build(plan_for(d.path() / "src/main.tex", out, "paper", false, true), {}, {});
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(out)) left.insert(fs::relative(e.path(), out).string());
    EXPECT_EQ(left, (std::set<std::string>{"paper.pdf", "paper.synctex.gz", "notes.txt", ".quarn-fonts.conf",
                                           "chapters", "thesis.aux", "notes.log", "slides.toc", "drawing.ps",
                                           "data.xml", "old.out", "chapters/notes.aux", "paper-notes.log"}));
    EXPECT_TRUE(fs::exists(d.path() / "elsewhere.aux"));

    d.write(out / "paper.aux", "x");
    clean_up_build(plan_for(d.path() / "src/main.tex", out, "paper", false, false), {}, {});
    EXPECT_FALSE(fs::exists(out / "paper.synctex.gz"));
    EXPECT_FALSE(fs::exists(out / "paper.aux"));
    EXPECT_TRUE(fs::exists(out / "paper.pdf"));

    // Keeping intermediates leaves the output folder alone.
    d.write(out / "paper.aux", "x");
    clean_up_build(plan_for(d.path() / "src/main.tex", out, "paper", true, false), {}, {});
    EXPECT_TRUE(fs::exists(out / "paper.aux"));
}

// An .fls that the project shipped (the engine never ran to rewrite it) names
// no file for the clean-up.
TEST(CleanUp, AnFlsFromBeforeTheBuildIsNotTrusted) {
    TempDir d;
    const fs::path out = d.path() / "build/debug";
    d.write(out / "thesis.aux", "user");
    d.write(out / "paper.fls", "OUTPUT " + (out / "thesis.aux").string() + "\n");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(out / "paper.fls", now - std::chrono::hours(1));
    const BuildPlan plan = plan_for(d.path() / "src/main.tex", out, "paper", false, true);
    EXPECT_TRUE(recorded_outputs(plan, now - std::chrono::seconds(2)).empty());
    clean_up_build(plan, {}, {}, now - std::chrono::seconds(2));
    EXPECT_TRUE(fs::exists(out / "thesis.aux"));
    EXPECT_FALSE(fs::exists(out / "paper.fls"));  // the job's own file all the same
}

TEST(CleanUp, TheBuiltPdfIsNeverAStrayOfItsOwnFolder) {
    TempDir d;
    const fs::path out = d.path() / "build/debug";
    d.write(out / "main.tex", "x");
    d.write(out / "main.pdf", "x");
    clean_up_build(plan_for(out / "main.tex", out, "main", true, true), {}, {});
    EXPECT_TRUE(fs::exists(out / "main.pdf"));
}

}  // namespace
