/*
 * Runs one step of a LaTeX build and judges how it ended. run_step finds the program, waits out a
 * package installation, starts the process and passes its standard output to scan_output;
 * judge_step then weighs the problems found against the exit code. Progress goes to the reporter
 * as it happens, while errors and missing files collect in the outcome. ChildSlot lets other
 * threads stop the running process: kill or close empties the slot, and run_step reads an empty
 * slot as a cancellation. An earlier stop must be cleared with begin before a new run, or its
 * first step is cancelled at once.
 */
#include "quarn_build/execute.hpp"
#include "quarn_build/output_keep.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

namespace quarn::build {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Works in two passes: missing files are collected first, then the other errors in output order,
// so missing files lead the list wherever they stood. Relative file names are resolved against
// base, and kind switches on the bibliography messages. The problems own copies of their text,
// because the lines are views into a local string.
std::vector<LogProblem> scan_output(std::string_view stdout_text, const fs::path& base, StepKind kind) {
    std::string text;
    text.reserve(stdout_text.size());
    for (char c : stdout_text)
        if (c != '\r') text.push_back(c);
    if (!quarn::is_valid_utf8(text)) text = quarn::lossy_utf8(text);

    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingUTF8);
    opts.set_log_errors(false);
    // The patterns are compiled on the first call and reused afterwards. For example, "! LaTeX
    // Error: File `foo.sty' not found." captures foo.sty, and so does the same message behind
    // "main.tex:3: ".
    static const RE2 missing_re("^(?:! |.+:[0-9]+: )LaTeX Error: File [`']([^']+)' not found\\.", opts);
    // The lazy first group ends the file name at the first ":digits: ", so "a.tex:3: see b:4: x"
    // splits into a.tex, 3 and "see b:4: x".
    static const RE2 file_line_re("^(.+?):([0-9]+): (.*)$", opts);
    static const RE2 context_re("^l\\.([0-9]+)(?: |$)", opts);
    static const RE2 biber_re("^ERROR - (.*)$", opts);

    std::vector<std::string_view> lines;
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string_view rest = text; !rest.empty();) {
        const auto nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    auto piece = [](std::string_view line) { return re2::StringPiece(line.data(), line.size()); };
    // Missing files were already recorded by the first pass, so the second one skips messages with
    // this wording to avoid reporting a file twice.
    auto about_missing_file = [](std::string_view message) {
        return message.find("File `") != std::string_view::npos || message.find("File '") != std::string_view::npos;
    };
    // A "file:line: message" record of the engine: the file must be one it read.
    auto file_record = [&](std::string_view line) -> std::optional<LogProblem> {
        re2::StringPiece file, number, message;
        if (!RE2::FullMatch(piece(line), file_line_re, &file, &number, &message)) return std::nullopt;
        fs::path p(std::string(file.data(), file.size()));
        if (p.is_relative()) p = base / p;
        p = p.lexically_normal();
        if (!quarn::is_file(p)) return std::nullopt;
        LogProblem problem{LogProblem::Kind::LatexError, std::string(message.data(), message.size()), p, std::nullopt};
        std::uint32_t n = 0;
        // Nine digits at most always fit in 32 bits; a longer number leaves the line unset but
        // keeps the problem.
        if (RE2::FullMatch(number, "([0-9]{1,9})", &n)) problem.line = n;
        return problem;
    };

    std::vector<LogProblem> problems;
    for (const auto line : lines) {
        re2::StringPiece cap;
        if (RE2::PartialMatch(piece(line), missing_re, &cap))
            problems.push_back({LogProblem::Kind::MissingFile, std::string(cap.data(), cap.size()), {}, {}});
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (auto record = file_record(line)) {
            if (!about_missing_file(record->text)) problems.push_back(std::move(*record));
            continue;
        }
        if (kind == StepKind::Bib) {
            re2::StringPiece message;
            if (RE2::FullMatch(piece(line), biber_re, &message)) {
                problems.push_back({LogProblem::Kind::LatexError, std::string(message.data(), message.size()), {}, {}});
                continue;
            }
            // BibTeX's words for a style or database it did not find: the
            // bibliography it writes then lacks what the document cites.
            if (line.starts_with("I couldn't open style file ") || line.starts_with("I couldn't open database file ")) {
                problems.push_back({LogProblem::Kind::LatexError, std::string(line), {}, {}});
                continue;
            }
        }
        if (!line.starts_with('!')) continue;
        std::string_view message = line.substr(1);
        if (message.starts_with(' ')) message.remove_prefix(1);
        // A lone "!" is a fragment of a wrapped line, not an error.
        if (message.find_first_not_of(' ') == std::string_view::npos || about_missing_file(message)) continue;
        // The engine shows where it stood: the context ends with "l.NNN".
        for (std::size_t j = i + 1; j < lines.size() && j <= i + 40; ++j) {
            // The next error ends the search, so that its line number is not credited to this one.
            // An error with no "l.NNN" line among the 40 lines after it adds nothing to the list.
            if (lines[j].starts_with('!') || file_record(lines[j])) break;
            std::uint32_t n = 0;
            if (RE2::PartialMatch(piece(lines[j]), context_re, &n)) {
                problems.push_back({LogProblem::Kind::LatexError, std::string(message), {}, n});
                break;
            }
        }
    }
    return problems;
}

// Keeps the kind and message of each problem but not its file or line; an empty list gives "[]".
std::string problems_debug_text(const std::vector<LogProblem>& problems) {
    std::string out = "[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i) out += ", ";
        out += problems[i].kind == LogProblem::Kind::MissingFile ? "MissingFile(" : "LatexError(";
        out += quarn::debug_quote(problems[i].text);
        out += ')';
    }
    out += ']';
    return out;
}

// Fails with an environment error if the environment cannot be resolved, and with a missing-file
// error if the search finds nothing. The environment is resolved anew on each call.
std::expected<fs::path, BuildError> resolve_tool(std::string_view name, const std::optional<fs::path>& beside) {
    auto env = env::resolve_env();
    if (!env) return std::unexpected(BuildError::environment(env.error()));
    if (auto p = env::find_program(*env, name, {.preferred_install = {}, .companion_dir = beside})) return *p;
    return std::unexpected(
        BuildError::missing_file(fmt::format("{} not found (install TinyTeX or add to PATH)", name)));
}

// Takes the first match: "(TeX Live 2024)" gives 2024. The word boundary rejects longer digit runs
// such as 20245, and four digits always fit the 16-bit result.
std::optional<std::uint16_t> texlive_year_in(std::string_view version_text) {
    static const RE2 year_re("TeX Live ([0-9]{4})\\b");
    int year = 0;
    if (!RE2::PartialMatch(re2::StringPiece(version_text.data(), version_text.size()), year_re, &year)) return std::nullopt;
    return static_cast<std::uint16_t>(year);
}

// Asks the engine itself by running it with --version. An engine that is not found, a failed run
// and output without a year all give nullopt, so a caller cannot tell them apart.
std::optional<std::uint16_t> engine_texlive_year(std::string_view engine) {
    auto program = resolve_tool(engine);
    if (!program) return std::nullopt;
    proc::Command cmd;
    cmd.program = *program;
    cmd.args = {"--version"};
    cmd.time_limit = std::chrono::seconds(10);
    auto run = proc::run_captured(cmd);
    if (!run) return std::nullopt;
    return texlive_year_in(run->out);
}

// Drops the folders and the last extension: "chapters/a.b.tex" gives "a.b". A name with no stem,
// such as "chapters/", or with a stem that is not valid UTF-8 comes back unchanged.
std::string file_stem_or_name(std::string_view name) {
    const fs::path stem = fs::path(std::string(name)).stem();
    if (stem.empty() || !quarn::is_valid_utf8(stem.native())) return std::string(name);
    return stem.native();
}

// Clears only an earlier kill; after close the slot goes on refusing children.
void ChildSlot::begin() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

// A stop may arrive just before the child is registered. The flags are therefore checked under the
// same lock that stores the child, and a refused child is told to stop at once instead of being
// stored. A child still in the slot is replaced and stopped. The stop requests are made after the
// lock is released, so they never hold up other users of the slot.
void ChildSlot::put(std::shared_ptr<proc::StopSignal> child) {
    std::shared_ptr<proc::StopSignal> old;
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        refused = closed_ || stopped_;
        old = std::exchange(child_, refused ? nullptr : child);
    }
    if (old) old->request_stop();
    if (refused && child) child->request_stop();
}

bool ChildSlot::stopped() const {
    std::lock_guard lock(mutex_);
    return closed_ || stopped_;
}

// Empties the slot without stopping the child. run_step relies on the result: null means that kill
// or close got there first.
std::shared_ptr<proc::StopSignal> ChildSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(child_, nullptr);
}

// The stop is remembered even when no child is running, so one that falls between two steps still
// ends the build. The return value tells only whether there was a child to stop.
bool ChildSlot::kill() {
    std::shared_ptr<proc::StopSignal> child;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        child = std::exchange(child_, nullptr);
    }
    if (!child) return false;
    child->request_stop();
    return true;
}

// Unlike a kill, this is final: begin does not reset closed_, so every later put is refused.
void ChildSlot::close() {
    std::shared_ptr<proc::StopSignal> child;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        child = std::exchange(child_, nullptr);
    }
    if (child) child->request_stop();
}

fs::path bbl_path_of(const BuildStep& step) {
    fs::path p = step.input;
    p.replace_extension("bbl");
    return p;
}

// Exit code 2 from a bibliography step is judged by its .bbl: without the file the step is fatal,
// with it and no problems it succeeds with a warning, and with it and problems it fails but is not
// fatal. In every other case success needs both exit code 0 and an empty problem list, so a TeX
// pass that exits 0 with one recorded error is still fatal.
StepVerdict judge_step(StepKind kind, int exit_code, const std::vector<LogProblem>& problems, bool bbl_exists) {
    StepVerdict v;
    const auto name = step_kind_name(kind);
    if (exit_code == 2 && kind == StepKind::Bib) {
        if (bbl_exists) {
            v.bib_warning = true;
            if (problems.empty()) {
                v.success = true;
                return v;
            }
            v.fatal = false;
        } else {
            v.fatal = true;
        }
    } else if (exit_code == 0 && problems.empty()) {
        v.success = true;
        return v;
    } else {
        v.fatal = true;
    }
    v.message = problems.empty() ? fmt::format("{} 失败 (退出码: {})", name, exit_code)
                                 : fmt::format("{} 发现 {} 个错误", name, problems.size());
    return v;
}

namespace {

// What the pass's output says about how it ended: an emergency stop, a fatal
// error (no output file), or a failure without any error record.
bool ended_fatally(const proc::ExitStatus& status, int code, const std::vector<LogProblem>& problems,
                   std::string_view out) {
    // The order matters: a signal is fatal whatever the output says, while exit code 0 is not,
    // even with problems recorded. Only a nonzero code leads on to the problems and the engine's
    // closing words.
    if (status.signal) return true;
    if (code == 0) return false;
    if (problems.empty()) return true;
    for (const auto& p : problems)
        if (p.kind == LogProblem::Kind::MissingFile) return true;
    return out.find("Emergency stop") != std::string_view::npos ||
           out.find("==> Fatal error occurred") != std::string_view::npos;
}

// "chapters/intro.tex:3" for a problem inside the project, the whole path otherwise.
std::string location_text(const LogProblem& p, const fs::path& project_root) {
    std::string where;
    if (p.file) {
        fs::path shown = *p.file;
        if (!project_root.empty()) {
            // The root is normalized because scan_output normalizes the problem's path, and the
            // comparison is purely textual. Only a first component of exactly ".." means outside
            // the project, so a folder named "..notes" still counts as inside.
            const fs::path rel = p.file->lexically_relative(project_root.lexically_normal());
            if (!rel.empty() && *rel.begin() != "..") shown = rel;
        }
        where = quarn::path_text(shown);
    }
    if (p.line) where += (where.empty() ? "l." : ":") + std::to_string(*p.line);
    return where;
}

// The first LaTeX error of a pass with its place, as the result names it.
std::optional<std::string> first_error_text(const std::vector<LogProblem>& problems, const fs::path& project_root) {
    for (const auto& p : problems) {
        if (p.kind != LogProblem::Kind::LatexError) continue;
        std::string where;
        // Only the file is handed to location_text, so that the line is not added as ":3" but
        // follows in words, as in "main.tex 第 3 行".
        if (p.file) {
            where = location_text(LogProblem{.file = p.file}, project_root);
            if (p.line) where += fmt::format(" 第 {} 行", *p.line);
        } else if (p.line) {
            where = fmt::format("第 {} 行", *p.line);
        }
        return where.empty() ? p.text : fmt::format("{}（{}）", p.text, where);
    }
    return std::nullopt;
}

}  // namespace

// Expects a valid step index (at throws otherwise) and a non-null options.slot. The result
// describes this step alone, while the outcome gathers what the whole run needs.
StepResult run_step(std::size_t i, StepReporter& reporter, const RunOptions& options, StepsOutcome& outcome) {
    StepResult result;
    const BuildStep& step = outcome.steps.at(i);
    const std::size_t n = outcome.steps.size();
    const auto kind = step_kind_name(step.kind);
    const auto started = Clock::now();
    // Ends the whole run, not just this step, by marking both the outcome and the result as
    // aborted. The console line is built before the text is moved into the outcome.
    auto abort_run = [&](std::string text, bool lookup_failed = false) {
        reporter.console(lookup_failed ? "  └─ ✗ 引擎解析失败: " + text : "  └─ ✗ " + text);
        outcome.aborted = true;
        outcome.error = std::move(text);
        result.aborted = true;
        return result;
    };

    auto cancelled = [&] {
        reporter.step_done(i, step.kind, false, true, started, "编译已取消", {});
        outcome.aborted = true;
        outcome.error = "编译已取消";
        result.aborted = true;
        return result;
    };

    reporter.step_start(i, step.kind, step.engine);
    // A stop that came between two steps ends the build before the next.
    if (options.slot->stopped()) return cancelled();
    reporter.console(fmt::format("[{}/{}] 正在运行 {} …", i + 1, n, kind));

    // TeX engines are looked up without a companion folder; other tools are also given engine_dir,
    // so that they can be found beside the engine in use.
    auto program = resolve_tool(step.engine, step.kind == StepKind::Tex ? std::nullopt : options.engine_dir);
    if (!program) {
        return abort_run(
            fmt::format("未找到 TeX 引擎 '{0}'。请前往「设置 → TeX 工具链」安装 TinyTeX，或确保 {0} 在系统 PATH 中。",
                        step.engine),
            true);
    }
    reporter.console("  └─ 引擎: " + quarn::path_text(*program));
    if (!quarn::is_file(step.input)) return abort_run("输入文件不存在: " + quarn::path_text(step.input));

    // A package installation that is changing the distribution ends before
    // the program starts; a stop ends the wait.
    std::shared_lock<std::shared_timed_mutex> tree;
    if (options.tex_tree) {
        tree = std::shared_lock(*options.tex_tree, std::defer_lock);
        // The immediate attempt keeps the waiting notice off the console when the tree is free.
        // The shared lock is held until the function returns, so an installation needing exclusive
        // access cannot start while the program runs.
        if (!tree.try_lock()) {
            const std::string holder = options.tex_tree_holder ? options.tex_tree_holder() : std::string();
            reporter.console(holder.empty() ? std::string("  └─ 等待 TeX 包安装结束 …")
                                            : fmt::format("  └─ 等待 TeX 包安装结束（{}）…", holder));
            while (!tree.try_lock_for(std::chrono::milliseconds(100)))
                if (options.slot->stopped()) return cancelled();
        }
    }

    proc::Command cmd;
    cmd.program = *program;
    cmd.args = step.args;
    cmd.cwd = step.cwd;
    for (const auto& [k, v] : step.env) cmd.env.emplace_back(k, v);
    cmd.time_limit = options.step_time_limit;
    cmd.stop = std::make_shared<proc::StopSignal>();
    // The user's session, scheduling and nice stay with the build's programs;
    // their own process group still lets a stop end all they started.
    cmd.own_session = false;
    // The signal must be in the slot before the process starts, so that a stop can reach it from
    // the first moment. If a stop came during the wait above, put refuses the signal, and the
    // empty slot later marks the step as cancelled.
    options.slot->put(cmd.stop);

    // The standard output is kept for the scan, bounded; both streams reach
    // the console up to a bound.
    KeptOutput out;
    KeptOutput err;
    auto status = proc::run_lines(cmd, [&](proc::Stream s, std::string_view line) {
        KeptOutput& kept = s == proc::Stream::Stdout ? out : err;
        // Comparing the state before and after add prints the notice once for each stream, at the
        // line that meets the bound.
        const bool was_met = kept.shown_bound_met();
        if (kept.add(line)) reporter.output(proc::stream_name(s), line);
        if (!was_met && kept.shown_bound_met())
            reporter.console(fmt::format("  └─ ⚠ {} 的{}输出过多，其后只显示错误行", kind,
                                         s == proc::Stream::Stdout ? "标准" : "错误"));
    });
    if (const std::size_t left = out.lines_left_out() + err.lines_not_shown() + out.lines_not_shown(); left > 0)
        reporter.console(fmt::format("  └─ ⚠ 输出中有 {} 行未显示、{} 行未留给错误扫描（只保留开头、错误行及其后 {} 行和结尾）",
                                     out.lines_not_shown() + err.lines_not_shown(), out.lines_left_out(),
                                     KeptOutputBounds{}.context_lines));

    // An empty slot means a stop request took the child.
    const bool still_ours = options.slot->take() != nullptr;
    // The slot has been emptied by now, whichever way the step goes on. A failed start is tested
    // before cancellation, so it is reported as such even if a stop arrived too.
    if (!status && status.error().kind == proc::ProcessError::Kind::Spawn)
        return abort_run(fmt::format("启动进程失败 ({}): {}", step.engine, status.error().message));
    if (!still_ours || (status && status->stopped)) return cancelled();
    if (!status) return abort_run("等待进程结束失败: " + status.error().message);
    if (status->timed_out) return abort_run(fmt::format("{} 步骤超时（超过 10 分钟）", kind));

    // A child ended by a signal reports the shell's code for it.
    const int code = status->code ? *status->code : 128 + status->signal.value_or(0);
    std::error_code ec;
    // The engine prints file names relative to its own working folder, so the scan must resolve
    // them from there.
    const fs::path base = step.cwd ? *step.cwd : fs::current_path(ec);
    result.stdout_text = out.take_text();
    result.problems = scan_output(result.stdout_text, base, step.kind);
    const auto& problems = result.problems;
    const bool bbl = step.kind == StepKind::Bib && code == 2 && quarn::is_file(bbl_path_of(step));
    const StepVerdict v = judge_step(step.kind, code, problems, bbl);
    if (v.bib_warning)
        reporter.console("  └─ ⚠ bib 完成但有警告（退出码 2，.bbl 已生成；参考文献可能不完整，请检查 .bib）");
    if (v.success) {
        if (!v.bib_warning) reporter.console(fmt::format("  └─ ✓ {} 完成", kind));
        reporter.step_done(i, step.kind, true, false, started, "", {});
        result.success = true;
        return result;
    }
    // Narrower than v.fatal: a TeX pass with exit code 1, one LaTeX error and no emergency stop or
    // fatal-error line has v.fatal set but not fatal_stop.
    result.fatal_stop = step.kind == StepKind::Tex && ended_fatally(*status, code, problems, result.stdout_text);
    reporter.console("  └─ ✗ " + v.message);
    // Each failing TeX pass overwrites this value, so it describes the latest one, and is empty if
    // that pass recorded only missing files.
    if (step.kind == StepKind::Tex) outcome.first_error = first_error_text(problems, options.project_root);
    for (const auto& p : problems) {
        if (p.kind == LogProblem::Kind::MissingFile) {
            reporter.console("    missing file: " + p.text);
            // Names pile up over all steps of the run and are not checked for duplicates.
            outcome.missing_files.push_back(p.text);
        } else {
            reporter.console("    LaTeX error: " + p.text);
        }
        if (const std::string where = location_text(p, options.project_root); !where.empty())
            reporter.console("      at " + where);
    }
    reporter.step_done(i, step.kind, false, v.fatal, started, problems_debug_text(problems), problems);
    return result;
}

}  // namespace quarn::build
