/*
 * Builds tlmgr commands, runs them and reads their output. Every run starts from tlmgr_command,
 * which finds the launcher and sets its environment and bounds; run_tlmgr captures the output as a
 * whole, and tlmgr_install_streaming passes it on line by line. Queries about packages rest on
 * installed_packages, which the installation also calls afterwards to learn which names are really
 * there. That makes two runs under the same bounds, and each may use the full time limit.
 */
#include "quarn_env/tlmgr.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/package_name.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace quarn::env {
namespace fs = std::filesystem;

namespace {

// The lines of `text`: split at line feeds, one carriage return before each
// removed, each trimmed, empty ones dropped.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    // The results are views into `text`, so the string behind it must outlive them.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // Without a further line feed `nl` is npos, and substr takes the rest, so an unterminated
        // last line still counts: "a\r\n\nb" gives "a" and "b".
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Names are compared exactly. Order and duplicates of the request are kept: asking for b, a, b
// with only a installed answers b, b.
std::vector<std::string> not_installed(std::span<const std::string> requested,
                                       const std::vector<std::string>& installed) {
    const std::set<std::string, std::less<>> have(installed.begin(), installed.end());
    std::vector<std::string> out;
    for (const auto& name : requested)
        if (!have.contains(name)) out.push_back(name);
    return out;
}

// A run that its time limit or a stop ended: "tlmgr [args] failed: time limit
// of N s reached" or "... failed: stopped".
std::optional<EnvError> ended_early(const proc::ExitStatus& status, const std::vector<std::string>& args,
                                    const TlmgrRun& bounds) {
    if (!status.timed_out && !status.stopped) return std::nullopt;
    // A run marked as both timed out and stopped is reported as timed out. The limit is given in
    // seconds without trailing zeros: 1500 ms reads "1.5" and 1800000 ms reads "1800".
    const std::string why =
        status.timed_out ? fmt::format("time limit of {:g} s reached", static_cast<double>(bounds.time_limit.count()) / 1000)
                         : std::string("stopped");
    return EnvError::tlmgr_failed("tlmgr " + debug_list(args) + " failed: " + why);
}

}  // namespace

std::expected<proc::Command, EnvError> tlmgr_command(const EnvPaths& env, std::string_view tinytex_version,
                                                     std::vector<std::string> args, const TlmgrRun& run) {
    const fs::path launcher = QUARN_TRY(locate_tlmgr(env, tinytex_version));
    proc::Command cmd;
    // tlmgr is a script with its own interpreter line; it is started directly,
    // with its arguments as they are.
    cmd.program = launcher;
    cmd.args = std::move(args);
    cmd.time_limit = run.time_limit;
    cmd.stop = run.stop;
    // The private tree of the tool home; a relative one (a relative tool
    // home) would be the working folder's, which is the project's.
    if (env.texmf_dir.is_absolute()) cmd.env.emplace_back("TEXMFHOME", path_text(env.texmf_dir));
    // The launcher's folder goes first so that programs the script looks up by name come from the
    // same installation: /t/bin/tlmgr with PATH=/usr/bin gives /t/bin:/usr/bin. An empty folder is
    // left out, because an empty PATH element means the working folder.
    const fs::path dir = launcher.parent_path();
    if (const char* path = std::getenv("PATH"); path && !dir.empty()) {
        cmd.env.emplace_back("PATH", path_text(dir) + ":" + lossy_utf8(path));
    }
    return cmd;
}

std::expected<std::string, EnvError> run_tlmgr(const EnvPaths& env, std::string_view tinytex_version,
                                               std::vector<std::string> args, const TlmgrRun& bounds) {
    // `args` is copied and not moved, because the failure messages below still quote it.
    const proc::Command cmd = QUARN_TRY(tlmgr_command(env, tinytex_version, args, bounds));
    auto run = proc::run_captured(cmd);
    if (!run) return std::unexpected(EnvError::tlmgr_failed("failed to run tlmgr: " + run.error().message));
    // This comes before the exit status, so that a run cut short is reported with its cause and
    // not with whatever it had written to standard error.
    if (auto ended = ended_early(run->status, args, bounds)) return std::unexpected(*ended);
    if (!run->status.success()) {
        return std::unexpected(
            EnvError::tlmgr_failed("tlmgr " + debug_list(args) + " failed: " + lossy_utf8(run->err)));
    }
    return lossy_utf8(run->out);
}

std::expected<std::vector<std::string>, EnvError> installed_packages(const EnvPaths& env,
                                                                     std::string_view tinytex_version,
                                                                     const TlmgrRun& run) {
    // The output needs a named variable, since trimmed_lines returns views into it; the names are
    // copied out below. Sorting does not remove duplicates.
    const std::string out =
        QUARN_TRY(run_tlmgr(env, tinytex_version, {"info", "--list", "--only-installed", "--data", "name"}, run));
    std::vector<std::string> names;
    for (auto line : trimmed_lines(out)) names.emplace_back(line);
    std::stable_sort(names.begin(), names.end());
    return names;
}

// The first line that yields a value wins: for "amsmath", the line "amsmath\t123\tx" answers
// "123". A "cat-version: 2.1" line answers "2.1" without being compared with `name`, so the output
// has to come from a query about that one package.
std::optional<std::string> parse_installed_version(std::string_view output, std::string_view name) {
    for (auto line : trimmed_lines(output)) {
        auto tab = line.find('\t');
        if (tab != std::string_view::npos && trim_white_space(line.substr(0, tab)) == name) {
            auto rest = line.substr(tab + 1);
            auto second = trim_white_space(rest.substr(0, rest.find('\t')));
            // An empty second field does not end the search; later lines may still give a version.
            if (!second.empty()) return std::string(second);
        }
        constexpr std::string_view kCat = "cat-version:";
        if (line.starts_with(kCat)) {
            auto v = trim_white_space(line.substr(kCat.size()));
            if (!v.empty()) return std::string(v);
        }
    }
    return std::nullopt;
}

std::expected<std::vector<std::string>, EnvError> missing_packages(const EnvPaths& env,
                                                                   std::string_view tinytex_version,
                                                                   std::span<const std::string> requested,
                                                                   const TlmgrRun& run) {
    if (requested.empty()) return std::vector<std::string>{};
    // A failed listing is passed on as an error, so it cannot be mistaken for "everything is
    // missing".
    return not_installed(requested, QUARN_TRY(installed_packages(env, tinytex_version, run)));
}

std::expected<InstallOutcome, EnvError> tlmgr_install_streaming(const EnvPaths& env,
                                                                std::string_view tinytex_version,
                                                                std::span<const std::string> packages,
                                                                const TlmgrLineSink& sink, const TlmgrRun& bounds) {
    // Running "install" with no names would serve no purpose, and nothing can be missing, so this
    // counts as success.
    if (packages.empty()) return InstallOutcome{.installed = {}, .stdout_text = {}, .stderr_text = {}, .success = true};
    // A name from a document or from the page must never become an option.
    if (auto ok = check_package_names(packages); !ok) return std::unexpected(EnvError::tlmgr_failed(ok.error()));

    std::vector<std::string> args{"install"};
    args.insert(args.end(), packages.begin(), packages.end());
    const proc::Command cmd = QUARN_TRY(tlmgr_command(env, tinytex_version, args, bounds));

    InstallOutcome outcome;
    // The callback writes into `outcome` by reference, which works because run_lines returns only
    // after the run is over. The two streams are collected apart, so their relative order is
    // visible to the sink alone.
    auto run = proc::run_lines(cmd, [&](proc::Stream s, std::string_view line) {
        const auto name = proc::stream_name(s);
        if (sink) sink(name, line);
        auto& text = s == proc::Stream::Stdout ? outcome.stdout_text : outcome.stderr_text;
        text.append(line);
        text.push_back('\n');
    });
    if (!run) {
        // Separates a tlmgr that never started from one whose run failed later, since the two call
        // for different remedies.
        const bool start = run.error().kind == proc::ProcessError::Kind::Spawn;
        return std::unexpected(
            EnvError::tlmgr_failed((start ? "failed to run tlmgr: " : "wait tlmgr: ") + run.error().message));
    }
    // The collected text is dropped with `outcome` here; after a time limit or a stop, the lines
    // already handed to the sink are all the caller has.
    if (auto ended = ended_early(*run, args, bounds)) return std::unexpected(*ended);

    // The listing runs even after a non-zero exit, because some of the packages may have been
    // installed all the same. If the listing itself fails, the whole call fails.
    const auto still_missing = not_installed(packages, QUARN_TRY(installed_packages(env, tinytex_version, bounds)));
    const std::set<std::string, std::less<>> missing(still_missing.begin(), still_missing.end());
    for (const auto& name : packages)
        if (!missing.contains(name)) outcome.installed.push_back(name);
    // Both conditions are needed: tlmgr may exit with 0 although a name is not listed afterwards,
    // or fail although all are there. For a request of a, b, a with b missing, `installed` is a, a
    // and success is false, yet the call still answers an outcome and not an error.
    outcome.success = run->success() && still_missing.empty();
    return outcome;
}

}  // namespace quarn::env
