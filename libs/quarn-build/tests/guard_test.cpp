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

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
        EXPECT_THAT(checked.error().text(), ::testing::StartsWith("quarn.toml 的 [tools] " + c.key + " = \"" +
                                                                  c.value + "\" 不是编译会运行的程序。请把 " + c.key));
    }

    // The build refuses them before it plans or creates anything, saying in
    // the page's language what to write instead.
    manifest.tools = {};
    manifest.tools.bib = "sh";
    auto t = plan();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(),
              "quarn.toml 的 [tools] bib = \"sh\" 不是编译会运行的程序。请把 bib 改为以下程序名之一（只写程序名，不带"
              "文件夹）：bibtex、bibtex8、bibtexu、pbibtex、upbibtex、biber");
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
        EXPECT_THAT(t.error().text(), ::testing::StartsWith("quarn.toml 的 [build] output_dir = \"" + c.output_dir +
                                                            "\" 指向项目文件夹之外。请把 output_dir 改为项目内的文件夹"));
    }
    EXPECT_THAT(elsewhere_entries(), ::testing::ElementsAre((elsewhere / "notes.log").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "not-yet-there"));
}

// A profile names a folder below the output folder: one plain name, or the
// build says that the profile's name is wrong (not the output folder).
TEST_F(GuardTest, AProfileNameIsOnePlainName) {
    for (const char* ok : {"debug", "release", "draft-2", "发布"}) EXPECT_TRUE(plan(ok)) << ok;
    for (const std::string bad : {"../../../elsewhere", "", ".", "..", ".hidden", "a/b", "/tmp"}) {
        auto t = plan(bad);
        ASSERT_FALSE(t) << bad;
        EXPECT_EQ(t.error().kind, BuildErrorKind::InvalidSetting);
        EXPECT_EQ(t.error().text(), "编译配置名 \"" + bad +
                                        "\" 无效：配置名是输出目录下的一个文件夹名，不能为空、不能以 \".\" 开头、不能含 "
                                        "\"/\"。请改用 quarn.toml [build] 中定义的配置名（例如 debug 或 release）");
    }
    EXPECT_THAT(elsewhere_entries(), ::testing::ElementsAre((elsewhere / "notes.log").string()));
}

// The expected refusal of the output folder "build" for `what` at `where`.
std::string refusal(std::string_view what, const fs::path& where) {
    return "quarn.toml 的 [build] output_dir = \"build\"：" + std::string(what) + "。位置: " + where.string();
}
constexpr std::string_view kLink = "输出目录中有链接，编译不会经由链接写入文件。请删除这个链接后重新编译";
constexpr std::string_view kSpecial =
    "输出目录中有管道、套接字或设备（不是普通文件），引擎读取它时会一直等待。请删除它后重新编译";
constexpr std::string_view kUnlistable =
    "输出目录中有无法列出内容的文件夹，编译无法确认其中没有链接。请给它加上读取权限（chmod u+rx）或删除它后重新编译";

// The engine never writes through a link in its output folder: every link
// there is refused, wherever it leads, at any depth.
TEST_F(GuardTest, EveryLinkInTheOutputFolderIsRefused) {
    const fs::path out = root / "build/debug";
    fs::create_directories(out / "chapters/deep");
    EXPECT_TRUE(plan());
    struct Case {
        fs::path link;
        fs::path target;
    };
    const Case cases[] = {
        {out / "paper.log", elsewhere / "notes.log"},
        {out / "paper.pdf", elsewhere / "new.pdf"},  // dangling: the engine would create it
        {out / "paper.toc", "/dev/zero"},
        {out / "sources", "../../src"},  // stays inside the project
        {out / "chapters/deep/one.aux", "../../../../../elsewhere/notes.log"},
        {out / "self", "."},
    };
    for (const auto& c : cases) {
        fs::create_symlink(c.target, c.link);
        auto t = plan();
        ASSERT_FALSE(t) << c.link;
        EXPECT_EQ(t.error().text(), refusal(kLink, c.link));
        fs::remove(c.link);
    }
    EXPECT_TRUE(plan());
}

constexpr std::string_view kHardLink =
    "输出目录中有硬链接（一个文件有多个名字，另一个名字可能在项目之外），编译不会经由它写入文件。请删除这个文件后重新编译";

// A file of the output folder with a second name (a hard link) is refused as
// a link is: the engine would write through it to the other name, wherever
// that stands.
TEST_F(GuardTest, AFileWithAnotherNameInTheOutputFolderIsRefused) {
    const fs::path out = root / "build/debug";
    fs::create_directories(out / "chapters");
    dir.write(root / "src/keep.tex", "% the project's own\n");
    const std::pair<fs::path, fs::path> cases[] = {
        {elsewhere / "notes.log", out / "paper.log"},
        {root / "src/keep.tex", out / "chapters/one.aux"},  // the other name inside the project
    };
    for (const auto& [target, name] : cases) {
        fs::create_hard_link(target, name);
        auto t = plan();
        ASSERT_FALSE(t) << name;
        EXPECT_EQ(t.error().text(), refusal(kHardLink, name));
        fs::remove(name);
    }
    // A file with one name is the engine's to write.
    dir.write(out / "paper.log", "old log\n");
    EXPECT_TRUE(plan());
}

// The walk has no silent end: a link beyond the first 100,000 entries is
// found, and a folder with more entries than the bound is refused.
TEST_F(GuardTest, TheWholeOutputFolderIsWalked) {
    const fs::path out = root / "build/debug";
    fs::create_directories(out / "pad0");
    for (int i = 0; i < 100000; ++i) {
        const fs::path file = out / "pad0" / std::to_string(i);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << file;
        ::close(fd);
    }
    fs::create_symlink("../../../elsewhere/notes.log", out / "paper.log");
    // The walk takes the folder's own order: the 100,000 entries come first.
    auto pad_first = [&] {
        for (const auto& e : fs::directory_iterator(out)) return e.path().filename() != "paper.log";
        return false;
    };
    fs::path pad = out / "pad0";
    for (int n = 1; !pad_first(); ++n) {
        ASSERT_LT(n, 64) << "the folder lists the link first under every name";
        fs::rename(pad, out / ("pad" + std::to_string(n)));
        pad = out / ("pad" + std::to_string(n));
    }
    auto t = plan();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), refusal(kLink, out / "paper.log"));

    fs::remove(out / "paper.log");
    EXPECT_TRUE(plan());
    auto bounded = check_output_folder(root, out, "build", OutputFolderBounds{.max_entries = 50000});
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().text(),
              refusal("输出目录中的条目超过 50000 个，编译不检查这么多条目。请清空输出目录（或把 output_dir 改为新的文件夹）"
                      "后重新编译",
                      out));
    fs::remove_all(pad);
    fs::create_directories(out / "a/b/c/d");
    auto deep = check_output_folder(root, out, "build", OutputFolderBounds{.max_depth = 3});
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text(), refusal("输出目录中的文件夹嵌套超过 3 层。请清空输出目录后重新编译", out / "a/b/c/d"));
    EXPECT_TRUE(check_output_folder(root, out, "build", OutputFolderBounds{.max_depth = 4}));
}

// Runs `check` as a user for whom a folder of mode 0300 cannot be listed:
// this process when it is not root, else a child that becomes nobody (root
// lists every folder) after giving `tree` to nobody. Answers what `check`
// answers.
std::string as_ordinary_user(const fs::path& tree, const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        bool given = ::lchown(tree.c_str(), uid, gid) == 0;
        for (const auto& e : fs::recursive_directory_iterator(tree)) given = given && ::lchown(e.path().c_str(), uid, gid) == 0;
        std::string answer = "could not become nobody";
        if (given && ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) answer = check();
        const ssize_t n = ::write(fds[1], answer.data(), answer.size());
        ::_exit(n == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// A folder of the output folder that cannot be listed may hide a link the
// engine would write through (\include{locked/ch} writes locked/ch.aux): the
// check fails, naming it.
TEST_F(GuardTest, AFolderThatCannotBeListedFailsTheCheck) {
    const fs::path out = root / "build/debug";
    fs::create_directories(out / "locked");
    fs::create_symlink("../../../../elsewhere/notes.log", out / "locked/ch.aux");
    dir.write(root / "src/main.tex", "\\documentclass{article}\\begin{document}\\include{locked/ch}\\end{document}");
    ASSERT_EQ(::chmod((out / "locked").c_str(), 0300), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string answer = as_ordinary_user(dir.path(), [&] {
        auto checked = check_output_folder(root, out, "build");
        return checked ? std::string("accepted") : checked.error().text();
    });
    EXPECT_EQ(answer, refusal(kUnlistable, out / "locked"));
    ASSERT_EQ(::chmod((out / "locked").c_str(), 0700), 0);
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
        bool link = false;
    };
    const Case cases[] = {
        {out / "paper.toc", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {out / "chapters/one.aux", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {out / "paper.bbl", [&](const fs::path& p) { fs::create_symlink(root / "src/pipe", p); }, true},
        {out / "paper.out",
         [&](const fs::path& p) {
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
             ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
         },
         false},
    };
    for (const auto& c : cases) {
        c.make(c.entry);
        auto t = plan();
        ASSERT_FALSE(t) << c.entry;
        EXPECT_EQ(t.error().text(), c.link ? refusal(kLink, c.entry) : refusal(kSpecial, c.entry));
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
