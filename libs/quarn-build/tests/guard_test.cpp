// What a build takes from a project before it runs: the programs of [tools],
// the output folder, and the folders it makes below that folder.

#include "quarn_build/guard.hpp"
#include "quarn_build/plan.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quarn::build;
using namespace quarn::build::testing_support;
using quarn::manifest::BinTarget;
using quarn::manifest::ProjectManifest;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        isolate_user(env, dir.path() / "user");
        root = dir.path() / "proj";
        elsewhere = dir.path() / "elsewhere";
        dir.write(root / "src/main.tex", "\\documentclass{article}\\begin{document}x\\end{document}");
        dir.write(elsewhere / "notes.log", "the user's");
        target.name = "paper";
    }
    std::expected<PreparedTarget, BuildError> plan(const std::string& profile = "debug") {
        return plan_target(manifest, target, profile, root);
    }
    // Every entry below `elsewhere`, to see that nothing was made there.
    std::vector<std::string> elsewhere_entries() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(elsewhere)) out.push_back(e.path().string());
        return out;
    }

    TempDir dir;
    EnvScope env;
    fs::path root, elsewhere;
    ProjectManifest manifest;
    BinTarget target;
};

TEST_F(GuardTest, ToolsAreKnownTexProgramsByBareName) {
    EXPECT_TRUE(check_tools(manifest.tools));
    for (auto engine : known_tex_engines()) {
        manifest.tools.tex = std::string(engine);
        EXPECT_TRUE(check_tools(manifest.tools)) << engine;
    }
    for (auto bib : known_bibliography_programs()) {
        manifest.tools.bib = std::string(bib);
        EXPECT_TRUE(check_tools(manifest.tools)) << bib;
    }
    for (auto index : {"makeindex", "xindy", "texindy", "upmendex"}) {
        manifest.tools.index = index;
        EXPECT_TRUE(check_tools(manifest.tools)) << index;
    }
    struct Case {
        std::string key, value;
    };
    const Case refused[] = {
        {"tex", "latexmk"}, {"tex", "sh"},         {"tex", "/usr/bin/pdflatex"}, {"tex", "./pdflatex"},
        {"tex", "PDFLATEX"}, {"tex", "pdflatex "}, {"bib", "sh"},                {"bib", "bin/bibtex"},
        {"bib", ""},        {"bib", "python3"},    {"index", "/bin/sh"},         {"index", "perl"},
    };
    for (const auto& c : refused) {
        ProjectManifest m;
        (c.key == "tex" ? m.tools.tex : c.key == "bib" ? m.tools.bib : m.tools.index) = c.value;
        auto checked = check_tools(m.tools);
        ASSERT_FALSE(checked) << c.key << " " << c.value;
        EXPECT_EQ(checked.error().kind, BuildErrorKind::InvalidSetting);
        EXPECT_THAT(checked.error().text(),
                    ::testing::StartsWith("invalid setting: [tools] " + c.key + " = \"" + c.value + "\" is not"));
    }

    // The build refuses them before it plans or creates anything.
    manifest.tools = {};
    manifest.tools.bib = "sh";
    auto t = plan();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(),
              "invalid setting: [tools] bib = \"sh\" is not a program the build runs; bib must name one of bibtex, "
              "bibtex8, bibtexu, pbibtex, upbibtex, biber (a bare name, without a folder)");
    EXPECT_FALSE(fs::exists(root / "build"));
}

TEST_F(GuardTest, TheOutputFolderLiesBelowTheProjectRootOnceLinksAreResolved) {
    struct Case {
        std::string output_dir;
        std::string link_build_to;  // root/build becomes a link to this, when set
        bool accepted;
    };
    const Case cases[] = {
        {"build", "", true},
        {"out/pdf", "", true},
        {".", "", true},  // root/debug
        {"build", "inner", true},  // a link that stays inside the project
        {"../elsewhere", "", false},
        {"a/../../elsewhere", "", false},
        {(dir.path() / "elsewhere").string(), "", false},
        {"build", "../elsewhere", false},
        {"build", (dir.path() / "elsewhere").string(), false},
        {"build", "../not-yet-there", false},  // a dangling link
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(root / "build", ec);
        fs::create_directories(root / "inner");
        if (!c.link_build_to.empty()) fs::create_directory_symlink(c.link_build_to, root / "build");
        manifest.build.output_dir = c.output_dir;
        auto t = plan();
        EXPECT_EQ(bool(t), c.accepted) << c.output_dir << " " << c.link_build_to;
        if (t) continue;
        EXPECT_EQ(t.error().kind, BuildErrorKind::InvalidSetting);
        EXPECT_THAT(t.error().text(), ::testing::StartsWith("invalid setting: [build] output_dir = \"" +
                                                            c.output_dir + "\" leads outside the project"));
    }
    EXPECT_THAT(elsewhere_entries(), ::testing::ElementsAre((elsewhere / "notes.log").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "not-yet-there"));

    // A profile name cannot lead out either.
    fs::remove_all(root / "build");
    manifest.build.output_dir = "build";
    EXPECT_FALSE(plan("../../../elsewhere"));
}

TEST_F(GuardTest, LinksInsideTheOutputFolderMustNotLeadOut) {
    const fs::path out = root / "build/debug";
    fs::create_directories(out);
    fs::create_directory_symlink("../../src", out / "sources");  // stays inside
    EXPECT_TRUE(plan());

    struct Case {
        std::string name;
        fs::path target;
    };
    const Case cases[] = {
        {"paper.log", elsewhere / "notes.log"},
        {"paper.pdf", elsewhere / "new.pdf"},  // dangling: the engine would create it
        {"paper.toc", "/dev/zero"},
        {"chapters", elsewhere},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.target, out / c.name);
        auto t = plan();
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error().text(), "invalid setting: [build] output_dir = \"build\": the output folder holds " +
                                        (out / c.name).string() + ", a link that leads outside the project (to " +
                                        c.target.string() + ")");
        fs::remove(out / c.name);
    }
}

// A pipe or socket in the output folder, or a link inside the project to one,
// would block the engine when it reads its files back: refused before it runs.
TEST_F(GuardTest, PipesAndSocketsInTheOutputFolderAreRefused) {
    const fs::path out = root / "build/debug";
    fs::create_directories(out / "chapters");
    ASSERT_EQ(::mkfifo((root / "src/pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct Case {
        fs::path entry;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {out / "paper.toc", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {out / "chapters/one.aux", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {out / "paper.bbl", [&](const fs::path& p) { fs::create_symlink(root / "src/pipe", p); }},
        {out / "paper.out",
         [&](const fs::path& p) {
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
             ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
         }},
    };
    for (const auto& c : cases) {
        c.make(c.entry);
        auto t = plan();
        ASSERT_FALSE(t) << c.entry;
        EXPECT_EQ(t.error().text(), "invalid setting: [build] output_dir = \"build\": the output folder holds " +
                                        c.entry.string() + ", a pipe, socket or device and not a file; remove it and "
                                                           "build again");
        fs::remove(c.entry);
        EXPECT_TRUE(plan()) << c.entry;
    }
    ::close(sock);
}

TEST_F(GuardTest, FoldersTheEngineWritesIntoAreMadeBelowTheOutputFolderOnly) {
    dir.write(root / "src/main.tex",
              "\\usetikzlibrary{external}\n\\tikzexternalize[mode=list and make, prefix=tikz_cache/]\n"
              "\\input{preamble}\n"
              "% \\tikzsetexternalprefix{../../../escape/}\n"
              "\\tikzset{external/prefix=/tmp/quarn-abs-prefix/}\n");
    dir.write(root / "src/preamble.tex", "\\tikzsetexternalprefix{ figures/ext- }\n");
    fs::create_directories(root / "src/chapters/part1");
    fs::create_directories(root / "src/.git/objects");
    fs::create_directory_symlink(elsewhere, root / "src/linked");
    auto t = plan();
    ASSERT_TRUE(t) << t.error().text();
    BuildPlan& p = t->plan;
    EXPECT_THAT(p.extra_output_dirs, IsSupersetOf({fs::path("tikz_cache"), fs::path("figures")}));
    for (const char* never : {".git", ".git/objects", "linked", "../../../escape", "/tmp/quarn-abs-prefix"})
        EXPECT_THAT(p.extra_output_dirs, Not(Contains(fs::path(never)))) << never;

    fs::create_directories(p.output_dir);
    // A link standing where a folder would be made is not followed.
    fs::create_directory_symlink(elsewhere, p.output_dir / "chapters");
    ASSERT_TRUE(create_output_subfolders(p));
    EXPECT_TRUE(fs::is_directory(p.output_dir / "tikz_cache"));
    EXPECT_TRUE(fs::is_directory(p.output_dir / "figures"));
    EXPECT_THAT(elsewhere_entries(), ::testing::ElementsAre((elsewhere / "notes.log").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    EXPECT_FALSE(fs::exists(root / "escape"));
    EXPECT_FALSE(fs::exists("/tmp/quarn-abs-prefix"));

    // Through a link an \include folder is not made: the build says so.
    p.include_dirs.push_back("chapters/part1");
    auto made = create_output_subfolders(p);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), std::strerror(ENOTDIR));
    EXPECT_FALSE(fs::exists(elsewhere / "part1"));
}

TEST(GuardNames, JobNames) {
    for (const char* ok : {"paper", "my.paper", "a-b_c", "x."}) EXPECT_TRUE(is_job_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", ".hidden", "a/b", "/abs"}) EXPECT_FALSE(is_job_name(bad)) << bad;
}

}  // namespace
