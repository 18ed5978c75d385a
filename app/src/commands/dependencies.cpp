// The dependency commands: `scan_dependencies` and `get_missing_packages`
// (the project's main file scanned with its inputs, each hit mapped to its
// TeX Live package and asked about in tlmgr), `install_packages` and
// `install_packages_streaming` (tlmgr install under the TeX-job permit, so
// they never overlap with each other or with a build's automatic
// installation), and `get_tlmgr_repository` / `set_tlmgr_repository`
// (tlmgr's own repository option of the private installation).

#include "dependencies.hpp"

#include "kelvath_install/bundle.hpp"
#include "concurrency.hpp"
#include "texenv.hpp"
#include "event_payloads.hpp"
#include "failure_text.hpp"
#include "quarn_build/execute.hpp"
#include "quarn_build/kpsewhich.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_build/scan.hpp"
#include "quarn_common/package_name.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"
#include "quarn_env/tlmgr.hpp"
#include "quarn_manifest/manifest.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>

namespace quarn::app::commands {
namespace fs = std::filesystem;

std::string first_installed_tinytex() {
    auto env = env::resolve_env();
    if (!env) return {};
    auto installs = kelvath::install::list_tinytex_installs(env->tinytex_dir);
    if (!installs || installs->empty()) return {};
    return installs->front();
}

bool is_install_folder_name(std::string_view version) {
    if (version.empty() || version == "." || version == "..") return false;
    if (version.find('/') != std::string_view::npos || version.find('\0') != std::string_view::npos) return false;
    return true;
}

bool is_repository_location(std::string_view url) {
    if (url.empty() || url.starts_with('-')) return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    const auto lower_starts = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return lower_starts("http://") || lower_starts("https://") || url.starts_with('/');
}

std::string parse_repository_option(std::string_view output) {
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
        constexpr std::string_view kKey = "(repository):";
        if (auto at = line.find(kKey); at != std::string_view::npos)
            return std::string(trim_white_space(line.substr(at + kKey.size())));
    }
    return {};
}

namespace {

// The installed version of `package`: the data line first, then tlmgr's
// "cat-version:" line. Nothing when neither query answers one.
std::optional<std::string> query_version(const env::EnvPaths& env, const std::string& tinytex,
                                         const std::string& package) {
    auto data = env::run_tlmgr(env, tinytex, {"info", "--only-installed", "--data", "name,cat-version", package});
    if (!data) return std::nullopt;
    if (auto v = env::parse_installed_version(*data, package)) return v;
    auto info = env::run_tlmgr(env, tinytex, {"info", "--only-installed", package});
    if (!info) return std::nullopt;
    return env::parse_installed_version(*info, package);
}

// The TeX Live package that ships a TikZ or pgfplots library. A library is
// no package of its own: its files (tikzlibrary<name>.code.tex and kin)
// come with pgf, with pgfplots, or with the few packages that add their own.
std::string library_package(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> owners[] = {
        {"cd", "tikz-cd"},           {"colorbrewer", "pgfplots"},   {"colormaps", "pgfplots"},
        {"dateplot", "pgfplots"},    {"decorations.softclip", "pgfplots"}, {"fillbetween", "pgfplots"},
        {"groupplots", "pgfplots"},  {"patchplots", "pgfplots"},    {"polar", "pgfplots"},
        {"smithchart", "pgfplots"},  {"statistics", "pgfplots"},    {"ternary", "pgfplots"},
        {"units", "pgfplots"},       {"clickable", "pgfplots"},     {"quantikz", "quantikz"},
    };
    for (const auto& [library, package] : owners)
        if (library == name) return std::string(package);
    return "pgf";
}

// The files that stand for a hit in a TeX distribution; any one of them found
// means the hit is there. A font named by its family is no file: none.
std::vector<std::string> distribution_files(const build::ScannedDependency& hit) {
    const std::string& n = hit.name;
    switch (hit.kind) {
        case build::ScannedKind::package: return {n + ".sty"};
        case build::ScannedKind::class_: return {n + ".cls"};
        case build::ScannedKind::bst: return {n + ".bst"};
        case build::ScannedKind::library:
            return {"tikzlibrary" + n + ".code.tex", "pgflibrary" + n + ".code.tex", "pgfplotslibrary" + n + ".code.tex"};
        case build::ScannedKind::input: return {fs::path(n).has_extension() ? n : n + ".tex"};
        case build::ScannedKind::font: {
            const std::string ext = ascii_lowercase(fs::path(n).extension().native());
            if (ext == ".otf" || ext == ".ttf" || ext == ".ttc" || ext == ".pfb") return {n};
            return {};
        }
    }
    return {};
}

// Which hits the TeX that builds the project finds, by the engine's own
// kpsewhich, asked once for the files of all hits. Nothing is found when the
// engine or its kpsewhich cannot be had.
std::vector<bool> found_by_engine(const std::vector<build::ScannedDependency>& hits, const ScanTarget& target) {
    std::vector<std::string> files;
    std::map<std::string, std::size_t> position;
    std::vector<std::vector<std::size_t>> of_hit;
    for (const auto& hit : hits) {
        std::vector<std::size_t> mine;
        for (auto& f : distribution_files(hit)) {
            auto [it, added] = position.emplace(f, files.size());
            if (added) files.push_back(std::move(f));
            mine.push_back(it->second);
        }
        of_hit.push_back(std::move(mine));
    }
    std::vector<bool> hit_found(hits.size(), false);
    auto found = build::find_tex_files(target.engine, files, build::main_folder_of(target.main_file), target.root);
    if (!found) return hit_found;
    for (std::size_t i = 0; i < hits.size(); ++i)
        for (std::size_t f : of_hit[i]) hit_found[i] = hit_found[i] || (*found)[f];
    return hit_found;
}

// One hit of the scan as the page reads it; `version` is left out when tlmgr
// reports none.
Json dependency_record(const build::ScannedDependency& hit, const std::string& package, bool installed,
                       const std::optional<std::string>& version) {
    Json record = Json::object();
    record["name"] = hit.name;
    record["kind"] = build::scanned_kind_word(hit.kind);
    record["package"] = package;
    record["installed"] = installed;
    if (version) record["version"] = *version;
    record["sourceFile"] = lossy_utf8(hit.file.native());
    record["line"] = hit.line;
    return record;
}

// What a scan that met one of its bounds left out, as the answer's last row:
// of kind "input" (the scanner lists no inputs otherwise), at the place where
// the scan stopped, and counted as installed, so that it is never offered
// for installation.
Json cut_record(const build::WalkCut& cut) {
    const build::ScannedDependency hit{"（依赖扫描未读完：" + cut.text + "）", cut.file, cut.line,
                                       build::ScannedKind::input};
    return dependency_record(hit, hit.name, true, std::nullopt);
}

// The answer's example with every key, for the command table dump.
Json dependency_example() { return dependency_record({}, std::string(), false, std::string()); }

}  // namespace

CommandResult scan_dependencies_blocking(const ScanTarget& target) {
    const fs::path& main_file = target.main_file;
    build::SourceScan scan;
    scan.base_dir = build::main_folder_of(main_file);
    build::scan_source_dependencies(scan, main_file);
    const auto aliases = build::package_alias_table();

    auto env = QUARN_TRY(in_user_words(env::resolve_env()));
    // Installed means present in the TeX the build uses: the private TinyTeX
    // when there is one, as tlmgr lists it; else the engine found on the path.
    const std::string tinytex = first_installed_tinytex();
    std::set<std::string, std::less<>> installed;
    std::vector<bool> found;
    if (!tinytex.empty()) {
        if (auto list = env::installed_packages(env, tinytex)) installed.insert(list->begin(), list->end());
    } else {
        found = found_by_engine(scan.deps, target);
    }

    // The answers are the same for every hit of one package within a scan.
    std::map<std::string, std::optional<std::string>, std::less<>> versions;
    Json answer = Json::array();
    for (std::size_t i = 0; i < scan.deps.size(); ++i) {
        const auto& hit = scan.deps[i];
        const auto alias = aliases.find(hit.name);
        const std::string package = hit.kind == build::ScannedKind::library ? library_package(hit.name)
                                    : alias != aliases.end()                 ? alias->second
                                                                             : hit.name;
        const bool is_installed =
            tinytex.empty() ? found[i] : installed.contains(package) || installed.contains(hit.name);
        std::optional<std::string> version;
        // A name from a document reaches tlmgr only when it is a package name.
        if (is_installed && !tinytex.empty() && is_valid_package_name(package)) {
            auto known = versions.find(package);
            if (known == versions.end()) known = versions.emplace(package, query_version(env, tinytex, package)).first;
            version = known->second;
        }
        answer.push_back(dependency_record(hit, package, is_installed, version));
    }
    if (scan.cut) answer.push_back(cut_record(*scan.cut));
    return answer;
}

namespace {

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation
// function after inlining and warns although Asio's pair is consistent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// `work` on the blocking pool; an exception it throws becomes the failure
// `what` followed by its description.
template <class F>
auto run_guarded(App& app, std::string_view what, F work) -> asio::awaitable<std::invoke_result_t<F>> {
    auto guarded = [&what, &work]() -> std::invoke_result_t<F> {
        try {
            return work();
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("{}: {}", what, e.what()));
        }
    };
    co_return co_await app.runtime().run_blocking(std::move(guarded));
}

asio::awaitable<CommandResult> scan_project_dependencies(App& app, std::string root) {
    const fs::path long_root = build::to_long_path(fs::path(root));
    auto manifest = read_project_manifest(long_root);
    if (!manifest) co_return std::unexpected(std::move(manifest.error()));
    if (manifest->bin.empty()) co_return std::unexpected(std::string(
            "quarn.toml 中没有 [[bin]] 入口，无法扫描依赖。请在 quarn.toml 中添加 [[bin]]（写上 name 和 path）后重新扫描"));
    const ScanTarget target{long_root / manifest->bin.front().path.value_or("src/main.tex"), long_root,
                            manifest->tools.tex};
    co_return co_await run_guarded(app, "扫描线程异常", [&target] { return scan_dependencies_blocking(target); });
}

asio::awaitable<CommandResult> scan_dependencies(App& app, Args args) {
    co_return co_await scan_project_dependencies(app, args.string("root"));
}

asio::awaitable<CommandResult> get_missing_packages(App& app, Args args) {
    auto all = co_await scan_project_dependencies(app, args.string("root"));
    if (!all) co_return all;
    Json missing = Json::array();
    for (auto& record : *all)
        if (!record["installed"].get<bool>()) missing.push_back(std::move(record));
    co_return missing;
}

// Package names from the page, checked before anything locates or runs tlmgr.
std::expected<std::vector<std::string>, std::string> requested_packages(const Args& args) {
    auto packages = args.strings("packages");
    if (auto ok = check_package_names(packages); !ok) return std::unexpected(ok.error());
    return packages;
}

using NamesResult = std::expected<std::vector<std::string>, CommandError>;

NamesResult install_packages_blocking(const std::string& version, const std::vector<std::string>& packages,
                                      const env::TlmgrRun& bounds) {
    auto env = QUARN_TRY(in_user_words(env::resolve_env()));
    auto missing = QUARN_TRY(in_user_words(env::missing_packages(env, version, packages, bounds)));
    if (missing.empty()) return std::vector<std::string>{};
    std::vector<std::string> command{"install"};
    command.insert(command.end(), missing.begin(), missing.end());
    QUARN_TRY(in_user_words(env::run_tlmgr(env, version, std::move(command), bounds)));
    return missing;
}

asio::awaitable<CommandResult> install_packages(App& app, Args args) {
    const std::string version = args.opt_string("version").value_or("");
    if (!version.empty() && !is_install_folder_name(version))
        co_return std::unexpected(fmt::format("无效的 TinyTeX 版本名: \"{}\"（只能是一个安装文件夹的名字）", version));
    auto packages = requested_packages(args);
    if (!packages) co_return std::unexpected(packages.error());
    if (packages->empty()) co_return Json::array();
    auto permit = co_await acquire_job_permit(tex_job_semaphore(app));
    NamesResult result =
        co_await run_guarded(app, "安装任务异常", [&app, &version, &packages] {
            TexTreeChange tree(app, tlmgr_install_text(app, *packages));
            return install_packages_blocking(version, *packages, tlmgr_run(app));
        });
    permit.reset();
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return Json(*result);
}

Json install_result(const std::vector<std::string>& installed, std::string out, std::string err, bool success) {
    return to_json(PackageInstallResult{installed, "", std::move(err), std::move(out), success});
}

void emit_install_line(App& app, std::string_view stream, std::string_view line) {
    (void)emit_json_event(app, "dep:install:line", to_json(OutputLinePayload{lossy_utf8(line), std::string(stream)}));
}

void emit_install_done(App& app, const Json& result) { (void)emit_json_event(app, "dep:install:done", result); }

// What the user can do when there is no tlmgr to install with: the system's
// package manager for a TeX found on the path, else a TeX distribution from
// the toolchain settings.
std::string no_tlmgr_text() {
    std::string text = "未找到 tlmgr，无法安装包。\n";
    for (const char* engine : {"xelatex", "pdflatex", "lualatex"}) {
        if (auto found = build::resolve_tool(engine)) {
            return text + fmt::format(
                              "当前使用系统的 TeX 发行版（{}）：请用系统的包管理器安装缺失的宏包（例如 Debian/Ubuntu 上用 "
                              "apt 安装对应的 texlive-* 包），或在「设置 → TeX 工具链」中安装 TinyTeX 后再一键安装。",
                              path_text(*found));
        }
    }
    return text + "请先在「设置 → TeX 工具链」中安装 TeX 发行版（TinyTeX），再一键安装。";
}

Json install_streaming_blocking(App& app, const std::vector<std::string>& packages) {
    const env::TlmgrRun bounds = tlmgr_run(app);
    auto env = env::resolve_env();
    if (!env) return install_result({}, "", fmt::format("包安装失败: {}", env_failure_text(env.error())), false);
    const std::string version = first_installed_tinytex();
    if (version.empty()) return install_result({}, "", no_tlmgr_text(), false);
    auto outcome = env::tlmgr_install_streaming(
        *env, version, packages,
        [&app](std::string_view stream, std::string_view line) { emit_install_line(app, stream, line); }, bounds);
    return outcome ? install_result(outcome->installed, std::move(outcome->stdout_text), std::move(outcome->stderr_text),
                                    outcome->success)
                   : install_result({}, "", fmt::format("包安装失败: {}", env_failure_text(outcome.error())), false);
}

// Every call ends with dep:install:done, the page's only sign that the
// installation is over, and answers the same record: a refused request, an
// environment that cannot be resolved and a missing tlmgr are failed
// installations like any other, their text in `stderr`.
asio::awaitable<CommandResult> install_packages_streaming(App& app, Args args) {
    auto finish = [&app](Json result) -> CommandResult {
        emit_install_done(app, result);
        return result;
    };
    auto packages = requested_packages(args);
    if (!packages) co_return finish(install_result({}, "", fmt::format("包安装失败: {}", packages.error()), false));
    if (packages->empty()) co_return finish(install_result({}, "", "", true));
    auto permit = co_await acquire_job_permit(tex_job_semaphore(app));
    CommandResult result = co_await run_guarded(app, "安装线程异常", [&app, &packages]() -> CommandResult {
        TexTreeChange tree(app, tlmgr_install_text(app, *packages));
        return install_streaming_blocking(app, *packages);
    });
    co_return finish(result ? std::move(*result) : install_result({}, "", std::move(result.error()), false));
}

CommandResult get_repository_blocking() {
    auto env = QUARN_TRY(in_user_words(env::resolve_env()));
    const std::string version = first_installed_tinytex();
    if (version.empty()) return Json("");
    auto out = QUARN_TRY(in_user_words(env::run_tlmgr(env, version, {"option", "repository"})));
    return Json(parse_repository_option(out));
}

CommandResult set_repository_blocking(const std::string& url) {
    auto env = QUARN_TRY(in_user_words(env::resolve_env()));
    const std::string version = first_installed_tinytex();
    if (version.empty())
        return std::unexpected(std::string("未找到 TinyTeX 安装，无法设置 tlmgr 仓库。请先在「设置 → TeX 工具链」中安装 TinyTeX"));
    QUARN_TRY(in_user_words(env::run_tlmgr(env, version, {"option", "repository", url})));
    return Json(nullptr);
}

asio::awaitable<CommandResult> get_tlmgr_repository(App& app, Args) {
    co_return co_await app.runtime().run_blocking([] { return get_repository_blocking(); });
}

asio::awaitable<CommandResult> set_tlmgr_repository(App& app, Args args) {
    const std::string url = args.string("url");
    if (!is_repository_location(url))
        co_return std::unexpected(
            fmt::format("无效的仓库地址: \"{}\"（应为 http:// 或 https:// 网址，或本机的绝对路径）", url));
    // tlmgr writes its configuration: not while it installs.
    auto permit = co_await acquire_job_permit(tex_job_semaphore(app));
    CommandResult result = co_await app.runtime().run_blocking([&url] { return set_repository_blocking(url); });
    co_return result;
}

#pragma GCC diagnostic pop

constexpr ArgSpec kRootArgs[] = {{.key = "root", .kind = ArgKind::String}};
constexpr ArgSpec kInstallArgs[] = {{.key = "packages", .kind = ArgKind::StringList},
                                    {.key = "version", .kind = ArgKind::OptString}};
constexpr ArgSpec kStreamingArgs[] = {{.key = "packages", .kind = ArgKind::StringList}};
constexpr ArgSpec kUrlArgs[] = {{.key = "url", .kind = ArgKind::String}};

const CommandSpec kCommands[] = {
    {.name = "scan_dependencies", .args = kRootArgs, .async = &scan_dependencies,
     .answer = {AnswerShape::Records, &dependency_example}},
    {.name = "get_missing_packages", .args = kRootArgs, .async = &get_missing_packages,
     .answer = {AnswerShape::Records, &dependency_example}},
    {.name = "install_packages", .args = kInstallArgs, .async = &install_packages, .answer = answers(AnswerShape::Texts)},
    {.name = "install_packages_streaming", .args = kStreamingArgs, .async = &install_packages_streaming, .answer = answers_record<PackageInstallResult>()},
    {.name = "get_tlmgr_repository", .args = {}, .async = &get_tlmgr_repository, .answer = answers(AnswerShape::Text)},
    {.name = "set_tlmgr_repository", .args = kUrlArgs, .async = &set_tlmgr_repository, .answer = answers(AnswerShape::Null)},
};

}  // namespace

std::span<const CommandSpec> dependencies_commands() { return kCommands; }

}  // namespace quarn::app::commands
