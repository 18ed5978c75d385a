#include "quarn_build/execute.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <unistd.h>

#include <cstdlib>

namespace quarn::build {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool is_executable_file(const fs::path& p) { return quarn::is_file(p) && ::access(p.c_str(), X_OK) == 0; }

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// The lines of one stream, each followed by a line feed, for the scan.
struct StreamText {
    std::string text;
    void add(std::string_view line) {
        text.append(line);
        text.push_back('\n');
    }
};

}  // namespace

std::vector<LogProblem> scan_output(std::string_view stdout_text, std::string_view stderr_text) {
    std::string text;
    text.reserve(stdout_text.size() + stderr_text.size() + 1);
    auto add = [&](std::string_view part) {
        for (char c : part)
            if (c != '\r') text.push_back(c);
    };
    add(stdout_text);
    text.push_back('\n');
    add(stderr_text);
    if (!quarn::is_valid_utf8(text)) text = quarn::lossy_utf8(text);

    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingUTF8);
    opts.set_log_errors(false);
    static const RE2 missing_re("! LaTeX Error: File [`']([^']+)' not found\\.", opts);
    static const RE2 error_re("(?m)^! ?(.*)$", opts);

    std::vector<LogProblem> problems;
    re2::StringPiece cap;
    re2::StringPiece in(text);
    while (RE2::FindAndConsume(&in, missing_re, &cap))
        problems.push_back({LogProblem::Kind::MissingFile, std::string(cap.data(), cap.size())});
    in = re2::StringPiece(text);
    while (RE2::FindAndConsume(&in, error_re, &cap)) {
        std::string_view line(cap.data(), cap.size());
        if (line.find("File `") != std::string_view::npos || line.find("File '") != std::string_view::npos)
            continue;
        problems.push_back({LogProblem::Kind::LatexError, std::string(line)});
    }
    return problems;
}

std::string problems_debug_text(const std::vector<LogProblem>& problems) {
    std::string out = "[";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i) out += ", ";
        out += problems[i].kind == LogProblem::Kind::MissingFile ? "MissingFile(" : "LatexError(";
        out += debug_quote(problems[i].text);
        out += ')';
    }
    out += ']';
    return out;
}

std::expected<fs::path, BuildError> resolve_tool(std::string_view name) {
    auto env = env::resolve_env();
    if (!env) return std::unexpected(BuildError::environment(env.error()));
    if (auto p = env::find_tool_exe(*env, name)) return *p;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto colon = rest.find(':');
            const std::string_view dir = rest.substr(0, colon);
            const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(std::string(dir))) / std::string(name);
            if (is_executable_file(candidate)) return candidate;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return std::unexpected(BuildError::missing_file(fmt::format("{} not found (install TinyTeX or add to PATH)", name)));
}

std::string file_stem_or_name(std::string_view name) {
    const fs::path stem = fs::path(std::string(name)).stem();
    if (stem.empty() || !quarn::is_valid_utf8(stem.native())) return std::string(name);
    return stem.native();
}

void ChildSlot::put(std::shared_ptr<proc::StopSignal> child) {
    std::shared_ptr<proc::StopSignal> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(child_, std::move(child));
    }
    if (old) old->request_stop();
}

std::shared_ptr<proc::StopSignal> ChildSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(child_, nullptr);
}

bool ChildSlot::kill() {
    auto child = take();
    if (!child) return false;
    child->request_stop();
    return true;
}

fs::path bbl_path_of(const BuildStep& step) {
    std::optional<fs::path> folder = step.cwd;
    if (!folder && step.input.has_parent_path()) folder = step.input.parent_path();
    if (!folder) {
        fs::path p = step.input;
        p.replace_extension("bbl");
        return p;
    }
    const fs::path stem = step.input.stem();
    const std::string stem_text =
        stem.empty() || !quarn::is_valid_utf8(stem.native()) ? std::string("main") : stem.native();
    return *folder / (stem_text + ".bbl");
}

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

StepsOutcome run_build_steps(const std::vector<BuildStep>& steps, StepReporter& reporter, const RunOptions& options) {
    StepsOutcome outcome;
    const std::size_t n = steps.size();
    auto abort_run = [&](std::string text, bool lookup_failed = false) {
        reporter.console(lookup_failed ? "  └─ ✗ 引擎解析失败: " + text : "  └─ ✗ " + text);
        outcome.aborted = true;
        outcome.error = std::move(text);
    };

    for (std::size_t i = 0; i < n; ++i) {
        const BuildStep& step = steps[i];
        const auto kind = step_kind_name(step.kind);
        const auto started = Clock::now();
        reporter.step_start(i, step.kind, step.engine);
        reporter.console(fmt::format("[{}/{}] 正在运行 {} …", i + 1, n, kind));

        auto program = resolve_tool(step.engine);
        if (!program) {
            abort_run(fmt::format("未找到 TeX 引擎 '{0}'。请前往「设置 → TeX 工具链」安装 TinyTeX，或确保 {0} 在系统 PATH 中。",
                                  step.engine),
                      true);
            return outcome;
        }
        reporter.console("  └─ 引擎: " + quarn::path_text(*program));
        if (!quarn::is_file(step.input)) {
            abort_run("输入文件不存在: " + quarn::path_text(step.input));
            return outcome;
        }

        proc::Command cmd;
        cmd.program = *program;
        cmd.args = step.args;
        cmd.cwd = step.cwd;
        for (const auto& [k, v] : step.env) cmd.env.emplace_back(k, v);
        cmd.time_limit = options.step_time_limit;
        cmd.stop = std::make_shared<proc::StopSignal>();
        options.slot->put(cmd.stop);

        StreamText out, err;
        auto status = proc::run_lines(cmd, [&](proc::Stream s, std::string_view line) {
            const auto stream = proc::stream_name(s);
            reporter.output(stream, line);
            (s == proc::Stream::Stdout ? out : err).add(line);
        });

        // An empty slot means a stop request took the child.
        const bool still_ours = options.slot->take() != nullptr;
        if (!status && status.error().stage == proc::ProcessError::Stage::Spawn) {
            abort_run(fmt::format("启动进程失败 ({}): {}", step.engine, status.error().message));
            return outcome;
        }
        if (!still_ours || (status && status->stopped)) {
            reporter.step_done(i, step.kind, false, true, started, "编译已取消");
            outcome.aborted = true;
            outcome.error = "编译已取消";
            return outcome;
        }
        if (!status) {
            abort_run("等待进程结束失败: " + status.error().message);
            return outcome;
        }
        if (status->timed_out) {
            abort_run(fmt::format("{} 步骤超时（超过 10 分钟）", kind));
            return outcome;
        }

        // A child ended by a signal reports the shell's code for it.
        const int code = status->code ? *status->code : 128 + status->signal.value_or(0);
        const auto problems = scan_output(out.text, err.text);
        const bool bbl = step.kind == StepKind::Bib && code == 2 && quarn::is_file(bbl_path_of(step));
        const StepVerdict v = judge_step(step.kind, code, problems, bbl);
        if (v.bib_warning)
            reporter.console("  └─ ⚠ bib 完成但有警告（退出码 2，.bbl 已生成；参考文献可能不完整，请检查 .bib）");
        if (v.success) {
            if (!v.bib_warning) reporter.console(fmt::format("  └─ ✓ {} 完成", kind));
            reporter.step_done(i, step.kind, true, false, started, "");
            continue;
        }
        outcome.had_errors = true;
        reporter.console("  └─ ✗ " + v.message);
        for (const auto& p : problems) {
            if (p.kind == LogProblem::Kind::MissingFile) {
                reporter.console("    missing file: " + p.text);
                outcome.missing_files.push_back(p.text);
            } else {
                reporter.console("    LaTeX error: " + p.text);
            }
        }
        reporter.step_done(i, step.kind, false, v.fatal, started, problems_debug_text(problems));
    }
    return outcome;
}

}  // namespace quarn::build
