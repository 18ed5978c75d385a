#pragma once

// The TeX environment commands: installing and removing a private TinyTeX
// bundle in the tool home, detecting the TeX engines of this machine, and
// opening the tool home in the desktop's file manager. Their process-wide
// settings and state, visible to tests and benchmarks.

#include "quarn_app/app.hpp"
#include "quarn_app/json.hpp"

#include "kelvath_install/tlpdb_install.hpp"
#include "quarn_env/tlmgr.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::app::commands {

struct TexenvSettings {
    // How long one engine's "--version" run may take before its version counts
    // as unknown (the run's process group is then killed).
    std::chrono::milliseconds version_probe_limit{3000};
    // How long one tlmgr run (an installation, a query) may take before it is
    // killed: builds wait for an installation, never for ever.
    std::chrono::milliseconds tlmgr_time_limit{env::kTlmgrTimeLimit};
    // The desktop's handler that opens a folder in the file manager, looked up
    // in PATH.
    std::string folder_opener = "xdg-open";
    // The installer's options for each installation; unset: its defaults.
    std::function<kelvath::install::InstallOptions()> install_options;
    // A keyring trusted in place of TeX Live's key when the options name none
    // (test hooks only: enable_test_hooks).
    std::optional<std::filesystem::path> keyring;
};

// The App's settings, read when a command starts; change them only while none
// runs.
TexenvSettings& texenv_settings(App& app);

// The bounds of one tlmgr run of this App: its time limit and, when given, a stop.
env::TlmgrRun tlmgr_run(App& app, std::shared_ptr<proc::StopSignal> stop = nullptr);

// What a tlmgr installation of `packages` tells the builds that wait for it:
// "tlmgr install a b，最长 30 分钟".
std::string tlmgr_install_text(App& app, std::span<const std::string> packages);

// The answer of a refused installation or removal while another runs (one at
// a time per App, whatever the bundle: tinytex_job_gate).
inline constexpr std::string_view kInstallBusy = "已有安装任务正在进行";

// "invalid TinyTeX bundle: '{text}' (use 0, 1, or 2)"
std::string invalid_bundle_message(std::string_view text);

// The TinyTeX root of the tool home, or the environment error's text.
std::expected<std::filesystem::path, CommandError> tinytex_root_dir(const env::UserDirsInputs& inputs = {});

// The body of the installation thread: installs the bundle (or finds it
// installed), registers its programs with tlmgr's path action, sends
// env:install:done for every outcome and answers the install folder or the
// failure's text.
std::expected<std::filesystem::path, CommandError> run_tinytex_install(App& app, const std::string& bundle);

// The first line of the engine's "--version" output, trimmed; nothing when it
// cannot be run, prints nothing, or has not ended within `limit`.
std::optional<std::string> engine_version(const std::filesystem::path& exe, std::chrono::milliseconds limit);

// The detected environment (the record `detect_tex_environment` answers), on
// the calling thread; the engines' version runs go on at the same time.
CommandResult detect_tex_environment_now(const TexenvSettings& settings = {},
                                         const env::UserDirsInputs& inputs = {});

}  // namespace quarn::app::commands
