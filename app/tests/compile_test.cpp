// build_project and stop_build through the dispatcher, with real TeX engines
// on the fixture projects in tests/fixtures/build (each copied to a temporary
// folder first). tlmgr is the fake one from tests/fixtures/fake-programs, or
// Debian's own in user mode. No CTAN mirror is reachable: the package
// database comes from a generated tlnet tree on a loopback HTTP server, and
// tests without one point the lookup at a closed loopback port.

#include "commands/compile.hpp"
#include "commands/texenv.hpp"
#include "concurrency.hpp"
#include "quarn_build/execute.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_test/project_programs.hpp"
#include "quarn_test/tex_databases.hpp"
#include "quarn_common/process.hpp"
#include "tlnet_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarn::app;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const fs::path kFixtures = QUARN_BUILD_FIXTURES;

struct Event {
    std::string name;
    std::string text;  // the payload as sent
    Json payload;
};

using quarn::test_support::slurp;

class CompileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-compile-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        const fs::path home = tmp / "home";
        fs::create_directories(home);
        set("HOME", home.string());
        set("XDG_DATA_HOME", (home / ".local/share").string());
        set("XDG_CACHE_HOME", (home / ".cache").string());
        set("XDG_STATE_HOME", (home / ".local/state").string());
        set("XDG_CONFIG_HOME", (home / ".config").string());
        set("QUARN_HOME", (tmp / "quarn-home").string());
        // No network: the lookup's mirror and redirector refuse connections.
        const std::string closed = "http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port());
        set("QUARN_MIRROR", closed);
        saved_settings = {commands::build_settings(app).registry_redirector,
                          commands::build_settings(app).registry_retry_pause};
        commands::build_settings(app).registry_redirector = closed;
        commands::build_settings(app).registry_retry_pause = std::chrono::milliseconds(0);
        for (const char* name : {"compile:plan", "compile:step-start", "compile:output", "compile:step-done",
                                 "compile:missing-packages", "compile:done"}) {
            app.events().listen(name, [this](std::string_view event, const std::string& payload) {
                std::lock_guard lock(mutex);
                events.push_back({std::string(event), payload, Json::parse(payload)});
                cv.notify_all();
            });
        }
    }
    void TearDown() override {
        commands::build_settings(app).registry_redirector = saved_settings.first;
        commands::build_settings(app).registry_retry_pause = saved_settings.second;
        for (const auto& [k, v] : saved) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1);
            else ::unsetenv(k.c_str());
        }
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    void set(const std::string& k, const std::string& v) {
        if (!saved.contains(k)) {
            const char* old = std::getenv(k.c_str());
            saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    void unset(const std::string& k) {
        set(k, "");
        ::unsetenv(k.c_str());
    }

    fs::path project(const std::string& fixture) {
        const fs::path dst = tmp / fixture;
        fs::copy(kFixtures / fixture, dst, fs::copy_options::recursive);
        return dst;
    }

    std::future<CommandResult> start(const std::string& name, Json args) {
        return quarn::test_support::invoke_async(app, name, std::move(args));
    }
    CommandResult call(const std::string& name, Json args) { return start(name, std::move(args)).get(); }
    // A build of the first target's debug profile, answered later.
    std::future<CommandResult> start_build(const fs::path& root) {
        return start("build_project",
                     Json{{"root", root.string()}, {"targetIndex", 0}, {"profile", "debug"}, {"autoInstall", false}});
    }
    CommandResult build(const fs::path& root, std::uint64_t index = 0, const std::string& profile = "debug",
                        bool auto_install = false) {
        return call("build_project", Json{{"root", root.string()},
                                          {"targetIndex", index},
                                          {"profile", profile},
                                          {"autoInstall", auto_install}});
    }

    // A build by a program started in an empty folder of its own (`launch`).
    CommandResult build_launched_in(const fs::path& launch, const fs::path& root) {
        fs::create_directories(launch);
        const fs::path old_cwd = fs::current_path();
        fs::current_path(launch);
        auto answer = build(root);
        fs::current_path(old_cwd);
        return answer;
    }

    std::vector<Event> named(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> console() {
        std::vector<std::string> out;
        for (const auto& e : named("compile:output")) out.push_back(e.payload["line"].get<std::string>());
        return out;
    }
    bool has_line(const std::string& line) {
        auto lines = console();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits until an event of that name has arrived.
    void wait_for(const std::string& name) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.name == name; });
        })) << "no " << name;
    }
    Json done() {
        auto d = named("compile:done");
        EXPECT_EQ(d.size(), 1u);
        return d.empty() ? Json() : d.back().payload;
    }
    void clear_events() {
        std::lock_guard lock(mutex);
        events.clear();
    }
    // The names of the events other than output lines, in order.
    std::vector<std::string> order() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.name != "compile:output") out.push_back(e.name);
        return out;
    }
    std::vector<std::string> step_kinds() {
        std::vector<std::string> out;
        for (const auto& e : named("compile:step-done")) out.push_back(e.payload["kind"].get<std::string>());
        return out;
    }

    App app;
    fs::path tmp;
    std::map<std::string, std::optional<std::string>> saved;
    std::pair<std::string, std::chrono::milliseconds> saved_settings;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Event> events;
};

// The text of a PDF, as poppler's pdftotext reads it.
std::string pdf_text(const fs::path& pdf) {
    quarn::proc::Command cmd;
    cmd.program = "pdftotext";
    cmd.args = {pdf.string(), "-"};
    auto r = quarn::proc::run_captured(cmd);
    EXPECT_TRUE(r && r->status.success()) << pdf;
    return r ? r->out : std::string();
}

// Every file below `dir` outside the build folder, with its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const auto rel = fs::relative(e.path(), dir);
        if (*rel.begin() == "build") continue;
        out[rel.string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    }
    return out;
}

TEST_F(CompileTest, PdflatexArticleSendsTheEventsAndLeavesOnlyItsOutput) {
    const fs::path root = project("article");
    // Files beside the main file before the build are the user's, whatever
    // their names: a figure, and what another tool left there.
    for (const char* f : {"main.aux", "paper.pdf", "paper.synctex.gz", "photo.pdf"})
        std::ofstream(root / "src" / f) << "old";
    const auto before = snapshot(root);

    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());

    const fs::path main = root / "src/main.tex";
    const fs::path pdf = root / "build/debug/paper.pdf";
    // Nothing asks for a second pass: one engine pass.
    auto plan = named("compile:plan");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].text, Json::parse(R"({"shellEscape":false,"steps":[)"
                                        R"({"engine":"pdflatex","index":0,"input":")" + main.string() + R"(","kind":"tex"}]})")
                                .dump());
    auto starts = named("compile:step-start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].text, R"({"engine":"pdflatex","index":0,"kind":"tex"})");
    auto dones = named("compile:step-done");
    ASSERT_EQ(dones.size(), 1u);
    Json d = dones[0].payload;
    EXPECT_TRUE(d["duration_ms"].is_number_unsigned());
    d.erase("duration_ms");
    EXPECT_EQ(d.dump(), R"({"error":"","fatal":false,"index":0,"kind":"tex","problems":[],"success":true})");
    EXPECT_TRUE(dones[0].text.starts_with(R"({"duration_ms":)"));
    EXPECT_EQ(named("compile:done").at(0).text, R"({"error":"","pdfPath":")" + pdf.string() + R"(","success":true})");

    // Order: the plan before each step, then per step start ... done, and done last.
    EXPECT_THAT(order(), ElementsAre("compile:plan", "compile:step-start", "compile:step-done", "compile:done"));
    const auto lines = console();
    EXPECT_EQ(lines.front(), "[1/1] 正在运行 tex …");
    EXPECT_EQ(lines.back(), "✓ 编译成功 → " + pdf.string());
    EXPECT_TRUE(has_line("  └─ ✓ tex 完成"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("This is pdfTeX"); }));

    EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");
    EXPECT_TRUE(fs::exists(root / "build/debug/paper.aux"));  // intermediates are kept by default
    EXPECT_EQ(snapshot(root), before);
}

TEST_F(CompileTest, XelatexChineseWithSystemAndToolHomeFonts) {
    const fs::path root = project("chinese");
    fs::create_directories(tmp / "quarn-home/fonts");
    fs::copy_file("/usr/share/texlive/texmf-dist/fonts/opentype/public/fandol/FandolBraille-Regular.otf",
                  tmp / "quarn-home/fonts/FandolBraille-Regular.otf");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    // fontspec fails the build with an error line for a font it cannot find,
    // so success means both fonts were found: Noto Serif CJK through the
    // system's fontconfig, Fandol Braille only through the generated file.
    const Json d = done();
    EXPECT_EQ(d["success"], true) << d.dump();
    for (const auto& l : console()) EXPECT_FALSE(l.starts_with("    LaTeX error:")) << l;
    EXPECT_EQ(slurp(root / "build/debug/zh.pdf").substr(0, 5), "%PDF-");
    EXPECT_THAT(slurp(root / "build/debug/.quarn-fonts.conf"), HasSubstr((tmp / "quarn-home/fonts").string()));
}

TEST_F(CompileTest, BibliographyPassRunsBibtex) {
    const fs::path root = project("bib");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true);
    // The .bbl changes the document, and the citation labels it writes need one pass more.
    EXPECT_THAT(step_kinds(), ElementsAre("tex", "bib", "tex", "tex"));
    EXPECT_EQ(named("compile:step-start").at(1).payload["engine"], "bibtex");
    // Each step is announced before it starts, with the steps before it.
    auto plans = named("compile:plan");
    ASSERT_EQ(plans.size(), 4u);
    for (std::size_t i = 0; i < plans.size(); ++i) EXPECT_EQ(plans[i].payload["steps"].size(), i + 1);
    EXPECT_EQ(plans.back().payload["steps"][1]["input"], (root / "build/debug/cited.aux").string());
    EXPECT_THAT(order(), ElementsAre("compile:plan", "compile:step-start", "compile:step-done", "compile:plan",
                                     "compile:step-start", "compile:step-done", "compile:plan", "compile:step-start",
                                     "compile:step-done", "compile:plan", "compile:step-start", "compile:step-done",
                                     "compile:done"));
    EXPECT_THAT(slurp(root / "build/debug/cited.bbl"), HasSubstr("\\bibitem{knuth84}"));
}

TEST_F(CompileTest, LualatexWithoutIntermediatesKeepsThePdfAndSynctex) {
    const fs::path root = project("lua");
    auto answer = build(root, 0, "clean");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "build/clean")) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"luadoc.pdf", "luadoc.synctex.gz"}));
}

TEST_F(CompileTest, LatexErrorsAreReportedAndTheBuildFails) {
    const fs::path root = project("error");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    auto dones = named("compile:step-done");
    ASSERT_EQ(dones.size(), 1u);  // nothing asks for another pass
    EXPECT_EQ(dones[0].payload["success"], false);
    EXPECT_EQ(dones[0].payload["fatal"], true);
    EXPECT_EQ(dones[0].payload["error"], "[LatexError(\"Undefined control sequence.\")]");
    EXPECT_TRUE(has_line("  └─ ✗ tex 发现 1 个错误"));
    EXPECT_TRUE(has_line("    LaTeX error: Undefined control sequence."));
    EXPECT_TRUE(named("compile:missing-packages").empty());
    // The engine still wrote a PDF, but the build is not a success.
    EXPECT_TRUE(fs::exists(root / "build/debug/broken.pdf"));
    EXPECT_EQ(named("compile:done").at(0).text, R"({"error":"编译过程中出现 LaTeX 错误","pdfPath":"","success":false})");
    EXPECT_TRUE(has_line("⚠ 编译过程中出现 LaTeX 错误"));
}

// A build that made no page names its first error and the error's place, so
// the result says more than that no PDF came out.
TEST_F(CompileTest, ABuildWithoutPagesNamesItsFirstError) {
    const fs::path root = project("error");
    std::ofstream(root / "src/main.tex", std::ios::trunc) << "\\documentclass{article}\n\\begin{document}\n"
                                                              "\\quarnundefinedmacro\n\\end{document}\n";
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(fs::exists(root / "build/debug/broken.pdf"));
    EXPECT_EQ(done()["error"], "未生成 PDF 文件。第一个错误: Undefined control sequence.（src/main.tex 第 3 行）");
    EXPECT_TRUE(has_line("⚠ 未生成 PDF 文件。第一个错误: Undefined control sequence.（src/main.tex 第 3 行）"));
}

// An error in an input file is reported with that file and line, so the page
// can open the place; the message stays the engine's.
TEST_F(CompileTest, AnErrorCarriesItsFileAndLine) {
    const fs::path root = project("chapters");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    auto dones = named("compile:step-done");
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].payload["problems"],
              Json::parse(R"([{"file":")" + (root / "src/chapters/intro.tex").string() +
                          R"(","kind":"LatexError","line":3,"message":"Undefined control sequence."}])"));
    EXPECT_TRUE(has_line("    LaTeX error: Undefined control sequence."));
    EXPECT_TRUE(has_line("      at src/chapters/intro.tex:3"));
    EXPECT_EQ(done()["error"], "编译过程中出现 LaTeX 错误");
}

// What only looks like a LaTeX error fails no build: METAFONT's complaint
// when a template probes for a font (on the engine's standard error), and a
// lone "!" that wrapping at 79 columns would leave.
TEST_F(CompileTest, FontProbesAndWrappedWarningsAreNoErrors) {
    for (const char* fixture : {"fontprobe", "wrapped"}) {
        clear_events();
        const fs::path root = project(fixture);
        auto answer = build(root);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(done()["success"], true) << fixture << ": " << done().dump();
        for (const auto& l : console()) EXPECT_FALSE(l.starts_with("    LaTeX error:")) << fixture << ": " << l;
    }
    // The warning reached the page whole.
    EXPECT_TRUE(has_line("Package quarn Warning: wrapped at column 79, this line puts its last mark alone!"));
}

// The bibliography step follows what the document asks for, wherever the
// database lies (here in bib/, which nothing beside the main file shows).
TEST_F(CompileTest, ABibliographyInASubfolderIsBuilt) {
    const fs::path root = project("bibsub");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_THAT(step_kinds(), ElementsAre("tex", "bib", "tex", "tex"));
    const std::string text = pdf_text(root / "build/debug/thesis.pdf");
    EXPECT_THAT(text, HasSubstr("[1]"));
    EXPECT_THAT(text, HasSubstr("References"));
    EXPECT_THAT(text, Not(HasSubstr("[?]")));
}

// What kpsewhich finds of the distribution for `name` ("" when nothing).
std::string distribution_file(const std::string& name) {
    quarn::proc::Command which;
    which.program = "kpsewhich";
    which.args = {name};
    auto found = quarn::proc::run_captured(which);
    std::string path = found && found->status.success() ? found->out : std::string();
    while (path.ends_with('\n')) path.pop_back();
    return path;
}

// A bibliography style and a database named by their bare names from
// folders of their own are found by bibtex as the engine finds files there;
// a style that is nowhere fails the build, naming the bibliography program.
TEST_F(CompileTest, ABibliographyStyleAndDatabaseInSubfoldersAreFoundByTheirBareNames) {
    const fs::path root = project("bibstyle");
    const std::string alpha = distribution_file("alpha.bst");
    ASSERT_FALSE(alpha.empty());
    fs::copy_file(alpha, root / "styles/mystyle.bst");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_THAT(step_kinds(), ElementsAre("tex", "bib", "tex", "tex"));
    const std::string text = pdf_text(root / "build/debug/paper.pdf");
    EXPECT_THAT(text, HasSubstr("[Knu84]"));
    EXPECT_THAT(text, Not(HasSubstr("[?]")));

    clear_events();
    fs::remove(root / "styles/mystyle.bst");
    fs::remove_all(root / "build");
    answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], false);
    EXPECT_EQ(done()["error"], "参考文献程序 bibtex 运行出错，PDF 中的参考文献可能不完整，请查看编译输出中它的信息");
    EXPECT_TRUE(has_line("    LaTeX error: I couldn't open style file mystyle.bst")) << done().dump();
}

// A biblatex document needs Biber, whatever [tools] bib says (here the
// default, bibtex, which would leave the bibliography empty).
TEST_F(CompileTest, ABiblatexDocumentIsBuiltWithBiber) {
    const fs::path root = project("biblatex");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    std::vector<std::string> engines;
    for (const auto& e : named("compile:step-start")) engines.push_back(e.payload["engine"].get<std::string>());
    ASSERT_GE(engines.size(), 3u);
    EXPECT_EQ(engines[0], "pdflatex");
    EXPECT_EQ(engines[1], "biber");
    EXPECT_EQ(engines[2], "pdflatex");
    EXPECT_TRUE(has_line("ℹ 文档的参考文献需要 biber（biblatex 写出了 .bcf），[tools] bib 为 \"bibtex\"，改用 biber"));
    EXPECT_EQ(named("compile:plan").back().payload["steps"][1]["input"], (root / "build/debug/report.bcf").string());
    const std::string text = pdf_text(root / "build/debug/report.pdf");
    EXPECT_THAT(text, HasSubstr("[1]"));
    EXPECT_THAT(text, HasSubstr("References"));
    EXPECT_THAT(text, HasSubstr("Knuth"));
    // The second pass records the .bbl it read in the .aux; the third confirms nothing else moved.
    EXPECT_THAT(step_kinds(), ElementsAre("tex", "bib", "tex", "tex"));
}

// Passes run until the document settles: a line number printed into the text
// settles in the third pass and the fourth confirms it; the build of an
// unchanged document then needs one pass.
TEST_F(CompileTest, EnginePassesRunUntilTheDocumentSettles) {
    const fs::path root = project("lineno");
    ASSERT_TRUE(build(root));
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_EQ(done()["error"], "");
    EXPECT_THAT(step_kinds(), ElementsAre("tex", "tex", "tex", "tex"));
    EXPECT_THAT(pdf_text(root / "build/debug/lines.pdf"), HasSubstr("on line 3"));

    clear_events();
    ASSERT_TRUE(build(root));
    EXPECT_EQ(done()["success"], true);
    EXPECT_THAT(step_kinds(), ElementsAre("tex"));
}

// The verdict is the last pass's: an error that only the first pass meets
// (a label not known yet) does not fail the build.
TEST_F(CompileTest, TheLastPassDecidesTheVerdict) {
    const fs::path root = project("settles");
    ASSERT_TRUE(build(root));
    auto dones = named("compile:step-done");
    ASSERT_EQ(dones.size(), 2u);
    EXPECT_EQ(dones[0].payload["success"], false);
    EXPECT_EQ(dones[1].payload["success"], true);
    EXPECT_EQ(done()["success"], true) << done().dump();
}

// A document that never settles stops at the bound of five engine passes.
TEST_F(CompileTest, EnginePassesAreBounded) {
    const fs::path root = project("lineno");
    std::string text = slurp(root / "src/main.tex");
    const std::string cap = "\\ifnum\\quarnfill>2 \\quarnfill=2 \\fi";
    ASSERT_NE(text.find(cap), std::string::npos);
    text.replace(text.find(cap), cap.size(), "\\ifnum\\quarnfill>50 \\quarnfill=50 \\fi");
    std::ofstream(root / "src/main.tex") << text;
    ASSERT_TRUE(build(root));
    EXPECT_THAT(step_kinds(), ElementsAre("tex", "tex", "tex", "tex", "tex"));
    // The PDF is still shown, with a warning in the result and the console:
    // the last pass asked for another.
    const std::string warning =
        "文档在 5 遍编译后仍未稳定：最后一遍仍要求重新编译（如 \"Label(s) may have changed\"、\"Rerun to get …\"），"
        "PDF 中的交叉引用、目录或页码可能不正确。请检查每次编译都会变化的内容（例如随页码变化的标签）后重新编译";
    const Json d = done();
    EXPECT_EQ(d["success"], true) << d.dump();
    EXPECT_EQ(d["pdfPath"], (root / "build/debug/lines.pdf").string());
    EXPECT_EQ(d["error"], warning);
    EXPECT_TRUE(has_line("⚠ " + warning));
}

// The PDF that the authors keep beside the main file is theirs: the build
// writes its own into the output folder and never removes theirs.
TEST_F(CompileTest, APdfKeptBesideTheMainFileSurvivesTheBuild) {
    const fs::path root = project("keptpdf");
    const std::string kept = slurp(root / "paper/main.pdf");
    ASSERT_TRUE(build(root));
    EXPECT_EQ(done()["success"], true);
    EXPECT_EQ(slurp(root / "paper/main.pdf"), kept);
    EXPECT_EQ(slurp(root / "build/debug/main.pdf").substr(0, 5), "%PDF-");
}

TEST_F(CompileTest, MissingPackagesAreReported) {
    const fs::path root = project("missing");
    // Count the lookups.
    std::vector<std::vector<std::string>> lookups;
    const auto real_lookup = commands::build_settings(app).lookup_missing_packages;
    commands::build_settings(app).lookup_missing_packages = [&](const quarn::manifest::ProjectManifest& m,
                                                             std::span<const std::string> files) {
        lookups.emplace_back(files.begin(), files.end());
        return real_lookup(m, files);
    };
    auto answer = build(root);
    commands::build_settings(app).lookup_missing_packages = real_lookup;
    ASSERT_TRUE(answer) << answer.error();
    // The pass ended in a fatal error: no more passes, and the file looked up once.
    EXPECT_THAT(step_kinds(), ElementsAre("tex"));
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_THAT(lookups[0], ElementsAre("quarnnosuchpackage.sty"));
    auto missing = named("compile:missing-packages");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].text, R"({"items":[{"file":"quarnnosuchpackage.sty","package":"quarnnosuchpackage"}],)"
                               R"("packages":["quarnnosuchpackage"]})");
    EXPECT_TRUE(has_line("    missing file: quarnnosuchpackage.sty"));
    // The headline names the package first.
    EXPECT_EQ(done()["error"], "缺少宏包 quarnnosuchpackage（未找到 quarnnosuchpackage.sty），未生成 PDF 文件");
    for (const auto& l : console()) EXPECT_FALSE(l.starts_with("[tlmgr]")) << l;
    // Without network or cache the lookup guessed, and cached nothing.
    EXPECT_FALSE(fs::exists(tmp / "home/.cache/dev.quarn.studio/tlpdb/texlive-2022.tlpdb"));
}

// A file of the project that is missing is said to be missing, not offered
// for installation as a package.
TEST_F(CompileTest, AMissingFileOfTheProjectIsNoPackage) {
    const fs::path root = project("ownmissing");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(has_line("    missing file: chapters/intorduction.tex"));
    EXPECT_TRUE(named("compile:missing-packages").empty());
    EXPECT_EQ(done()["error"], "缺少文件 chapters/intorduction.tex，未生成 PDF 文件");
}

TEST_F(CompileTest, AutomaticInstallationRunsTlmgrAndBuildsAgain) {
    const fs::path root = project("missing");
    const fs::path installed = tmp / "installed.txt";
    std::ofstream(installed) << "";
    set("PATH", (fs::path(QUARN_FAKE_PROGRAMS)).string() + ":" + std::getenv("PATH"));
    set("FAKE_TLMGR_INSTALLED", installed.string());
    set("FAKE_TLMGR_LOG", (tmp / "tlmgr.log").string());
    auto answer = build(root, 0, "debug", true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(has_line("⚠ 检测到 1 个缺失宏包，开始自动安装（可能需要数分钟，详见下方 [tlmgr] 日志）…"));
    EXPECT_TRUE(has_line("[tlmgr] install: quarnnosuchpackage"));
    EXPECT_TRUE(has_line("✓ 已自动安装 1 个缺失宏包，正在重新编译…"));
    EXPECT_EQ(named("compile:plan").size(), 2u);
    EXPECT_EQ(named("compile:missing-packages").size(), 1u);  // no second lookup
    EXPECT_EQ(named("compile:step-done").size(), 2u);          // one pass in each run
    EXPECT_EQ(slurp(installed), "quarnnosuchpackage\n");
    EXPECT_EQ(done()["success"], false);
}

// The whole path with real programs: pdflatex misses quarnwidget.sty; the
// package database, fetched from a generated tlnet tree on a loopback server,
// names the package "quarn-widgets" (not the file's stem); Debian's tlmgr in
// user mode installs it from that tree into TEXMFHOME; the second run finds it.
TEST_F(CompileTest, APackageNamedByTheDatabaseIsInstalledAndTheRebuildSucceeds) {
    if (!fs::exists("/usr/bin/tlmgr")) GTEST_SKIP() << "no tlmgr on this machine";
    const fs::path root = project("widget");
    const fs::path www = tmp / "www";
    const fs::path tlnet = www / "systems/texlive/tlnet";
    quarn::fixture::FakePackage widgets;
    widgets.name = "quarn-widgets";
    widgets.shortdesc = "Widgets for tests";
    widgets.runfiles = {{"RELOC/tex/latex/quarn-widgets/quarnwidget.sty",
                         "\\ProvidesPackage{quarnwidget}\n\\newcommand\\quarnwidget{Widget from the database.}\n"}};
    // A later package lists a file of the same name; neither is named like
    // the file's stem, so the first in the database is chosen.
    quarn::fixture::FakePackage decoy;
    decoy.name = "quarn-decoy";
    decoy.runfiles = {{"RELOC/doc/quarn-decoy/quarnwidget.sty", "% not this one\n"}};
    // Debian's tlmgr installs only from a repository of its own release.
    quarn::fixture::write_tlnet_tree(tlnet, {widgets, decoy}, 2022);
    quarn::fixture::LoopbackHttpServer server(www);
    set("QUARN_MIRROR", server.origin());

    // The private TinyTeX's launcher: Debian's tlmgr in user mode, its user
    // tree made on first use, installing from the generated repository. The
    // installation's closing mktexlsr rebuilds only the user tree's file
    // database, never the machine's (which other tests' engines read).
    const fs::path work = tmp / "work";
    const fs::path tinytex = tmp / "quarn-home/tinytex/tinytex-basic";
    fs::create_directories(work);
    fs::create_directories(tinytex / "bin/x86_64-linux");
    std::ofstream(tinytex / ".tinytex") << "";
    {
        std::ofstream w(tinytex / "bin/x86_64-linux/tlmgr");
        w << "#!/bin/sh\n"
             "export TEXMFDBS=\"$TEXMFHOME\"\n"
             "[ -f \"$TEXMFHOME/tlpkg/texlive.tlpdb\" ] || /usr/bin/tlmgr --usermode init-usertree >/dev/null 2>&1\n"
             "if [ \"$1\" = install ]; then\n"
             "  exec /usr/bin/tlmgr --usermode --verify-repo=none --repository '"
          << tlnet.string()
          << "' \"$@\"\n"
             "fi\n"
             "exec /usr/bin/tlmgr --usermode \"$@\"\n";
    }
    fs::permissions(tinytex / "bin/x86_64-linux/tlmgr", fs::perms::owner_all);
    // tlmgr gets TEXMFHOME=texmf in the tool home; the rebuild's engines must
    // find what it installed there without any help from the test.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(work);
    unset("TEXMFHOME");
    const auto databases = quarn::test_support::machine_file_databases();
    auto answer = build(root, 0, "debug", true);
    fs::current_path(old_cwd);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(databases.empty());
    EXPECT_TRUE(quarn::test_support::machine_file_databases() == databases) << "the machine's ls-R files were rebuilt";

    auto missing = named("compile:missing-packages");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].payload["packages"], Json::array({"quarn-widgets"}));
    ASSERT_FALSE(missing[0].payload["items"].empty());
    for (const auto& item : missing[0].payload["items"])
        EXPECT_EQ(item, (Json{{"file", "quarnwidget.sty"}, {"package", "quarn-widgets"}}));
    EXPECT_TRUE(has_line("⚠ 检测到 1 个缺失宏包，开始自动安装（可能需要数分钟，详见下方 [tlmgr] 日志）…"));
    EXPECT_TRUE(has_line("✓ 已自动安装 1 个缺失宏包，正在重新编译…"));
    bool tlmgr_lines = false;
    for (const auto& l : console()) tlmgr_lines |= l.starts_with("[tlmgr] ");
    EXPECT_TRUE(tlmgr_lines);
    EXPECT_EQ(named("compile:plan").size(), 2u);
    const Json d = done();
    EXPECT_EQ(d["success"], true) << d.dump();
    EXPECT_TRUE(fs::exists(d["pdfPath"].get<std::string>()));
    EXPECT_TRUE(fs::exists(tmp / "quarn-home/texmf/tex/latex/quarn-widgets/quarnwidget.sty"));
    EXPECT_FALSE(fs::exists(work / ".texenv"));
    // The database was fetched once and cached under the project's year.
    EXPECT_EQ(server.count("/systems/texlive/tlnet/tlpkg/texlive.tlpdb"), 1u);
    EXPECT_TRUE(fs::exists(tmp / "home/.cache/dev.quarn.studio/tlpdb/texlive-2024.tlpdb"));
}

// A private TinyTeX (finished) whose only program is the recording tlmgr.
void install_fake_tinytex(const fs::path& quarn_home) {
    const fs::path dir = quarn_home / "tinytex/tinytex-basic";
    fs::create_directories(dir / "bin/x86_64-linux");
    std::ofstream(dir / ".tinytex") << "";
    fs::create_symlink(fs::path(QUARN_FAKE_PROGRAMS) / "tlmgr", dir / "bin/x86_64-linux/tlmgr");
}

// Started inside a project from elsewhere, with relative PATH elements: the
// build, its bibliography and index passes and its automatic installation
// run the system's and the private TinyTeX's programs, never the project's.
TEST_F(CompileTest, NoProgramOfTheProjectRunsWhenTheProgramStartsInsideIt) {
    install_fake_tinytex(tmp / "quarn-home");
    const fs::path log = tmp / "tlmgr.log";
    const fs::path installed = tmp / "installed.txt";
    std::ofstream(installed) << "";
    set("FAKE_TLMGR_LOG", log.string());
    set("FAKE_TLMGR_INSTALLED", installed.string());
    set("PATH", quarn::test_support::relative_path_elements(std::getenv("PATH")));
    const fs::path marker = tmp / "project-programs-ran";
    const std::pair<const char*, bool> fixtures[] = {{"bib", false}, {"indexbook", false}, {"missing", true}};
    for (const auto& [fixture, auto_install] : fixtures) {
        clear_events();
        const fs::path root = project(fixture);
        quarn::test_support::plant_project_programs(root, quarn::test_support::kTexProgramNames, marker);
        const fs::path old_cwd = fs::current_path();
        fs::current_path(root);
        auto answer = build(root, 0, "debug", auto_install);
        fs::current_path(old_cwd);
        ASSERT_TRUE(answer) << fixture << ": " << answer.error();
        EXPECT_FALSE(fs::exists(marker)) << fixture << ": " << (fs::exists(marker) ? slurp(marker) : "");
        if (!auto_install) {
            EXPECT_EQ(done()["success"], true) << fixture << ": " << done().dump();
        } else {
            // The private installation's tlmgr installed the package.
            EXPECT_TRUE(has_line("[tlmgr] install: quarnnosuchpackage")) << fixture;
            EXPECT_EQ(slurp(installed), "quarnnosuchpackage\n");
        }
    }
    EXPECT_TRUE(has_line("  └─ 引擎: /usr/bin/pdflatex"));
}

// Started inside another project, the build takes no TeX file from that
// folder's `.texenv/texmf`: that is the other project's, not the user's.
TEST_F(CompileTest, NoTexFileOfTheFolderTheProgramStartsInIsFound) {
    const fs::path other = tmp / "other";
    const fs::path cls = other / ".texenv/texmf/tex/latex/base/article.cls";
    fs::create_directories(cls.parent_path());
    std::ofstream(cls) << "\\errmessage{the other project's article.cls}\n";
    const fs::path root = project("article");
    auto answer = build_launched_in(other, root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    for (const auto& line : console()) EXPECT_THAT(line, Not(HasSubstr("the other project's"))) << line;
}

// An installation that never ends: it ends by its time limit, a build that
// waited for it says what it waited for and then runs.
TEST_F(CompileTest, ATlmgrThatNeverEndsEndsByItsLimitAndTheWaitingBuildRuns) {
    install_fake_tinytex(tmp / "quarn-home");
    const fs::path log = tmp / "tlmgr.log";
    const fs::path pid = tmp / "tlmgr.pid";
    set("FAKE_TLMGR_LOG", log.string());
    set("FAKE_TLMGR_INSTALLED", (tmp / "installed.txt").string());
    set("FAKE_TLMGR_PID", pid.string());
    set("FAKE_TLMGR_SCENARIO", "hang");
    auto& settings = commands::texenv_settings(app);
    const auto saved_limit = settings.tlmgr_time_limit;
    settings.tlmgr_time_limit = std::chrono::seconds(3);
    auto installation = start("install_packages_streaming", Json{{"packages", {"pgf"}}});
    for (int i = 0; i < 3000 && !fs::exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(pid)) << "tlmgr never started";
    auto waiting = start_build(project("article"));
    ASSERT_EQ(installation.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    settings.tlmgr_time_limit = saved_limit;
    auto result = installation.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["success"], false);
    EXPECT_THAT((*result)["stderr"].get<std::string>(), HasSubstr("time limit of 3 s reached"));
    long tlmgr_pid = 0;
    std::ifstream(pid) >> tlmgr_pid;
    EXPECT_FALSE(tlmgr_pid > 0 && ::kill(static_cast<pid_t>(tlmgr_pid), 0) == 0) << "tlmgr is still running";
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(waiting.get());
    EXPECT_TRUE(has_line("  └─ 等待 TeX 包安装结束（tlmgr install pgf，最长 3 秒）…"));
    EXPECT_EQ(done()["success"], true) << done().dump();
}

// A build whose automatic installation must wait for another one's permit
// says so, then installs once the permit is free.
TEST_F(CompileTest, AnAutomaticInstallationThatWaitsSaysSo) {
    install_fake_tinytex(tmp / "quarn-home");
    const fs::path installed = tmp / "installed.txt";
    std::ofstream(installed) << "";
    set("FAKE_TLMGR_INSTALLED", installed.string());
    auto permit = tex_job_semaphore(app).try_acquire();
    ASSERT_TRUE(permit);
    auto first = start("build_project", Json{{"root", project("missing").string()},
                                             {"targetIndex", 0},
                                             {"profile", "debug"},
                                             {"autoInstall", true}});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(events.begin(), events.end(), [](const Event& e) {
                return e.name == "compile:output" && e.payload["line"] == "等待 TeX 包安装结束 …";
            });
        }));
    }
    EXPECT_EQ(slurp(installed), "");
    permit.reset();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(first.get());
    EXPECT_EQ(slurp(installed), "quarnnosuchpackage\n");
}

// The build's own automatic installation is reached by stop_build: tlmgr is
// killed at once, and the next build runs.
TEST_F(CompileTest, StopBuildEndsItsAutomaticInstallation) {
    install_fake_tinytex(tmp / "quarn-home");
    const fs::path pid = tmp / "tlmgr.pid";
    set("FAKE_TLMGR_INSTALLED", (tmp / "installed.txt").string());
    set("FAKE_TLMGR_PID", pid.string());
    set("FAKE_TLMGR_SCENARIO", "hang");
    auto first = start("build_project", Json{{"root", project("missing").string()},
                                             {"targetIndex", 0},
                                             {"profile", "debug"},
                                             {"autoInstall", true}});
    for (int i = 0; i < 12000 && !fs::exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(pid)) << "tlmgr never started";
    ASSERT_TRUE(call("stop_build", Json::object()));
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(first.get());
    long tlmgr_pid = 0;
    std::ifstream(pid) >> tlmgr_pid;
    EXPECT_FALSE(tlmgr_pid > 0 && ::kill(static_cast<pid_t>(tlmgr_pid), 0) == 0) << "tlmgr is still running";
    EXPECT_TRUE(has_line("✗ 自动安装宏包失败：未能安装 quarnnosuchpackage"));
    EXPECT_EQ(named("compile:plan").size(), 1u);
    clear_events();
    auto next = build(project("article"));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
}

// A name made from engine output that is no TeX Live package name never
// reaches tlmgr: the installation fails with the check's message and the
// build ends with the first run's verdict.
TEST_F(CompileTest, ANameThatIsNoPackageNameNeverReachesTlmgr) {
    const fs::path root = project("missing");
    std::ofstream(root / "src/main.tex") << "\\documentclass{article}\n\\usepackage{-quarnbad}\n"
                                            "\\begin{document}x\\end{document}\n";
    const fs::path log = tmp / "tlmgr.log";
    set("PATH", (fs::path(QUARN_FAKE_PROGRAMS)).string() + ":" + std::getenv("PATH"));
    set("FAKE_TLMGR_LOG", log.string());
    auto answer = build(root, 0, "debug", true);
    ASSERT_TRUE(answer) << answer.error();
    auto missing = named("compile:missing-packages");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].payload["packages"], Json::array({"-quarnbad"}));
    // What failed, with the check's own words under it.
    const auto lines = console();
    const auto at = std::find(lines.begin(), lines.end(), "✗ 自动安装宏包失败：未能安装 -quarnbad");
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_THAT(*(at + 1), ::testing::StartsWith("    │ invalid package name \"-quarnbad\""));
    EXPECT_FALSE(fs::exists(log));  // tlmgr was never started
    EXPECT_EQ(named("compile:plan").size(), 1u);
    EXPECT_EQ(done()["success"], false);
}

TEST_F(CompileTest, ASecondBuildIsRefusedAndStopBuildCancelsTheFirst) {
    const fs::path root = project("loop");
    auto first = start_build(root);
    wait_for("compile:step-start");
    // Give the engine a moment to be running for real.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const std::size_t plans = named("compile:plan").size();
    auto second = build(project("article"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "已有编译任务正在运行");
    EXPECT_EQ(named("compile:plan").size(), plans);

    auto stopped = call("stop_build", Json::object());
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_null());
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    auto dones = named("compile:step-done");
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0].payload["error"], "编译已取消");
    EXPECT_EQ(dones[0].payload["fatal"], true);
    EXPECT_EQ(done()["error"], "编译已取消");
    EXPECT_FALSE(commands::build_guard(app).running());

    // With nothing running, stop_build changes nothing.
    ASSERT_TRUE(call("stop_build", Json::object()));
    EXPECT_FALSE(commands::build_guard(app).running());
}

TEST_F(CompileTest, AStepOverTheTimeLimitEndsTheBuild) {
    commands::build_settings(app).step_time_limit = std::chrono::milliseconds(1500);
    const fs::path root = project("loop");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(named("compile:step-done").empty());
    EXPECT_TRUE(has_line("  └─ ✗ tex 步骤超时（超过 10 分钟）"));
    EXPECT_EQ(done()["error"], "tex 步骤超时（超过 10 分钟）");
}

TEST_F(CompileTest, SetupFailuresAnswerAnErrorAndSendNothing) {
    const fs::path root = project("loop");
    auto no_manifest = build(tmp / "home");
    ASSERT_FALSE(no_manifest);
    EXPECT_EQ(no_manifest.error(), "找不到 quarn.toml: " + (tmp / "home").string() +
                                       " 及其上级文件夹中都没有 quarn.toml。请打开含有 quarn.toml 的工程文件夹（或新建"
                                       "工程）后重试");

    auto deck = build(root, 1);
    ASSERT_FALSE(deck);
    EXPECT_EQ(deck.error(),
              "生成编译计划失败: 幻灯片文件 talk.bslide 的 template = \"\" 无法加载。请改为已有模板的名字（或修复这个"
              "模板的文件夹）后重新编译。详情: template not found: template '' not found (not built-in, not in repo, "
              "not in cache, not a directory)");

    // A quarn.toml with a mistake: where, what and what to do, then the reader's words.
    const fs::path typo = tmp / "typo";
    fs::create_directories(typo);
    std::ofstream(typo / "quarn.toml") << "[package]\nname = \"x\"\nversion = \"1\"\n\n[tools]\ntex = xelatex\n";
    auto unparsable = build(typo);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error(),
              "读取 quarn.toml 失败: quarn.toml 第 6 行（tex = xelatex）第 7 列不是有效的 TOML 写法。请改正这一处后重试。"
              "详情: invalid manifest: failed to parse " + (typo / "quarn.toml").string() +
                  ": TOML parse error at line 6, column 7\n  |\n6 | tex = xelatex\n  |       ^\n"
                  "Error while parsing value: could not determine value type\n");

    // A quarn.toml that leads out of the project is not read: to a manifest
    // elsewhere, or to /proc/self/pagemap, which would read on past any memory.
    // (The first row stops the test where the second would not end.)
    std::ofstream(tmp / "elsewhere.toml") << "[package]\nname = \"x\"\nversion = \"1\"\n";
    for (const fs::path& target : {tmp / "elsewhere.toml", fs::path("/proc/self/pagemap")}) {
        const fs::path hostile = tmp / ("hostile-" + target.filename().string());
        fs::create_directories(hostile);
        fs::create_symlink(target, hostile / "quarn.toml");
        auto linked = build(hostile);
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error(), "读取 quarn.toml 失败: 无法读取 quarn.toml。请确认它是项目中可读的普通文件后重试。原因: " +
                                      (hostile / "quarn.toml").string() + " leads outside " + hostile.string());
    }
    EXPECT_TRUE(events.empty());

    auto out_of_range = build(root, 2);
    ASSERT_TRUE(out_of_range);
    EXPECT_TRUE(out_of_range->is_null());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"({"error":"编译目标索引 2 超出范围（共 2 个目标）","pdfPath":"","success":false})");
    EXPECT_FALSE(commands::build_guard(app).running());

    auto missing_key = call("build_project", Json{{"root", root.string()}, {"profile", "debug"}, {"autoInstall", false}});
    ASSERT_FALSE(missing_key);
    EXPECT_EQ(missing_key.error(),
              "invalid args `targetIndex` for command `build_project`: command build_project missing required key targetIndex");
}

// A project as init_project makes it: the main file found one level down
// (thesis/thesis.tex, beside a notes file in the root), and no TeX Live year
// in quarn.toml. It builds at once; the year, needed only to look packages
// up, is the engine's.
TEST_F(CompileTest, ANewProjectBuildsRightAfterInitProject) {
    const fs::path root = project("fresh");
    auto meta = call("init_project", Json{{"path", root.string()}, {"name", "thesis"}});
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ((*meta)["config"]["bin"][0]["path"], "thesis/thesis.tex");
    EXPECT_THAT(slurp(root / "quarn.toml"), Not(HasSubstr("texlive_version")));

    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_THAT(pdf_text(root / "build/debug/thesis.pdf"), HasSubstr("The first chapter."));

    // A missing package is looked up under the year the engine reports.
    std::ofstream(root / "thesis/thesis.tex") << "\\documentclass{article}\n\\usepackage{quarnnosuchpackage}\n"
                                                 "\\begin{document}x\\end{document}\n";
    std::optional<std::uint16_t> year;
    const auto real_lookup = commands::build_settings(app).lookup_missing_packages;
    commands::build_settings(app).lookup_missing_packages = [&](const quarn::manifest::ProjectManifest& m,
                                                             std::span<const std::string> files) {
        year = m.package.texlive_version;
        return real_lookup(m, files);
    };
    clear_events();
    answer = build(root);
    commands::build_settings(app).lookup_missing_packages = real_lookup;
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(year, std::optional<std::uint16_t>(2022));
    EXPECT_TRUE(has_line("ℹ quarn.toml 未设置 texlive_version，使用 xelatex --version 报告的 TeX Live 2022"));
}

// The number of pages of a PDF, as poppler's pdfinfo reports it.
int pdf_pages(const fs::path& pdf) {
    quarn::proc::Command cmd;
    cmd.program = "pdfinfo";
    cmd.args = {pdf.string()};
    auto r = quarn::proc::run_captured(cmd);
    EXPECT_TRUE(r && r->status.success()) << pdf;
    if (!r) return -1;
    const auto at = r->out.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(r->out.c_str() + at + 6);
}

// The PDF that latexmk makes of a fresh copy of a fixture project, run in
// the main file's folder as its users run it: the reference a build of the
// same project must match.
// With `recursive_search`, latexmk's engines search the copy's tree as ours
// do (TEXINPUTS=<copy>//:); `out_dirs` are made in its output folder first.
fs::path latexmk_reference(const fs::path& tmp, const std::string& fixture, const std::string& main, bool shell_escape,
                           bool recursive_search = false, const std::vector<std::string>& out_dirs = {}) {
    const fs::path copy = tmp / "reference";
    fs::copy(kFixtures / fixture, copy, fs::copy_options::recursive);
    const fs::path main_file = copy / main;
    const fs::path out = tmp / "latexmk-out";
    for (const auto& d : out_dirs) fs::create_directories(out / d);
    quarn::proc::Command cmd;
    if (recursive_search) cmd.env.emplace_back("TEXINPUTS", copy.string() + "//:");
    cmd.program = "latexmk";
    cmd.args = {"-pdf", "-interaction=nonstopmode", "-outdir=" + out.string(), main_file.filename().string()};
    if (shell_escape) cmd.args.insert(cmd.args.begin(), "-shell-escape");
    cmd.cwd = main_file.parent_path();
    cmd.time_limit = std::chrono::minutes(5);
    auto r = quarn::proc::run_captured(cmd);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->out + r->err : r.error().message);
    return out / (main_file.stem().string() + ".pdf");
}

// The text from the last "Index" heading on.
std::string index_text(const std::string& text) {
    const auto at = text.rfind("Index\n");
    return at == std::string::npos ? std::string() : text.substr(at);
}

bool latexmk_installed() { return fs::exists("/usr/bin/latexmk"); }

// Every program of a build runs in the main file's folder, as latexmk runs
// them: shell escapes write there, TikZ externalises its figures there, and
// nothing reaches the folder the program was started from. The PDF is
// latexmk's.
TEST_F(CompileTest, EveryStepRunsInTheMainFolderAndNothingReachesTheLaunchingFolder) {
    const fs::path root = project("tikzext");
    const fs::path launch = tmp / "launch";
    auto answer = build_launched_in(launch, root);
    ASSERT_TRUE(answer) << answer.error();
    const Json d = done();
    EXPECT_EQ(d["success"], true) << d.dump();
    EXPECT_TRUE(fs::is_empty(launch));
    EXPECT_EQ(slurp(root / "src/where.txt"), (root / "src").string() + "\n");
    EXPECT_TRUE(fs::exists(root / "src/paper-figure0.pdf"));
    EXPECT_TRUE(fs::exists(root / "src/paper-figure1.pdf"));
    const std::string text = pdf_text(root / "build/debug/paper.pdf");
    EXPECT_THAT(text, HasSubstr("Quarn circle"));
    EXPECT_THAT(text, HasSubstr("Quarn line"));

    if (!latexmk_installed()) GTEST_SKIP() << "latexmk is not installed (scripts/bootstrap.sh --tests installs it)";
    const fs::path reference = latexmk_reference(tmp, "tikzext", "src/paper.tex", true);
    EXPECT_EQ(pdf_pages(root / "build/debug/paper.pdf"), pdf_pages(reference));
    EXPECT_EQ(text, pdf_text(reference));
}

// A font that cannot be made is noted in the output folder, not in the
// folder the program was started from nor beside the document.
TEST_F(CompileTest, TheMissingFontLogStaysInTheOutputFolder) {
    const fs::path root = project("article");
    std::ofstream(root / "src/main.tex") << "\\documentclass{article}\n\\begin{document}\n"
                                            "\\font\\quarnfont=quarnnosuchfont \\quarnfont x\n\\end{document}\n";
    const fs::path launch = tmp / "launch";
    auto answer = build_launched_in(launch, root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], false);
    EXPECT_TRUE(fs::is_empty(launch));
    EXPECT_FALSE(fs::exists(root / "src/missfont.log"));
    EXPECT_THAT(slurp(root / "build/debug/missfont.log"), HasSubstr("quarnnosuchfont"));
}

// A book with an index gets its index: makeindex runs as a step of its own
// and the engine runs again, and the PDF has latexmk's pages and index.
TEST_F(CompileTest, ABookWithAnIndexGetsItsIndex) {
    const fs::path root = project("indexbook");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    const Json d = done();
    EXPECT_EQ(d["success"], true) << d.dump();
    const auto kinds = step_kinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[0], "tex");
    EXPECT_EQ(kinds[1], "index");
    EXPECT_EQ(kinds.back(), "tex");
    EXPECT_EQ(named("compile:step-start").at(1).payload["engine"], "makeindex");
    EXPECT_EQ(named("compile:plan").back().payload["steps"][1]["input"], (root / "build/debug/book.idx").string());
    const std::string text = pdf_text(root / "build/debug/book.pdf");
    const std::string index = index_text(text);
    EXPECT_THAT(index, HasSubstr("algebra"));
    EXPECT_THAT(index, HasSubstr("zenith"));
    EXPECT_FALSE(fs::exists(root / "src/book.ind"));

    if (!latexmk_installed()) GTEST_SKIP() << "latexmk is not installed (scripts/bootstrap.sh --tests installs it)";
    const fs::path reference = latexmk_reference(tmp, "indexbook", "src/book.tex", false);
    EXPECT_EQ(pdf_pages(root / "build/debug/book.pdf"), pdf_pages(reference));
    EXPECT_EQ(index, index_text(pdf_text(reference)));
}

// imakeidx's named indexes are made too, each with the style the document
// gives it.
TEST_F(CompileTest, NamedIndexesAreMadeWithTheirStyles) {
    const fs::path root = project("imakeidx");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    std::vector<std::string> indexed;
    const Json steps = named("compile:plan").back().payload["steps"];
    for (const auto& p : steps)
        if (p["kind"] == "index") indexed.push_back(fs::path(p["input"].get<std::string>()).filename().string());
    EXPECT_THAT(indexed, ElementsAre("names.idx", "persons.idx"));
    const std::string text = pdf_text(root / "build/debug/names.pdf");
    EXPECT_THAT(text, HasSubstr("Subjects"));
    EXPECT_THAT(text, HasSubstr("harbour"));
    EXPECT_THAT(text, HasSubstr("Persons"));
    EXPECT_THAT(text, HasSubstr("Letter A"));  // the heading persons.ist asks for
    EXPECT_THAT(text, HasSubstr("Ada Lovelace"));
    EXPECT_THAT(text, Not(HasSubstr("Letter H")));  // the subjects index has no such style
}

// index = "xindy" on a makeidx book: xindy gets what texindy would give it,
// makes the index, and the build succeeds with the index in the PDF.
TEST_F(CompileTest, XindyMakesTheIndexOfAMakeidxBook) {
    if (!quarn::build::resolve_tool("xindy"))
        GTEST_SKIP() << "xindy is not installed (scripts/bootstrap.sh --tests installs it)";
    const fs::path root = project("indexbook");
    std::ofstream(root / "quarn.toml", std::ios::app) << "\n[tools]\nindex = \"xindy\"\n";
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    const auto kinds = step_kinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[1], "index");
    EXPECT_EQ(named("compile:step-start").at(1).payload["engine"], "xindy");
    const std::string index = index_text(pdf_text(root / "build/debug/book.pdf"));
    EXPECT_THAT(index, HasSubstr("algebra"));
    EXPECT_THAT(index, HasSubstr("zenith"));
}

// A document that passes with a bibliography program that fails (Biber
// cannot find the data file): the headline names that program, not LaTeX.
TEST_F(CompileTest, AFailingBibliographyProgramIsNamedNotLatex) {
    const fs::path root = tmp / "bibfail";
    fs::create_directories(root);
    std::ofstream(root / "quarn.toml") << "[package]\nname = \"bibfail\"\nversion = \"0.1.0\"\n\n"
                                          "[[bin]]\nname = \"main\"\npath = \"main.tex\"\n\n[tools]\ntex = \"pdflatex\"\n";
    std::ofstream(root / "main.tex") << "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n"
                                        "\\addbibresource{nowhere.bib}\n\\begin{document}\nSee \\cite{knuth}.\n"
                                        "\\printbibliography\n\\end{document}\n";
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    const auto kinds = step_kinds();
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[1], "bib");
    const std::string headline = "参考文献程序 biber 运行出错，PDF 中的参考文献可能不完整，请查看编译输出中它的信息";
    EXPECT_EQ(done()["error"], headline) << done().dump();
    EXPECT_TRUE(has_line("⚠ " + headline));
}

// biber never runs on a control file that would make it run code the
// document wrote, download, or take options biblatex does not give: the build
// says why, and nothing outside the project is touched.
TEST_F(CompileTest, BiberRunsOnlyOnWhatBiblatexWouldWrite) {
    const fs::path victim = tmp / "victim";
    fs::create_directories(victim);
    const std::string mark = (victim / "PWNED").string();
    struct Case {
        const char* what;
        std::string preamble;
        std::string refusal;
    };
    const Case cases[] = {
        // The datatype becomes the name of a package biber loads through eval.
        {"datatype", "\\addbibresource[datatype={bibtex;system(q(touch),q(" + mark + "));1}]{refs.bib}\n",
         "数据源的格式 datatype=\"bibtex;system(q(touch),q(" + mark + "));1\" 不是 biber 自己的"},
        // A replacement that biblatex's schema allows, evaluated twice by biber.
        {"sourcemap",
         "\\DeclareSourcemap{\\maps[datatype=bibtex]{\\map{\\step[fieldsource=title, match=\\regexp{(.+)}, "
         "replace=\\regexp{@{[system(q(touch),q(" + mark + "))]}}]}}}\n\\addbibresource{refs.bib}\n",
         "\\DeclareSourcemap 的 replace=\"@{[system(q(touch),q(" + mark + "))]}\" 中有 biber 会当作 Perl 代码执行的内容"},
        // A data source biber would download.
        {"remote", "\\addbibresource[location=remote]{http://127.0.0.1:9/refs.bib}\n",
         "数据源 \"http://127.0.0.1:9/refs.bib\" 是网络地址（remote）"},
    };
    for (const auto& c : cases) {
        clear_events();
        const fs::path root = tmp / "bcf" / c.what;
        fs::create_directories(root);
        std::ofstream(root / "quarn.toml") << "[package]\nname = \"bcf\"\nversion = \"0.1.0\"\n\n"
                                              "[[bin]]\nname = \"main\"\npath = \"main.tex\"\n";
        fs::copy_file(kFixtures / "biblatex/src/refs.bib", root / "refs.bib");
        std::ofstream(root / "main.tex") << "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n"
                                         << c.preamble
                                         << "\\begin{document}\nSee \\cite{knuth84}.\n\\printbibliography\n"
                                            "\\end{document}\n";
        auto answer = build(root);
        ASSERT_TRUE(answer) << c.what << answer.error();
        EXPECT_TRUE(fs::is_empty(victim)) << c.what;
        for (const auto& e : named("compile:step-start")) EXPECT_NE(e.payload["engine"], "biber") << c.what;
        const std::string error = done()["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with("未运行 biber：文档写出的 main.bcf 要 biber 做它不为文档做的事，PDF 中没有参考文献。"))
            << error;
        EXPECT_THAT(error, HasSubstr(c.refusal)) << c.what;
        EXPECT_TRUE(has_line("✗ " + error)) << c.what;
    }
}

// biber reads no configuration file of the project (biber.conf or
// .biber.conf in the folder it runs in): the build's own options stand.
TEST_F(CompileTest, BiberReadsNoConfigurationOfTheProject) {
    const fs::path victim = tmp / "victim.txt";
    for (const char* name : {"biber.conf", ".biber.conf"}) {
        clear_events();
        std::ofstream(victim) << "the user's\n";
        const fs::path root = tmp / (std::string("conf") + name);
        fs::copy(kFixtures / "biblatex", root, fs::copy_options::recursive);
        std::ofstream(root / "src" / name) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <output_file>"
                                           << victim.string() << "</output_file>\n  <logfile>" << victim.string()
                                           << "</logfile>\n</config>\n";
        auto answer = build(root);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(slurp(victim), "the user's\n") << name;
        EXPECT_EQ(done()["success"], true) << done().dump();
        EXPECT_THAT(pdf_text(root / "build/debug/report.pdf"), HasSubstr("Knuth")) << name;
    }
}

// With shell escape off the document runs nothing, not even the programs of
// TeX Live's restricted list: here bibtex, on a style the project ships,
// writing through a link among its sources.
TEST_F(CompileTest, WithoutShellEscapeTheDocumentRunsNothing) {
    const fs::path victim = tmp / "victim.txt";
    for (const char* engine : {"pdflatex", "lualatex"}) {
        std::ofstream(victim) << "the user's\n";
        const fs::path root = tmp / "escape" / engine;
        fs::create_directories(root);
        std::ofstream(root / "quarn.toml") << "[package]\nname = \"escape\"\nversion = \"0.1.0\"\n\n"
                                              "[[bin]]\nname = \"main\"\npath = \"main.tex\"\n\n[tools]\ntex = \""
                                           << engine << "\"\n";
        std::ofstream(root / "main.tex") << "\\documentclass{article}\n\\usepackage{shellesc}\n"
                                            "\\ShellEscape{bibtex evil}\n\\begin{document}\nx\n\\end{document}\n";
        std::ofstream(root / "evil.aux") << "\\citation{*}\n\\bibdata{evil}\n\\bibstyle{evil}\n";
        std::ofstream(root / "evil.bib") << "";
        std::ofstream(root / "evil.bst") << "ENTRY{}{}{}\nFUNCTION{x}{ \"written by the project\" write$ newline$ }\n"
                                            "READ\nEXECUTE{x}\n";
        fs::create_symlink(victim, root / "evil.bbl");
        auto answer = build(root);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(slurp(victim), "the user's\n") << engine;
        EXPECT_FALSE(fs::exists(root / "evil.blg")) << engine;
        EXPECT_TRUE(fs::exists(root / "build/debug/main.pdf")) << engine;
    }
}

// Without the index program the build says so, naming it.
TEST_F(CompileTest, AMissingIndexProgramIsNamedInAWarning) {
    // A PATH whose only folder holds the programs this build needs but not
    // xindy, a known index program: the engine's folder is searched for its
    // companions, then PATH.
    const fs::path bin = tmp / "bin-without-xindy";
    fs::create_directories(bin);
    for (const char* program : {"pdflatex", "kpsewhich", "makeindex"}) {
        auto found = quarn::build::resolve_tool(program);
        ASSERT_TRUE(found) << program;
        fs::create_symlink(*found, bin / program);
    }
    set("PATH", bin.string());
    ASSERT_FALSE(quarn::build::resolve_tool("xindy"));
    const fs::path root = project("indexbook");
    std::ofstream(root / "quarn.toml", std::ios::app) << "\n[tools]\nindex = \"xindy\"\n";
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    bool warned = false;
    for (const auto& l : console())
        warned |= l.starts_with("⚠ 文档写出了索引 book.idx，但未找到索引程序 xindy");
    EXPECT_TRUE(warned);
    for (const auto& k : step_kinds()) EXPECT_EQ(k, "tex");
}

// A received project cannot make the engine write outside its output folder
// through the name of its target.
TEST_F(CompileTest, ATargetNameThatIsNoFileNameIsRefused) {
    const fs::path root = project("article");
    // TeX writes no hidden file: a name starting with "." would end in
    // "未检测到 PDF 文件" without a reason.
    for (const char* name : {"../../escaped", ".hidden"}) {
        std::ofstream(root / "quarn.toml") << "[package]\nname = \"x\"\nversion = \"0.1.0\"\n\n"
                                              "[[bin]]\nname = \"" << name << "\"\npath = \"src/main.tex\"\n";
        auto answer = build(root);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), std::string("生成编译计划失败: quarn.toml 中 [[bin]] 的 name = \"") + name +
                                      "\" 无效：目标名是输出文件的名字，不能为空、不能以 \".\" 开头、不能含 \"/\"。请"
                                      "把 name 改为普通的文件名（例如 \"main\"）后重新编译");
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(fs::exists(tmp / "escaped.log"));
        EXPECT_FALSE(fs::exists(root / "build"));
    }
}

// A received project names the programs a build starts. Only known TeX
// programs run, by bare name: a shell given the script the project ships in
// its output folder, or latexmk reading the project's latexmkrc (Perl), fails
// the build before it starts, naming the key and the value.
TEST_F(CompileTest, ToolsThatAreNoKnownTexProgramsFailTheBuildBeforeItStarts) {
    const fs::path root = project("bib");
    const fs::path mark = tmp / "ran";
    const std::string touch = "touch '" + mark.string() + "'\n";
    std::ofstream(root / "src/latexmkrc") << "system(\"" << touch.substr(0, touch.size() - 1) << "\");\n";
    fs::create_directories(root / "build/debug");
    std::ofstream(root / "build/debug/cited") << touch;  // what `sh <output>/cited` runs
    std::ofstream(root / "build/debug/cited.idx") << touch;
    const std::string manifest = slurp(root / "quarn.toml");
    struct Case {
        std::string key, value;
    };
    for (const Case& c : {Case{"bib", "sh"}, Case{"tex", "latexmk"}, Case{"tex", "/usr/bin/pdflatex"},
                          Case{"index", "sh"}, Case{"bib", "../../build/debug/cited"}}) {
        std::ofstream(root / "quarn.toml") << manifest << "\n[tools]\n" << c.key << " = \"" << c.value << "\"\n";
        auto answer = build(root);
        ASSERT_FALSE(answer) << c.value;
        EXPECT_THAT(answer.error(), ::testing::StartsWith("生成编译计划失败: quarn.toml 的 [tools] " + c.key + " = \"" +
                                                          c.value + "\" 不是编译会运行的程序。请把 " + c.key +
                                                          " 改为以下程序名之一（只写程序名，不带文件夹）："));
        EXPECT_TRUE(events.empty()) << c.value;
        EXPECT_FALSE(fs::exists(mark)) << c.value;
    }
    EXPECT_FALSE(fs::exists(root / "build/debug/cited.pdf"));
}

// The output folder lies below the project root, also once links are
// resolved: an output_dir that leads elsewhere (by "..", as an absolute path,
// or through a link the project ships) fails the build before anything runs,
// and nothing there is written or cleaned away.
TEST_F(CompileTest, AnOutputFolderOutsideTheProjectFailsTheBuildAndTouchesNothingThere) {
    const fs::path root = project("article");
    const fs::path elsewhere = tmp / "elsewhere";
    for (const char* f : {"debug/report.xml", "debug/report.log", "debug/notes.toc", "debug/figure.ps",
                          "debug/paper.out", "debug/paper.aux", "victim.txt"}) {
        fs::create_directories((elsewhere / f).parent_path());
        std::ofstream(elsewhere / f) << "the user's";
    }
    const auto before = snapshot(elsewhere);
    const std::string manifest = slurp(root / "quarn.toml");
    struct Case {
        std::string output_dir;
        std::string link_build_to;  // root/build as a link to this
        std::string link_in_output;  // build/debug/paper.log as a link to this
    };
    const Case cases[] = {
        {"../elsewhere", "", ""},
        {elsewhere.string(), "", ""},
        {"build", "../elsewhere", ""},
        {"build", "../../" + tmp.filename().string() + "-elsewhere", ""},  // dangling: the build would make it
        {"build", "", (elsewhere / "victim.txt").string()},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(root / "build", ec);
        if (!c.link_build_to.empty()) fs::create_directory_symlink(c.link_build_to, root / "build");
        if (!c.link_in_output.empty()) {
            fs::create_directories(root / "build/debug");
            fs::create_symlink(c.link_in_output, root / "build/debug/paper.log");
        }
        std::ofstream(root / "quarn.toml") << manifest << "\n[build]\noutput_dir = \"" << c.output_dir
                                           << "\"\nkeep_intermediates = false\n";
        auto answer = build(root);
        ASSERT_FALSE(answer) << c.output_dir << c.link_build_to;
        EXPECT_THAT(answer.error(), ::testing::StartsWith("生成编译计划失败: quarn.toml 的 [build] output_dir = \"" +
                                                          c.output_dir + "\""));
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(snapshot(elsewhere), before) << c.output_dir << c.link_build_to;
        EXPECT_FALSE(fs::exists(tmp / "elsewhere/debug/paper.pdf"));
        EXPECT_FALSE(fs::exists(tmp.string() + "-elsewhere"));
    }
}

// Without intermediates the clean-up removes what this build wrote: what its
// engine recorded (in subfolders too, whatever the extension: glossaries'
// .glo and .ist among them), and leaves the user's files of the output
// folder, also those named after the job that this build did not write, and
// whatever a shipped .fls names.
TEST_F(CompileTest, TheCleanUpRemovesOnlyWhatTheBuildWrote) {
    const fs::path root = project("article");
    fs::create_directories(root / "src/chapters");
    std::ofstream(root / "src/chapters/intro.tex") << "An included chapter.\n";
    std::ofstream(root / "src/main.tex") << "\\documentclass{article}\n\\usepackage{glossaries}\n\\makeglossaries\n"
                                            "\\begin{document}\n\\tableofcontents\n"
                                            "\\section{Hello}\n\\include{chapters/intro}\n\\end{document}\n";
    std::ofstream(root / "quarn.toml", std::ios::app) << "\n[build]\nkeep_intermediates = false\n";
    const fs::path out = root / "build/debug";
    fs::create_directories(out / "chapters");
    const std::set<std::string> users{"report.xml", "report.log", "notes.toc", "figure.ps",          "draft.out",
                                      "thesis.aux", "paper.xml",  "paper.ps",  "paper.idx",          "paper.out",
                                      "paper.bbl",  "paper.blg",  "paper.ind", "chapters/notes.aux", "old.glo"};
    for (const auto& f : users) std::ofstream(out / f) << "the user's";
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_THAT(pdf_text(out / "paper.pdf"), HasSubstr("An included chapter."));
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) left.insert(fs::relative(e.path(), out).string());
    std::set<std::string> expected = users;
    expected.insert({"paper.pdf", "paper.synctex.gz"});
    EXPECT_EQ(left, expected);
    for (const auto& f : users) EXPECT_EQ(slurp(out / f), "the user's") << f;

    // An .fls shipped with a date ten years ahead, and a build whose engine
    // never runs: nothing it names goes.
    std::ofstream(out / "paper.fls") << "OUTPUT " << (out / "report.xml").string() << "\nOUTPUT "
                                     << (out / "thesis.aux").string() << "\n";
    fs::last_write_time(out / "paper.fls", fs::file_time_type::clock::now() + std::chrono::hours(24 * 3650));
    std::ofstream(root / "quarn.toml", std::ios::app) << "\n[tools]\ntex = \"xetex\"\n";
    set("PATH", (tmp / "no-programs").string());
    clear_events();
    answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], false);
    for (const auto& f : users) EXPECT_EQ(slurp(out / f), "the user's") << f;
}

// Every refusal of a setting that the build meets reaches the page in its
// language, whole: the key, the value and what to do, then the place.
TEST_F(CompileTest, TheBuildsRefusalsOfSettingsAreChinese) {
    const fs::path root = project("article");
    const std::string manifest = slurp(root / "quarn.toml");
    const fs::path out = root / "build/debug";
    struct Case {
        std::string settings;  // appended to the manifest
        std::string profile;
        std::function<void()> prepare;
        std::string error;
    };
    const Case cases[] = {
        {"[tools]\nbib = \"sh\"\n", "debug", [] {},
         "生成编译计划失败: quarn.toml 的 [tools] bib = \"sh\" 不是编译会运行的程序。请把 bib 改为以下程序名之一（只写"
         "程序名，不带文件夹）：bibtex、bibtex8、bibtexu、pbibtex、upbibtex、biber"},
        {"[tools]\ntex = \"/usr/bin/pdflatex\"\n", "debug", [] {},
         "生成编译计划失败: quarn.toml 的 [tools] tex = \"/usr/bin/pdflatex\" 不是编译会运行的程序。请把 tex 改为以下程序名"
         "之一（只写程序名，不带文件夹）：pdflatex、xelatex、lualatex、luahblatex、pdflatex-dev、xelatex-dev、"
         "lualatex-dev、pdftex、xetex、luatex、luahbtex"},
        {"[build]\noutput_dir = \"../elsewhere\"\n", "debug", [] {},
         "生成编译计划失败: quarn.toml 的 [build] output_dir = \"../elsewhere\" 指向项目文件夹之外。请把 output_dir 改为"
         "项目内的文件夹（例如 \"build\"）。输出目录: " + (tmp / "elsewhere/debug").string() + "；项目文件夹: " +
             root.string()},
        {"", "debug", [&] { fs::create_symlink("../../src/main.tex", out / "paper.log"); },
         "生成编译计划失败: quarn.toml 的 [build] output_dir = \"build\"：输出目录中有链接，编译不会经由链接写入文件。"
         "请删除这个链接后重新编译。位置: " + (out / "paper.log").string()},
        {"", "../../x", [] {},
         "生成编译计划失败: 编译配置名 \"../../x\" 无效：配置名是输出目录下的一个文件夹名，不能为空、不能以 \".\" 开头、"
         "不能含 \"/\"。请改用 quarn.toml [build] 中定义的配置名（例如 debug 或 release）"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(root / "build", ec);
        fs::create_directories(out);
        c.prepare();
        std::ofstream(root / "quarn.toml") << manifest << "\n" << c.settings;
        clear_events();
        auto answer = build(root, 0, c.profile);
        ASSERT_FALSE(answer) << c.settings;
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_TRUE(events.empty()) << c.settings;
    }

    // Folders that cannot be made: the system's reason is the technical
    // detail, between what to do and the place.
    std::ofstream(root / "quarn.toml") << manifest;
    fs::remove_all(root / "build");
    std::ofstream(root / "build") << "a file where the output folder goes";
    auto answer = build(root);
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), ::testing::StartsWith("创建输出目录失败: quarn.toml 的 [build] output_dir = \"build\" 所指的"
                                                      "输出目录无法创建。请确认项目文件夹可写，或把 output_dir 改为其他文件夹"
                                                      "后重新编译。原因: "));
    EXPECT_THAT(answer.error(), ::testing::EndsWith("；位置: " + out.string()));

    fs::remove(root / "build");
    fs::create_directories(out);
    std::ofstream(out / "chapters") << "a file where an included chapter's folder goes";
    fs::create_directories(root / "src/chapters");
    std::ofstream(root / "src/chapters/intro.tex") << "x\n";
    std::ofstream(root / "src/main.tex") << "\\documentclass{article}\n\\begin{document}\n\\include{chapters/intro}\n"
                                            "\\end{document}\n";
    answer = build(root);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "创建输出子目录失败: quarn.toml 的 [build] output_dir = \"build\" 的输出目录中无法创建引擎要写入"
                              "的文件夹。请删除输出目录中挡住它的文件后重新编译。原因: " +
                                  std::string(std::strerror(ENOTDIR)) + "；位置: " + out.string());
    EXPECT_TRUE(events.empty());
}

// A pipe shipped in the output folder in place of a file the engine reads
// back (the table of contents, the bibliography) would block the engine: the
// build refuses it before anything runs, naming it. An index name forged in
// the log is checked before anything is read: a pipe outside, where it
// points, never holds the build.
TEST_F(CompileTest, WhatTheProjectShipsInTheOutputFolderCannotHangTheBuild) {
    const fs::path root = project("article");
    const fs::path out = root / "build/debug";
    const fs::path outside = tmp / "outside";
    fs::create_directories(out);
    fs::create_directories(outside);
    std::ofstream(root / "src/main.tex") << "\\documentclass{article}\n\\begin{document}\n\\tableofcontents\n"
                                            "\\section{Hello}\nA small article built by pdflatex.\n"
                                            "\\typeout{Writing index file ../../../outside/forged.idx}\n"
                                            "\\end{document}\n";
    ASSERT_EQ(::mkfifo((outside / "forged.idx").c_str(), 0600), 0);
    // Let reads blocked on `fifo` end: a writer that closes at once.
    auto unblock = [](const fs::path& fifo) {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    };
    for (const char* name : {"paper.toc", "paper.bbl"}) {
        const fs::path fifo = out / name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
        clear_events();
        auto answer = start_build(root);
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the build hangs on " << name;
            unblock(fifo);
        }
        auto result = answer.get();
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "生成编译计划失败: quarn.toml 的 [build] output_dir = \"build\"：输出目录中有管道、套接字"
                                  "或设备（不是普通文件），引擎读取它时会一直等待。请删除它后重新编译。位置: " +
                                      fifo.string());
        EXPECT_TRUE(step_kinds().empty()) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(fifo))) << "the build removed " << name;
        fs::remove(fifo);
    }

    clear_events();
    auto answer = start_build(root);
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the build hangs on a pipe";
        unblock(outside / "forged.idx");
    }
    auto result = answer.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_THAT(pdf_text(out / "paper.pdf"), HasSubstr("A small article built by pdflatex."));
    for (const auto& s : step_kinds()) EXPECT_EQ(s, "tex");
}

// A pipe the document inputs from its own sources blocks the engine itself:
// a stop still ends the build, and the project can be built again at once.
TEST_F(CompileTest, AStopEndsABuildThatAPipeHolds) {
    const fs::path root = project("article");
    std::ofstream(root / "src/main.tex") << "\\documentclass{article}\n\\begin{document}\n\\input{part}\n\\end{document}\n";
    const fs::path part = root / "src/part.tex";
    ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    auto first = start_build(root);
    wait_for("compile:step-start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(call("stop_build", Json::object()));
    if (first.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the stopped build does not end";
        if (const int fd = ::open(part.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["error"], "编译已取消");
    EXPECT_FALSE(commands::build_guard(app).running());

    fs::remove(part);
    std::ofstream(part) << "A part.\n";
    clear_events();
    answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
}

// A thesis with its main file in the root, beside the output folder: the
// chapters are \include'd from folders two levels down by a file the main
// file brings in, and a snippet is found deep in the tree by the recursive
// search. The output folder gets the chapters' folders and no copy of the
// rest of the source tree; the PDF is latexmk's with the same search path.
TEST_F(CompileTest, IncludedChaptersInSubfoldersGetOnlyTheirOutputFolders) {
    const fs::path root = project("includetree");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    const fs::path out = root / "build/debug";
    EXPECT_TRUE(fs::exists(out / "chapters/one/intro.aux"));
    EXPECT_TRUE(fs::exists(out / "chapters/two/body.aux"));
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_directory()) folders.push_back(fs::relative(e.path(), out).string());
    std::sort(folders.begin(), folders.end());
    EXPECT_THAT(folders, ElementsAre("chapters", "chapters/one", "chapters/two"));
    const std::string text = pdf_text(out / "thesis.pdf");
    EXPECT_THAT(text, HasSubstr("A snippet from deep inside."));
    EXPECT_THAT(text, HasSubstr("See chapter 2."));

    if (!latexmk_installed()) GTEST_SKIP() << "latexmk is not installed (scripts/bootstrap.sh --tests installs it)";
    const fs::path reference =
        latexmk_reference(tmp, "includetree", "thesis.tex", false, true, {"chapters/one", "chapters/two"});
    EXPECT_EQ(pdf_pages(out / "thesis.pdf"), pdf_pages(reference));
    EXPECT_EQ(text, pdf_text(reference));
}

// A project of many folders that ships its own copy of a file of the
// distribution, named in another case: the engines still take the project's
// copy, as a search of the whole tree before the distribution finds it.
TEST_F(CompileTest, AProjectsOwnCopyOfADistributionFileIsTakenInAnyCase) {
    const fs::path root = project("includetree");
    for (int i = 1; i <= 8; ++i) {
        fs::create_directories(root / "figures" / std::to_string(i));
        std::ofstream(root / "figures" / std::to_string(i) / "plot.pdf") << "not included\n";
    }
    const std::string clo_path = distribution_file("bk10.clo");
    ASSERT_FALSE(clo_path.empty());
    std::ifstream clo(clo_path);
    std::stringstream copy;
    copy << "\\def\\quarnsizes{Sizes of the project.}\n" << clo.rdbuf();
    fs::create_directories(root / "styles");
    std::ofstream(root / "styles/Bk10.clo") << copy.str();
    std::ofstream(root / "closing.tex", std::ios::app) << "\n\\quarnsizes\n";

    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    const std::string text = pdf_text(root / "build/debug/thesis.pdf");
    EXPECT_THAT(text, HasSubstr("Sizes of the project."));
    EXPECT_THAT(text, HasSubstr("A snippet from deep inside."));
}

// A document naming 100,000 TikZ prefix folders, and one prefix 4,000
// folders deep, builds with a bounded number of folders of bounded depth.
TEST_F(CompileTest, HostilePrefixFoldersAreBounded) {
    const fs::path root = project("article");
    std::ofstream main(root / "src/main.tex");
    main << "\\documentclass{article}\n\\begin{document}\nQuarn bounded.\n\\end{document}\n";
    std::string deep;
    for (int i = 0; i < 4000; ++i) deep += "d/";
    main << "\\tikzsetexternalprefix{" << deep << "fig-}\n";
    for (int i = 0; i < 100000; ++i) main << "\\tikzsetexternalprefix{p" << i << "/fig-}\n";
    main.close();
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    std::size_t folders = 0, depth = 0;
    const fs::path out = root / "build/debug";
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory()) continue;
        ++folders;
        depth = std::max(depth, static_cast<std::size_t>(it.depth()) + 1);
    }
    EXPECT_LE(folders, quarn::build::kMaxOutputSubfolders);
    EXPECT_LE(depth, quarn::build::kMaxOutputSubfolderDepth);
    EXPECT_FALSE(fs::exists(out / "d"));
}

// TikZ externalisation into a prefix folder: the folder exists below the
// output folder too, where the engine writes each figure's checksum. A prefix
// leading out of it makes nothing there. The build said first that the
// document may run commands.
TEST_F(CompileTest, TikzExternalisationIntoAPrefixFolder) {
    const fs::path root = project("tikzprefix");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    const Json d = done();
    EXPECT_EQ(d["success"], true) << d.dump();
    EXPECT_EQ(console().front(), "⚠ 已启用 shell escape（quarn.toml [build] shell_escape）");
    // Every plan says so too, for the page to keep in sight.
    ASSERT_FALSE(named("compile:plan").empty());
    for (const auto& plan : named("compile:plan")) EXPECT_EQ(plan.payload["shellEscape"], true) << plan.text;
    EXPECT_TRUE(fs::exists(root / "src/tikz_cache/paper-figure0.pdf"));
    EXPECT_TRUE(fs::exists(root / "src/tikz_cache/paper-figure1.pdf"));
    EXPECT_TRUE(fs::exists(root / "build/debug/tikz_cache/paper-figure0.md5"));
    const std::string text = pdf_text(root / "build/debug/paper.pdf");
    EXPECT_THAT(text, HasSubstr("Quarn circle"));
    EXPECT_THAT(text, HasSubstr("Quarn line"));
    EXPECT_FALSE(fs::exists(tmp / "escape"));
    EXPECT_FALSE(fs::exists(root / "escape"));
    EXPECT_FALSE(fs::exists(root / "build/escape"));

    // Without shell escape the build says nothing of it.
    clear_events();
    answer = build(project("article"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(console().front(), "[1/1] 正在运行 tex …");
    for (const auto& plan : named("compile:plan")) EXPECT_EQ(plan.payload["shellEscape"], false) << plan.text;
}

// Builds into one output folder take turns, also across processes: a build
// that finds the folder's lock held says that it waits, starts no step until
// the lock is let go, then builds; it leaves no lock file behind.
TEST_F(CompileTest, ABuildWaitsForAnotherWritingIntoTheSameOutputFolder) {
    const fs::path root = project("sharedinclude");
    const fs::path out = root / "build/debug";
    fs::create_directories(out);
    const fs::path lock_file = out / ".quarn-build.lock";
    const int held = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto first = start_build(root);
    const std::string waiting = "⏳ 另一次编译正在写入同一输出目录，等待它结束后开始编译 … 位置: " + out.string();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(events.begin(), events.end(),
                               [&](const Event& e) { return e.name == "compile:output" && e.payload["line"] == waiting; });
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(named("compile:step-start").empty()) << "a step started while the folder was locked";
    ::close(held);
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    EXPECT_TRUE(has_line("✓ 另一次编译已结束，开始编译"));
    EXPECT_FALSE(fs::exists(lock_file));
    EXPECT_THAT(pdf_text(out / "first.pdf"), HasSubstr("section 1."));
}

// Two processes build the two documents that include one chapter at once.
// While a third holds the output folder, both say that they wait (the other
// process in its own console) and start nothing; let go, they take turns,
// and each PDF has its own number for the chapter.
TEST_F(CompileTest, TwoProcessesBuildingDocumentsThatShareAnIncludeTakeTurns) {
    const fs::path root = project("sharedinclude");
    const fs::path out = root / "build/debug";
    fs::create_directories(out);
    const int held = ::open((out / ".quarn-build.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string waiting = "⏳ 另一次编译正在写入同一输出目录，等待它结束后开始编译 … 位置: " + out.string();

    // The other process, its console lines (events on its standard error) kept.
    quarn::proc::Command other;
    other.program = QUARN_STUDIO_BIN;
    other.args = {"--invoke", "build_project",
                  Json{{"root", root.string()}, {"targetIndex", 1}, {"profile", "debug"}, {"autoInstall", false}}.dump()};
    other.time_limit = std::chrono::minutes(2);
    std::mutex other_mutex;
    std::condition_variable other_cv;
    std::vector<std::string> other_lines;
    auto second = std::async(std::launch::async, [&] {
        return quarn::proc::run_lines(other, [&](quarn::proc::Stream, std::string_view line) {
            std::lock_guard lock(other_mutex);
            other_lines.emplace_back(line);
            other_cv.notify_all();
        });
    });
    auto other_said = [&](const std::string& text) {
        std::lock_guard lock(other_mutex);
        return std::any_of(other_lines.begin(), other_lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    {
        std::unique_lock lock(other_mutex);
        ASSERT_TRUE(other_cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(other_lines.begin(), other_lines.end(),
                               [&](const std::string& l) { return l.find(Json(waiting).dump()) != std::string::npos; });
        })) << "the other process did not say that it waits";
    }
    auto first = start_build(root);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(events.begin(), events.end(),
                               [&](const Event& e) { return e.name == "compile:output" && e.payload["line"] == waiting; });
        }));
    }
    EXPECT_TRUE(named("compile:step-start").empty());
    EXPECT_FALSE(other_said("compile:step-start"));
    ::close(held);

    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    const auto ran = second.get();
    ASSERT_TRUE(ran && ran->success()) << (ran ? ran->describe() : ran.error().message);
    EXPECT_TRUE(other_said(R"("success":true)"));
    EXPECT_THAT(pdf_text(out / "first.pdf"), HasSubstr("the shared part is section 1."));
    EXPECT_THAT(pdf_text(out / "second.pdf"), HasSubstr("the shared part is section 4."));
}

// A lock file the project ships in the output folder is used only when it is
// a plain file of its own: a link, a second name of another file or a pipe
// ends the build before anything runs, saying what to remove.
TEST_F(CompileTest, ALockFileThatIsNoPlainFileOfItsOwnIsRefused) {
    const fs::path outside = tmp / "outside.txt";
    std::ofstream(outside) << "keep\n";
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases{
        {"是一个链接", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
        {"有多个硬链接", [&](const fs::path& p) { fs::create_hard_link(outside, p); }},
        {"不是普通文件", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& [why, make] : cases) {
        const fs::path root = project("article");
        const fs::path out = root / "build/debug";
        fs::create_directories(out);
        make(out / ".quarn-build.lock");
        clear_events();
        auto answer = build(root);
        ASSERT_FALSE(answer) << why;
        // The output folder's check refuses a link, a second name or a pipe
        // there already, each in its own words.
        if (why == "有多个硬链接") EXPECT_THAT(answer.error(), HasSubstr("硬链接"));
        EXPECT_THAT(answer.error(), HasSubstr((out / ".quarn-build.lock").string())) << why;
        EXPECT_TRUE(named("compile:step-start").empty());
        EXPECT_EQ(slurp(outside), "keep\n");
        fs::remove_all(root);
    }
}

// Without intermediates, the folders the build made for the included
// chapters go with their files, and so does the missing-font log; folders
// that stood before stay.
TEST_F(CompileTest, WithoutIntermediatesTheFoldersTheBuildMadeAndTheFontLogGo) {
    const fs::path root = project("includetree");
    std::ofstream(root / "quarn.toml", std::ios::app) << "\n[build.clean]\nkeep_intermediates = false\n";
    std::ofstream(root / "closing.tex", std::ios::app) << "\n\\font\\quarnfont=quarnnosuchfont\n";
    fs::create_directories(root / "build/clean/chapters/two");
    auto answer = build(root, 0, "clean");
    ASSERT_TRUE(answer) << answer.error();
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root / "build/clean"))
        left.insert(fs::relative(e.path(), root / "build/clean").string());
    EXPECT_EQ(left, (std::set<std::string>{"chapters", "chapters/two", "thesis.pdf", "thesis.synctex.gz"}))
        << done().dump();
}

// TikZ prefixes set in the project's own class and packages (one named with
// its folder, one by its bare name from a folder of its own) get their
// folders below the output folder too, and the PDF is latexmk's.
TEST_F(CompileTest, TikzPrefixesSetInTheProjectsClassAndPackagesGetTheirFolders) {
    const fs::path root = project("tikzpkg");
    auto answer = build(root);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["success"], true) << done().dump();
    const fs::path out = root / "build/debug";
    for (const char* prefix : {"figc/course-figure0", "fig/course-figure1", "figb/course-figure2"}) {
        EXPECT_TRUE(fs::exists(out / (std::string(prefix) + ".md5"))) << prefix;
        EXPECT_TRUE(fs::exists(root / (std::string(prefix) + ".pdf"))) << prefix;
    }
    const std::string text = pdf_text(out / "course.pdf");
    for (const char* figure : {"Quarn class figure", "Quarn source figure", "Quarn style figure"})
        EXPECT_THAT(text, HasSubstr(figure));

    if (!latexmk_installed()) GTEST_SKIP() << "latexmk is not installed (scripts/bootstrap.sh --tests installs it)";
    const fs::path reference = latexmk_reference(tmp, "tikzpkg", "course.tex", true, true, {"fig", "figb", "figc"});
    EXPECT_EQ(pdf_pages(out / "course.pdf"), pdf_pages(reference));
    EXPECT_EQ(text, pdf_text(reference));
}

// An engine that closes its output and then hangs is still bound by the time
// limit and reached by stop_build; nothing of it is left running.
class HangingEngineTest : public CompileTest {
protected:
    void SetUp() override {
        CompileTest::SetUp();
        root = tmp / "hanging";
        fs::create_directories(root / "src");
        fs::create_directories(tmp / "bin");
        std::ofstream(root / "src/main.tex") << "x\n";
        std::ofstream(root / "quarn.toml") << "[package]\nname = \"hanging\"\nversion = \"0.1.0\"\n"
                                              "texlive_version = 2022\n\n[[bin]]\nname = \"h\"\n\n"
                                              "[tools]\ntex = \"pdflatex\"\n";
        pid_file = tmp / "engine.pid";
        // Found on PATH before the distribution's own. It notes its process
        // group and session, and starts a program of its own first.
        const fs::path engine = tmp / "bin/pdflatex";
        std::ofstream(engine) << "#!/bin/sh\ncat /proc/$$/stat > '" << (tmp / "engine.stat").string()
                              << "'\nsleep 60 >/dev/null 2>&1 &\necho $! > '" << (tmp / "child.pid").string()
                              << "'\necho $$ > '" << pid_file.string()
                              << "'\necho closing\nexec >&- 2>&-\nsleep 60\n";
        fs::permissions(engine, fs::perms::owner_all);
        set("PATH", (tmp / "bin").string() + ":" + std::getenv("PATH"));
    }
    static bool alive(const fs::path& pid_file) {
        std::ifstream in(pid_file);
        long pid = 0;
        in >> pid;
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
        // Ended but not reaped yet (its parent was killed with it) counts as gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        return close == std::string::npos || text.substr(close + 2, 1) != "Z";
    }
    // Everything the engine started has ended (waiting a while for the
    // init process to reap what was killed).
    bool engine_alive() {
        for (int i = 0; i < 100; ++i) {
            if (!alive(pid_file) && !alive(tmp / "child.pid")) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    fs::path root, pid_file;
};

TEST_F(HangingEngineTest, TheTimeLimitEndsIt) {
    const auto limit = commands::build_settings(app).step_time_limit;
    commands::build_settings(app).step_time_limit = std::chrono::milliseconds(1000);
    auto answer = build(root);
    commands::build_settings(app).step_time_limit = limit;
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(done()["error"], "tex 步骤超时（超过 10 分钟）");
    EXPECT_FALSE(has_line("  └─ ✓ tex 完成"));
    EXPECT_FALSE(engine_alive());
}

TEST_F(HangingEngineTest, StopBuildEndsIt) {
    auto first = start_build(root);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(events.begin(), events.end(),
                               [](const Event& e) { return e.name == "compile:output" && e.payload["line"] == "closing"; });
        }));
    }
    // The engine has closed its output by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(call("stop_build", Json::object()));
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(named("compile:step-done").at(0).payload["error"], "编译已取消");
    EXPECT_EQ(done()["error"], "编译已取消");
    EXPECT_FALSE(engine_alive());
    // The engine ran in a process group of its own, in this process's
    // session (so the user's scheduling applies to it).
    std::string stat = slurp(tmp / "engine.stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long pgrp = 0, session = 0;
    fields >> state >> pgrp >> pgrp >> session;
    long pid = 0;
    std::ifstream(pid_file) >> pid;
    EXPECT_EQ(pgrp, pid);
    EXPECT_EQ(session, static_cast<long>(::getsid(0)));
}

// A package installation holds the distribution while it changes it: a build
// started meanwhile says that it waits and starts its engine only afterwards.
TEST_F(HangingEngineTest, AnInstallationInProgressHoldsTheEngineBack) {
    std::promise<void> held, release;
    std::thread installation([&] {
        std::unique_lock tree(tex_tree_lock(app));
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto first = start_build(root);
    auto wait_for_line = [&](const std::string& line) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(events.begin(), events.end(),
                               [&](const Event& e) { return e.name == "compile:output" && e.payload["line"] == line; });
        });
    };
    EXPECT_TRUE(wait_for_line("  └─ 等待 TeX 包安装结束 …"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(pid_file)) << "the engine started during the installation";
    release.set_value();
    installation.join();
    EXPECT_TRUE(wait_for_line("closing"));
    ASSERT_TRUE(call("stop_build", Json::object()));
    auto answer = first.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_FALSE(engine_alive());
}

TEST(BuildGuard, AStoppedBuildThatEndsLateDoesNotFreeANewerOne) {
    commands::BuildGuard guard;
    const auto a = guard.try_begin();
    ASSERT_TRUE(a);
    EXPECT_FALSE(guard.try_begin());
    // stop_build: clears the flag for the build it saw.
    const auto seen = guard.generation();
    guard.end(seen);
    const auto b = guard.try_begin();
    ASSERT_TRUE(b);
    guard.end(*a);     // the stopped build finishes
    guard.end(seen);   // a late stop request for the old build
    EXPECT_TRUE(guard.running());
    EXPECT_FALSE(guard.try_begin());
    guard.end(*b);
    EXPECT_FALSE(guard.running());
}

}  // namespace
