#include "quarn_build/clean.hpp"
#include "quarn_build/guard.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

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

// The output folder as the build checks and holds it.
quarn::Fd checked(const fs::path& root, const fs::path& out) {
    auto fd = check_output_folder(root, out, "build");
    EXPECT_TRUE(fd) << fd.error().text();
    return fd ? std::move(*fd) : quarn::Fd();
}

// Every file below `dir`, relative to it.
std::set<std::string> files_below(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), dir).string());
    return out;
}

void age(const fs::path& p, std::chrono::hours by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + by);
}

TEST(CleanUp, StraysThatTheBuildMadeBesideTheMainFileGoOtherFilesStay) {
    TempDir d;
    const fs::path src = d.path() / "src";
    // The user's files: a committed main.pdf (the PDF named like the main file) among them.
    for (const char* f : {"main.tex", "photo.pdf", "main.pdf", "other.aux", "main.idx"}) d.write(src / f, "x");
    const BuildPlan plan = plan_for(src / "main.tex", d.path() / "build/debug", "paper", true, true);
    const BuildStart start = note_build_start(plan, checked(d.path(), plan.output_dir));
    EXPECT_EQ(start.main_folder_files,
              (std::set<std::string>{"main.tex", "photo.pdf", "main.pdf", "other.aux", "main.idx"}));
    // What the build left there itself.
    for (const char* f : {"main.aux", "main.synctex.gz", "paper.log", "paper.blg", "paper.pdf", "mainx.aux"})
        d.write(src / f, "x");
    fs::create_directory(src / "main.toc");  // folders are never touched
    fs::create_symlink(d.path() / "src/photo.pdf", src / "paper.out");  // nor links
    std::vector<fs::path> reported;
    clean_up_build(plan, start, {plan.engine}, [&](const fs::path& p) { reported.push_back(p.filename()); });
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(src)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"main.tex", "photo.pdf", "main.pdf", "other.aux", "main.idx", "mainx.aux",
                                           "main.toc", "paper.out"}));
    EXPECT_EQ(reported.size(), 5u);
}

// Without intermediates the output folder loses what this build wrote: what
// its engine recorded in this run's .fls, whatever the extension, and what its
// bibliography and index passes wrote; the PDF and the SyncTeX file stay, and
// so does every file of the user's that no step of this build wrote, also one
// named after the job.
TEST(CleanUp, WithoutIntermediatesOnlyWhatThisBuildWroteGoes) {
    TempDir d;
    const fs::path out = d.path() / "build/debug";
    // The user's, from before the build, named like the job's files.
    const std::set<std::string> users{"paper.xml", "paper.ps",  "paper.idx", "paper.out", "paper.bbl",
                                      "thesis.aux", "notes.log", "data.xml", "chapters/notes.aux", ".quarn-fonts.conf"};
    for (const auto& f : users) d.write(out / f, "user");
    d.write("elsewhere.aux", "user");
    BuildPlan plan = plan_for(d.path() / "src/main.tex", out, "paper", false, true);
    const BuildStart start = note_build_start(plan, checked(d.path(), out));

    // What this build's steps wrote.
    const std::set<std::string> recorded{"paper.aux",  "paper.log",  "paper.toc",  "paper.glo", "paper.acn",
                                         "paper.ist",  "paper.nlo",  "paper.bcf",  "paper.loa", "paper.run.xml",
                                         "chapters/intro.aux", "persons.idx"};
    for (const auto& f : recorded) d.write(out / f, "x");
    for (const char* f : {"paper.pdf", "paper.synctex.gz", "persons.ind", "persons.ilg", "paper.blg"})
        d.write(out / f, "x");
    std::string fls = "PWD " + (d.path() / "src").string() + "\nINPUT /usr/share/texmf/x.sty\nOUTPUT " +
                      (out / "paper.pdf").string() + "\nOUTPUT ../elsewhere.aux\n";
    for (const auto& f : recorded) fls += "OUTPUT " + (out / f).string() + "\n";
    d.write(out / "paper.fls", fls);
    BuildStep bib{.engine = "bibtex", .input = out / "paper.aux", .args = {}, .env = {}, .cwd = {}, .kind = StepKind::Bib};
    BuildStep index{.engine = "makeindex", .input = out / "persons.idx", .args = {}, .env = {}, .cwd = {},
                    .kind = StepKind::Index};
    const std::vector<BuildStep> steps{plan.engine, bib, plan.engine, index};
    // The user's paper.bbl: the bibliography pass ran but failed to write it.
    age(out / "paper.bbl", -std::chrono::hours(24));

    clean_up_build(plan, start, steps, {});
    std::set<std::string> expected = users;
    expected.insert({"paper.pdf", "paper.synctex.gz"});
    EXPECT_EQ(files_below(out), expected);
    for (const auto& f : users) EXPECT_EQ(slurp(out / f), "user") << f;
    EXPECT_TRUE(fs::exists(d.path() / "elsewhere.aux"));

    // Keeping intermediates leaves the output folder alone.
    d.write(out / "paper.aux", "x");
    plan.profile.keep_intermediates = true;
    const BuildStart kept = note_build_start(plan, checked(d.path(), out));
    d.write(out / "paper.fls", "OUTPUT " + (out / "paper.aux").string() + "\n");
    clean_up_build(plan, kept, steps, {});
    EXPECT_TRUE(fs::exists(out / "paper.aux"));
}

// An .fls that this build's engine did not write names nothing for the
// clean-up: one the project shipped, dated years ahead, when no engine ran,
// or when it stayed as it was through the build, even dated inside it (left
// by a build a moment before); nor one that changed during the build but
// bears a date outside it (put back with its old date, or dated ahead).
TEST(CleanUp, AnFlsThatThisBuildDidNotWriteIsNotTrusted) {
    TempDir d;
    const fs::path out = d.path() / "build/debug";
    for (const char* f : {"thesis.aux", "paper.aux", "paper.log"}) d.write(out / f, "user");
    const BuildPlan plan = plan_for(d.path() / "src/main.tex", out, "paper", false, true);
    const std::string fls = "OUTPUT " + (out / "thesis.aux").string() + "\nOUTPUT " + (out / "paper.aux").string() +
                            "\nOUTPUT " + (out / "paper.log").string() + "\n";
    struct Case {
        std::chrono::hours dated;  // the .fls's time, from now
        bool engine_ran;
        bool changed;  // written again during the build, then dated
    };
    const std::chrono::hours years_ahead(24 * 3650), hour_ago(-1), now(0);
    for (const Case& c : {Case{years_ahead, false, false}, Case{years_ahead, true, false}, Case{hour_ago, true, false},
                          Case{now, true, false}, Case{hour_ago, true, true}, Case{years_ahead, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.dated.count() << " h, engine ran " << c.engine_ran << ", changed "
                                          << c.changed);
        d.write(out / "paper.fls", fls);
        age(out / "paper.fls", c.dated);
        const BuildStart start = note_build_start(plan, checked(d.path(), out));
        if (c.changed) {
            d.write(out / "paper.fls", fls + "OUTPUT " + (out / "paper.aux").string() + "\n");
            age(out / "paper.fls", c.dated);
        }
        const std::vector<BuildStep> steps = c.engine_ran ? std::vector<BuildStep>{plan.engine} : std::vector<BuildStep>{};
        EXPECT_TRUE(recorded_outputs(plan, start, steps).empty());
        clean_up_build(plan, start, steps, {});
        // What it names stays (the .fls itself, dated inside the build, may go as the job's own).
        for (const char* f : {"thesis.aux", "paper.aux", "paper.log"}) EXPECT_EQ(slurp(out / f), "user") << f;
    }
    // Written during the build and dated inside it: this build's record.
    d.write(out / "paper.fls", fls);
    age(out / "paper.fls", years_ahead);
    const BuildStart start = note_build_start(plan, checked(d.path(), out));
    d.write(out / "paper.fls", fls + "\n");
    EXPECT_EQ(recorded_outputs(plan, start, {plan.engine}), (std::set<fs::path>{"thesis.aux", "paper.aux", "paper.log"}));
}

// The output folder swapped for a link during the build: the clean-up works in
// the folder that was checked and removes nothing where the link leads.
TEST(CleanUp, NothingIsRemovedThroughAFolderSwappedForALink) {
    TempDir d;
    const fs::path out = d.path() / "proj/build/debug";
    const fs::path elsewhere = d.path() / "elsewhere";
    fs::create_directories(out);
    const BuildPlan plan = plan_for(d.path() / "proj/src/main.tex", out, "paper", false, true);
    const BuildStart start = note_build_start(plan, checked(d.path() / "proj", out));
    for (const char* f : {"paper.aux", "paper.log", "paper.fls"}) {
        d.write(out / f, "x");
        d.write(elsewhere / f, "the user's");
    }
    d.write(out / "paper.fls", "OUTPUT " + (out / "paper.aux").string() + "\nOUTPUT " + (out / "paper.log").string() + "\n");
    d.write(elsewhere / "paper.fls", "OUTPUT " + (out / "paper.aux").string() + "\n");
    fs::rename(out, d.path() / "proj/build/checked");
    fs::create_directory_symlink(elsewhere, out);
    clean_up_build(plan, start, {plan.engine}, {});
    EXPECT_EQ(files_below(elsewhere), (std::set<std::string>{"paper.aux", "paper.log", "paper.fls"}));
    EXPECT_TRUE(files_below(d.path() / "proj/build/checked").empty());
}

TEST(CleanUp, TheBuiltPdfIsNeverAStrayOfItsOwnFolder) {
    TempDir d;
    const fs::path out = d.path() / "build/debug";
    d.write(out / "main.tex", "x");
    const BuildPlan plan = plan_for(out / "main.tex", out, "main", true, true);
    const BuildStart start = note_build_start(plan, checked(d.path(), out));
    d.write(out / "main.pdf", "x");
    clean_up_build(plan, start, {plan.engine}, {});
    EXPECT_TRUE(fs::exists(out / "main.pdf"));
}

}  // namespace
