// How the passes of a build are decided: the log's requests, the files a pass
// read and wrote, and which bibliography program the document needs. The
// builds with real engines are in the application's compile tests.

#include "quarn_build/passes.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

using namespace quarn::build;
using namespace quarn::build::testing_support;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

TEST(Passes, WhatTheLogAsksFor) {
    struct Case {
        const char* log;
        bool rerun;
        bool bibliography;
    };
    const Case cases[] = {
        {"LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.", true, false},
        {"Package rerunfilecheck Warning: File `main.out' has changed.\n(rerunfilecheck) Rerun to get outlines right",
         true, false},
        {"Package longtable Warning: Table \\linewidth's have changed. Rerun LaTeX.", true, false},
        {"Package biblatex Warning: Please rerun LaTeX.", true, false},
        {"Package natbib Warning: Citation(s) may have changed.\n(natbib) Rerun to get citations correct.", true, false},
        // Biber first; LaTeX again only if what Biber writes changes.
        {"Package biblatex Warning: Please (re)run Biber on the file:\n(biblatex) main\n"
         "(biblatex) and rerun LaTeX afterwards.",
         false, true},
        {"Package biblatex Warning: Please (re)run BibTeX on the file(s):\n(biblatex) main\n"
         "(biblatex) and rerun LaTeX afterwards.",
         false, true},
        {"LaTeX Warning: There were undefined references.", false, false},
        {"Output written on main.pdf (1 page).", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_asks_rerun(c.log), c.rerun) << c.log;
        EXPECT_EQ(log_asks_bibliography(c.log), c.bibliography) << c.log;
    }
}

// The indexes a pass writes, as its log tells: LaTeX's own \makeindex,
// imakeidx (with the makeindex command it runs or asks for) and memoir.
TEST(Passes, TheIndexesTheLogNames) {
    const std::string log =
        "(./main.tex\n"
        "Writing index file main.idx\n"
        "Writing index file persons.idx\n"
        "Writing index file memo.idx \n"
        "Writing index file main.idx\n"
        "runsystem(makeindex  main.idx)...executed safely (allowed).\n"
        "runsystem(makeindex -l -s persons.ist -q -p 3 persons.idx)...executed safely (allowed).\n"
        "(imakeidx)                `makeindex -s -evil memo.idx'.\n"
        "runsystem(makeindex -s other.ist unknown.idx)...executed.\n"
        "not Writing index file x.idx\n";
    EXPECT_THAT(indexes_in_log(log), ElementsAre(IndexFile{"main", std::nullopt, {}},
                                                 IndexFile{"persons", "persons.ist", {"-l"}},
                                                 IndexFile{"memo", std::nullopt, {}}));
    EXPECT_TRUE(indexes_in_log("No file main.ind.\n").empty());
}

TEST(Passes, ChangedInputs) {
    PassFiles before;
    before.lists = {{"toc", ""}, {"out", ""}};
    PassFiles after = before;
    EXPECT_FALSE(pass_changed_inputs(before, after));
    // A first pass writes the .aux it did not read: not a reason by itself.
    after.aux["job.aux"] = "\\relax\n\\gdef \\@abspage@last{1}\n";
    EXPECT_FALSE(pass_changed_inputs(before, after));
    // An .aux that was read and now differs is.
    before.aux["job.aux"] = "\\relax\n\\gdef \\@abspage@last{2}\n";
    EXPECT_TRUE(pass_changed_inputs(before, after));
    before.aux = after.aux;
    EXPECT_FALSE(pass_changed_inputs(before, after));
    // So is a table of contents that appeared.
    after.lists["toc"] = "\\contentsline {section}{\\numberline {1}Intro}{1}{}%\n";
    EXPECT_TRUE(pass_changed_inputs(before, after));
}

TEST(Passes, TheBibliographyTheDocumentNeeds) {
    PassFiles before, after;
    after.aux["job.aux"] = "\\relax\n\\citation{knuth84}\n";
    EXPECT_EQ(bibliography_needed(before, after), std::nullopt);
    // \bibdata in an included chapter's .aux counts too.
    after.aux["chapters/end.aux"] = "\\bibstyle{plain}\n\\bibdata{bib/refs}\n";
    EXPECT_EQ(bibliography_needed(before, after), BibBackend::Bibtex);
    EXPECT_EQ(bibliography_inputs(after, BibBackend::Bibtex),
              "\\bibdata{bib/refs}\n\\bibstyle{plain}\n\\citation{knuth84}\n");

    // A .bcf written by the pass: biblatex wants Biber.
    PassFiles biber_before, biber_after;
    biber_after.bcf = "<bcf:controlfile/>";
    biber_after.bcf_time = fs::file_time_type::clock::now();
    EXPECT_EQ(bibliography_needed(biber_before, biber_after), BibBackend::Biber);
    EXPECT_EQ(bibliography_inputs(biber_after, BibBackend::Biber), "<bcf:controlfile/>");
    // One left over from an earlier build, untouched by this pass, is not.
    biber_before = biber_after;
    EXPECT_EQ(bibliography_needed(biber_before, biber_after), std::nullopt);
}

// A plan of the job "job" whose output folder is out/ in `d`.
BuildPlan job_in(const TempDir& d) {
    BuildPlan plan;
    plan.jobname = "job";
    plan.output_dir = d.path() / "out";
    return plan;
}

// The names of the .aux files a read of the output folder took in, in order.
std::vector<std::string> aux_names(const PassFiles& f) {
    std::vector<std::string> names;
    for (const auto& [name, text] : f.aux) names.push_back(name);
    return names;
}

TEST(Passes, ReadingTheOutputFolder) {
    TempDir d;
    const BuildPlan plan = job_in(d);
    d.write("out/job.aux", "\\relax\n\\@input{chapters/a.aux}\n\\@input{../escape.aux}\n\\@input{job.aux}\n");
    d.write("out/chapters/a.aux", "\\newlabel{x}{{1}{1}}\n");
    d.write("escape.aux", "outside\n");
    d.write("out/job.toc", "toc\n");
    d.write("out/job.bcf", "bcf");
    const PassFiles f = read_pass_files(plan);
    EXPECT_THAT(aux_names(f), ElementsAre("chapters/a.aux", "job.aux"));
    EXPECT_EQ(f.lists.at("toc"), "toc\n");
    EXPECT_EQ(f.lists.at("lof"), "");
    EXPECT_EQ(f.bbl, std::nullopt);
    EXPECT_EQ(f.bcf, "bcf");
    ASSERT_TRUE(f.bcf_time);

    // Rewritten with the same text, the .bcf still counts as written.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.write("out/job.bcf", "bcf");
    EXPECT_EQ(bibliography_needed(f, read_pass_files(plan)), BibBackend::Biber);
}

// What a project ships in its output folder in place of the build's own files
// is read as nothing: a link (to a device that never ends, or out of the
// folder), a pipe that would block, a file over the bound never stops or
// grows the build.
TEST(Passes, HostileFilesInTheOutputFolderReadAsAbsent) {
    TempDir d;
    const BuildPlan plan = job_in(d);
    d.write("out/job.aux", "\\relax\n\\@input{zero.aux}\n\\@input{fifo.aux}\n\\@input{secret.aux}\n");
    d.write("secret", "SECRET\n");
    fs::create_symlink("/dev/zero", plan.output_dir / "job.toc");
    fs::create_symlink("/dev/zero", plan.output_dir / "zero.aux");
    fs::create_symlink(d.path() / "secret", plan.output_dir / "secret.aux");
    fs::create_symlink(d.path() / "secret", plan.output_dir / "job.bbl");
    ASSERT_EQ(::mkfifo((plan.output_dir / "fifo.aux").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((plan.output_dir / "job.lof").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((plan.output_dir / "job.bcf").c_str(), 0600), 0);
    const PassFiles f = read_pass_files(plan);
    EXPECT_THAT(aux_names(f), ElementsAre("job.aux"));
    EXPECT_EQ(f.lists.at("toc"), "");
    EXPECT_EQ(f.lists.at("lof"), "");
    EXPECT_EQ(f.bbl, std::nullopt);
    EXPECT_EQ(f.bcf, std::nullopt);
}

// One large .aux reached under many spellings, and under a second name (a
// hard link), is read once; and what one build reads back is bounded in all.
TEST(Passes, EachFileIsReadOnceAndAllReadsAreBounded) {
    TempDir d;
    const BuildPlan plan = job_in(d);
    constexpr std::size_t kBig = std::size_t{8} << 20;
    std::string main_aux = "\\relax\n\\@input{x.aux}\n\\@input{alias.aux}\n";
    std::string spelling = "x.aux";
    for (int i = 0; i < 40; ++i) {
        spelling = "./" + spelling;
        main_aux += "\\@input{" + spelling + "}\n\\@input{" + spelling.substr(2) + "/.}\n\\@input{." + spelling.substr(1) + "}\n";
    }
    d.write("out/job.aux", main_aux);
    d.write("out/x.aux", std::string(kBig, 'x'));
    fs::create_hard_link(plan.output_dir / "x.aux", plan.output_dir / "alias.aux");

    OutputReader reads(plan.output_dir);
    const PassFiles f = read_pass_files(plan, reads);
    EXPECT_THAT(aux_names(f), ElementsAre("job.aux", "x.aux"));
    EXPECT_LT(reads.used(), kBig + main_aux.size() + 1);
    EXPECT_FALSE(reads.exhausted());

    // A bound smaller than the files: what does not fit is not read, and the
    // reader says it is spent.
    OutputReader small(plan.output_dir, kBig / 2);
    const PassFiles g = read_pass_files(plan, small);
    EXPECT_THAT(aux_names(g), ElementsAre("job.aux"));
    EXPECT_LE(small.used(), kBig / 2);
    EXPECT_TRUE(small.exhausted());
}

// A log of endless output is read by its two ends only: what asks for
// another pass stands there.
TEST(Passes, ALongLogIsReadByItsBeginningAndItsEnd) {
    TempDir d;
    const BuildPlan plan = job_in(d);
    d.write("out/job.log", "This is pdfTeX\n" + std::string(3 << 20, 'x') + "\nLaTeX Warning: Label(s) may have changed. "
                           "Rerun to get cross-references right.\n");
    d.write("out/short.log", "short\n");
    OutputReader reads(plan.output_dir);
    const auto ends = reads.text_ends("job.log", 1024, 1024);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(ends->size(), 2049u);
    EXPECT_TRUE(ends->starts_with("This is pdfTeX\n"));
    EXPECT_TRUE(log_asks_rerun(*ends));
    EXPECT_EQ(reads.used(), 2048u);
    EXPECT_EQ(reads.text_ends("short.log", 1024, 1024), "short\n");
    EXPECT_FALSE(reads.text_ends("missing.log", 1024, 1024).has_value());
    // Within the budget only.
    OutputReader small(plan.output_dir, 1000);
    EXPECT_FALSE(small.text_ends("job.log", 1024, 1024).has_value());
    EXPECT_TRUE(small.exhausted());
}

}  // namespace
