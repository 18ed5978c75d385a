/*
 * Settles where the tool home and its folders lie and finds programs in them. The home comes from
 * an override, QUARN_HOME or the user's data folder, and env_paths_from_home derives the other
 * folders from it without touching the disk. The program searches take the resulting EnvPaths and
 * look through finished TinyTeX installations before anything else. Nothing is cached, so each
 * call sees the current environment variables and files.
 */
#include "quarn_env/paths.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quarn::env {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> home_from_passwd() {
    // sysconf answers -1 when the system states no limit, hence the fallback size. The strings of
    // `pw` point into `buf`, so the folder has to be copied into a path before this function
    // returns.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null `result` tells that case
    // apart.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !pw.pw_dir ||
        pw.pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(pw.pw_dir);
}

// An environment variable that is set, valid UTF-8 and, where asked, absolute.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !quarn::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// An empty or relative value counts as unset, so the caller falls back to its default instead of
// using a path that depends on the working folder.
std::optional<fs::path> env_abs_dir(const char* name) {
    auto v = env_text(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// The entries of a folder in the order the system lists them; unreadable
// entries and unlistable folders contribute nothing.
std::vector<fs::path> list_dir(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        out.push_back(it->path());
    }
    return out;
}

fs::path platform_bin(const fs::path& install) { return install / "bin" / std::string(kTexLivePlatform); }

// The file check is needed as well, because a folder with search permission also passes X_OK.
bool is_program(const fs::path& p) { return quarn::is_file(p) && ::access(p.c_str(), X_OK) == 0; }

// `name` in the programs of `install`, when it is a finished installation.
std::optional<fs::path> install_program(const fs::path& install, const std::string& name) {
    if (!is_finished_tinytex(install)) return std::nullopt;
    if (auto p = platform_bin(install) / name; is_program(p)) return p;
    return std::nullopt;
}

// `name` in the finished installations under an absolute TinyTeX root:
// `preferred` first, then each in listing order.
std::optional<fs::path> tinytex_program(const EnvPaths& env, const std::string& name, std::string_view preferred) {
    // A relative root (a relative QUARN_HOME) lies in the working folder.
    if (!env.tinytex_dir.is_absolute()) return std::nullopt;
    if (!preferred.empty() && quarn::is_plain_name(preferred)) {
        if (auto p = install_program(env.tinytex_dir / std::string(preferred), name)) return p;
    }
    if (!quarn::is_dir(env.tinytex_dir)) return std::nullopt;
    // The order is whatever the file system gives, so with several finished installations and no
    // usable preference, which one wins is not fixed. The preferred one may come up again here,
    // which only repeats a failed check.
    for (const auto& entry : list_dir(env.tinytex_dir)) {
        if (auto p = install_program(entry, name)) return p;
    }
    return std::nullopt;
}

}  // namespace

// The marker file alone decides; the rest of the folder is not inspected. An installation without
// it is passed over by every TinyTeX lookup here, even if its programs are already in place.
bool is_finished_tinytex(const fs::path& dir) { return quarn::is_file(dir / std::string(kTinytexDoneMarker)); }

// HOME wins over the passwd entry, and a given passwd_home stands in for the system lookup. Each
// XDG variable replaces its own folder only: with HOME=/home/u and just XDG_CACHE_HOME=/c set,
// data is /home/u/.local/share and cache is /c.
std::optional<UserDirs> user_dirs(const UserDirsInputs& inputs) {
    std::optional<fs::path> home = env_abs_dir("HOME");
    if (!home) home = inputs.passwd_home ? inputs.passwd_home : home_from_passwd();
    if (!home || home->empty()) return std::nullopt;
    UserDirs d;
    d.home = *home;
    d.data = env_abs_dir("XDG_DATA_HOME").value_or(*home / ".local" / "share");
    d.cache = env_abs_dir("XDG_CACHE_HOME").value_or(*home / ".cache");
    d.state = env_abs_dir("XDG_STATE_HOME").value_or(*home / ".local" / "state");
    return d;
}

// The first source that is set wins. An override or QUARN_HOME is taken as it stands, even when
// relative, which is why later code checks for absolute paths. Without them, a user home of
// /home/u gives /home/u/.local/share/quarn.
std::expected<fs::path, EnvError> resolve_home_dir(const std::optional<fs::path>& override,
                                                   const UserDirsInputs& inputs) {
    if (override) return *override;
    if (auto v = env_text("QUARN_HOME")) return fs::path(*v);
    auto dirs = user_dirs(inputs);
    if (!dirs) return std::unexpected(EnvError::io("cannot determine project dirs"));
    return dirs->data / "quarn";
}

EnvPaths env_paths_from_home(const fs::path& home) {
    EnvPaths p;
    p.home = home;
    p.tinytex_dir = home / "tinytex";
    // Unlike the others, this folder belongs to the working folder and not to the tool home.
    p.texenv_dir = fs::path(".") / ".texenv";
    p.texmf_dir = home / "texmf";
    return p;
}

std::expected<EnvPaths, EnvError> resolve_env(const UserDirsInputs& inputs) {
    return env_paths_from_home(QUARN_TRY(resolve_home_dir(std::nullopt, inputs)));
}

std::expected<fs::path, EnvError> font_base_dir(const UserDirsInputs& inputs) {
    return QUARN_TRY(resolve_env(inputs)).home;
}

// Searches finished TinyTeX installations, then the companion folder, then PATH, and the first hit
// ends the search. A relative companion folder is ignored, since it would be resolved against the
// working folder.
std::optional<fs::path> find_program(const EnvPaths& env, std::string_view name, const ProgramSearch& search) {
    if (!quarn::is_plain_name(name)) return std::nullopt;
    const std::string file(name);
    if (auto p = tinytex_program(env, file, search.preferred_install)) return p;
    if (const auto& dir = search.companion_dir; dir && dir->is_absolute()) {
        if (auto p = *dir / file; is_program(p)) return p;
    }
    return find_on_path(name);
}

// Unlike find_program, this never falls back to a companion folder or PATH, so an empty answer
// means that no finished installation offers the program.
std::optional<fs::path> find_tool_exe(const EnvPaths& env, std::string_view name) {
    if (!quarn::is_plain_name(name)) return std::nullopt;
    return tinytex_program(env, std::string(name), {});
}

std::optional<fs::path> find_on_path(std::string_view name) {
    if (!quarn::is_plain_name(name)) return std::nullopt;
    auto path = env_text("PATH");
    if (!path) return std::nullopt;
    return proc::find_program(name, *path);
}

// The version is a preference, not a demand: another finished installation, or a tlmgr on PATH, is
// accepted too. The error therefore arises only when none of these places has one.
std::expected<fs::path, EnvError> locate_tlmgr(const EnvPaths& env, std::string_view tinytex_version) {
    if (auto p = find_program(env, "tlmgr", {.preferred_install = tinytex_version, .companion_dir = std::nullopt}))
        return *p;
    return std::unexpected(
        EnvError::tinytex_not_found("tlmgr not found for TinyTeX version '" + std::string(tinytex_version) + "'"));
}

}  // namespace quarn::env
