#include "quarn_build/plan.hpp"

#include "support.hpp"
#include "../src/search_order.hpp"

#include "quarn_build/execute.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace quarn::build;
using namespace quarn::build::testing_support;
using quarn::manifest::BinTarget;
using quarn::manifest::ProjectManifest;
using quarn::manifest::TargetSource;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

BinTarget tgt(std::string name, std::optional<std::string> path = std::nullopt,
              std::optional<TargetSource> source = std::nullopt) {
    BinTarget t;
    t.name = std::move(name);
    t.path = std::move(path);
    t.source = source;
    return t;
}

class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        isolate_user(env, dir.path() / "user");
        root = dir.path() / "proj";
        fs::create_directories(root);
    }
    BuildPlan plan(const std::string& main_tex, BinTarget target = tgt("paper"), std::string profile = "debug") {
        dir.write(root / target.path.value_or("src/main.tex"), main_tex);
        return plan_build(manifest, target, profile, root);
    }
    static std::string env_of(const BuildStep& s, const std::string& name) {
        for (const auto& [k, v] : s.env)
            if (k == name) return v;
        return "<unset>";
    }

    TempDir dir;
    EnvScope env;
    fs::path root;
    ProjectManifest manifest;
};

TEST_F(PlanTest, DefaultsGiveAnEnginePassNamedAfterTheTarget) {
    const BuildPlan p = plan("\\documentclass{article}\\begin{document}x\\end{document}");
    EXPECT_EQ(p.jobname, "paper");
    EXPECT_EQ(p.output_dir, root / "build/debug");
    const fs::path main = root / "src/main.tex";
    EXPECT_EQ(p.engine.kind, StepKind::Tex);
    EXPECT_EQ(p.engine.engine, "pdflatex");
    EXPECT_EQ(p.engine.input, main);
    // Every step runs in the main folder.
    EXPECT_EQ(p.engine.cwd, root / "src");
    EXPECT_EQ(p.main_dir, root / "src");
    EXPECT_THAT(p.engine.args, ElementsAre("-interaction=nonstopmode", "-file-line-error", "-recorder", "-no-shell-escape",
                                           "--synctex=1",
                                           "-output-directory=" + (root / "build/debug").string(), "-jobname=paper",
                                           main.string()));
    const BuildStep& s = p.engine;
    // The main folder's tree, then the root without it; the output folder
    // (made after planning) without its subfolders.
    EXPECT_EQ(env_of(s, "TEXINPUTS"), (root / "src").string() + "//:" + root.string() + ":" +
                                          (root / "build").string() + ":" + (root / "build/debug").string() + ":");
    // Terminal lines are not wrapped at 79 columns.
    EXPECT_EQ(env_of(s, "max_print_line"), "100000");
    // kpathsea's note of a font it could not make goes to the output folder.
    EXPECT_EQ(env_of(s, "MISSFONT_LOG"), (root / "build/debug/missfont.log").string());
    // No fonts folders anywhere: the main folder, then only system folders;
    // never an empty entry, which would search the whole file system.
    const std::string osfontdir = env_of(s, "OSFONTDIR");
    EXPECT_TRUE(osfontdir.starts_with((root / "src").string() + "//")) << osfontdir;
    EXPECT_THAT(osfontdir, Not(HasSubstr("::")));
    EXPECT_FALSE(osfontdir.ends_with(":"));
    EXPECT_EQ(env_of(s, "FONTCONFIG_FILE"), "<unset>");
    EXPECT_TRUE(p.fontconfig_dirs.empty());
}

TEST_F(PlanTest, ProfilesAndBuildSettings) {
    manifest.build.profiles["fast"] = {.keep_intermediates = false, .interaction = "batchmode", .draft = {}};
    manifest.build.shell_escape = true;
    manifest.build.synctex = false;
    manifest.build.keep_intermediates = true;
    manifest.build.output_dir = "out";
    manifest.tools.tex = "xelatex";

    BuildPlan p = plan("x", tgt("j"), "fast");
    EXPECT_EQ(p.profile.interaction, "batchmode");
    EXPECT_FALSE(p.profile.keep_intermediates);
    EXPECT_TRUE(p.profile.shell_escape);
    EXPECT_FALSE(p.profile.synctex);
    EXPECT_EQ(p.engine.engine, "xelatex");
    EXPECT_THAT(p.engine.args, ElementsAre("-interaction=batchmode", "-file-line-error", "-recorder", "--shell-escape",
                                             "-output-directory=" + (root / "out/fast").string(), "-jobname=j",
                                             (root / "src/main.tex").string()));

    // A profile without a table still names the output folder.
    manifest.build.synctex = true;
    p = plan("x", tgt("j"), "release");
    EXPECT_EQ(p.output_dir, root / "out/release");
    EXPECT_EQ(p.profile.name, "release");
    EXPECT_EQ(p.profile.interaction, "nonstopmode");
    EXPECT_TRUE(p.profile.keep_intermediates);
    EXPECT_THAT(p.engine.args, ElementsAre("-interaction=nonstopmode", "-file-line-error", "-recorder", "--shell-escape",
                                             "--synctex=1",
                                             "-output-directory=" + (root / "out/release").string(), "-jobname=j",
                                             (root / "src/main.tex").string()));
}

TEST_F(PlanTest, TheBibliographyPassServesWhatTheDocumentNeeds) {
    BuildPlan p = plan("x");
    // The project's folders as the engines search them.
    const std::string paths = (root / "src").string() + "//:" + root.string() + ":" + (root / "build").string() + ":" +
                              (root / "build/debug").string() + ":";
    struct Case {
        std::string configured;
        BibBackend backend;
        std::string runs;
        std::string input;
    };
    const Case cases[] = {
        {"bibtex", BibBackend::Bibtex, "bibtex", "paper.aux"},
        {"bibtex8", BibBackend::Bibtex, "bibtex8", "paper.aux"},
        {"biber", BibBackend::Bibtex, "bibtex", "paper.aux"},     // biber cannot read \bibdata
        {"bibtex", BibBackend::Biber, "biber", "paper.bcf"},      // nor bibtex a .bcf
        {"/opt/tl/bin/biber", BibBackend::Biber, "/opt/tl/bin/biber", "paper.bcf"},
        {"mybib", BibBackend::Biber, "mybib", "paper.bcf"},       // a name we do not know is trusted
    };
    for (const auto& c : cases) {
        p.bib_tool = c.configured;
        const BuildStep bib = bibliography_step(p, c.backend);
        EXPECT_EQ(bib.kind, StepKind::Bib);
        EXPECT_EQ(bib.engine, c.runs) << c.configured;
        const std::string job = (root / "build/debug/paper").string();
        // biber reads no configuration file and checks the control file first.
        if (c.runs.ends_with("biber")) EXPECT_THAT(bib.args, ElementsAre("--noconf", "--validate-control", job));
        else EXPECT_THAT(bib.args, ElementsAre(job));
        EXPECT_EQ(bib.input, root / "build/debug" / c.input);
        EXPECT_EQ(bib.cwd, root / "src");
        EXPECT_EQ(env_of(bib, "BIBINPUTS"), paths);
        EXPECT_EQ(env_of(bib, "BSTINPUTS"), paths);
        EXPECT_EQ(env_of(bib, "TEXMFOUTPUT"), (root / "build/debug").string());
    }
    EXPECT_TRUE(dir_has_bib_file(fs::path(dir.write(root / "refs.bib", "")).parent_path()));
    EXPECT_FALSE(dir_has_bib_file(fs::path(dir.write(root / "src/REFS.BIB", "")).parent_path()));
}

TEST_F(PlanTest, TheIndexPassWritesBesideItsIdxAndFindsStylesInTheMainFolder) {
    BuildPlan p = plan("x");
    const fs::path out = root / "build/debug";
    struct Case {
        IndexFile index;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"paper", std::nullopt, {}},
         {"-o", (out / "paper.ind").string(), "-t", (out / "paper.ilg").string(), (out / "paper.idx").string()}},
        {{"persons", "persons.ist", {"-l"}},
         {"-l", "-s", "persons.ist", "-o", (out / "persons.ind").string(), "-t", (out / "persons.ilg").string(),
          (out / "persons.idx").string()}},
    };
    for (const auto& c : cases) {
        const auto step = index_step(p, c.index);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->kind, StepKind::Index);
        EXPECT_EQ(step->engine, "makeindex");
        EXPECT_EQ(step->input, out / (c.index.name + ".idx"));
        EXPECT_EQ(step->args, c.args);
        EXPECT_EQ(step->cwd, root / "src");
        EXPECT_EQ(env_of(*step, "TEXMFOUTPUT"), out.string());
        EXPECT_EQ(env_of(*step, "INDEXSTYLE"), (root / "src").string() + ":" + root.string() + ":");
    }
    EXPECT_FALSE(index_step(p, {"../escape", std::nullopt, {}}));
    EXPECT_FALSE(index_step(p, {"/tmp/abs", std::nullopt, {}}));
}

// Bare xindy reads a LaTeX index only with the modules texindy (its LaTeX
// front end) loads: the index pass gives xindy exactly what texindy would,
// for each of makeindex's flags texindy takes, and no makeindex style.
TEST_F(PlanTest, XindyGetsWhatTexindyWouldGiveIt) {
    if (!resolve_tool("texindy")) GTEST_SKIP() << "xindy is not installed (scripts/bootstrap.sh --tests installs it)";
    const std::vector<std::vector<std::string>> flag_sets{{}, {"-l"}, {"-r"}, {"-g"}, {"-l", "-r"}};
    const fs::path idx = dir.write("texindy/main.idx", "\\indexentry{apple}{1}\n");
    for (const auto& flags : flag_sets) {
        SCOPED_TRACE(::testing::PrintToString(flags));
        // texindy says how it calls xindy: "… -o OUT -t LOG <what it adds> IDX".
        quarn::proc::Command cmd;
        cmd.program = *resolve_tool("texindy");
        cmd.args = {"-d", "script"};
        cmd.args.insert(cmd.args.end(), flags.begin(), flags.end());
        cmd.args.insert(cmd.args.end(), {"-o", "main.ind", "-t", "main.ilg", "main.idx"});
        cmd.cwd = idx.parent_path();
        auto run = quarn::proc::run_captured(cmd);
        ASSERT_TRUE(run) << run.error().message;
        const std::string text = run->out + run->err;
        const std::string from = "-t main.ilg ", to = " main.idx";
        const auto start = text.find(from);
        ASSERT_NE(start, std::string::npos) << text;
        const auto end = text.find(to, start);
        ASSERT_NE(end, std::string::npos) << text;
        const std::string between = text.substr(start + from.size(), end - start - from.size());
        std::vector<std::string> added;
        for (const auto word : quarn::split_white_space(between)) added.emplace_back(word);
        EXPECT_EQ(xindy_latex_args(flags), added);
    }

    BuildPlan p = plan("x");
    p.index_tool = "xindy";
    const fs::path out = root / "build/debug";
    const auto step = index_step(p, {"persons", "persons.ist", {"-l"}});
    ASSERT_TRUE(step);
    std::vector<std::string> expected = xindy_latex_args({"-l"});
    expected.insert(expected.end(), {"-o", (out / "persons.ind").string(), "-t", (out / "persons.ilg").string(),
                                     (out / "persons.idx").string()});
    EXPECT_EQ(step->engine, "xindy");
    EXPECT_EQ(step->args, expected);
}

TEST_F(PlanTest, IncludeFoldersAreCreatedOnlyBelowTheOutputFolder) {
    const BuildPlan p = plan(
        "% \\include{old/chap}\n\\include{chapters/intro}\\include{intro}\\include{chapters/two}\n"
        "\\include{../../escape/x}\\include{/tmp/quarn-abs-include/x}\\include{a/../../b/x}");
    EXPECT_THAT(p.include_dirs, ElementsAre("old", "chapters"));
    // Planning lists them; they are made below the output folder once it exists.
    EXPECT_FALSE(fs::exists(p.output_dir));
    fs::create_directories(p.output_dir);
    ASSERT_TRUE(create_output_subfolders(p));
    EXPECT_TRUE(fs::is_directory(p.output_dir / "old"));
    EXPECT_TRUE(fs::is_directory(p.output_dir / "chapters"));
    EXPECT_FALSE(fs::exists(root / "escape"));
    EXPECT_FALSE(fs::exists(root / "build/escape"));
    EXPECT_FALSE(fs::exists("/tmp/quarn-abs-include"));
    EXPECT_FALSE(fs::exists(root / "build/b"));
}

// Only the folders the engine writes into are made below the output folder:
// those of \include'd files, wherever the \include stands in the document's
// files, and those of TikZ prefixes; the rest of the source tree is not copied.
TEST_F(PlanTest, OnlyTheFoldersTheDocumentWritesIntoAreMade) {
    // (Fewer than eight folders: the search order is left as it is, and
    // planning asks the distribution nothing.)
    for (const char* d : {"src/figs/raster", "src/data"}) fs::create_directories(root / d);
    dir.write(root / "src/front/matter.tex", "\\include{chapters/one/intro}\n\\input{front/figures}\n");
    dir.write(root / "src/front/figures.tex",
              "\\tikzsetexternalprefix{tikz/cache/fig-}\n\\include{chapters/two/body}\n");
    const BuildPlan p = plan("\\documentclass{book}\n\\begin{document}\n\\input{front/matter}\n\\include{closing}\n"
                             "\\include{chapters/one/again}\n\\end{document}\n");
    EXPECT_THAT(p.include_dirs, ElementsAre("chapters/one", "chapters/two"));
    EXPECT_THAT(p.extra_output_dirs, ElementsAre("tikz/cache"));
    fs::create_directories(p.output_dir);
    ASSERT_TRUE(create_output_subfolders(p));
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(p.output_dir))
        if (e.is_directory()) made.push_back(fs::relative(e.path(), p.output_dir).string());
    std::sort(made.begin(), made.end());
    EXPECT_THAT(made, ElementsAre("chapters", "chapters/one", "chapters/two", "tikz", "tikz/cache"));
}

// A document naming 100,000 prefix folders and one 4,000 folders deep gets
// bounded folders; a stop ends the making of them, and is no failure.
TEST_F(PlanTest, PrefixFoldersAreBoundedAndAStopEndsTheirMaking) {
    std::string text = "\\documentclass{article}\n\\begin{document}x\\end{document}\n";
    std::string deep;
    for (int i = 0; i < 4000; ++i) deep += "d/";
    text += "\\tikzsetexternalprefix{" + deep + "fig-}\n\\include{" + deep + "x}\n";
    for (int i = 0; i < 100000; ++i) text += "\\tikzsetexternalprefix{p" + std::to_string(i) + "/f-}\n";
    const BuildPlan p = plan(text);
    ASSERT_LE(p.include_dirs.size() + p.extra_output_dirs.size(), kMaxOutputSubfolders);
    EXPECT_TRUE(p.include_dirs.empty());
    EXPECT_EQ(p.extra_output_dirs.size(), kMaxOutputSubfolders);
    EXPECT_EQ(p.extra_output_dirs.front(), "p0");

    // However the lists came to be, no more folders are made than the bounds allow.
    BuildPlan hostile = p;
    hostile.extra_output_dirs.push_back(deep);
    for (int i = 0; i < 3000; ++i) hostile.extra_output_dirs.push_back("q" + std::to_string(i));
    fs::create_directories(p.output_dir);
    ASSERT_TRUE(create_output_subfolders(hostile));
    auto count_folders = [&] {
        std::size_t folders = 0, depth = 0;
        for (auto it = fs::recursive_directory_iterator(p.output_dir); it != fs::recursive_directory_iterator(); ++it) {
            ++folders;
            depth = std::max(depth, static_cast<std::size_t>(it.depth()) + 1);
        }
        return std::pair{folders, depth};
    };
    EXPECT_EQ(count_folders(), std::pair(kMaxOutputSubfolders, std::size_t{1}));

    // A stop asked for after five folders: no sixth is made.
    fs::remove_all(p.output_dir);
    fs::create_directories(p.output_dir);
    int asked = 0;
    ASSERT_TRUE(create_output_subfolders(p, [&] { return ++asked > 5; }));
    EXPECT_EQ(count_folders().first, 5u);
}

// The folders kpathsea searches for a search path, in order, as kpsewhich
// expands it (without the distribution's own path).
std::vector<std::string> kpathsea_folders(std::string path) {
    while (path.ends_with(':')) path.pop_back();
    quarn::proc::Command cmd;
    cmd.program = "kpsewhich";
    cmd.args = {"-expand-path=" + path};
    auto r = quarn::proc::run_captured(cmd);
    EXPECT_TRUE(r && r->status.success());
    std::vector<std::string> out;
    std::string_view rest = r ? std::string_view(r->out) : std::string_view();
    while (!rest.empty() && (rest.back() == '\n')) rest.remove_suffix(1);
    for (std::size_t at; !rest.empty(); rest.remove_prefix(at == std::string_view::npos ? rest.size() : at + 1)) {
        at = rest.find(':');
        out.emplace_back(rest.substr(0, at));
    }
    return out;
}

// The engines search the main folder's tree and the root's as the recursive
// path "main//:root//" does, folder for folder in kpathsea's own order, but
// each folder once, and the output folder without the folders below it.
TEST_F(PlanTest, TheSearchPathWalksEachSourceFolderOnceAndNotTheOutputFolder) {
    for (const char* d : {"src/a/b", "src/.hidden/x", "figs/raster", "figs/vector", "lonely",
                          "build/debug/chapters/one", "build/debug/tikz", "build/release/x"})
        fs::create_directories(root / d);
    fs::create_directory_symlink(root / "figs", root / "linked");
    struct Case {
        std::string main;
        std::string output_dir;
    } cases[] = {{"src/main.tex", "build"}, {"main.tex", "build"}, {"src/main.tex", "src/out"}};
    for (const auto& c : cases) {
        manifest.build.output_dir = c.output_dir;
        // As at a later build: the output folder and its subfolders exist.
        fs::create_directories(root / c.output_dir / "debug/sub/deeper");
        const BuildPlan p = plan("x", tgt("paper", c.main));
        const std::string texinputs = env_of(p.engine, "TEXINPUTS");
        std::vector<std::string> expected;
        std::set<std::string> seen;
        const std::string out = p.output_dir.string();
        for (auto& f : kpathsea_folders(p.main_dir.string() + "//:" + root.string() + "//"))
            if (!f.starts_with(out + "/") && seen.insert(f).second) expected.push_back(f);
        // The folders before the distribution's path and those after it,
        // each in kpathsea's own order.
        const auto split = texinputs.find("::");
        ASSERT_NE(split, std::string::npos) << texinputs;
        const auto before = kpathsea_folders(texinputs.substr(0, split));
        const auto after = kpathsea_folders(texinputs.substr(split + 2));
        auto in_order = [&](const std::vector<std::string>& part) {
            auto at = expected.begin();
            for (const auto& f : part)
                if ((at = std::find(at, expected.end(), f)) == expected.end()) return false;
            return true;
        };
        EXPECT_TRUE(in_order(before)) << c.main << " " << texinputs;
        EXPECT_TRUE(in_order(after)) << c.main << " " << texinputs;
        std::vector<std::string> all = before;
        all.insert(all.end(), after.begin(), after.end());
        std::sort(all.begin(), all.end());
        std::vector<std::string> sorted_expected = expected;
        std::sort(sorted_expected.begin(), sorted_expected.end());
        EXPECT_EQ(all, sorted_expected) << c.main << " " << texinputs;
        EXPECT_NE(std::find(expected.begin(), expected.end(), out), expected.end()) << c.main;
    }
    // A folder whose name kpathsea would read as more than a name is never
    // written into the path: its parent is left whole to kpathsea.
    manifest.build.output_dir = "build";
    fs::create_directories(root / "ch:odd");
    EXPECT_THAT(env_of(plan("x").engine, "TEXINPUTS"), HasSubstr(":" + root.string() + "//:"));
}

// What kpsewhich finds for `name`, searching as pdflatex's \\input does from
// `cwd` with `texinputs`; "" when nothing.
std::string found_by_kpsewhich(const std::string& name, const std::string& texinputs, const fs::path& cwd) {
    quarn::proc::Command cmd;
    cmd.program = "kpsewhich";
    cmd.args = {"-progname=pdflatex", "-format=tex", "-must-exist", name};
    cmd.cwd = cwd;
    cmd.env.emplace_back("TEXINPUTS", texinputs);
    auto r = quarn::proc::run_captured(cmd);
    EXPECT_TRUE(r) << name;
    std::string out = r ? r->out : std::string();
    while (out.ends_with('\n')) out.pop_back();
    return out;
}

// Whether the distribution (the default search path, without the project)
// finds a file for `name` as pdflatex's \\input would, in any case.
bool distribution_finds(const std::string& name, const fs::path& empty_dir) {
    for (const std::string& asked : {name, quarn::ascii_lowercase(name)})
        if (!found_by_kpsewhich(asked, ":", empty_dir).empty()) return true;
    return false;
}

// A project of many folders: those whose files the distribution cannot
// answer for in any case come after the distribution's path, and every name
// is found where the whole tree before the distribution found it. Which
// folders those are is asked of the machine's own distribution: a fuller
// TeX Live holds more of the names.
TEST_F(PlanTest, FoldersAfterTheDistributionFindWhatTheyFoundBefore) {
    // Each folder's files.
    std::map<std::string, std::vector<std::string>> files;
    for (int c = 1; c <= 8; ++c)
        files["Chapter" + std::to_string(c)].push_back("chapter" + std::to_string(c) + ".tex");
    files["Chapter2/Figs"] = {"plot.pdf"};
    files["Chapter3"].push_back("Graphicx.tex");        // graphicx.tex, which only some distributions hold
    files["styles"] = {"Graphicx.sty"};                 // graphicx.sty in another case
    files["classes/old"] = {"article.cls"};             // article.cls itself, two folders down
    files["lists"] = {"size10.CLO"};                    // size10.clo
    files["notes"] = {"plain"};                         // plain.tex's name without its suffix
    // Names the distribution may hold only outside its TeX trees (Debian's
    // ls-R lists its documentation too), which no search of TEXINPUTS finds.
    files["Chapter4"].push_back("README.md");
    files["Chapter5"].push_back("abstract.tex");
    for (const auto& [folder, names] : files)
        for (const auto& name : names) dir.write(root / folder / name, "x\n");
    // The folders whose files the distribution finds, and the folders above
    // them (a name with its folder reaches each of them): before its path.
    const fs::path nowhere = dir.path() / "nowhere";
    fs::create_directories(nowhere);
    std::set<std::string> expected_before;
    for (const auto& [folder, names] : files)
        for (const auto& name : names)
            if (distribution_finds(name, nowhere))
                for (fs::path f = folder; !f.empty(); f = f.parent_path()) expected_before.insert(f.string());
    // Without the base classes the fixture shows nothing; a folder of names no
    // distribution holds goes after in any case.
    for (const char* base : {"styles", "classes", "classes/old", "lists", "notes"})
        ASSERT_TRUE(expected_before.contains(base)) << base << ": the distribution lacks LaTeX's base files";
    files["Chapter6"].push_back("quarn-no-such-name-4f1c9.tex");
    dir.write(root / "Chapter6/quarn-no-such-name-4f1c9.tex", "x\n");

    const BuildPlan p = plan("\\documentclass{article}\\begin{document}x\\end{document}", tgt("thesis", "thesis.tex"));
    const std::string texinputs = env_of(p.engine, "TEXINPUTS");
    const auto split = texinputs.find("::");
    ASSERT_NE(split, std::string::npos) << texinputs;
    // The folders each part of the path searches (a tree that stays before
    // whole is one recursive element).
    auto folders_of = [&](const std::string& part) {
        std::set<std::string> out;
        for (const auto& f : kpathsea_folders(part))
            if (f.starts_with(root.string() + "/")) out.insert(f.substr(root.string().size() + 1));
        return out;
    };
    const auto before = folders_of(texinputs.substr(0, split));
    const auto after = folders_of(texinputs.substr(split + 2));
    for (const auto& [folder, names] : files) {
        const std::string top = fs::path(folder).begin()->string();
        if (expected_before.contains(folder))
            EXPECT_TRUE(before.contains(folder)) << folder << " in " << texinputs;
        else
            EXPECT_TRUE(after.contains(top) && !before.contains(folder)) << folder << " in " << texinputs;
    }
    EXPECT_TRUE(after.contains("Chapter6")) << texinputs;

    // Every name, in every case, is found where the tree searched whole
    // before the distribution finds it.
    const std::string whole_tree = root.string() + "//:";
    for (const char* name : {"chapter1", "Chapter5/chapter5.tex", "CHAPTER8.TEX", "plot.pdf", "Figs/plot.pdf",
                             "graphicx", "Graphicx.tex", "amsmath.sty", "graphicx.sty", "GRAPHICX.STY", "Graphicx.sty",
                             "article.cls", "old/article.cls", "size10.clo", "plain", "plain.tex", "thesis", "abstract", "README.md",
                             "quarn-no-such-name-4f1c9", "missing.sty"}) {
        EXPECT_EQ(found_by_kpsewhich(name, texinputs, p.main_dir), found_by_kpsewhich(name, whole_tree, p.main_dir))
            << name << " with " << texinputs;
    }
}

// The distribution's folders a pass read are searched before the rest of
// the next pass's path only where that finds what the path itself finds:
// never a folder holding a name that a project file answers, in its exact
// case, in another case or without the suffix a lookup adds.
TEST_F(PlanTest, TheDistributionsFoldersSearchedFirstFindWhatThePathFinds) {
    for (int c = 1; c <= 8; ++c)
        dir.write(root / ("Chapter" + std::to_string(c)) / ("chapter" + std::to_string(c) + ".tex"), "x\n");
    dir.write(root / "styles/keyval.sty", "x\n");       // graphics' keyval.sty
    dir.write(root / "lists/AMSGEN.STY", "x\n");        // amsmath's amsgen.sty in another case
    dir.write(root / "notes/pgfcore.code", "x\n");      // pgf's pgfcore.code.tex without its suffix
    for (const char* folder : {"styles", "lists", "notes", "Chapter1"}) dir.write(root / folder / "README", "x\n");
    const fs::path nowhere = dir.path() / "nowhere";
    fs::create_directories(nowhere);
    // Where the distribution alone finds each file a pass might read.
    const std::vector<std::string> read = {"keyval.sty", "amsgen.sty", "pgfcore.code.tex", "graphicx.sty",
                                           "amsmath.sty", "article.cls", "iftex.sty", "size10.clo", "pgfrcs.sty"};
    std::string recorder = "PWD " + root.string() + "\n";
    std::map<std::string, std::string> folder_of;
    for (const auto& name : read) {
        const std::string file = found_by_kpsewhich(name, ":", nowhere);
        if (file.empty()) continue;
        folder_of[name] = fs::path(file).parent_path().string();
        recorder += "INPUT " + file + "\nINPUT " + file + "\n";
    }
    for (const char* name : {"keyval.sty", "amsgen.sty", "article.cls"})
        ASSERT_TRUE(folder_of.contains(name)) << name << ": the distribution lacks LaTeX's base files";

    const BuildPlan p = plan("\\documentclass{article}\\begin{document}x\\end{document}", tgt("thesis", "thesis.tex"));
    ASSERT_TRUE(p.early_folders);
    const std::string texinputs = env_of(p.engine, "TEXINPUTS");
    const auto early = p.early_folders->choose(recorder, p.output_dir);
    const std::set<std::string> chosen(early.folders.begin(), early.folders.end());
    // The folders of the files the project answers stay where they were.
    for (const char* name : {"keyval.sty", "amsgen.sty", "pgfcore.code.tex"})
        if (folder_of.contains(name)) {
            EXPECT_FALSE(chosen.contains(folder_of[name])) << name;
        }
    // Some folder of the distribution comes first (the base classes' folder
    // holds no name the project answers).
    EXPECT_FALSE(early.folders.empty()) << recorder;
    const std::string first = quarn::build::detail::with_early_folders(early, texinputs);
    const std::vector<std::string> names = {"keyval.sty", "KEYVAL.STY", "keyval", "amsgen.sty", "amsgen", "AMSGEN.STY",
                                            "pgfcore.code", "pgfcore.code.tex", "graphicx.sty", "amsmath.sty",
                                            "article.cls", "iftex.sty", "size10.clo", "pgfrcs.sty", "README",
                                            "readme", "chapter1", "quarn-no-such-name-4f1c9.sty"};
    for (const auto& name : names)
        EXPECT_EQ(found_by_kpsewhich(name, first, p.main_dir), found_by_kpsewhich(name, texinputs, p.main_dir))
            << name << " with " << first;
    // The fixture shows the fault: the folders left out would find the
    // distribution's files in the project's stead.
    quarn::build::detail::EarlyFolders::Choice all;
    for (const auto& [name, folder] : folder_of) all.folders.push_back(folder);
    const std::string every = quarn::build::detail::with_early_folders(all, texinputs);
    for (const char* name : {"keyval.sty", "amsgen.sty", "pgfcore.code"})
        EXPECT_NE(found_by_kpsewhich(name, every, p.main_dir), found_by_kpsewhich(name, texinputs, p.main_dir)) << name;
}

// A pass that searched the distribution's folders first and wrote a file
// one of them answers for (in any case, with or without the suffix a lookup
// adds) is known by its recorder file: the path without those folders would
// have found the written file.
TEST(EarlyFolders, APassThatWroteANameTheFoldersAnswerIsKnown) {
    quarn::build::detail::EarlyFolders::Choice choice;
    choice.folders = {"/dist/tex/generic/iftex"};
    choice.names = {"ifvtex.sty", "iftex.sty", "plain.tex"};
    const struct {
        std::string recorder;
        bool written_over;
    } cases[] = {
        {"PWD /p\nOUTPUT /p/build/ifvtex.sty\n", true},
        {"OUTPUT sub/IFVTEX.STY\r\n", true},
        {"OUTPUT build/plain\n", true},
        {"INPUT /dist/tex/generic/iftex/ifvtex.sty\nOUTPUT paper.aux\nOUTPUT paper.log\n", false},
        {"OUTPUT ifvtex.sty.bak\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quarn::build::detail::EarlyFolders::written_over(choice, c.recorder), c.written_over) << c.recorder;
    // No folder searched first: nothing to hide.
    EXPECT_FALSE(quarn::build::detail::EarlyFolders::written_over({}, cases[0].recorder));
}

// A name in its exact case is found before a name that matches only in
// another case, wherever the two lie in the project, whatever the shape of
// the search path (few folders, many, the main file in a subfolder).
TEST_F(PlanTest, AnExactNameIsFoundBeforeOneInAnotherCase) {
    struct Case {
        std::string main;
        std::string other;  // the folder of the file in another case
        int extra_folders;
    } cases[] = {{"main.tex", "Old", 0}, {"main.tex", "Old", 10}, {"src/main.tex", "src", 0},
                 {"src/main.tex", "src", 10}, {"src/main.tex", "Old", 10}};
    for (const auto& c : cases) {
        fs::remove_all(root);
        for (int i = 0; i < c.extra_folders; ++i) dir.write(root / ("part" + std::to_string(i)) / "p.tex", "x\n");
        dir.write(root / c.other / "Intro.tex", "old\n");
        dir.write(root / "chapters/intro.tex", "new\n");
        const BuildPlan p = plan("\\input{intro}", tgt("paper", c.main));
        const std::string texinputs = env_of(p.engine, "TEXINPUTS");
        EXPECT_EQ(found_by_kpsewhich("intro", texinputs, p.main_dir), (root / "chapters/intro.tex").string())
            << c.main << " " << c.other << " " << c.extra_folders << ": " << texinputs;
        EXPECT_EQ(found_by_kpsewhich("Intro", texinputs, p.main_dir), (root / c.other / "Intro.tex").string())
            << texinputs;
        // A name in no case but another still finds one of them.
        EXPECT_NE(found_by_kpsewhich("INTRO", texinputs, p.main_dir), "") << texinputs;
    }
}

// However many folders hold a file whose name the distribution holds too
// (README), the search path stays short enough for the engine to start, and
// finds what the whole tree searched before the distribution finds.
TEST_F(PlanTest, TheSearchPathStaysBoundedWhateverTheProjectHolds) {
    // Each folder holds a README and a folder of its own that need not stay
    // before the distribution: one element each, were they all written out.
    for (int i = 0; i < 1500; ++i) {
        const fs::path folder =
            root / ("data/set" + std::to_string(i / 100)) / ("folder-with-a-longer-name-" + std::to_string(i));
        dir.write(folder / "README", "x\n");
        dir.write(folder / "plots/plot.pdf", "x");
    }
    dir.write(root / "chapters/intro.tex", "x\n");
    const BuildPlan p = plan("\\documentclass{article}\\begin{document}x\\end{document}", tgt("thesis", "thesis.tex"));
    const std::string texinputs = env_of(p.engine, "TEXINPUTS");
    EXPECT_LE(texinputs.size(), 40u * 1024u);
    const std::string whole_tree = root.string() + "//:";
    for (const char* name : {"intro", "README", "article.cls", "folder-with-a-longer-name-7/README"})
        EXPECT_EQ(found_by_kpsewhich(name, texinputs, p.main_dir), found_by_kpsewhich(name, whole_tree, p.main_dir))
            << name;
    // The bibliography programs search the same folders.
    for (const auto& [k, v] : p.bib_env) {
        if (k == "BIBINPUTS" || k == "BSTINPUTS") {
            EXPECT_LE(v.size(), 40u * 1024u) << k;
        }
    }
}

// A project of few folders keeps the whole tree before the distribution.
TEST_F(PlanTest, AProjectOfFewFoldersKeepsItsTreeFirst) {
    dir.write(root / "figs/a.pdf", "x");
    const BuildPlan p = plan("x", tgt("thesis", "thesis.tex"));
    const std::string texinputs = env_of(p.engine, "TEXINPUTS");
    EXPECT_EQ(texinputs.find("::"), std::string::npos) << texinputs;
    EXPECT_TRUE(texinputs.ends_with(":")) << texinputs;
}

TEST_F(PlanTest, AnUnreadableMainFileOnlyChangesThePlan) {
    const BuildPlan p = plan_build(manifest, tgt("x", "missing.tex"), "debug", root);
    EXPECT_TRUE(p.include_dirs.empty());
    EXPECT_EQ(p.engine.input, root / "missing.tex");
}

TEST_F(PlanTest, FontFoldersInOrder) {
    // Root two levels below the temporary folder, so <root>/../../fonts is ours.
    const fs::path deep = dir.path() / "a/b";
    fs::create_directories(deep / "src/fonts");
    fs::create_directories(dir.path() / "fonts");
    fs::create_directories(dir.path() / "user/quarn-home/fonts");
    dir.write(deep / "src/main.tex", "x");
    const BuildPlan p = plan_build(manifest, tgt("m"), "debug", deep);
    const fs::path home_fonts = dir.path() / "user/quarn-home/fonts";
    EXPECT_THAT(p.fontconfig_dirs, ElementsAre(deep / "src/fonts", home_fonts, dir.path() / "fonts"));
    const std::string expected_prefix = (deep / "src/fonts").string() + "//:" + home_fonts.string() + "//:" +
                                        (dir.path() / "fonts").string() + "//:" + (deep / "src").string() + "//";
    std::string osfontdir;
    for (const auto& [k, v] : p.engine.env)
        if (k == "OSFONTDIR") osfontdir = v;
    EXPECT_TRUE(osfontdir.starts_with(expected_prefix)) << osfontdir;
    ASSERT_TRUE(p.fontconfig_file);
    EXPECT_EQ(*p.fontconfig_file, p.output_dir / ".quarn-fonts.conf");
    const std::string conf = fontconfig_text(p.fontconfig_dirs);
    EXPECT_THAT(conf, HasSubstr("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"));
    EXPECT_THAT(conf, HasSubstr("<dir>" + home_fonts.string() + "</dir>"));
}

TEST_F(PlanTest, TargetPlanning) {
    // A .bslide path without `source` is a LaTeX main file.
    dir.write(root / "deck.bslide", "x");
    auto t = plan_target(manifest, tgt("d", "deck.bslide"), "debug", root);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->root, root);
    EXPECT_EQ(t->plan.engine.input, root / "deck.bslide");

    // A LaTeX target's name is the engine's job name: one plain file name.
    // TeX writes no hidden file: a name starting with "." is refused as well.
    for (const char* bad : {"../../somewhere/x", "a/b", "..", ".", "", ".hidden", ".x.y"}) {
        auto refused = plan_target(manifest, tgt(bad, "deck.bslide"), "debug", root);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().text(),
                  std::string("quarn.toml 中 [[bin]] 的 name = \"") + bad +
                      "\" 无效：目标名是输出文件的名字，不能为空、不能以 \".\" 开头、不能含 \"/\"。请把 name 改为普通的"
                      "文件名（例如 \"main\"）后重新编译");
    }
    EXPECT_FALSE(fs::exists(root / "build/debug"));

    auto missing_path = plan_target(manifest, tgt("d", std::nullopt, TargetSource::Bslide), "debug", root);
    ASSERT_FALSE(missing_path);
    EXPECT_EQ(missing_path.error().text(),
              "quarn.toml 中幻灯片目标 \"d\" 没有 path。请在这个 [[bin]] 中写上 path（.bslide 文件相对项目文件夹的路径，"
              "例如 path = \"slides/main.bslide\"）后重新编译");

    fs::create_directories(root / "build/_bslide/d");
    dir.write(root / "build/_bslide/d/keep", "");
    auto no_file = plan_target(manifest, tgt("d", "none.bslide", TargetSource::Bslide),
                               "debug", root);
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().text(),
              "quarn.toml 中幻灯片目标 \"d\" 的 path = \"none.bslide\" 所指的 .bslide 文件不存在或不是普通文件。请改正 "
              "path，或把幻灯片文件放到这个位置后重新编译。位置: " +
                  (root / "none.bslide").string());
    EXPECT_TRUE(fs::exists(root / "build/_bslide/d/keep"));
}

}  // namespace
