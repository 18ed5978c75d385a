#pragma once

// Running a plan's steps: program lookup, the child processes, the scan of their
// output for LaTeX problems, and each step's verdict. Events leave through a
// StepReporter; the application turns them into the page's compile events.

#include "quarn_build/error.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/process.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::build {

// One problem found in a step's output.
struct LogProblem {
    enum class Kind { LatexError, MissingFile };
    Kind kind = Kind::LatexError;
    std::string text;

    bool operator==(const LogProblem&) const = default;
};

// Scans stdout, a line feed and stderr (carriage returns removed): first every
// "! LaTeX Error: File `x' not found." as MissingFile, then every line that
// starts with "!" as LatexError, except those about a file.
std::vector<LogProblem> scan_output(std::string_view stdout_text, std::string_view stderr_text);

// [MissingFile("foo.sty"), LatexError("Undefined control sequence.")]; "[]" when empty.
std::string problems_debug_text(const std::vector<LogProblem>& problems);

// The result of one run of the steps.
struct StepsOutcome {
    std::vector<std::string> missing_files;  // of every failed step, in order, duplicates kept
    std::optional<std::string> error;        // the aborting failure
    bool had_errors = false;                 // a step ended with a failure verdict
    bool aborted = false;                    // the run ended early
};

// The full path of a TeX program: the local environment first, then PATH.
std::expected<std::filesystem::path, BuildError> resolve_tool(std::string_view name);

// The last path component without its last extension; the name itself when
// there is no such stem.
std::string file_stem_or_name(std::string_view name);

// The slot through which a stop request reaches the child of the running step.
// Holding the child means holding the signal that kills its process group.
class ChildSlot {
public:
    // Stores the running child; a child still stored from before is killed.
    void put(std::shared_ptr<proc::StopSignal> child);
    // Takes the child out, leaving the slot empty.
    std::shared_ptr<proc::StopSignal> take();
    // Takes the child out and kills it; answers whether there was one.
    bool kill();

private:
    std::mutex mutex_;
    std::shared_ptr<proc::StopSignal> child_;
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

// The .bbl file a bibliography step writes.
std::filesystem::path bbl_path_of(const BuildStep& step);

// Where the runner reports. Called on the runner's thread, in order.
class StepReporter {
public:
    virtual ~StepReporter() = default;
    virtual void step_start(std::size_t index, StepKind kind, const std::string& engine) = 0;
    // A line of a child ("stdout"/"stderr") or, with "stdout", a console line of the build.
    virtual void output(std::string_view stream, std::string_view line) = 0;
    virtual void step_done(std::size_t index, StepKind kind, bool success, bool fatal,
                           std::chrono::steady_clock::time_point started, std::string_view error) = 0;
    void console(std::string_view text) { output("stdout", text); }
};

struct RunOptions {
    // Each child must have ended this long after its start.
    std::chrono::milliseconds step_time_limit{std::chrono::minutes(10)};
    // The slot a stop request uses; required.
    ChildSlot* slot = nullptr;
};

// Runs the steps in order. A failing step does not stop the run; a missing
// program, a missing input, a start failure, the time limit, a wait failure and
// a stop request end it early.
StepsOutcome run_build_steps(const std::vector<BuildStep>& steps, StepReporter& reporter, const RunOptions& options);

}  // namespace quarn::build
