#pragma once

// Runs tlmgr, the TeX Live package manager of the local environment: captured
// runs, the list of installed packages, and installations whose output lines
// are handed on while they arrive. Everything blocks until tlmgr has ended;
// callers run it on the blocking pool and take the TeX-job permit themselves.

#include "quarn_common/process.hpp"
#include "quarn_env/error.hpp"
#include "quarn_env/paths.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::env {

// The result of a streamed installation.
struct InstallOutcome {
    // The requested names installed after the run, in request order (duplicates kept).
    std::vector<std::string> installed;
    // Every line of standard output / standard error, each followed by a line feed.
    std::string stdout_text;
    std::string stderr_text;
    // tlmgr exited with code 0 and no requested package is missing afterwards.
    bool success = false;
};

// How long one tlmgr run may take before its process group is killed. An
// installation holds every build that waits for it: none may go on forever.
inline constexpr std::chrono::milliseconds kTlmgrTimeLimit = std::chrono::minutes(30);

// The bounds of one tlmgr run: its time limit, and a stop that ends it at once
// (the build's stop reaches its automatic installation through it).
struct TlmgrRun {
    std::chrono::milliseconds time_limit = kTlmgrTimeLimit;
    std::shared_ptr<proc::StopSignal> stop;
};

// Called with "stdout" or "stderr" and one line without its line end.
using TlmgrLineSink = std::function<void(std::string_view stream, std::string_view line)>;

// The tlmgr of `env` (see locate_tlmgr) with `args`, not yet started: the
// working folder is inherited, TEXMFHOME is the environment's texmf folder,
// PATH (when set) begins with the launcher's folder, and `run` bounds it.
std::expected<proc::Command, EnvError> tlmgr_command(const EnvPaths& env, std::string_view tinytex_version,
                                                     std::vector<std::string> args, const TlmgrRun& run = {});

// Runs tlmgr to its end; answers its standard output (invalid UTF-8 replaced).
// A non-zero exit is "tlmgr [args] failed: <standard error>"; a run ended by
// its time limit or a stop "tlmgr [args] failed: time limit of N s reached" or
// "... failed: stopped".
std::expected<std::string, EnvError> run_tlmgr(const EnvPaths& env, std::string_view tinytex_version,
                                               std::vector<std::string> args, const TlmgrRun& run = {});

// The names of all installed packages, sorted in byte order.
std::expected<std::vector<std::string>, EnvError> installed_packages(const EnvPaths& env,
                                                                     std::string_view tinytex_version,
                                                                     const TlmgrRun& run = {});

// The version of `name` in the output of a tlmgr info query: the second
// tab-separated field of a line whose first is `name`, or the rest of a
// "cat-version:" line.
std::optional<std::string> parse_installed_version(std::string_view output, std::string_view name);

// The requested names that are not installed, in request order; an empty
// request answers at once without running tlmgr.
std::expected<std::vector<std::string>, EnvError> missing_packages(const EnvPaths& env,
                                                                   std::string_view tinytex_version,
                                                                   std::span<const std::string> requested,
                                                                   const TlmgrRun& run = {});

// "tlmgr install NAMES...", every output line handed to `sink` (on the calling
// thread) and collected; then the installed packages are listed again. Names
// that are not TeX Live package names are refused before anything runs. An
// empty request answers a successful, empty outcome at once. A run ended by
// its time limit or a stop fails: "tlmgr [install, ...] failed: time limit of
// N s reached" or "... failed: stopped".
std::expected<InstallOutcome, EnvError> tlmgr_install_streaming(const EnvPaths& env,
                                                                std::string_view tinytex_version,
                                                                std::span<const std::string> packages,
                                                                const TlmgrLineSink& sink, const TlmgrRun& run = {});

}  // namespace quarn::env
