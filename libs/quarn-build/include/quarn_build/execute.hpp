#pragma once

// Running one build step: program lookup, the child process, the scan of its
// output for LaTeX problems, and the step's verdict. Events leave through a
// StepReporter; the application turns them into the page's compile events.
// Which steps a build runs is decided in quarn_build/passes.hpp.

#include "quarn_build/error.hpp"
#include "quarn_build/guard.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::build {

// One problem found in a step's output.
struct LogProblem {
    enum class Kind { LatexError, MissingFile };
    Kind kind = Kind::LatexError;
    std::string text;
    // Where the engine was reading when it reported the problem, when it says.
    std::optional<std::filesystem::path> file;
    std::optional<std::uint32_t> line;

    bool operator==(const LogProblem&) const = default;
};

// The problems in a step's standard output (carriage returns removed; the
// standard error carries the output of helper programs, such as METAFONT
// probing for a font, and is not scanned). First every
// "! LaTeX Error: File `x' not found." as MissingFile; then, in order, the
// engine's own error records as LatexError: "file:line: message" lines (the
// engine runs with -file-line-error) whose file exists, relative paths taken
// from `base` (the engine's working folder), and "! message" lines that the
// engine follows with their "l.NNN" context line. Records about a file that
// was not found are left out. A bibliography step (Bib) adds Biber's
// "ERROR - message" lines.
std::vector<LogProblem> scan_output(std::string_view stdout_text, const std::filesystem::path& base,
                                    StepKind kind = StepKind::Tex);

// [MissingFile("foo.sty"), LatexError("Undefined control sequence.")]; "[]" when empty.
std::string problems_debug_text(const std::vector<LogProblem>& problems);

// The result of one build.
struct StepsOutcome {
    std::vector<std::string> missing_files;  // of the failed passes, in order, duplicates kept
    std::optional<std::string> error;        // the aborting failure
    bool had_errors = false;                 // the last engine pass, or the last bibliography pass, failed
    // The first LaTeX error of the last engine pass that failed, with its
    // place: "Undefined control sequence.（src/main.tex 第 5 行）".
    std::optional<std::string> first_error;
    // With the last engine pass sound: the kind and program of the
    // bibliography or index pass whose last run failed (the document's text
    // is fine, a list made from it is not).
    std::optional<std::pair<StepKind, std::string>> failed_helper;
    // Why the last bibliography pass was not run at all (the headline of the
    // build's failure), when it was refused before its program started.
    std::optional<std::string> refused_helper;
    bool aborted = false;                    // the run ended early
    std::vector<BuildStep> steps;            // every step announced, in order
    std::size_t engine_passes = 0;           // engine passes that ran to their end
    // The last engine pass the build allows still asked for another one (its
    // log, or what it changed): cross-references may still be wrong.
    bool unsettled = false;
};

// The full path of a TeX program named by a bare name, by the environment's one
// lookup rule (env::find_program): the finished private TinyTeX first, then the
// folder `beside` (the build's engine's, so that its companions come from the
// same distribution), then the absolute folders of PATH. A name with a folder
// in it is never looked up.
std::expected<std::filesystem::path, BuildError> resolve_tool(
    std::string_view name, const std::optional<std::filesystem::path>& beside = std::nullopt);

// The TeX Live year in an engine's --version banner ("pdfTeX 3.14... (TeX Live
// 2022/Debian)"), or none.
std::optional<std::uint16_t> texlive_year_in(std::string_view version_text);

// The TeX Live year that the engine (resolved as resolve_tool does) reports
// when run with --version, or none.
std::optional<std::uint16_t> engine_texlive_year(std::string_view engine);

// The last path component without its last extension; the name itself when
// there is no such stem.
std::string file_stem_or_name(std::string_view name);

// The slot through which a stop request reaches the child of the running step.
// Holding the child means holding the signal that kills its process group.
// A stop request also holds for the rest of the build: no further step starts
// until the next build begins.
class ChildSlot {
public:
    // A build begins: an earlier build's stop request no longer counts.
    void begin();
    // Stores the running child; a child still stored from before is killed,
    // and so is this one when the build was asked to stop or the slot is closed.
    void put(std::shared_ptr<proc::StopSignal> child);
    // Takes the child out, leaving the slot empty.
    std::shared_ptr<proc::StopSignal> take();
    // A stop request: takes the child out and kills it, and marks the build
    // stopped; answers whether there was a child.
    bool kill();
    // Kills the child and every child stored from now on (the program ends).
    void close();
    // Whether the build was asked to stop (or the slot is closed).
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<proc::StopSignal> child_;
    bool closed_ = false;
    bool stopped_ = false;
};

// The verdict of one finished step.
struct StepVerdict {
    bool success = false;
    bool fatal = false;
    bool bib_warning = false;  // a bibliography pass that exited with 2 beside its .bbl file
    std::string message;       // the failure message for the console, "" on success
};

// Decides a step's verdict from its exit code, its problems and whether the
// .bbl file of a bibliography pass exists.
StepVerdict judge_step(StepKind kind, int exit_code, const std::vector<LogProblem>& problems, bool bbl_exists);

// The .bbl file a bibliography step writes: beside its .aux or .bcf.
std::filesystem::path bbl_path_of(const BuildStep& step);

// Where the runner reports. Called on the runner's thread, in order.
class StepReporter {
public:
    virtual ~StepReporter() = default;
    // The steps known so far, the next one to run last.
    virtual void plan(const std::vector<BuildStep>& steps) = 0;
    virtual void step_start(std::size_t index, StepKind kind, const std::string& engine) = 0;
    // A line of a child ("stdout"/"stderr") or, with "stdout", a console line of the build.
    virtual void output(std::string_view stream, std::string_view line) = 0;
    virtual void step_done(std::size_t index, StepKind kind, bool success, bool fatal,
                           std::chrono::steady_clock::time_point started, std::string_view error,
                           const std::vector<LogProblem>& problems) = 0;
    void console(std::string_view text) { output("stdout", text); }
};

struct RunOptions {
    // Each child must have ended this long after its start.
    std::chrono::milliseconds step_time_limit{std::chrono::minutes(10)};
    // The slot a stop request uses; required.
    ChildSlot* slot = nullptr;
    // No build runs more engine passes.
    std::size_t max_engine_passes = 5;
    // Where locations of problems are shown relative to (the project root).
    std::filesystem::path project_root;
    // The folder of the build's engine, where the other programs of a build
    // are looked for before PATH (resolve_tool).
    std::optional<std::filesystem::path> engine_dir;
    // Held shared while each program of the build runs, if given. Whoever
    // changes the TeX distribution holds it exclusively: mktexlsr removes a
    // tree's file database (ls-R) before it moves the new one in, and a
    // program that starts in between finds nothing of that tree.
    std::shared_timed_mutex* tex_tree = nullptr;
    // The most the build reads back from its output folder, all passes together.
    std::size_t max_read_bytes = kMaxBuildReadBytes;
    // What holds tex_tree exclusively, for the line of a step that waits for
    // it ("" when nothing says).
    std::function<std::string()> tex_tree_holder;
};

// What one step did.
struct StepResult {
    bool aborted = false;  // the run must end (missing program or input, start failure, limit, stop)
    bool success = false;
    // The engine ended the pass with a fatal error (an emergency stop, a
    // missing file, no output at all): another pass cannot help.
    bool fatal_stop = false;
    std::vector<LogProblem> problems;
    std::string stdout_text;
};

// Runs the step with the given index of `outcome.steps` (already announced):
// its events, console lines and verdict. A failing step adds its missing
// files to the outcome; an aborting one sets aborted and error.
StepResult run_step(std::size_t index, StepReporter& reporter, const RunOptions& options, StepsOutcome& outcome);

}  // namespace quarn::build
