#pragma once

// The passes of one build, decided as the build goes, as a careful user of
// TeX would decide them: run the engine; when the document asks for a
// bibliography (its .aux names \bibdata, or biblatex wrote a .bcf) run BibTeX
// or Biber; when it writes an index, run makeindex on it; run the engine again while the log asks for it or while a file
// that the pass read changed, up to a bound; stop after a pass that ended in a
// fatal error. The build's verdict is that of its last engine pass (and of its
// last bibliography pass).

#include "quarn_build/execute.hpp"
#include "quarn_build/guard.hpp"
#include "quarn_build/output_reader.hpp"
#include "quarn_build/plan.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::build {

// Whether an engine pass's log asks for another engine pass: "Rerun to get",
// "Label(s) may have changed", "Rerun LaTeX" / "Please rerun LaTeX" (the
// request to rerun LaTeX after Biber or BibTeX does not count by itself).
bool log_asks_rerun(std::string_view log);

// Whether the log asks for the bibliography program: "Please (re)run Biber",
// "Please (re)run BibTeX".
bool log_asks_bibliography(std::string_view log);

// The files of the output folder that decide the next pass, as they are at
// one moment.
struct PassFiles {
    // <job>.aux and the .aux files it names with \@input (names relative to the
    // output folder), with their contents.
    std::map<std::string, std::string> aux;
    // Lists that a pass writes and the next reads (toc, lof, lot, lol, loa,
    // out, nav, snm): contents, "" when absent.
    std::map<std::string, std::string> lists;
    std::optional<std::string> bbl;
    std::optional<std::string> bcf;
    std::optional<std::filesystem::file_time_type> bcf_time;
};

// Reads them through `reads`, the build's bounded reader: each file once,
// however many names lead to it.
PassFiles read_pass_files(const BuildPlan& plan, OutputReader& reads);
// The same with a reader of its own.
PassFiles read_pass_files(const BuildPlan& plan);

// The indexes an engine pass's log says it writes ("Writing index file
// NAME.idx", from LaTeX's \makeindex, imakeidx and memoir), in order, each
// once, with the style (-s) and the argument-less flags (-c, -g, -l, -r) of
// the makeindex command line that imakeidx shows for it, when it shows one.
std::vector<IndexFile> indexes_in_log(std::string_view log);

// Whether a pass that started with `before` and ended with `after` changed
// something it had read: an .aux file that existed before, or one of the lists.
bool pass_changed_inputs(const PassFiles& before, const PassFiles& after);

// The bibliography the document needs after a pass: Biber when the pass wrote
// the .bcf, else BibTeX when an .aux file names \bibdata, else none.
std::optional<BibBackend> bibliography_needed(const PassFiles& before, const PassFiles& after);

// What the bibliography program reads of the document: the .bcf (Biber), or
// the \citation, \bibdata and \bibstyle lines of the .aux files (BibTeX).
std::string bibliography_inputs(const PassFiles& files, BibBackend backend);

// Runs the build's passes (see above), announcing each step through
// reporter.plan() before it starts. What the passes read back from the output
// folder is bounded in all (RunOptions::max_read_bytes): once that is spent,
// the build says so and decides on no further pass.
StepsOutcome run_build(const BuildPlan& plan, StepReporter& reporter, const RunOptions& options);

}  // namespace quarn::build
