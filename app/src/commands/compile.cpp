// Building a target into PDF (`build_project`) and stopping it (`stop_build`),
// with the compile events the page follows a build by.

#include "compile.hpp"
#include "quarn_app/invoke.hpp"

#include "concurrency.hpp"
#include "event_payloads.hpp"
#include "quarn_build/clean.hpp"
#include "quarn_build/deck.hpp"
#include "quarn_build/guard.hpp"
#include "quarn_build/output_lock.hpp"
#include "quarn_build/passes.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/package_name.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"
#include "quarn_env/tlmgr.hpp"
#include "quarn_manifest/manifest.hpp"
#include "command_table.hpp"
#include "failure_text.hpp"
#include "texenv.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>
#include <thread>

namespace quarn::app::commands {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<build::MissingPackage> lookup_from_database(const manifest::ProjectManifest& manifest,
                                                        std::span<const std::string> files,
                                                        const std::string& redirector,
                                                        std::chrono::milliseconds retry_pause) {
    tlpdb::ClientOptions options;
    if (auto dirs = resolve_app_dirs()) options.cache_root = dirs->cache;
    options.redirector = redirector;
    options.retry_pause = retry_pause;
    return tlpdb::lookup_missing_packages(manifest.package.texlive_version, files, options);
}

namespace {

// What an App keeps for its builds.
struct BuildState {
    BuildSettings settings;
    BuildGuard guard;
    build::ChildSlot child;

    BuildState() {
        // The redirector and the pause are read when a lookup runs.
        settings.lookup_missing_packages = [this](const manifest::ProjectManifest& manifest,
                                                  std::span<const std::string> files) {
            return lookup_from_database(manifest, files, settings.registry_redirector, settings.registry_retry_pause);
        };
    }
    BuildState(const BuildState&) = delete;
    BuildState& operator=(const BuildState&) = delete;
};

}  // namespace

BuildSettings& build_settings(App& app) { return app.owned<BuildState>().settings; }

std::optional<std::uint64_t> BuildGuard::try_begin() {
    std::lock_guard lock(mutex_);
    if (running_) return std::nullopt;
    running_ = true;
    return ++generation_;
}

std::uint64_t BuildGuard::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool BuildGuard::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void BuildGuard::end(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) running_ = false;
}

BuildGuard& build_guard(App& app) { return app.owned<BuildState>().guard; }

build::ChildSlot& running_child(App& app) { return app.owned<BuildState>().child; }

void stop_builds_for_exit(App& app) { running_child(app).close(); }

namespace {

// The headline of a build whose document passed and whose bibliography or
// index program failed: that program, not LaTeX, is what to look at.
std::string helper_failed_text(build::StepKind kind, const std::string& program) {
    const bool index = kind == build::StepKind::Index;
    return fmt::format("{} {} 运行出错，PDF 中的{}可能不完整，请查看编译输出中它的信息", index ? "索引程序" : "参考文献程序",
                       program, index ? "索引" : "参考文献");
}

// The warning of a build whose last allowed engine pass still asked for another.
std::string unsettled_text(std::size_t passes) {
    return fmt::format("文档在 {} 遍编译后仍未稳定：最后一遍仍要求重新编译（如 \"Label(s) may have changed\"、\"Rerun to "
                       "get …\"），PDF 中的交叉引用、目录或页码可能不正确。请检查每次编译都会变化的内容（例如随页码变化的"
                       "标签）后重新编译",
                       passes);
}

// Payloads are the records of event_payloads.hpp.

void emit_compile_plan(App& app, const std::vector<build::BuildStep>& steps, bool shell_escape) {
    CompilePlanPayload payload;
    payload.shell_escape = shell_escape;
    for (std::size_t i = 0; i < steps.size(); ++i)
        payload.steps.push_back({steps[i].engine, i, path_text(steps[i].input),
                                 std::string(build::step_kind_name(steps[i].kind))});
    (void)emit_json_event(app, "compile:plan", to_json(payload));
}

void emit_step_start(App& app, std::size_t index, build::StepKind kind, const std::string& engine) {
    (void)emit_json_event(app, "compile:step-start",
                          to_json(CompileStepStartPayload{engine, index, std::string(build::step_kind_name(kind))}));
}

void emit_output(App& app, std::string_view stream, std::string_view line) {
    (void)emit_json_event(app, "compile:output", to_json(OutputLinePayload{std::string(line), std::string(stream)}));
}

void emit_build_log_line(App& app, std::string_view text) { emit_output(app, "stdout", text); }

void emit_tlmgr_line(App& app, std::string_view /*stream*/, std::string_view line) {
    emit_build_log_line(app, fmt::format("[tlmgr] {}", line));
}

StepProblemPayload problem_payload(const build::LogProblem& p) {
    return {p.file ? std::optional<std::string>(path_text(*p.file)) : std::nullopt,
            p.kind == build::LogProblem::Kind::MissingFile ? "MissingFile" : "LatexError",
            p.line ? std::optional<std::uint64_t>(*p.line) : std::nullopt, p.text};
}

void emit_step_done(App& app, std::size_t index, build::StepKind kind, bool success, bool fatal,
                    Clock::time_point started, std::string_view error, const std::vector<build::LogProblem>& problems) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    CompileStepDonePayload payload;
    payload.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
    payload.error = std::string(error);
    payload.fatal = fatal;
    payload.index = index;
    payload.kind = std::string(build::step_kind_name(kind));
    for (const auto& p : problems) payload.problems.push_back(problem_payload(p));
    payload.success = success;
    (void)emit_json_event(app, "compile:step-done", to_json(payload));
}

void emit_missing_packages(App& app, const std::vector<build::MissingPackage>& items,
                           const std::vector<std::string>& packages) {
    CompileMissingPackagesPayload payload;
    for (const auto& item : items) payload.items.push_back({item.file, item.package});
    payload.packages = packages;
    (void)emit_json_event(app, "compile:missing-packages", to_json(payload));
}

void emit_compile_done(App& app, bool success, std::optional<std::string> pdf_path, std::string_view error) {
    (void)emit_json_event(app, "compile:done",
                          to_json(CompileDonePayload{std::string(error), pdf_path.value_or(""), success}));
}

class EventReporter final : public build::StepReporter {
public:
    // `shell_escape`: the plan's engines run with shell escape, which the
    // page keeps in sight for as long as it shows the build.
    EventReporter(App& app, bool shell_escape) : app_(app), shell_escape_(shell_escape) {}
    void plan(const std::vector<build::BuildStep>& steps) override { emit_compile_plan(app_, steps, shell_escape_); }
    void step_start(std::size_t index, build::StepKind kind, const std::string& engine) override {
        emit_step_start(app_, index, kind, engine);
    }
    void output(std::string_view stream, std::string_view line) override { emit_output(app_, stream, line); }
    void step_done(std::size_t index, build::StepKind kind, bool success, bool fatal, Clock::time_point started,
                   std::string_view error, const std::vector<build::LogProblem>& problems) override {
        emit_step_done(app_, index, kind, success, fatal, started, error, problems);
    }

private:
    App& app_;
    bool shell_escape_;
};

// Clears the build flag when the build ends on any path, also when its task is dropped.
class BuildRun {
public:
    BuildRun(App& app, std::uint64_t generation) : app_(app), generation_(generation) {}
    ~BuildRun() { build_guard(app_).end(generation_); }
    BuildRun(const BuildRun&) = delete;
    BuildRun& operator=(const BuildRun&) = delete;

private:
    App& app_;
    std::uint64_t generation_;
};

asio::awaitable<build::StepsOutcome> run_steps(App& app, const build::BuildPlan& plan, const fs::path& project_root) {
    build::RunOptions options;
    options.step_time_limit = build_settings(app).step_time_limit;
    options.slot = &running_child(app);
    options.project_root = project_root;
    options.tex_tree = &tex_tree_lock(app);
    options.tex_tree_holder = [&app] { return tex_tree_holder(app); };
    auto work = [&app, &plan, options] {
        EventReporter reporter(app, plan.profile.shell_escape);
        return build::run_build(plan, reporter, options);
    };
    build::StepsOutcome outcome = co_await app.runtime().run_blocking(std::move(work));
    co_return outcome;
}

// Installs the packages that are not installed yet; answers those it installed.
std::expected<std::vector<std::string>, CommandError> install_missing_blocking(App& app, const std::string& year,
                                                                              const std::vector<std::string>& names) {
    // The names come from engine output and the package database: only
    // TeX Live package names ever reach tlmgr.
    QUARN_TRY(check_package_names(names));
    auto env = QUARN_TRY(env::resolve_env());
    // The build's stop reaches tlmgr: it runs in the build's child slot.
    build::ChildSlot& slot = running_child(app);
    const auto stop = std::make_shared<proc::StopSignal>();
    slot.put(stop);
    struct Vacate {
        build::ChildSlot& slot;
        ~Vacate() { slot.take(); }
    } vacate{slot};
    const env::TlmgrRun bounds = tlmgr_run(app, stop);
    auto missing = QUARN_TRY(env::missing_packages(env, year, names, bounds));
    if (missing.empty()) return std::vector<std::string>{};
    auto outcome = QUARN_TRY(env::tlmgr_install_streaming(
        env, year, missing, [&app](std::string_view stream, std::string_view line) { emit_tlmgr_line(app, stream, line); },
        bounds));
    if (outcome.success) return missing;
    return std::unexpected(fmt::format("tlmgr 安装未成功：{}",
                                       outcome.stderr_text.empty() ? std::string("部分包仍缺失") : outcome.stderr_text));
}

using InstallResult = std::expected<std::vector<std::string>, std::string>;

// Holds the TeX-job permit while tlmgr runs on the blocking pool.
asio::awaitable<InstallResult> install_missing(App& app, std::string year, std::vector<std::string> packages) {
    auto permit = tex_job_semaphore(app).try_acquire();
    if (!permit) {
        // Another installation runs: say which, then wait for it (it ends by
        // its time limit at the latest).
        const std::string holder = tex_tree_holder(app);
        emit_build_log_line(app, holder.empty() ? std::string("等待 TeX 包安装结束 …")
                                                : fmt::format("等待 TeX 包安装结束（{}）…", holder));
        permit = co_await acquire_job_permit(tex_job_semaphore(app));
    }
    auto work = [&app, &year, &packages]() -> InstallResult {
        try {
            TexTreeChange tree(app, tlmgr_install_text(app, packages));
            return install_missing_blocking(app, year, packages);
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("安装任务异常: {}", e.what()));
        }
    };
    InstallResult result = co_await app.runtime().run_blocking(std::move(work));
    co_return result;
}

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The fontconfig file of the engine steps; without it they use the system's.
void write_fontconfig(build::BuildPlan& plan) {
    if (!plan.fontconfig_file) return;
    if (auto w = write_file_atomic(*plan.fontconfig_file, build::fontconfig_text(plan.fontconfig_dirs)); !w) {
        log::get("quarn_studio_lib::commands::compile")
            ->warn("cannot write {}: {}; fonts of the tool home stay unknown to fontconfig",
                   path_text(*plan.fontconfig_file), w.error());
        std::erase_if(plan.engine.env, [](const auto& kv) { return kv.first == "FONTCONFIG_FILE"; });
        plan.fontconfig_file.reset();
    }
}

// Each missing file once, in the order first reported.
std::vector<std::string> distinct_files(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& f : files)
        if (seen.insert(f).second) out.push_back(f);
    return out;
}

// The TeX Live year for the package database and tlmgr: the manifest's, else
// (a project made by init_project has none) the one the engine reports, else
// the current year. Said in the build's console.
std::uint16_t texlive_year(App& app, const manifest::ProjectManifest& manifest) {
    if (manifest.package.texlive_version != 0) return manifest.package.texlive_version;
    if (auto year = build::engine_texlive_year(manifest.tools.tex)) {
        emit_build_log_line(app, fmt::format("ℹ quarn.toml 未设置 texlive_version，使用 {} --version 报告的 TeX Live {}",
                                             manifest.tools.tex, *year));
        return *year;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    const auto year = static_cast<std::uint16_t>(utc.tm_year + 1900);
    emit_build_log_line(app, fmt::format("ℹ quarn.toml 未设置 texlive_version，{} 也未报告 TeX Live 年份，使用 {}",
                                         manifest.tools.tex, year));
    return year;
}

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation
// function after inlining and warns although Asio's pair is consistent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<CommandResult> build_project(App& app, Args args) {
    const auto generation = build_guard(app).try_begin();
    if (!generation) co_return std::unexpected(std::string("已有编译任务正在运行"));
    BuildRun run(app, *generation);
    running_child(app).begin();

    // A relative root would be resolved against each step's own working folder.
    fs::path root = build::to_long_path(fs::path(args.string("root")));
    if (root.is_relative()) {
        std::error_code ec;
        if (auto abs = fs::absolute(root, ec); !ec) root = abs;
    }

    auto project = read_project_manifest(root);
    if (!project) co_return std::unexpected(std::move(project.error()));

    const std::uint64_t index = args.whole("targetIndex");
    if (index >= project->bin.size()) {
        emit_compile_done(app, false, std::nullopt,
                          fmt::format("编译目标索引 {} 超出范围（共 {} 个目标）", index, project->bin.size()));
        co_return Json(nullptr);
    }

    // A deck is assembled into its own project first; planning only reads.
    if (project->bin[index].source == manifest::TargetSource::Bslide)
        if (auto assembled = build::assemble_deck_target(project->bin[index], root); !assembled)
            co_return std::unexpected("生成编译计划失败: " + assembled.error().text());
    auto prepared = build::plan_target(*project, project->bin[index], args.string("profile"), root);
    if (!prepared) co_return std::unexpected("生成编译计划失败: " + prepared.error().text());
    build::BuildPlan& plan = prepared->plan;

    const std::string& output_setting = prepared->manifest.build.output_dir;
    std::error_code ec;
    fs::create_directories(plan.output_dir, ec);
    if (ec)
        co_return std::unexpected(fmt::format(
            "创建输出目录失败: quarn.toml 的 [build] output_dir = \"{}\" 所指的输出目录无法创建。请确认项目文件夹可写"
            "，或把 output_dir 改为其他文件夹后重新编译。原因: {}；位置: {}",
            lossy_utf8(output_setting), ec.message(), path_text(plan.output_dir)));
    // Planning checked the folder; what now exists must still lie below the
    // root and hold nothing the engine must not meet. The folder checked is
    // the one the clean-up works in.
    auto checked = build::check_output_folder(prepared->root, plan.output_dir, output_setting);
    if (!checked) co_return std::unexpected("生成编译计划失败: " + checked.error().text());
    // Builds into one output folder, also of other processes, take turns:
    // the folders they make, the passes and the clean-up are each one's own.
    auto output_lock = build::OutputLock::open(checked->get(), plan.output_dir);
    if (!output_lock) co_return std::unexpected("生成编译计划失败: " + output_lock.error());
    if (!output_lock->try_acquire()) {
        emit_build_log_line(app, "⏳ 另一次编译正在写入同一输出目录，等待它结束后开始编译 … 位置: " +
                                     path_text(plan.output_dir));
        auto wait = [&app, &lock = *output_lock] {
            while (!running_child(app).stopped()) {
                if (lock.try_acquire()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return false;
        };
        if (!co_await app.runtime().run_blocking(std::move(wait))) {
            emit_compile_done(app, false, std::nullopt, "编译已取消");
            co_return Json(nullptr);
        }
        emit_build_log_line(app, "✓ 另一次编译已结束，开始编译");
    }
    // A stop ends the making of folders; the run then starts no step.
    auto made = build::create_output_subfolders(plan, [&app] { return running_child(app).stopped(); });
    if (!made)
        co_return std::unexpected(fmt::format(
            "创建输出子目录失败: quarn.toml 的 [build] output_dir = \"{}\" 的输出目录中无法创建引擎要写入的文件夹。"
            "请删除输出目录中挡住它的文件后重新编译。原因: {}；位置: {}",
            lossy_utf8(output_setting), made.error(), path_text(plan.output_dir)));
    write_fontconfig(plan);
    // What lies beside the main file now is the user's: the clean-up keeps it.
    build::BuildStart started = build::note_build_start(plan, std::move(*checked));
    started.made_folders = std::move(*made);

    // The document may run any command: the user sees that first.
    if (plan.profile.shell_escape) emit_build_log_line(app, "⚠ 已启用 shell escape（quarn.toml [build] shell_escape）");

    const fs::path& project_root = prepared->root;
    build::StepsOutcome outcome = co_await run_steps(app, plan, project_root);

    // A stopped build looks nothing up, installs nothing and runs no step more.
    std::vector<build::MissingPackage> missing_items;
    if (outcome.had_errors && !outcome.missing_files.empty() && !running_child(app).stopped()) {
        auto manifest_with_year = prepared->manifest;
        manifest_with_year.package.texlive_version = texlive_year(app, prepared->manifest);
        const auto files = distinct_files(outcome.missing_files);
        missing_items = build_settings(app).lookup_missing_packages(manifest_with_year, files);
        // The project's own missing files are not packages: nothing to install.
        const auto items = build::package_items(missing_items);
        const auto packages = build::distinct_packages(items);
        if (!items.empty()) emit_missing_packages(app, items, packages);

        if (args.boolean("autoInstall") && !packages.empty() && !running_child(app).stopped()) {
            emit_build_log_line(app, fmt::format("⚠ 检测到 {} 个缺失宏包，开始自动安装（可能需要数分钟，详见下方 [tlmgr] 日志）…",
                                                 packages.size()));
            const auto installed = co_await install_missing(
                app, std::to_string(manifest_with_year.package.texlive_version), packages);
            if (!installed) {
                // What failed, then the installer's own words under it.
                emit_build_log_line(app, fmt::format("✗ 自动安装宏包失败：未能安装 {}", fmt::join(packages, "、")));
                for (std::string_view rest = installed.error(); !rest.empty();) {
                    const auto nl = rest.find('\n');
                    if (const auto line = rest.substr(0, nl); !is_blank_text(line))
                        emit_build_log_line(app, fmt::format("    │ {}", line));
                    if (nl == std::string_view::npos) break;
                    rest.remove_prefix(nl + 1);
                }
            } else {
                emit_build_log_line(app, fmt::format("✓ 已自动安装 {} 个缺失宏包，正在重新编译…", installed->size()));
                // Plan again: the installation may have created the tree the
                // engines must now search.
                auto replanned = build::plan_target(*project, project->bin[index], args.string("profile"), root);
                if (replanned) {
                    plan = std::move(replanned->plan);
                    write_fontconfig(plan);
                }
                outcome = co_await run_steps(app, plan, project_root);
            }
        }
    }

    const fs::path pdf = plan.output_dir / (plan.jobname + ".pdf");
    const bool pdf_exists = entry_exists(pdf);

    build::clean_up_build(plan, started, outcome.steps, [](const fs::path& stray) {
        std::fputs(
            fmt::format("  [quarn] warning: removed stray file from source directory: {}\n", path_text(stray)).c_str(),
            stderr);
    });

    std::optional<std::string> failure;
    if (outcome.aborted) failure = outcome.error.value_or("编译失败");
    else if ((!pdf_exists || outcome.had_errors) && !outcome.missing_files.empty())
        failure = build::missing_files_headline(outcome.missing_files, missing_items, pdf_exists);
    else if (!pdf_exists && outcome.first_error)
        failure = fmt::format("未生成 PDF 文件。第一个错误: {}", *outcome.first_error);
    else if (!pdf_exists) failure = "未检测到 PDF 文件";
    else if (outcome.refused_helper) failure = *outcome.refused_helper;
    else if (const auto& helper = outcome.failed_helper) failure = helper_failed_text(helper->first, helper->second);
    else if (outcome.had_errors) failure = "编译过程中出现 LaTeX 错误";
    if (failure) {
        emit_build_log_line(app, "⚠ " + *failure);
        emit_compile_done(app, false, std::nullopt, *failure);
    } else {
        // The PDF stands, but the document asked for one more pass than the
        // build allows: its cross-references may be wrong, and the user hears so.
        const std::string warning = outcome.unsettled ? unsettled_text(outcome.engine_passes) : std::string();
        if (!warning.empty()) emit_build_log_line(app, "⚠ " + warning);
        emit_build_log_line(app, "✓ 编译成功 → " + path_text(pdf));
        emit_compile_done(app, true, path_text(pdf), warning);
    }
    co_return Json(nullptr);
}
#pragma GCC diagnostic pop

asio::awaitable<CommandResult> stop_build(App& app, Args) {
    // A build that starts after this request is not this request's to clear.
    const std::uint64_t generation = build_guard(app).generation();
    running_child(app).kill();
    build_guard(app).end(generation);
    co_return Json(nullptr);
}

const ArgSpec kBuildArgs[] = {
    {"root", ArgKind::String},
    {"targetIndex", ArgKind::Whole64},
    {"profile", ArgKind::String},
    {"autoInstall", ArgKind::Bool},
};

const CommandSpec kCommands[] = {
    {.name = "build_project", .args = kBuildArgs, .async = &build_project, .answer = answers(AnswerShape::Null)},
    {.name = "stop_build", .args = {}, .async = &stop_build, .answer = answers(AnswerShape::Null)},
};

}  // namespace

std::span<const CommandSpec> compile_commands() { return kCommands; }

}  // namespace quarn::app::commands
