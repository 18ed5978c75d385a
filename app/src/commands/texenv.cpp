// The TeX environment commands: `install_tinytex` and `uninstall_tinytex`
// (one at a time in the whole process), `detect_tex_environment` and
// `open_quarn_home`.
//
// Detection runs the engines' "--version" and waits for them; it runs on the
// blocking pool so that the window never waits with it, and the version runs
// go on side by side, each with its own time limit.

#include "texenv.hpp"
#include "failure_text.hpp"

#include "kelvath_install/bundle.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"
#include "command_table.hpp"
#include "concurrency.hpp"
#include "texenv_install.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <system_error>
#include <thread>

namespace quarn::app::commands {
namespace fs = std::filesystem;
namespace kinst = kelvath::install;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "quarn_studio_lib::commands::texenv";

TexenvSettings& texenv_settings(App& app) { return app.owned<TexenvSettings>(); }

env::TlmgrRun tlmgr_run(App& app, std::shared_ptr<proc::StopSignal> stop) {
    return {.time_limit = texenv_settings(app).tlmgr_time_limit, .stop = std::move(stop)};
}

std::string tlmgr_install_text(App& app, std::span<const std::string> packages) {
    const auto limit = texenv_settings(app).tlmgr_time_limit;
    const auto seconds = (limit.count() + 999) / 1000;
    const std::string bound =
        seconds % 60 == 0 ? fmt::format("{} 分钟", seconds / 60) : fmt::format("{} 秒", seconds);
    return fmt::format("tlmgr install {}，最长 {}", fmt::join(packages, " "), bound);
}

std::string invalid_bundle_message(std::string_view text) {
    return fmt::format("invalid TinyTeX bundle: '{}' (use 0, 1, or 2)", text);
}

std::expected<fs::path, CommandError> tinytex_root_dir(const env::UserDirsInputs& inputs) {
    auto env = QUARN_TRY(env::resolve_env(inputs));
    return env.tinytex_dir;
}

std::expected<fs::path, CommandError> run_tinytex_install(App& app, const std::string& bundle_text) {
    auto install = [&]() -> std::expected<fs::path, CommandError> {
        const auto bundle = kinst::parse_bundle(bundle_text);
        if (!bundle) return std::unexpected(invalid_bundle_message(bundle_text));
        const fs::path dir =
            QUARN_TRY(tinytex_root_dir(app.user_dirs_inputs())) / std::string(kinst::bundle_folder_name(*bundle));
        // Only the marker, written last, says an installation finished; a
        // folder left by one that failed on the way is installed over.
        if (kinst::has_install_marker(dir)) return dir;
        EventInstallProgress progress(app);
        const auto& settings = texenv_settings(app);
        kinst::InstallOptions options = settings.install_options ? settings.install_options() : kinst::InstallOptions{};
        if (!options.keyring) options.keyring = settings.keyring;
        if (auto done = kinst::install_from_tlpdb(dir, std::nullopt, std::nullopt, kinst::bundle_scheme(*bundle),
                                                  progress, options);
            !done)
            return std::unexpected(install_failure_text(done.error()));
        // The programs on the user's PATH are a convenience: the installation
        // stands without them.
        if (auto linked = kinst::run_tlmgr_path(dir, false, settings.tlmgr_time_limit); !linked)
            log::get(kLogTarget)->warn("tlmgr path add failed for {}: {}", path_text(dir), linked.error().text());
        return dir;
    };
    auto outcome = install();
    emit_install_done(app, outcome);
    return outcome;
}

namespace {

// Runs the installation on a thread of its own and waits for it to end.
std::expected<void, CommandError> install_on_own_thread(App& app, const std::string& bundle) {
    std::optional<std::expected<fs::path, CommandError>> result;
    try {
        std::thread thread([&] {
            try {
                result = run_tinytex_install(app, bundle);
            } catch (const std::exception& e) {
                log::get(kLogTarget)->error("install thread failed: {}", e.what());
                result.reset();
            } catch (...) {
                result.reset();
            }
        });
        thread.join();
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("failed to start the install thread: {}", e.what()));
    }
    if (!result) return std::unexpected(std::string("install thread panicked"));
    if (!*result) return std::unexpected(result->error());
    return {};
}

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation
// function after inlining and warns although Asio's pair is consistent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<CommandResult> install_tinytex(App& app, Args args) {
    const std::string bundle = args.string("bundle");
    if (!kinst::parse_bundle(bundle)) co_return std::unexpected(invalid_bundle_message(bundle));
    // The permit goes back however the command ends.
    const JobGate::Permit permit = tinytex_job_gate(app).try_acquire();
    if (!permit) co_return std::unexpected(std::string(kInstallBusy));
    // The wait for the installation thread holds a thread of the blocking
    // pool, never a worker.
    auto work = [&app, &bundle]() -> CommandResult {
        QUARN_TRY(install_on_own_thread(app, bundle));
        return Json(nullptr);
    };
    CommandResult result = co_await app.runtime().run_blocking(std::move(work));
    co_return result;
}

// Removes the bundle's folder, or the unfinished folder `folder` under the
// TinyTeX root when one is named. Only a finished installation runs a program
// of its own first (its tlmgr takes its links off the user's PATH); an
// unfinished one, whatever it holds, is deleted without running anything.
CommandResult uninstall_blocking(const std::string& bundle_text, const std::optional<std::string>& folder,
                                 const env::UserDirsInputs& inputs, std::chrono::milliseconds tlmgr_time_limit) {
    const auto bundle = kinst::parse_bundle(bundle_text);
    if (!bundle) return std::unexpected(invalid_bundle_message(bundle_text));
    if (folder && (!is_plain_name(*folder) || !is_valid_utf8(*folder)))
        return std::unexpected(fmt::format("无效的安装文件夹名: \"{}\"（只能是 TinyTeX 根目录下一个文件夹的名字）", *folder));
    const fs::path root = QUARN_TRY(tinytex_root_dir(inputs));
    const fs::path dir = root / (folder ? *folder : std::string(kinst::bundle_folder_name(*bundle)));
    std::error_code ec;
    const auto status = fs::symlink_status(dir, ec);
    if (ec || !fs::exists(status)) return Json(nullptr);  // nothing to remove
    if (!is_dir(dir))
        return std::unexpected(kinst::InstallError::not_found(
            fmt::format("{} does not look like a TinyTeX install (not a folder)", path_text(dir))));
    if (kinst::has_install_marker(dir)) {
        if (folder)
            return std::unexpected(
                fmt::format("{} 是已完成的 TinyTeX 安装，请用「卸载」删除", path_text(dir)));
        // Links on the user's PATH go first; the folder goes even when tlmgr cannot run.
        if (auto unlinked = kinst::run_tlmgr_path(dir, true, tlmgr_time_limit); !unlinked)
            log::get(kLogTarget)->warn("tlmgr path remove failed for {}: {}", path_text(dir), unlinked.error().text());
    }
    // A link in the root is removed as a link; links inside the folder as links.
    fs::remove_all(dir, ec);
    if (ec) return std::unexpected(kinst::InstallError::io(ec.message()));
    return Json(nullptr);
}

asio::awaitable<CommandResult> uninstall_tinytex(App& app, Args args) {
    const std::string bundle = args.string("bundle");
    const std::optional<std::string> folder = args.opt_string("folder");
    if (!kinst::parse_bundle(bundle)) co_return std::unexpected(invalid_bundle_message(bundle));
    // Removing a tree that an installation is writing (or another removal is
    // deleting) would leave neither: one job at a time.
    const JobGate::Permit permit = tinytex_job_gate(app).try_acquire();
    if (!permit) co_return std::unexpected(std::string(kInstallBusy));
    auto work = [&bundle, &folder, &app]() -> CommandResult {
        return uninstall_blocking(bundle, folder, app.user_dirs_inputs(), texenv_settings(app).tlmgr_time_limit);
    };
    CommandResult result = co_await app.runtime().run_blocking(std::move(work));
    co_return result;
}

asio::awaitable<CommandResult> detect_tex_environment(App& app, Args) {
    // The callable is named before the co_await: g++ 12 destroys one built
    // inside the expression twice.
    auto work = [settings = texenv_settings(app), inputs = app.user_dirs_inputs()] {
        return detect_tex_environment_now(settings, inputs);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

#pragma GCC diagnostic pop

constexpr const char* kEngines[] = {"xelatex", "pdflatex", "lualatex"};

struct FoundEngine {
    const char* name;
    fs::path path;
    const char* source;
};

// The versions of all engines, their runs side by side.
std::vector<std::optional<std::string>> engine_versions(const std::vector<FoundEngine>& engines,
                                                        std::chrono::milliseconds limit) {
    std::vector<std::optional<std::string>> versions(engines.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < engines.size(); ++i) {
        auto probe = [&versions, &engines, i, limit]() noexcept {
            try {
                versions[i] = engine_version(engines[i].path, limit);
            } catch (...) {
                versions[i].reset();
            }
        };
        try {
            runs.emplace_back(probe);
        } catch (const std::system_error&) {
            probe();  // no thread to spare: run it here
        }
    }
    for (auto& t : runs) t.join();
    return versions;
}

CommandResult open_quarn_home(App& app, const Args&) {
    auto env = QUARN_TRY(env::resolve_env(app.user_dirs_inputs()));
    std::string target = env.home.native();
    // A home written as "-x" must reach the handler as a folder, not an option.
    if (target.starts_with('-')) target = "./" + target;
    proc::Command command;
    command.program = texenv_settings(app).folder_opener;
    command.args = {std::move(target)};
    if (auto started = proc::spawn_detached(command); !started) return std::unexpected(started.error().message);
    return Json(nullptr);
}

}  // namespace

Json environment_example();

namespace {

constexpr ArgSpec kBundleArgs[] = {{.key = "bundle", .kind = ArgKind::String}};
constexpr ArgSpec kUninstallArgs[] = {{.key = "bundle", .kind = ArgKind::String},
                                      {.key = "folder", .kind = ArgKind::OptString}};

const CommandSpec kCommands[] = {
    {.name = "detect_tex_environment", .args = {}, .async = &detect_tex_environment,
     .answer = {AnswerShape::Record, &environment_example}},
    {.name = "install_tinytex", .args = kBundleArgs, .async = &install_tinytex, .answer = answers(AnswerShape::Null)},
    {.name = "uninstall_tinytex", .args = kUninstallArgs, .async = &uninstall_tinytex, .answer = answers(AnswerShape::Null)},
    {.name = "open_quarn_home", .args = {}, .sync = &open_quarn_home, .answer = answers(AnswerShape::Null)},
};

}  // namespace

std::optional<std::string> engine_version(const fs::path& exe, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    proc::Command command;
    command.program = exe;
    command.args = {"--version"};
    command.time_limit = limit;
    auto run = proc::run_captured(command);
    if (!run || run->status.timed_out || Clock::now() - start > limit) return std::nullopt;
    std::string_view first = run->out;
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    const std::string line = lossy_utf8(first);
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Json environment_record(Json engines, const std::vector<std::string>& tinytex_versions,
                        const std::vector<std::string>& unfinished_installs, const std::string& home, Json tlmgr_path) {
    Json answer = Json::object();
    answer["engines"] = std::move(engines);
    answer["tinytexInstalled"] = !tinytex_versions.empty();
    answer["tinytexVersions"] = tinytex_versions;
    answer["quarnHome"] = home;
    answer["tlmgrPath"] = std::move(tlmgr_path);
    answer["tinytexUnfinished"] = unfinished_installs;
    return answer;
}

// The answer's example with every key, for the command table dump.
Json environment_example() { return environment_record(Json::array(), {}, {}, std::string(), nullptr); }

CommandResult detect_tex_environment_now(const TexenvSettings& settings, const env::UserDirsInputs& inputs) {
    auto env = QUARN_TRY(env::resolve_env(inputs));
    auto installs = kinst::list_tinytex_installs(env.tinytex_dir);
    if (!installs) return std::unexpected(installs.error().message());
    auto unfinished = kinst::list_unfinished_installs(env.tinytex_dir);
    if (!unfinished) return std::unexpected(unfinished.error().message());

    Json tlmgr_path(nullptr);
    if (!installs->empty()) {
        const fs::path tlmgr = env.tinytex_dir / installs->front() / "bin" / std::string(env::kTexLivePlatform) / "tlmgr";
        if (is_file(tlmgr)) tlmgr_path = path_text(tlmgr);
    }

    std::vector<FoundEngine> engines;
    std::set<std::string> seen;
    // The two parts of the one program lookup, told apart: the finished
    // TinyTeX installs, then the absolute folders of PATH, where the first hit
    // of each name decides.
    for (const char* name : kEngines) {
        auto path = env::find_tool_exe(env, name);
        if (!path || !seen.insert(path->native()).second) continue;
        engines.push_back({name, *path, "tinytex"});
    }
    for (const char* name : kEngines) {
        auto path = env::find_on_path(name);
        if (!path || !seen.insert(path->native()).second) continue;
        engines.push_back({name, *path, "system-path"});
    }
    const auto versions = engine_versions(engines, settings.version_probe_limit);

    Json list = Json::array();
    for (std::size_t i = 0; i < engines.size(); ++i) {
        Json e = Json::object();
        e["name"] = engines[i].name;
        e["path"] = path_text(engines[i].path);
        e["source"] = engines[i].source;
        e["version"] = versions[i] ? Json(*versions[i]) : Json(nullptr);
        list.push_back(std::move(e));
    }
    return environment_record(std::move(list), *installs, *unfinished, path_text(env.home), std::move(tlmgr_path));
}

std::span<const CommandSpec> texenv_commands() { return kCommands; }

}  // namespace quarn::app::commands
