// The dependency commands through the dispatcher, against a thesis-like
// project and the recording tlmgr of tests/fixtures/fake-programs placed in a
// private TinyTeX installation of the tool home.

#include "commands/dependencies.hpp"
#include "concurrency.hpp"
#include "quarn_build/kpsewhich.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_test/project_programs.hpp"
#include "quarn_common/fs.hpp"

#include <quarn_test/env_scope.hpp>
#include <quarn_test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace quarn::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A symlink stores its target as given, so this path has to be absolute: a relative one would be
// resolved against the folder of the link inside the temporary tree.
const fs::path kFakePrograms = QUARN_FAKE_PROGRAMS;

using quarn::test_support::slurp;

// The ASSERT needs a function returning void, and its failure leaves only this helper: the calling
// test is marked failed but runs on. Writing to an existing path replaces its content, which the
// tests use to reset logs and lists between rounds.
void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(quarn::write_file_atomic(p, text).has_value()) << p;
}

// The text ends inside the [[bin]] table, so a key appended to it belongs to the entry;
// ManifestLookupAndItsFailures adds a "path" that way. As it stands there is no path, and the scan
// takes src/main.tex as the main file.
constexpr const char* kManifest = "[package]\nname = \"thesis\"\nversion = \"0.1.0\"\ntexlive_version = 2025\n\n"
                                  "[[bin]]\nname = \"thesis\"\n";

// GoogleTest builds a new object of this class for each test, so the temporary folder, the App,
// the event list and the package lists on disk start afresh and no test depends on another's
// installations.
class DependenciesTest : public ::testing::Test {
protected:
    void SetUp() override {
        quarn_home = tmp.path() / "quarn";
        work = tmp.path() / "work";
        fs::create_directories(work);
        // The App member is already constructed when SetUp sets these variables, and tests change
        // some of them between two calls. This works only as long as the commands read the
        // environment when they are invoked, not once when the App is created.
        env.set("QUARN_HOME", quarn_home.string());
        env.set("FAKE_TLMGR_LOG", log.string());
        env.set("FAKE_TLMGR_INSTALLED", installed.string());
        env.set("FAKE_TLMGR_VERSIONS", versions.string());
        env.set("FAKE_TLMGR_OPTIONS", (tmp.path() / "options").string());
        env.set("FAKE_TLMGR_SCENARIO", std::nullopt);
        env.set("FAKE_TLMGR_LIST_FAIL", std::nullopt);
        // No tlmgr on PATH: only the private installation's.
        env.set("PATH", "/usr/bin:/bin");
        // Saved before the change so that TearDown can go back: the working directory belongs to
        // the whole test process, and this one lies in a folder that goes away with the fixture.
        old_cwd = fs::current_path();
        fs::current_path(work);  // no project-local .texenv
        // One installed package per line. biblatex is listed here but has no row in the versions
        // file, which gives the case of an installed package whose record carries no version.
        put(installed, "pgf\namsmath\nctex\nbiblatex\n");
        // Each row is a name, a version and a third word that decides how the version is found:
        // the "data" rows of pgf and ctex are answered by one query, while the "cat" row of
        // amsmath takes a second, plain "info" query.
        put(versions, "pgf 3.1.10 data\namsmath 2.17 cat\nctex 2.5.10 data\n");
        for (const char* name : {"dep:install:line", "dep:install:done"}) {
            app.events().listen(name, [this](std::string_view event, const std::string& payload) {
                // Installations run asynchronously, so an event can arrive while the test thread
                // reads the list. Name and payload are joined into one string, kept in order of
                // arrival, because the tests check the order of events as well as their content.
                std::lock_guard lock(mutex);
                events.push_back(std::string(event) + " " + payload);
            });
        }
        // A thesis: the main file brings in chapters, one of them twice.
        put(project / "quarn.toml", kManifest);
        put(project / "src/main.tex",
            "\\documentclass[12pt]{ctexbook}\n"
            "\\usepackage{tikz, amsmath}\n"
            "\\usepackage{fontspec} % \\usepackage{commented}\n"
            "\\setmainfont{TeX Gyre Termes}\n"
            "\\input{chapters/intro}\n"
            "\\include{chapters/results}\n"
            "\\usepackage{--file,/abs/x.tar.xz}\n"
            "\\bibliographystyle{gbt7714-numerical}\n");
        put(project / "src/chapters/intro.tex", "\\usetikzlibrary{arrows.meta}\n\\usepackage{amsmath}\n");
        put(project / "src/chapters/results.tex", "\\input{chapters/intro}\n\\usepackage{biblatex}\n");
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time that folder is removed.
    void TearDown() override { fs::current_path(old_cwd); }

    // The marker file is what makes the folder count as an installation; the linked program alone
    // is not enough. Call it once per test, because create_symlink throws when the link exists
    // already.
    void install_tinytex() {
        const fs::path dir = quarn_home / "tinytex/tinytex-basic";
        put(dir / ".tinytex", "");
        fs::create_directories(dir / "bin/x86_64-linux");
        fs::create_symlink(kFakePrograms / "tlmgr", dir / "bin/x86_64-linux/tlmgr");
    }

    // Returns without waiting, for tests that need two commands under way at once or must look at
    // the state while one is running. The others use call, which waits for the answer.
    std::future<CommandResult> start(const std::string& name, Json args = Json::object()) {
        return quarn::test_support::invoke_async(app, name, std::move(args));
    }
    CommandResult call(const std::string& name, Json args = Json::object()) {
        return quarn::test_support::invoke_and_wait(app, name, std::move(args), 60s);
    }
    std::vector<std::string> event_texts() {
        // The lock is held while the copy is made, so callers can walk the result freely while
        // listeners go on appending to the original.
        std::lock_guard lock(mutex);
        return events;
    }
    // The argument lists of the recorded tlmgr runs, each joined by spaces.
    std::vector<std::string> tlmgr_calls() {
        std::vector<std::string> calls;
        std::istringstream in(slurp(log));
        std::string line, current;
        bool inside = false;
        while (std::getline(in, line)) {
            // The log holds one block per run: a line ARGS, one line per argument, then END. ARGS,
            // install, xcolor, END becomes "install xcolor". A run that has not yet written END is
            // left out, and an argument containing a space looks the same as two arguments.
            if (line == "ARGS") inside = true, current.clear();
            else if (line == "END") inside = false, calls.push_back(current);
            else if (inside) current += (current.empty() ? "" : " ") + line;
        }
        return calls;
    }

    // Declared ahead of the paths below because members are initialised in declaration order and
    // their initialisers call tmp.path(). Destruction runs the other way round, so the folder
    // outlives the App and the environment scope.
    quarn::test_support::TempDir tmp{"deps"};
    fs::path quarn_home, work, old_cwd;
    fs::path project = tmp.path() / "thesis";
    fs::path log = tmp.path() / "tlmgr.log";
    fs::path installed = tmp.path() / "installed";
    fs::path versions = tmp.path() / "versions";
    quarn::test_support::EnvScope env;
    App app;
    // Guards events, which is written by the listeners and read by event_texts.
    std::mutex mutex;
    std::vector<std::string> events;
};

// "name package installed version line" for every record.
std::vector<std::string> summary(const Json& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // at() throws for an absent key and get for a wrong type, so a malformed record fails the
        // test instead of producing odd text. Only version may be absent, shown as "-". The source
        // is cut to its file name because the temporary folder differs from run to run.
        out.push_back(r.at("kind").get<std::string>() + ":" + r.at("name").get<std::string>() + " " +
                      r.at("package").get<std::string>() + " " + (r.at("installed").get<bool>() ? "yes" : "no") + " " +
                      (r.contains("version") ? r.at("version").get<std::string>() : "-") + " @" +
                      fs::path(r.at("sourceFile").get<std::string>()).filename().string() + ":" +
                      std::to_string(r.at("line").get<unsigned>()));
    }
    return out;
}

TEST_F(DependenciesTest, ScanMapsHitsToPackagesWithInstalledStateAndVersions) {
    install_tinytex();
    auto r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(summary(*r), ElementsAre("class:ctexbook ctex yes 2.5.10 @main.tex:1",
                                         "package:tikz pgf yes 3.1.10 @main.tex:2",
                                         "package:amsmath amsmath yes 2.17 @main.tex:2",
                                         "package:fontspec fontspec no - @main.tex:3",
                                         "font:TeX Gyre Termes TeX Gyre Termes no - @main.tex:4",
                                         "library:arrows.meta pgf yes 3.1.10 @intro.tex:1",
                                         "package:amsmath amsmath yes 2.17 @intro.tex:2",
                                         "package:biblatex biblatex yes - @results.tex:2",
                                         "package:--file --file no - @main.tex:7",
                                         "package:/abs/x.tar.xz /abs/x.tar.xz no - @main.tex:7",
                                         "bst:gbt7714-numerical gbt7714-numerical no - @main.tex:8"));
    // Key order of a record, and the canonical file.
    EXPECT_EQ((*r)[1].dump(), Json({{"name", "tikz"},
                                    {"kind", "package"},
                                    {"package", "pgf"},
                                    {"installed", true},
                                    {"version", "3.1.10"},
                                    {"sourceFile", fs::canonical(project / "src/main.tex").string()},
                                    {"line", 2}})
                                  .dump());
    // One listing, then each installed package asked about once; no name
    // from the document that is not a package name reaches tlmgr.
    EXPECT_THAT(tlmgr_calls(), ElementsAre("info --list --only-installed --data name",
                                           "info --only-installed --data name,cat-version ctex",
                                           "info --only-installed --data name,cat-version pgf",
                                           "info --only-installed --data name,cat-version amsmath",
                                           "info --only-installed amsmath",
                                           "info --only-installed --data name,cat-version biblatex",
                                           "info --only-installed biblatex"));

    auto missing = call("get_missing_packages", {{"root", project.string()}});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->size(), 5u);
    for (const auto& m : *missing) EXPECT_FALSE(m.at("installed").get<bool>());
}

TEST_F(DependenciesTest, AHitCountsAsInstalledByItsNameAndTheListingFailureIsNothingInstalled) {
    install_tinytex();
    // The listing now holds the name written in the document but not pgf, the package it maps to.
    // Either match is enough to count the hit as installed.
    put(installed, "tikz\n");
    auto r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[1].at("name"), "tikz");
    EXPECT_EQ((*r)[1].at("package"), "pgf");
    EXPECT_TRUE((*r)[1].at("installed").get<bool>());
    env.set("FAKE_TLMGR_LIST_FAIL", "1");
    auto missing = call("get_missing_packages", {{"root", project.string()}});
    ASSERT_TRUE(missing) << missing.error();
    // All 11 hits count as missing, tikz too although the installed file still names it. A failed
    // listing does not turn into an error of the command.
    EXPECT_EQ(missing->size(), 11u);
}

TEST_F(DependenciesTest, WithoutAnyTexEverythingIsMissingAndTlmgrNeverRuns) {
    // No TinyTeX and no engine on the path.
    fs::create_directories(tmp.path() / "empty");
    // An existing but empty folder hides the system's TeX, which the fixture's usual PATH could
    // offer and which would then decide what is installed.
    env.set("PATH", (tmp.path() / "empty").string());
    auto r = call("get_missing_packages", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 11u);
    // A version comes from tlmgr, so no record may carry one here.
    for (const auto& m : *r) EXPECT_FALSE(m.contains("version"));
    EXPECT_THAT(tlmgr_calls(), IsEmpty());
}

// Installed means the ".tinytex" marker. A folder without it (stopped after
// its start marker, after its package database, or an older version's failed
// run without any marker) is neither asked about nor installed into: no
// program of it runs.
TEST_F(DependenciesTest, OnlyAFinishedTinytexIsAskedAndInstalledInto) {
    fs::create_directories(tmp.path() / "empty");
    env.set("PATH", (tmp.path() / "empty").string());
    // Each row gives the files put into the installation folder and whether that makes it a
    // finished one. Only the last row has the ".tinytex" marker; the third shows that a package
    // database alone does not count.
    const std::pair<std::vector<const char*>, bool> shapes[] = {
        {{".tinytex-installing"}, false},
        {{".tinytex-installing", "tlpkg/texlive.tlpdb", "LICENSE"}, false},
        {{"tlpkg/texlive.tlpdb"}, false},
        {{".tinytex", "tlpkg/texlive.tlpdb"}, true},
    };
    const fs::path dir = quarn_home / "tinytex/tinytex-basic";
    for (const auto& [files, finished] : shapes) {
        // Every shape starts from an empty folder, since a leftover marker would make the next one
        // look finished and a leftover link would make create_symlink throw. The log is emptied
        // too, so the checks on tlmgr_calls see this shape's runs only.
        fs::remove_all(dir);
        put(log, "");
        for (const char* f : files) put(dir / f, "");
        // The program is present in every shape, so a refusal can come only from the missing
        // marker and not from a tlmgr that could not be found on disk.
        fs::create_directories(dir / "bin/x86_64-linux");
        fs::create_symlink(kFakePrograms / "tlmgr", dir / "bin/x86_64-linux/tlmgr");
        const std::string shape = files.front() + std::string(files.size() > 1 ? " ..." : "");

        auto r = call("scan_dependencies", {{"root", project.string()}});
        ASSERT_TRUE(r) << shape << ": " << r.error();
        EXPECT_EQ(summary(*r).front(),
                  finished ? "class:ctexbook ctex yes 2.5.10 @main.tex:1" : "class:ctexbook ctex no - @main.tex:1")
            << shape;
        // The two install commands report the same condition differently: the streaming one still
        // answers a record, with success false and the reason in stderr, while install_packages
        // answers with an error.
        auto streamed = call("install_packages_streaming", {{"packages", {"xcolor"}}});
        ASSERT_TRUE(streamed) << shape << ": " << streamed.error();
        EXPECT_EQ((*streamed)["success"], finished) << shape << ": " << streamed->dump();
        auto direct = call("install_packages", {{"packages", {"booktabs"}}, {"version", "tinytex-basic"}});
        EXPECT_EQ(direct.has_value(), finished) << shape;
        if (finished) {
            EXPECT_THAT(tlmgr_calls(), ::testing::Contains("install xcolor")) << shape;
            EXPECT_THAT(tlmgr_calls(), ::testing::Contains("install booktabs")) << shape;
        } else {
            EXPECT_THAT((*streamed)["stderr"].get<std::string>(), HasSubstr("未找到 tlmgr，无法安装包")) << shape;
            EXPECT_EQ(direct.error(),
                      "没有找到可用的 TinyTeX。请在「设置 → TeX 工具链」中安装 TinyTeX 后重试。详情: TinyTeX not found: "
                      "tlmgr not found for TinyTeX version 'tinytex-basic'")
                << shape;
            EXPECT_THAT(tlmgr_calls(), IsEmpty()) << shape;
        }
    }
}

// Started inside the project, with relative PATH elements: the scan asks the
// system's kpsewhich, and the installations the private TinyTeX's tlmgr;
// none of the programs the project ships runs.
TEST_F(DependenciesTest, NoProgramOfTheProjectRunsInAScanOrAnInstallation) {
    if (!fs::exists("/usr/bin/kpsewhich")) GTEST_SKIP() << "no TeX Live on this machine";
    const fs::path marker = tmp.path() / "project-programs-ran";
    quarn::test_support::plant_project_programs(project, quarn::test_support::kTexProgramNames, marker);
    // Relative PATH elements are resolved against the working directory, so only from inside the
    // project could they lead to the planted programs. Any of those that runs leaves the marker
    // file, whose absence is checked at the end.
    fs::current_path(project);
    env.set("PATH", quarn::test_support::relative_path_elements("/usr/bin:/bin"));
    auto r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    // No private installation exists yet, so kpsewhich gives the answer. It can tell that a file
    // is there but not its version, hence the "-" where tlmgr would give 2.17.
    EXPECT_THAT(summary(*r), ::testing::Contains("package:amsmath amsmath yes - @main.tex:2"));

    install_tinytex();
    r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    auto streamed = call("install_packages_streaming", {{"packages", {"xcolor"}}});
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ((*streamed)["success"], true) << streamed->dump();
    auto direct = call("install_packages", {{"packages", {"booktabs"}}});
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_THAT(tlmgr_calls(), ::testing::Contains("install booktabs"));
    EXPECT_FALSE(fs::exists(marker)) << (fs::exists(marker) ? slurp(marker) : "");
}

TEST_F(DependenciesTest, ManifestLookupAndItsFailures) {
    // A folder inside the project: the parent's manifest, the main file under the given root.
    put(project / "sub/src/main.tex", "\\usepackage{inner}\n");
    auto r = call("scan_dependencies", {{"root", (project / "sub").string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(summary(*r), ElementsAre("package:inner inner no - @main.tex:1"));

    // The appended line falls into the [[bin]] table that ends kManifest, so the entry now names
    // its file and src/main.tex is no longer scanned.
    put(project / "quarn.toml", std::string(kManifest) + "path = \"other.tex\"\n");
    put(project / "other.tex", "\\usepackage{other}\n");
    r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(summary(*r), ElementsAre("package:other other no - @other.tex:1"));

    put(project / "quarn.toml", "[package]\nname = \"x\"\nversion = \"0.1.0\"\ntexlive_version = 2025\n");
    r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "quarn.toml 中没有 [[bin]] 入口，无法扫描依赖。请在 quarn.toml 中添加 [[bin]]（写上 name 和 path）后重新扫描");

    put(project / "quarn.toml", "not toml [");
    // The column follows from the text: "not" takes columns 1 to 3, the space is 4, and the "t" of
    // "toml" at 5 stands where an equals sign was expected. The error embeds the manifest's full
    // path, so it is put together here from the project folder.
    r = call("get_missing_packages", {{"root", project.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "读取 quarn.toml 失败: quarn.toml 第 1 行（not toml [）第 5 列不是有效的 TOML 写法。请改正这一处后重试。"
                         "详情: invalid manifest: failed to parse " +
                             (project / "quarn.toml").string() +
                             ": TOML parse error at line 1, column 5\n  |\n1 | not toml [\n  |     ^\n"
                             "Error while parsing key-value pair: expected '=', saw 't'\n");

    // The root folder has no parent to search further up, so the lookup ends with an error. The
    // test relies on the machine having no /quarn.toml.
    r = call("scan_dependencies", {{"root", "/"}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("找不到 quarn.toml: "));
}

TEST_F(DependenciesTest, StreamingInstallSendsLinesThenDoneAndAnswersTheRecord) {
    install_tinytex();
    auto r = call("install_packages_streaming", {{"packages", {"xcolor", "geometry"}}});
    ASSERT_TRUE(r) << r.error();
    // In a raw string the backslash and n stay two characters, which is how JSON text writes a
    // line break. The record is compared as text, so the order of its keys is checked along with
    // the values.
    const std::string record = R"({"installed":["xcolor","geometry"],"stdout":"install: xcolor\ninstall: geometry\n)"
                               R"(running mktexlsr ...\n","stderr":"","success":true,"repository":""})";
    EXPECT_EQ(r->dump(), record);
    // Each line of tlmgr's output becomes its own event without the line break, and the closing
    // event carries the same record the command answers with.
    EXPECT_THAT(event_texts(), ElementsAre(R"(dep:install:line {"line":"install: xcolor","stream":"stdout"})",
                                           R"(dep:install:line {"line":"install: geometry","stream":"stdout"})",
                                           R"(dep:install:line {"line":"running mktexlsr ...","stream":"stdout"})",
                                           "dep:install:done " + record));
}

TEST_F(DependenciesTest, StreamingInstallEdgeCases) {
    // An empty request: one done event, no tlmgr, no installation needed.
    auto r = call("install_packages_streaming", {{"packages", Json::array()}});
    ASSERT_TRUE(r) << r.error();
    const std::string empty = R"({"installed":[],"stdout":"","stderr":"","success":true,"repository":""})";
    EXPECT_EQ(r->dump(), empty);
    EXPECT_THAT(event_texts(), ElementsAre("dep:install:done " + empty));

    // No installation: the answer says so, with what the user can do, and the
    // done event ends it like any installation. With the system's TeX on the
    // path, its package manager is the way; without any TeX, a distribution
    // from the toolchain settings.
    if (fs::exists("/usr/bin/xelatex")) {
        r = call("install_packages_streaming", {{"packages", {"xcolor"}}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(r->at("success").get<bool>());
        EXPECT_EQ(r->at("stderr"),
                  "未找到 tlmgr，无法安装包。\n当前使用系统的 TeX 发行版（/usr/bin/xelatex）：请用系统的包管理器安装缺失的宏包"
                  "（例如 Debian/Ubuntu 上用 apt 安装对应的 texlive-* 包），或在「设置 → TeX 工具链」中安装 TinyTeX 后再一键安装。");
        // Events of the earlier calls in this test stay in the list, so only the last one is
        // compared with the current answer.
        EXPECT_EQ(event_texts().back(), "dep:install:done " + r->dump());
    }
    fs::create_directories(tmp.path() / "empty");
    env.set("PATH", (tmp.path() / "empty").string());
    r = call("install_packages_streaming", {{"packages", {"xcolor"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("stderr"), "未找到 tlmgr，无法安装包。\n请先在「设置 → TeX 工具链」中安装 TeX 发行版（TinyTeX），再一键安装。");
    EXPECT_EQ(r->at("installed"), Json::array());
    EXPECT_EQ(event_texts().back(), "dep:install:done " + r->dump());
    env.set("PATH", "/usr/bin:/bin");

    // A name that could be read as an option is refused before tlmgr, and
    // the installation ends all the same.
    install_tinytex();
    r = call("install_packages_streaming", {{"packages", {"--repository=/tmp/evil"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->at("success").get<bool>());
    EXPECT_THAT(r->at("stderr").get<std::string>(), ::testing::StartsWith("包安装失败: invalid package name"));
    EXPECT_EQ(event_texts().back(), "dep:install:done " + r->dump());

    // tlmgr fails part-way: the answer and the done event carry its texts.
    env.set("FAKE_TLMGR_SCENARIO", "partial");
    r = call("install_packages_streaming", {{"packages", {"aaa", "bbb"}}});
    ASSERT_TRUE(r) << r.error();
    // Of the two packages asked for only aaa made it, so the answer names what was really
    // installed and not what was requested, even though success is false.
    EXPECT_EQ(r->at("installed"), Json({"aaa"}));
    EXPECT_FALSE(r->at("success").get<bool>());
    EXPECT_EQ(r->at("stderr"), "tlmgr: could not install the rest\n");
    EXPECT_EQ(event_texts().back(), "dep:install:done " + r->dump());
    for (const auto& c : tlmgr_calls()) EXPECT_THAT(c, ::testing::Not(HasSubstr("evil")));
}

TEST_F(DependenciesTest, TheSecondInstallWaitsForTheFirstsPermit) {
    install_tinytex();
    env.set("FAKE_TLMGR_SCENARIO", "slow");  // long enough to overlap without the permit
    // The second request has a package name of its own, "four", by which its lines and its record
    // can be told from those of the first. Starting first does not guarantee getting the permit
    // first, so the checks below accept either order.
    auto first = start("install_packages_streaming", Json{{"packages", {"one", "two", "three"}}});
    auto second = start("install_packages_streaming", Json{{"packages", {"four"}}});
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    const auto texts = event_texts();
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].starts_with("dep:install:done")) done.push_back(i);
    ASSERT_EQ(done.size(), 2u);
    // Whichever call took the permit first, its lines all come before its
    // done event and the other call's lines all after it.
    const bool four_first = texts[done[0]].find("four") != std::string::npos;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The mktexlsr line names no package, so it cannot be assigned to one of the calls and is
        // skipped.
        if (!texts[i].starts_with("dep:install:line") || texts[i].find("mktexlsr") != std::string::npos) continue;
        const bool of_four = texts[i].find("four") != std::string::npos;
        // Both sides must agree: a line belongs to the first finisher exactly when it comes before
        // that call's done event. With the lines of one, two, three and mktexlsr at 0 to 3 and
        // done at 4, four_first is false: "one" gives true and 0 < 4, "four" at 5 gives false and
        // 5 is not below 4.
        EXPECT_EQ(of_four == four_first, i < done[0]) << texts[i];
    }
}

// While tlmgr changes the distribution, both install commands hold its trees
// exclusively (no program of a build starts), and let them go when it ends.
TEST_F(DependenciesTest, InstallationsHoldTheDistributionWhileTlmgrRuns) {
    install_tinytex();
    // tlmgr ends only once the gate is there: the test looks while it runs.
    const fs::path gate = tmp.path() / "gate";
    env.set("FAKE_TLMGR_GATE", gate.string());
    // A reference to the App's own lock, the one the install commands take exclusively. The test
    // asks for it in shared mode, as a build would.
    auto& tree = tex_tree_lock(app);
    for (const char* command : {"install_packages_streaming", "install_packages"}) {
        // All three resets matter in the second round. An old log would show xcolor before tlmgr
        // has run, a list naming xcolor would leave install_packages nothing to install, and an
        // existing gate would let tlmgr end at once.
        put(log, "");
        put(installed, "pgf\n");
        fs::remove(gate);
        auto running = start(command, Json{{"packages", {"xcolor"}}});
        // Held from when tlmgr prints its first line until the command answers.
        bool seen = false;
        // Looks up to 3000 times with pauses of 10 ms, about 30 s. It waits for the package name
        // and not just for any log text, because install_packages first runs a listing, which is
        // logged without that name.
        for (int i = 0; i < 3000 && !seen; ++i) {
            seen = slurp(log).find("xcolor") != std::string::npos;
            if (!seen) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(seen) << command;
        const bool free_while_running = tree.try_lock_shared();
        if (free_while_running) tree.unlock_shared();  // else the next installation would wait for the test
        EXPECT_FALSE(free_while_running) << command << ": a build could start during the installation";
        // Shows that the command was still running when the lock was tried; otherwise a refused
        // attempt would say nothing about the time of the installation.
        EXPECT_NE(running.wait_for(0s), std::future_status::ready) << command << ": tlmgr ended before the gate";
        put(gate, "");
        ASSERT_EQ(running.wait_for(60s), std::future_status::ready) << command;
        ASSERT_TRUE(running.get()) << command;
        // The answer is already there, so the trees must have been released by then. The shared
        // hold is given back at once, as it would block the next round's exclusive one.
        ASSERT_TRUE(tree.try_lock_shared()) << command;
        tree.unlock_shared();
    }
}

TEST_F(DependenciesTest, InstallPackagesInstallsWhatIsMissing) {
    install_tinytex();
    auto r = call("install_packages", {{"packages", {"pgf", "xcolor"}}});
    ASSERT_TRUE(r) << r.error();
    // pgf is already in the listing and is left out, so the answer names only what this call
    // added.
    EXPECT_EQ(*r, Json({"xcolor"}));
    EXPECT_THAT(tlmgr_calls(), ElementsAre("info --list --only-installed --data name", "install xcolor"));

    r = call("install_packages", {{"packages", {"pgf", "xcolor"}}, {"version", "tinytex-basic"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json::array());
    // The successful install made xcolor part of the installed list, so the same request now finds
    // nothing to do: two runs from the first call plus one listing make three.
    EXPECT_EQ(tlmgr_calls().size(), 3u);  // only the listing

    r = call("install_packages", {{"packages", Json::array()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json::array());

    env.set("FAKE_TLMGR_SCENARIO", "fail");
    r = call("install_packages", {{"packages", {"zzz"}}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("tlmgr: package repository unreachable"));
}

TEST_F(DependenciesTest, InstallPackagesRefusesBadNamesAndVersions) {
    install_tinytex();
    // The version names a single folder below the tinytex folder, so a value with a slash or a
    // step upwards is refused before it can lead elsewhere.
    for (const char* version : {"../../bin", "/usr", "..", "a/b"}) {
        auto r = call("install_packages", {{"packages", {"xcolor"}}, {"version", version}});
        ASSERT_FALSE(r) << version;
        EXPECT_THAT(r.error(), HasSubstr("无效的 TinyTeX 版本名")) << version;
    }
    // One bad name refuses the whole request: "ok" is not installed either, and the check comes
    // before the listing, so tlmgr has not run at all.
    auto r = call("install_packages", {{"packages", {"ok", "-x"}}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("invalid package name \"-x\""));
    EXPECT_THAT(tlmgr_calls(), IsEmpty());
}

TEST_F(DependenciesTest, RepositoryOptionIsSetAndReadThroughTlmgr) {
    auto r = call("get_tlmgr_repository");
    ASSERT_TRUE(r) << r.error();
    // Without an installation, reading answers an empty string while setting is an error, because
    // there is no tlmgr that could keep the value.
    EXPECT_EQ(*r, "");
    r = call("set_tlmgr_repository", {{"url", "https://mirror.example.org/tlnet"}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("未找到 TinyTeX 安装"));

    install_tinytex();
    r = call("set_tlmgr_repository", {{"url", "https://mirror.example.org/tlnet"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    r = call("get_tlmgr_repository");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "https://mirror.example.org/tlnet");
    // Covers a leading dash, another scheme, a relative path, an empty value and a line break
    // inside an otherwise valid address.
    for (const char* bad : {"-x", "--repository", "ftp://x", "relative/dir", "", "https://a\nb"}) {
        r = call("set_tlmgr_repository", {{"url", bad}});
        ASSERT_FALSE(r) << bad;
        EXPECT_THAT(r.error(), HasSubstr("无效的仓库地址")) << bad;
    }
    // Exactly two runs, one set and one read: neither the calls made before the installation
    // existed nor the refused values started tlmgr.
    EXPECT_THAT(tlmgr_calls(), ElementsAre("option repository https://mirror.example.org/tlnet", "option repository"));
}

// Debian's tlmgr in the installation's place: whatever it reports in user
// mode (usually nothing installed), the scan answers every hit.
TEST_F(DependenciesTest, WithDebiansTlmgrTheScanAnswersEveryHit) {
    if (!fs::exists("/usr/bin/tlmgr")) GTEST_SKIP() << "no tlmgr on this machine";
    // In user mode tlmgr works with a tree below the home folder, so this keeps the test away from
    // the real one.
    env.set("HOME", (tmp.path() / "home").string());
    const fs::path dir = quarn_home / "tinytex/tinytex-basic";
    put(dir / ".tinytex", "");
    fs::create_directories(dir / "bin/x86_64-linux");
    fs::create_symlink("/usr/bin/tlmgr", dir / "bin/x86_64-linux/tlmgr");
    auto r = call("scan_dependencies", {{"root", project.string()}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 11u);
    for (const auto& record : *r) {
        EXPECT_TRUE(record.at("installed").is_boolean());
        // What is installed depends on the machine, so only the shape of a record is checked: a
        // version may appear only together with installed being true.
        if (record.contains("version")) {
            EXPECT_TRUE(record.at("installed").get<bool>());
        }
    }
}

// A project as init_project makes it (no TeX Live year in quarn.toml), on a
// machine with the system's TeX Live and no TinyTeX: the scan asks the
// engine's own kpsewhich, once for all files, and finds what the build finds,
// the project's own files included.
TEST_F(DependenciesTest, WithoutTinytexTheEnginesKpsewhichDecides) {
    if (!fs::exists("/usr/bin/kpsewhich")) GTEST_SKIP() << "no TeX Live on this machine";
    const fs::path root = tmp.path() / "paper";
    put(root / "main.tex",
        "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{booktabs}\n\\usepackage{localstyle}\n"
        "\\usepackage{quarnnosuchpackage}\n\\usetikzlibrary{arrows.meta}\n\\input{parts/one}\n"
        "\\bibliographystyle{plain}\n\\begin{document}x\\end{document}\n");
    put(root / "localstyle.sty", "\\ProvidesPackage{localstyle}\n");
    put(root / "parts/one.tex", "\\usepackage{xcolor}\n");
    auto meta = call("init_project", {{"path", root.string()}, {"name", "paper"}});
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_THAT(slurp(root / "quarn.toml"), ::testing::Not(HasSubstr("texlive_version")));

    // The engine the build runs, with a kpsewhich beside it that notes each run.
    const fs::path bin = tmp.path() / "texbin";
    fs::create_directories(bin);
    // The log is written by the script in this folder, so the test passes only if kpsewhich is
    // looked for beside xelatex as PATH finds it, not beside the file the link points to.
    fs::create_symlink("/usr/bin/xelatex", bin / "xelatex");
    put(bin / "kpsewhich", "#!/bin/sh\necho \"$@\" >> '" + (tmp.path() / "kpsewhich.log").string() +
                               "'\nexec /usr/bin/kpsewhich \"$@\"\n");
    // Written files are not executable by themselves; owner_all replaces the mode with read, write
    // and execute for the owner.
    fs::permissions(bin / "kpsewhich", fs::perms::owner_all);
    env.set("PATH", bin.string() + ":/usr/bin:/bin");

    auto r = call("scan_dependencies", {{"root", root.string()}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(summary(*r), ElementsAre("class:article article yes - @main.tex:1",
                                         "package:amsmath amsmath yes - @main.tex:2",
                                         "package:booktabs booktabs yes - @main.tex:3",
                                         "package:localstyle localstyle yes - @main.tex:4",
                                         "package:quarnnosuchpackage quarnnosuchpackage no - @main.tex:5",
                                         "library:arrows.meta pgf yes - @main.tex:6",
                                         "package:xcolor xcolor yes - @one.tex:1",
                                         "bst:plain plain yes - @main.tex:8"));
    const std::string runs = slurp(tmp.path() / "kpsewhich.log");
    // The script writes one line per run, so one line break means all files were asked about
    // together. This has to be read before the get_missing_packages call below, which scans again.
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
    EXPECT_THAT(runs, ::testing::StartsWith("-progname=xelatex article.cls amsmath.sty booktabs.sty"));
    EXPECT_THAT(tlmgr_calls(), IsEmpty());

    auto missing = call("get_missing_packages", {{"root", root.string()}});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_THAT(summary(*missing), ElementsAre("package:quarnnosuchpackage quarnnosuchpackage no - @main.tex:5"));
}

TEST(DependencyHelpers, KpsewhichAnswersAreMatchedInOrder) {
    const std::vector<std::string> files{"a.sty", "-x.sty", "chapters/b.tex", "b.tex", "gone.sty", "b.tex"};
    EXPECT_EQ(quarn::build::match_kpsewhich_output(files, "/tl/a.sty\n./chapters/b.tex\r\n/tl/sub/b.tex\n/tl/sub/b.tex\n"),
              (std::vector<bool>{true, false, true, true, false, true}));
    EXPECT_EQ(quarn::build::match_kpsewhich_output(files, ""), std::vector<bool>(6, false));
}

TEST(DependencyHelpers, RepositoryOutputAndNames) {
    using namespace quarn::app::commands;
    EXPECT_EQ(parse_repository_option("Default package repository (repository): /srv/tlnet\n"), "/srv/tlnet");
    EXPECT_EQ(parse_repository_option("nothing here\n"), "");
    // An absolute folder is accepted like a web address. The scheme may be in capitals, but a
    // scheme with nothing after it is refused.
    EXPECT_TRUE(is_repository_location("/srv/tlnet"));
    EXPECT_TRUE(is_repository_location("HTTPS://x.org"));
    EXPECT_FALSE(is_repository_location("http://"));
    EXPECT_TRUE(is_install_folder_name("tinytex-full"));
    // A single dot would name the folder that holds the installations instead of one of them.
    EXPECT_FALSE(is_install_folder_name("."));
}

}  // namespace
