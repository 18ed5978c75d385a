#include "quarn_build/passes.hpp"

#include "quarn_build/biber_control.hpp"
#include "quarn_build/guard.hpp"
#include "quarn_build/output_reader.hpp"
#include "search_order.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

std::size_t count_of(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + needle.size())) ++n;
    return n;
}

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Each line of `text` that starts with `prefix`, in order.
template <class F>
void for_each_line_starting(std::string_view text, std::string_view prefix, F&& f) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (line.starts_with(prefix)) f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// A name from an .aux file that stays inside the output folder.
bool safe_relative(const fs::path& p) {
    if (p.empty() || p.has_root_path()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

// biber takes code, addresses and options from the control file, which the
// document writes: why it must not run on this one, as the build says it.
std::optional<std::string> biber_refusal(const BuildPlan& plan, std::string_view control_file) {
    auto why = biber_control_refusal(control_file);
    if (!why) return std::nullopt;
    return fmt::format("未运行 biber：文档写出的 {}.bcf 要 biber 做它不为文档做的事，PDF 中没有参考文献。{}。"
                       "请检查文档中 \\addbibresource 和 biblatex 的设置后重新编译",
                       plan.jobname, *why);
}

constexpr std::array<std::string_view, 8> kListExtensions{"toc", "lof", "lot", "lol", "loa", "out", "nav", "snm"};
// Of a longer log, this much of its beginning and of its end is read.
constexpr std::size_t kLogEndBytes = std::size_t{4} << 20;
// Of a pass's recorder file, this much of its beginning is read.
constexpr std::size_t kRecorderBytes = std::size_t{4} << 20;
// No document names more .aux files than this; the rest are not followed.
constexpr std::size_t kMaxAuxFiles = 1000;

}  // namespace

bool log_asks_rerun(std::string_view log) {
    const std::string l = ascii_lowercase(log);
    if (has(l, "rerun to get") || has(l, "label(s) may have changed")) return true;
    // "Please (re)run Biber on the file ... and rerun LaTeX afterwards" asks
    // for the bibliography first; whether LaTeX must run again then depends on
    // what the bibliography program writes.
    return count_of(l, "rerun latex") > count_of(l, "rerun latex afterwards");
}

bool log_asks_bibliography(std::string_view log) {
    const std::string l = ascii_lowercase(log);
    return has(l, "(re)run biber") || has(l, "(re)run bibtex");
}

PassFiles read_pass_files(const BuildPlan& plan, OutputReader& reads) {
    PassFiles files;
    std::deque<std::string> queue{plan.jobname + ".aux"};
    // Each file once, however it is spelt ("x.aux", "./x.aux", "././x.aux")
    // or whatever other name (a hard link) reaches it.
    std::set<std::string> seen{queue.front()};
    std::set<FileId> read_ids;
    while (!queue.empty() && files.aux.size() < kMaxAuxFiles) {
        const std::string name = std::move(queue.front());
        queue.pop_front();
        auto file = reads.read(name, &read_ids);
        if (!file) continue;
        for_each_line_starting(file->text, "\\@input{", [&](std::string_view line) {
            line.remove_prefix(std::string_view("\\@input{").size());
            const auto close = line.find('}');
            if (close == std::string_view::npos) return;
            const fs::path child = fs::path(std::string(line.substr(0, close))).lexically_normal();
            if (safe_relative(child) && seen.insert(child.native()).second) queue.push_back(child.native());
        });
        files.aux.emplace(name, std::move(file->text));
    }
    for (auto ext : kListExtensions) {
        auto text = reads.text(plan.jobname + "." + std::string(ext));
        files.lists.emplace(std::string(ext), text ? std::move(*text) : std::string());
    }
    if (auto bbl = reads.text(plan.jobname + ".bbl")) files.bbl = std::move(*bbl);
    const fs::path bcf = plan.output_dir / (plan.jobname + ".bcf");
    if (auto text = reads.text(bcf.filename())) {
        files.bcf = std::move(*text);
        std::error_code ec;
        const auto t = fs::last_write_time(bcf, ec);
        if (!ec) files.bcf_time = t;
    }
    return files;
}

PassFiles read_pass_files(const BuildPlan& plan) {
    OutputReader reads(plan.output_dir);
    return read_pass_files(plan, reads);
}

std::vector<IndexFile> indexes_in_log(std::string_view log) {
    static const RE2 writing("(?m)^Writing index file (.+)\\.idx ?\r?$");
    // imakeidx shows the command it runs, or asks the user to run:
    // "runsystem(makeindex -s x.ist name.idx)..." or "`makeindex -s x.ist name.idx'".
    static const RE2 command("(?:runsystem\\(|`)makeindex((?: +[^ )'`\n]+)*?) +([^ )'`\n]+)\\.idx[)']");
    std::vector<IndexFile> out;
    std::set<std::string> seen;
    re2::StringPiece input(log.data(), log.size());
    std::string name;
    while (RE2::FindAndConsume(&input, writing, &name))
        if (seen.insert(name).second) out.push_back(IndexFile{name, std::nullopt, {}});

    input = re2::StringPiece(log.data(), log.size());
    std::string options;
    while (RE2::FindAndConsume(&input, command, &options, &name)) {
        auto it = std::find_if(out.begin(), out.end(), [&](const IndexFile& f) { return f.name == name; });
        if (it == out.end()) continue;
        const std::vector<std::string_view> words = split_white_space(options);
        IndexFile index{name, std::nullopt, {}};
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "-s" && i + 1 < words.size() && !words[i + 1].starts_with('-')) {
                index.style = std::string(words[++i]);
            } else if (words[i] == "-c" || words[i] == "-g" || words[i] == "-l" || words[i] == "-r") {
                index.options.emplace_back(words[i]);
            }
        }
        *it = std::move(index);
    }
    return out;
}

bool pass_changed_inputs(const PassFiles& before, const PassFiles& after) {
    // An .aux file that did not exist was not read: what a first pass writes
    // there matters only when the log says so (labels, citations).
    for (const auto& [name, text] : before.aux) {
        auto it = after.aux.find(name);
        if (it == after.aux.end() || it->second != text) return true;
    }
    return before.lists != after.lists;
}

std::optional<BibBackend> bibliography_needed(const PassFiles& before, const PassFiles& after) {
    if (after.bcf) {
        const bool written = !before.bcf || before.bcf != after.bcf || !before.bcf_time || !after.bcf_time ||
                             *before.bcf_time != *after.bcf_time;
        if (written) return BibBackend::Biber;
    }
    for (const auto& [name, text] : after.aux) {
        bool bibdata = false;
        for_each_line_starting(text, "\\bibdata{", [&](std::string_view) { bibdata = true; });
        if (bibdata) return BibBackend::Bibtex;
    }
    return std::nullopt;
}

std::string bibliography_inputs(const PassFiles& files, BibBackend backend) {
    if (backend == BibBackend::Biber) return files.bcf.value_or("");
    std::string out;
    for (const auto& [name, text] : files.aux) {
        for (std::string_view prefix : {"\\citation{", "\\bibdata{", "\\bibstyle{"}) {
            for_each_line_starting(text, prefix, [&](std::string_view line) {
                out.append(line);
                out.push_back('\n');
            });
        }
    }
    return out;
}

StepsOutcome run_build(const BuildPlan& plan, StepReporter& reporter, const RunOptions& run_options) {
    StepsOutcome outcome;
    // The other programs come from the engine's distribution.
    RunOptions options = run_options;
    if (!options.engine_dir) {
        if (auto engine = resolve_tool(plan.engine.engine)) options.engine_dir = engine->parent_path();
    }
    auto announce = [&](BuildStep step) {
        outcome.steps.push_back(std::move(step));
        reporter.plan(outcome.steps);
        return outcome.steps.size() - 1;
    };
    const fs::path log_name = plan.jobname + ".log";
    // Everything the passes read back, together, is bounded.
    OutputReader reads(plan.output_dir, options.max_read_bytes);

    std::optional<BibBackend> backend;
    std::optional<std::string> inputs_at_last_bib;
    bool last_tex_failed = false;
    bool last_bib_failed = false;
    std::string bib_program;
    // Each index's .idx as the index program last read it, and whether that run failed.
    std::map<std::string, std::string> indexed;
    std::map<std::string, bool> index_failed;
    bool index_tool_missing = false;
    bool aborted = false;
    // The distribution's folders each pass searches first: chosen from what
    // the pass before read (before the first, the last build's), and never
    // again once a pass wrote a file that one of them would have hidden.
    const fs::path recorder_name = plan.jobname + ".fls";
    auto recorder = [&] { return reads.text_ends(recorder_name, kRecorderBytes, 0).value_or(std::string()); };
    bool early_allowed = plan.early_folders != nullptr;
    for (;;) {
        const PassFiles before = read_pass_files(plan, reads);
        BuildStep engine = plan.engine;
        detail::EarlyFolders::Choice early;
        if (early_allowed) {
            early = plan.early_folders->choose(recorder(), plan.output_dir);
            for (auto& [name, value] : engine.env)
                if (name == "TEXINPUTS") value = detail::with_early_folders(early, value);
        }
        StepResult pass = run_step(announce(std::move(engine)), reporter, options, outcome);
        if (pass.aborted) break;
        if (!early.folders.empty() && detail::EarlyFolders::written_over(early, recorder())) {
            // The pass read the distribution's file where the document's own
            // of the same name stood before it: the pass again, searching as
            // the plan does.
            early_allowed = false;
            reporter.console("  └─ ℹ 文档写出了与 TeX 发行版文件同名的文件，按项目的搜索路径重新运行这一遍");
            pass = run_step(announce(plan.engine), reporter, options, outcome);
            if (pass.aborted) break;
        }
        ++outcome.engine_passes;
        last_tex_failed = !pass.success;
        if (pass.fatal_stop) break;

        const PassFiles after = read_pass_files(plan, reads);
        // The beginning and the end of the log: what asks for another pass
        // stands there; a document that printed for ever is not read whole.
        const auto log_text = reads.text_ends(log_name, kLogEndBytes, kLogEndBytes);
        const std::string_view log = log_text ? std::string_view(*log_text) : std::string_view(pass.stdout_text);
        bool rerun = log_asks_rerun(log) || pass_changed_inputs(before, after);
        const bool room = outcome.engine_passes < options.max_engine_passes;

        if (!backend) {
            backend = bibliography_needed(before, after);
            if (backend && !tool_serves(plan.bib_tool, *backend)) {
                const bool biber = *backend == BibBackend::Biber;
                reporter.console(fmt::format("ℹ 文档的参考文献需要 {}（{}），[tools] bib 为 \"{}\"，改用 {}",
                                             biber ? "biber" : "bibtex",
                                             biber ? "biblatex 写出了 .bcf" : ".aux 中有 \\bibdata", plan.bib_tool,
                                             biber ? "biber" : "bibtex"));
            }
        }
        if (backend && room) {
            const std::string inputs = bibliography_inputs(after, *backend);
            const bool asked = log_asks_bibliography(log) && !last_bib_failed;
            if (!inputs_at_last_bib || *inputs_at_last_bib != inputs || asked) {
                BuildStep step = bibliography_step(plan, *backend);
                bib_program = step.engine;
                inputs_at_last_bib = inputs;
                outcome.refused_helper =
                    *backend == BibBackend::Biber ? biber_refusal(plan, inputs) : std::nullopt;
                if (outcome.refused_helper) {
                    reporter.console("✗ " + *outcome.refused_helper);
                    last_bib_failed = true;
                } else {
                    const StepResult bib = run_step(announce(std::move(step)), reporter, options, outcome);
                    if (bib.aborted) break;
                    last_bib_failed = !bib.success;
                    auto bbl = reads.text(plan.jobname + ".bbl");
                    const std::optional<std::string> bbl_now =
                        bbl ? std::optional<std::string>(std::move(*bbl)) : std::nullopt;
                    if (bbl_now != after.bbl) rerun = true;
                }
            }
        }
        for (const auto& index : room && !index_tool_missing ? indexes_in_log(log) : std::vector<IndexFile>{}) {
            // The name comes from the log: checked before anything is read.
            auto step = index_step(plan, index);
            if (!step) continue;
            const fs::path idx = index.name + ".idx";
            const fs::path ind = index.name + ".ind";
            auto entries = reads.text(idx);
            if (!entries || entries->empty()) continue;
            if (auto it = indexed.find(index.name);
                it != indexed.end() && it->second == *entries && quarn::is_file(plan.output_dir / ind))
                continue;
            if (!resolve_tool(plan.index_tool, options.engine_dir)) {
                reporter.console(fmt::format(
                    "⚠ 文档写出了索引 {}.idx，但未找到索引程序 {}：PDF 中没有这个索引。请安装 {}（TeX Live 的 makeindex 包），"
                    "或在 quarn.toml 的 [tools] index 中指定索引程序。",
                    index.name, plan.index_tool, plan.index_tool));
                index_tool_missing = true;
                break;
            }
            const auto ind_before = reads.text(ind);
            const StepResult run = run_step(announce(std::move(*step)), reporter, options, outcome);
            if (run.aborted) {
                aborted = true;
                break;
            }
            indexed[index.name] = std::move(*entries);
            index_failed[index.name] = !run.success;
            const auto ind_after = reads.text(ind);
            if (ind_after && (!ind_before || *ind_before != *ind_after)) rerun = true;
        }
        if (reads.exhausted()) {
            // What the passes left behind can no longer be compared: no
            // further pass is decided on it.
            reporter.console(fmt::format(
                "⚠ 本次编译从输出目录读回的辅助文件已达 {} MiB 上限，不再安排更多编译步骤。请检查输出目录中过大的 "
                ".aux/.log 等文件，清空输出目录后重新编译",
                reads.budget() >> 20));
            break;
        }
        if (aborted || !rerun) break;
        if (!room) {
            outcome.unsettled = !last_tex_failed;
            break;
        }
    }
    const bool last_index_failed =
        std::any_of(index_failed.begin(), index_failed.end(), [](const auto& kv) { return kv.second; });
    outcome.had_errors = last_tex_failed || last_bib_failed || last_index_failed;
    if (!last_tex_failed && last_bib_failed) outcome.failed_helper = {StepKind::Bib, bib_program};
    else if (!last_tex_failed && last_index_failed) outcome.failed_helper = {StepKind::Index, plan.index_tool};
    return outcome;
}

}  // namespace quarn::build
