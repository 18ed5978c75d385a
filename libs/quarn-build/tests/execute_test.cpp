// The output scan, the verdicts and the step runner. The runner tests use real
// pdflatex where TeX shows the behaviour, and small shell programs standing in
// for an engine where only the byte stream matters (invalid UTF-8, CR LF).

#include "quarn_build/execute.hpp"
#include "quarn_build/passes.hpp"

#include "support.hpp"
#include "../src/search_order.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/process.hpp"
#include "quarn_manifest/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

using namespace quarn::build;
using namespace quarn::build::testing_support;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using LP = LogProblem;

namespace {

TEST(Scan, EngineRecordsWithTheirPlaceMissingFilesFirst) {
    TempDir d;
    const fs::path intro = d.write("src/chapters/intro.tex", "x");
    const std::string out =
        "(./chapters/intro.tex\n"
        "./chapters/intro.tex:3: Undefined control sequence.\r\n"
        "l.3 \\foo\n"
        "                 bar\n"
        "! LaTeX Error: File `foo.sty' not found.\n"
        "\n"
        "Type X to quit or <RETURN> to proceed,\n"
        "Enter file name: \n" +
        intro.string() + ":12: Emergency stop.\n"
        "<read *> \n"
        "l.12 \\usepackage{foo}\n"
        "! Missing $ inserted.\n"
        "<inserted text> \n"
        "l.7 a_\n"
        "nowhere/gone.tex:4: not a file this run read\n"
        "not ! an error\n";
    EXPECT_THAT(scan_output(out, d.path() / "src"),
                ElementsAre(LP{LP::Kind::MissingFile, "foo.sty", {}, {}},
                            LP{LP::Kind::LatexError, "Undefined control sequence.", intro, 3},
                            LP{LP::Kind::LatexError, "Emergency stop.", intro, 12},
                            LP{LP::Kind::LatexError, "Missing $ inserted.", {}, 7}));
    EXPECT_TRUE(scan_output("all good\n", d.path()).empty());
}

// Output that only looks like errors: METAFONT run by kpathsea to probe for a
// font (it has no "l.NNN" context), and a lone "!" left by wrapping a long line.
TEST(Scan, HelperOutputAndWrappedFragmentsAreNoErrors) {
    const std::string out =
        "Package ctex Warning: a long warning that the engine wrapped at seventy-nine c\n"
        "!\n"
        "olumns.\n"
        "! I can't find file `SimSun'.\n"
        "<*> ...ljfour; mag:=1; ; nonstopmode; input SimSun\n"
        "Please type another input file name\n"
        "! Emergency stop.\n"
        "<*> ...ljfour; mag:=1; ; nonstopmode; input SimSun\n";
    EXPECT_TRUE(scan_output(out, "/").empty());
    // Biber reports its errors in its own words, counted for bibliography steps only.
    EXPECT_THAT(scan_output("INFO - Reading 'x.bcf'\nERROR - Cannot find 'refs.bib'!\n", "/", StepKind::Bib),
                ElementsAre(LP{LP::Kind::LatexError, "Cannot find 'refs.bib'!", {}, {}}));
    EXPECT_TRUE(scan_output("ERROR - Cannot find 'refs.bib'!\n", "/", StepKind::Tex).empty());
}

TEST(Scan, TexLiveYearOfAnEngine) {
    EXPECT_EQ(texlive_year_in("pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)\nkpathsea version 6.3.4\n"),
              std::optional<std::uint16_t>(2022));
    EXPECT_EQ(texlive_year_in("XeTeX 3.14 (TeX Live 2025)"), std::optional<std::uint16_t>(2025));
    EXPECT_EQ(texlive_year_in("MiKTeX-pdfTeX 4.10"), std::nullopt);
    // The engine on this machine says its year too.
    EXPECT_TRUE(engine_texlive_year("pdflatex").has_value());
}

TEST(Scan, DebugTextOfProblems) {
    EXPECT_EQ(problems_debug_text({}), "[]");
    EXPECT_EQ(problems_debug_text({{LP::Kind::MissingFile, "foo.sty", {}, {}}, {LP::Kind::LatexError, "a \"q\" \\ \t\x01 é", {}, {}}}),
              "[MissingFile(\"foo.sty\"), LatexError(\"a \\\"q\\\" \\\\ \\t\\u{1} é\")]");
}

TEST(Verdict, ExitCodesProblemsAndTheBibliographyException) {
    const std::vector<LP> none;
    const std::vector<LP> one{{LP::Kind::LatexError, "x", {}, {}}};
    struct Case {
        StepKind kind;
        int code;
        const std::vector<LP>* problems;
        bool bbl;
        bool success, fatal, warning;
        const char* message;
    };
    const Case cases[] = {
        {StepKind::Tex, 0, &none, false, true, false, false, ""},
        {StepKind::Tex, 0, &one, false, false, true, false, "tex 发现 1 个错误"},
        {StepKind::Tex, 1, &none, false, false, true, false, "tex 失败 (退出码: 1)"},
        {StepKind::Tex, 2, &none, true, false, true, false, "tex 失败 (退出码: 2)"},
        {StepKind::Bib, 2, &none, true, true, false, true, ""},
        {StepKind::Bib, 2, &none, false, false, true, false, "bib 失败 (退出码: 2)"},
        {StepKind::Bib, 2, &one, true, false, false, true, "bib 发现 1 个错误"},
        {StepKind::Bib, -1, &none, false, false, true, false, "bib 失败 (退出码: -1)"},
    };
    for (const auto& c : cases) {
        const StepVerdict v = judge_step(c.kind, c.code, *c.problems, c.bbl);
        EXPECT_EQ(v.success, c.success) << c.message;
        EXPECT_EQ(v.fatal, c.fatal) << c.message;
        EXPECT_EQ(v.bib_warning, c.warning) << c.message;
        EXPECT_EQ(v.message, c.message);
    }
}

TEST(Names, FileStemOrName) {
    EXPECT_EQ(file_stem_or_name("foo.sty"), "foo");
    EXPECT_EQ(file_stem_or_name("sub/foo.sty"), "foo");
    EXPECT_EQ(file_stem_or_name("foo"), "foo");
    EXPECT_EQ(file_stem_or_name("a.b.cls"), "a.b");
    BuildStep bib{.engine = "biber", .input = "/o/job.bcf", .args = {}, .env = {}, .cwd = fs::path("/src"), .kind = StepKind::Bib};
    EXPECT_EQ(bbl_path_of(bib), "/o/job.bbl");
    bib.input = "job.aux";
    EXPECT_EQ(bbl_path_of(bib), "job.bbl");
}

// Records what the runner reports, as text lines.
struct Recorder final : StepReporter {
    std::mutex m;
    std::vector<std::string> events;
    std::vector<std::string> lines;  // child and console lines: "stream|text"
    std::vector<std::vector<std::string>> plans;  // the kinds of every announced plan
    void plan(const std::vector<BuildStep>& steps) override {
        std::lock_guard l(m);
        std::vector<std::string> kinds;
        for (const auto& s : steps) kinds.emplace_back(step_kind_name(s.kind));
        plans.push_back(std::move(kinds));
    }
    void step_start(std::size_t i, StepKind k, const std::string& engine) override {
        std::lock_guard l(m);
        events.push_back(fmt("start", i, k) + " " + engine);
    }
    void output(std::string_view stream, std::string_view line) override {
        std::lock_guard l(m);
        lines.push_back(std::string(stream) + "|" + std::string(line));
    }
    void step_done(std::size_t i, StepKind k, bool ok, bool fatal, std::chrono::steady_clock::time_point,
                   std::string_view error, const std::vector<LogProblem>&) override {
        std::lock_guard l(m);
        events.push_back(fmt("done", i, k) + (ok ? " ok" : " failed") + (fatal ? " fatal" : "") + " " + std::string(error));
    }
    static std::string fmt(const char* what, std::size_t i, StepKind k) {
        return std::string(what) + " " + std::to_string(i) + " " + std::string(step_kind_name(k));
    }
    bool has_line(const std::string& l) {
        std::lock_guard lock(m);
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    }
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        isolate_user(env, dir.path() / "user");
        bin = dir.path() / "bin";
        fs::create_directories(bin);
        env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
        options.slot = &slot;
    }
    void fake_engine(const std::string& name, const std::string& script) {
        const fs::path p = dir.write(bin / name, "#!/bin/sh\n" + script);
        ::chmod(p.c_str(), 0755);
    }
    BuildStep step(const std::string& engine, StepKind kind = StepKind::Tex) {
        const fs::path input = dir.write("doc/main.tex", "x");
        return BuildStep{.engine = engine, .input = input, .args = {}, .env = {}, .cwd = {}, .kind = kind};
    }

    // Runs the steps one after the other, as a build would, until one aborts.
    StepsOutcome run(const std::vector<BuildStep>& steps, Recorder& r) {
        StepsOutcome outcome;
        for (const auto& s : steps) {
            outcome.steps.push_back(s);
            const StepResult res = run_step(outcome.steps.size() - 1, r, options, outcome);
            if (res.aborted) break;
            outcome.had_errors |= !res.success;
        }
        return outcome;
    }
    StepsOutcome run(const std::vector<BuildStep>& steps) { return run(steps, rec); }

    TempDir dir;
    EnvScope env;
    fs::path bin;
    ChildSlot slot;
    RunOptions options;
    Recorder rec;
};

TEST_F(RunnerTest, LinesThatAreNotUtf8AreForwardedLossilyAndStillScanned) {
    fake_engine("fakeengine",
                "printf 'first\\r\\n'\n"
                "printf 'caf\\303\\n'\n"            // a multi-byte character cut at the line end
                "printf '\\251 wrapped\\n'\n"
                "printf '! Undefined control sequence.\\n'\n"
                "printf 'l.3 \\\\foo\\n'\n"
                "printf '! I can\\047t find file `SimSun\\047.\\n' >&2\n"  // a helper's line: not scanned
                "printf 'on stderr\\n' >&2\n"
                "exit 0\n");
    const auto outcome = run({step("fakeengine"), step("fakeengine")});
    EXPECT_FALSE(outcome.aborted);
    EXPECT_TRUE(outcome.had_errors);
    EXPECT_TRUE(rec.has_line("stdout|first"));
    EXPECT_TRUE(rec.has_line("stdout|caf\xEF\xBF\xBD"));
    EXPECT_TRUE(rec.has_line("stdout|\xEF\xBF\xBD wrapped"));
    EXPECT_TRUE(rec.has_line("stderr|on stderr"));
    EXPECT_TRUE(rec.has_line("stdout|[1/1] 正在运行 tex …"));
    EXPECT_TRUE(rec.has_line("stdout|[2/2] 正在运行 tex …"));
    EXPECT_TRUE(rec.has_line("stdout|  └─ 引擎: " + (bin / "fakeengine").string()));
    EXPECT_TRUE(rec.has_line("stdout|  └─ ✗ tex 发现 1 个错误"));
    EXPECT_TRUE(rec.has_line("stdout|    LaTeX error: Undefined control sequence."));
    EXPECT_TRUE(rec.has_line("stdout|      at l.3"));
    // A failing step does not stop the run.
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex fakeengine",
                                        "done 0 tex failed fatal [LatexError(\"Undefined control sequence.\")]",
                                        "start 1 tex fakeengine",
                                        "done 1 tex failed fatal [LatexError(\"Undefined control sequence.\")]"));
}

TEST_F(RunnerTest, ExitCodeFailureAndBibliographyWarning) {
    fake_engine("fails", "echo nothing wrong here\nexit 1\n");
    fake_engine("bibwarn", "echo 'Warning--empty journal'\nexit 2\n");
    BuildStep bib = step("bibwarn", StepKind::Bib);
    bib.input = dir.path() / "out/job.aux";
    bib.cwd = dir.path() / "out";
    dir.write("out/job.aux", "");
    dir.write("out/job.bbl", "");
    const auto outcome = run({step("fails"), bib});
    EXPECT_TRUE(outcome.had_errors);
    EXPECT_TRUE(outcome.missing_files.empty());
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex fails", "done 0 tex failed fatal []", "start 1 bib bibwarn",
                                        "done 1 bib ok "));
    EXPECT_TRUE(rec.has_line("stdout|  └─ ✗ tex 失败 (退出码: 1)"));
    EXPECT_TRUE(rec.has_line(
        "stdout|  └─ ⚠ bib 完成但有警告（退出码 2，.bbl 已生成；参考文献可能不完整，请检查 .bib）"));
}

TEST_F(RunnerTest, AMissingProgramOrInputEndsTheRunBeforeAnyProcess) {
    auto outcome = run({step("no-such-engine-quarn")});
    EXPECT_TRUE(outcome.aborted);
    const std::string text =
        "未找到 TeX 引擎 'no-such-engine-quarn'。请前往「设置 → TeX 工具链」安装 TinyTeX，或确保 no-such-engine-quarn 在系统 PATH 中。";
    EXPECT_EQ(outcome.error, text);
    EXPECT_TRUE(rec.has_line("stdout|  └─ ✗ 引擎解析失败: " + text));
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex no-such-engine-quarn"));

    Recorder rec2;
    fake_engine("touchy", "touch \"$0.ran\"\n");
    BuildStep s = step("touchy");
    s.input = dir.path() / "nope.tex";
    outcome = run({s, s}, rec2);
    EXPECT_EQ(outcome.error, "输入文件不存在: " + s.input.string());
    EXPECT_THAT(rec2.events, ElementsAre("start 0 tex touchy"));
    EXPECT_FALSE(fs::exists(bin / "touchy.ran"));
}

TEST_F(RunnerTest, ResolveToolSearchesPathForTheNameAsConfigured) {
    fake_engine("myengine", "");
    auto p = resolve_tool("myengine");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, bin / "myengine");
    // A file that cannot be run is not a program.
    dir.write(bin / "notexec", "");
    auto q = resolve_tool("notexec");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().text(), "missing file: notexec not found (install TinyTeX or add to PATH)");
}

// Only a bare name is looked up: in the local environment, then beside the
// build's engine, then in the absolute folders of PATH; an empty or relative
// PATH entry would name the folder a step runs in, the project's own.
TEST_F(RunnerTest, ResolveToolTakesBareNamesBesideTheEngineThenFromAbsolutePathFolders) {
    fake_engine("myengine", "");
    for (const std::string& named : {(bin / "myengine").string(), std::string("bin/myengine"),
                                     std::string("./myengine"), std::string("")}) {
        auto r = resolve_tool(named);
        ASSERT_FALSE(r) << named;
        EXPECT_EQ(r.error().text(), "missing file: " + named + " not found (install TinyTeX or add to PATH)");
    }
    const fs::path dist = dir.path() / "dist";
    const fs::path beside = dir.write(dist / "myengine", "#!/bin/sh\n");
    ::chmod(beside.c_str(), 0755);
    EXPECT_EQ(resolve_tool("myengine", dist).value_or(""), beside);
    EXPECT_EQ(resolve_tool("myengine").value_or(""), bin / "myengine");

    const fs::path project = dir.path() / "project";
    const fs::path shipped = dir.write(project / "quarnshipped", "#!/bin/sh\n");
    ::chmod(shipped.c_str(), 0755);
    env.set("PATH", std::string(":.:project:") + bin.string());
    const fs::path cwd = fs::current_path();
    fs::current_path(project);
    EXPECT_FALSE(resolve_tool("quarnshipped"));
    fs::current_path(dir.path());
    EXPECT_FALSE(resolve_tool("quarnshipped"));
    fs::current_path(cwd);
}

// A stop request holds for the rest of the build: a stop that came while no
// child ran (between two steps) ends the build before the next step starts.
// What a build reads back over all its passes is bounded: a document whose
// passes leave ever more to read ends its passes once the bound is spent,
// and says so.
TEST_F(RunnerTest, ABuildsReadsBackAreBoundedInAll) {
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // Each pass writes a new .aux and a large log that asks for another pass.
    fake_engine("growing", "date +%s%N > '" + out.string() + "/job.aux'\n"
                           "{ echo 'LaTeX Warning: Label(s) may have changed. Rerun to get cross-references right.';"
                           " head -c 600000 /dev/zero | tr '\\0' x; } > '" + out.string() + "/job.log'\n");
    BuildPlan plan;
    plan.jobname = "job";
    plan.output_dir = out;
    plan.engine = step("growing");
    options.max_read_bytes = std::size_t{1} << 20;
    const StepsOutcome outcome = run_build(plan, rec, options);
    EXPECT_EQ(outcome.engine_passes, 2u);
    EXPECT_TRUE(rec.has_line("stdout|⚠ 本次编译从输出目录读回的辅助文件已达 1 MiB 上限，不再安排更多编译步骤。请检查输出目录"
                             "中过大的 .aux/.log 等文件，清空输出目录后重新编译"));

    // With room for them all, the passes go on to their own bound.
    Recorder more;
    options.max_read_bytes = kMaxBuildReadBytes;
    EXPECT_EQ(run_build(plan, more, options).engine_passes, options.max_engine_passes);
}

// With the distribution's folders searched first, a document that writes a
// file under the name of a file in one of them and reads it back (from its
// second pass on) reads its own file, as the project's path gives it: the
// engine reads a name from the output folder before any path.
TEST_F(RunnerTest, AFileWrittenUnderADistributionNameIsReadBackAsWritten) {
    const fs::path root = dir.path() / "proj";
    for (int c = 1; c <= 8; ++c) dir.write(root / ("part" + std::to_string(c)) / "p.tex", "x\n");
    dir.write(root / "paper.tex", R"(\documentclass{article}
\usepackage{iftex}
\newwrite\quarnw
\def\quarnmark{the distribution's}
\IfFileExists{\jobname.aux}{%
  \immediate\openout\quarnw=ifvtex.sty
  \immediate\write\quarnw{\string\def\string\quarnmark{written by the document}}%
  \immediate\closeout\quarnw
  \input{ifvtex.sty}%
}{}
\typeout{MARK: \quarnmark}
\begin{document}
x\label{a}\ref{a}
\end{document}
)");
    quarn::manifest::ProjectManifest manifest;
    quarn::manifest::BinTarget target;
    target.name = "paper";
    target.path = "paper.tex";
    const BuildPlan plan = plan_build(manifest, target, "debug", root);
    ASSERT_TRUE(plan.early_folders);
    quarn::proc::Command which;
    which.program = "kpsewhich";
    which.args = {"iftex.sty"};
    auto found = quarn::proc::run_captured(which);
    std::string iftex = found && found->status.success() ? found->out : std::string();
    while (iftex.ends_with('\n')) iftex.pop_back();
    ASSERT_FALSE(iftex.empty());
    // A distribution whose iftex folder shares a name with another folder's
    // file is never searched first: nothing to show there.
    if (plan.early_folders->choose("INPUT " + iftex + "\n", plan.output_dir).folders.empty())
        GTEST_SKIP() << "the distribution's iftex folder is not searched first";
    fs::create_directories(plan.output_dir);
    const StepsOutcome outcome = run_build(plan, rec, options);
    EXPECT_FALSE(outcome.had_errors);
    // The second pass searched the iftex folder first.
    ASSERT_GE(outcome.steps.size(), 2u);
    std::string second;
    for (const auto& [k, v] : outcome.steps[1].env)
        if (k == "TEXINPUTS") second = v;
    EXPECT_THAT(second, HasSubstr("!!" + fs::path(iftex).parent_path().string() + ":"));
    std::ifstream log(plan.output_dir / "paper.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, HasSubstr("MARK: written by the document"));
}

TEST_F(RunnerTest, AStopBetweenStepsStartsNoFurtherStep) {
    fake_engine("touchy", "touch \"$0.ran\"\n");
    EXPECT_FALSE(slot.kill());
    EXPECT_TRUE(slot.stopped());
    auto outcome = run({step("touchy"), step("touchy")});
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.error, "编译已取消");
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex touchy", "done 0 tex failed fatal 编译已取消"));
    EXPECT_FALSE(fs::exists(bin / "touchy.ran"));

    // The next build begins afresh.
    slot.begin();
    EXPECT_FALSE(slot.stopped());
    Recorder next;
    outcome = run({step("touchy")}, next);
    EXPECT_FALSE(outcome.aborted);
    EXPECT_TRUE(fs::exists(bin / "touchy.ran"));
}

// While a package installation changes the distribution (it holds the tree
// exclusively), no program of the build starts: the step says it waits, runs
// once the installation has ended, and a stop ends the wait without running.
TEST_F(RunnerTest, NoProgramRunsWhileTheDistributionIsBeingChanged) {
    const fs::path installed = dir.path() / "installed";
    fake_engine("reader", "[ -f '" + installed.string() + "' ] && touch \"$0.after\"\ntouch \"$0.ran\"\n");
    std::shared_timed_mutex tree;
    options.tex_tree = &tree;
    const std::string waiting = "stdout|  └─ 等待 TeX 包安装结束 …";
    auto until = [](auto done) {
        for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    std::promise<void> first;
    std::thread installer([&] {
        std::unique_lock hold(tree);
        first.set_value();
        EXPECT_TRUE(until([&] { return rec.has_line(waiting); }));
        std::ofstream(installed) << "";
    });
    first.get_future().wait();
    auto outcome = run({step("reader")});
    installer.join();
    EXPECT_FALSE(outcome.aborted);
    EXPECT_TRUE(rec.has_line(waiting));
    EXPECT_TRUE(fs::exists(bin / "reader.after")) << "the program ran before the installation ended";

    // A stop while waiting: the build ends and the program never runs.
    fs::remove(bin / "reader.ran");
    Recorder stopped;
    std::promise<void> second;
    std::atomic<bool> ended{false};
    std::thread holder([&] {
        std::unique_lock hold(tree);
        second.set_value();
        EXPECT_TRUE(until([&] { return stopped.has_line(waiting); }));
        EXPECT_FALSE(slot.kill());
        // Held until the build has ended: the wait ends on the stop, not on the release.
        EXPECT_TRUE(until([&] { return ended.load(); })) << "the stop did not end the wait";
    });
    second.get_future().wait();
    outcome = run({step("reader")}, stopped);
    ended = true;
    holder.join();
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.error, "编译已取消");
    EXPECT_FALSE(fs::exists(bin / "reader.ran"));

    // Without an installation there is nothing to wait for.
    slot.begin();
    Recorder free;
    outcome = run({step("reader")}, free);
    EXPECT_FALSE(outcome.aborted);
    EXPECT_FALSE(free.has_line(waiting));
    EXPECT_TRUE(fs::exists(bin / "reader.ran"));
}

// A TeX document that loops forever without writing anything.
constexpr const char* kLoopingDocument = "\\def\\loopforever{\\loopforever}\\loopforever\n";

BuildStep pdflatex_step(const fs::path& doc, const fs::path& out) {
    return BuildStep{.engine = "pdflatex",
                     .input = doc,
                     .args = {"-interaction=nonstopmode", "-output-directory=" + out.string(), doc.string()},
                     .env = {},
                     .cwd = {},
                     .kind = StepKind::Tex};
}

TEST_F(RunnerTest, AStepOverItsTimeLimitIsKilledAndEndsTheRun) {
    const fs::path doc = dir.write("loop/main.tex", kLoopingDocument);
    options.step_time_limit = std::chrono::milliseconds(1500);
    const auto step1 = pdflatex_step(doc, dir.path() / "loop");
    const auto outcome = run({step1, step1});
    EXPECT_TRUE(outcome.aborted);
    EXPECT_FALSE(outcome.had_errors);
    EXPECT_EQ(outcome.error, "tex 步骤超时（超过 10 分钟）");
    EXPECT_TRUE(rec.has_line("stdout|  └─ ✗ tex 步骤超时（超过 10 分钟）"));
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex pdflatex"));
    EXPECT_EQ(slot.take(), nullptr);
}

TEST_F(RunnerTest, AStopRequestKillsTheRunningEngine) {
    const fs::path doc = dir.write("loop/main.tex", kLoopingDocument);
    const auto step1 = pdflatex_step(doc, dir.path() / "loop");
    std::thread stopper([&] {
        // Stop once the engine has started talking.
        while (!rec.has_line("stdout|  └─ 引擎: /usr/bin/pdflatex")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (!slot.kill()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const auto outcome = run({step1, step1});
    stopper.join();
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.error, "编译已取消");
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex pdflatex", "done 0 tex failed fatal 编译已取消"));
}

// An engine that closes its output and then hangs: the time limit and a stop
// request reach it all the same, and nothing of it is left running.
class ClosedOutputTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        pid_file = dir.path() / "engine.pid";
        fake_engine("hangs", "echo $$ > '" + pid_file.string() +
                                 "'\necho closing\nexec >&- 2>&-\nsleep 60\n");
    }
    bool engine_alive() {
        std::ifstream in(pid_file);
        long pid = 0;
        in >> pid;
        return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
    }
    fs::path pid_file;
};

TEST_F(ClosedOutputTest, TheTimeLimitCoversTheWaitForExit) {
    options.step_time_limit = std::chrono::milliseconds(1000);
    const auto outcome = run({step("hangs"), step("hangs")});
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.error, "tex 步骤超时（超过 10 分钟）");
    EXPECT_FALSE(rec.has_line("stdout|  └─ ✓ tex 完成"));
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex hangs"));
    EXPECT_FALSE(engine_alive());
}

TEST_F(ClosedOutputTest, AStopReachesAnEngineThatClosedItsOutput) {
    std::thread stopper([&] {
        while (!rec.has_line("stdout|closing")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Let the engine close its streams first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (!slot.kill()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const auto outcome = run({step("hangs"), step("hangs")});
    stopper.join();
    EXPECT_EQ(outcome.error, "编译已取消");
    EXPECT_THAT(rec.events, ElementsAre("start 0 tex hangs", "done 0 tex failed fatal 编译已取消"));
    EXPECT_FALSE(engine_alive());
}

TEST_F(ClosedOutputTest, AClosedSlotStartsNoEngine) {
    slot.close();
    const auto outcome = run({step("hangs")});
    EXPECT_EQ(outcome.error, "编译已取消");
    EXPECT_FALSE(fs::exists(pid_file));
}

TEST_F(RunnerTest, RealPdflatexErrorAndMissingPackage) {
    const fs::path doc = dir.write("err/main.tex",
                                   "\\documentclass{article}\n\\usepackage{quarnnosuchpackage}\n"
                                   "\\begin{document}x\\end{document}\n");
    const auto outcome = run({pdflatex_step(doc, dir.path() / "err")});
    EXPECT_TRUE(outcome.had_errors);
    EXPECT_FALSE(outcome.aborted);
    EXPECT_THAT(outcome.missing_files, ElementsAre("quarnnosuchpackage.sty"));
    EXPECT_TRUE(rec.has_line("stdout|    missing file: quarnnosuchpackage.sty"));
}

}  // namespace
