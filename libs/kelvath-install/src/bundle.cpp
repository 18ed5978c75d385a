/*
 * Maps bundle choices to TeX Live schemes and folder names through one constant table, sorts the
 * folders under a root into finished and unfinished installs, and runs an install's own tlmgr to
 * change the search path. Both listings share one directory walk and differ only in the predicate
 * they pass. The finished test goes through quarn::env::is_finished_tinytex, so this code has no
 * second rule for it. Nothing is cached: each call looks at the disk again.
 */
#include "kelvath_install/bundle.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace kelvath::install {
namespace fs = std::filesystem;

namespace {

struct BundleRow {
    TinytexBundle bundle;
    std::string_view scheme;
    std::string_view folder;
    std::array<std::string_view, 3> choices;
};

// Rows must stay in the order of the enumerators' values, because row() uses the value as an
// index: Basic is 1 and so must be the second row. The choices must be lower case, since
// parse_bundle lowers only its input.
constexpr BundleRow kBundles[] = {
    {TinytexBundle::Infraonly, "scheme-infraonly", "tinytex-infraonly", {"0", "tinytex0", "tinytex-0"}},
    {TinytexBundle::Basic, "scheme-basic", "tinytex-basic", {"1", "tinytex1", "tinytex-1"}},
    {TinytexBundle::Full, "scheme-full", "tinytex-full", {"2", "tinytex2", "tinytex-2"}},
};

const BundleRow& row(TinytexBundle b) noexcept { return kBundles[static_cast<int>(b)]; }

// The tlmgr of an install: the first folder below bin, in listing order, that holds one.
std::expected<fs::path, InstallError> find_install_tlmgr(const fs::path& install_dir) {
    const fs::path bin = install_dir / "bin";
    if (!quarn::is_dir(bin))
        return std::unexpected(InstallError::tlmgr_not_found(fmt::format("no bin/ dir under {}", quarn::path_text(install_dir))));
    std::error_code ec;
    fs::directory_iterator it(bin, ec);
    if (ec) return std::unexpected(InstallError::io(ec.message()));
    // The order is whatever the file system yields, so with several platform folders holding a
    // tlmgr the pick is not fixed by name.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(InstallError::io(ec.message()));
        if (const fs::path tlmgr = it->path() / "tlmgr"; quarn::is_file(tlmgr)) return tlmgr;
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop; only this
    // test tells a broken listing from one that found no tlmgr.
    if (ec) return std::unexpected(InstallError::io(ec.message()));
    return std::unexpected(InstallError::tlmgr_not_found(fmt::format("tlmgr not found under {}", quarn::path_text(install_dir))));
}

}  // namespace

std::string_view bundle_scheme(TinytexBundle bundle) noexcept { return row(bundle).scheme; }

std::string_view bundle_folder_name(TinytexBundle bundle) noexcept { return row(bundle).folder; }

std::optional<TinytexBundle> parse_bundle(std::string_view choice) noexcept {
    std::string lower;
    // Lowering builds a string and may throw; in a noexcept function that would end the program,
    // so a failure counts as no match.
    try {
        lower = quarn::ascii_lowercase(choice);
    } catch (...) {
        return std::nullopt;
    }
    // "TinyTeX-1" is lowered to "tinytex-1", found in the second row, and gives Basic.
    for (const auto& r : kBundles) {
        if (std::ranges::find(r.choices, std::string_view(lower)) != r.choices.end()) return r.bundle;
    }
    return std::nullopt;
}

// Ties the public constant to the one the environment's lookup uses, so changing only one of them
// stops the build.
static_assert(kTinytexMarker == quarn::env::kTinytexDoneMarker);

bool has_install_marker(const fs::path& dir) noexcept { return quarn::env::is_finished_tinytex(dir); }

bool is_unfinished_install(const fs::path& dir) noexcept { return quarn::is_dir(dir) && !has_install_marker(dir); }

namespace {

// The UTF-8 names of the folders directly below `root` that `keep` takes, sorted by bytes.
template <class Keep>
std::expected<std::vector<std::string>, std::error_code> list_install_folders(const fs::path& root, Keep keep) {
    std::vector<std::string> names;
    if (!quarn::is_dir(root)) return names;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::unexpected(ec);
    // As in find_install_tlmgr, an error while advancing ends the loop and is caught after it, so
    // a partial list is never returned as complete.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec);
        const fs::path& p = it->path();
        if (!quarn::is_dir(p) || !keep(p)) continue;
        std::string name = p.filename().native();
        if (quarn::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    if (ec) return std::unexpected(ec);
    std::ranges::sort(names);
    return names;
}

}  // namespace

std::expected<std::vector<std::string>, std::error_code> list_tinytex_installs(const fs::path& root) {
    return list_install_folders(root, [](const fs::path& p) { return has_install_marker(p); });
}

std::expected<std::vector<std::string>, std::error_code> list_unfinished_installs(const fs::path& root) {
    return list_install_folders(root, [](const fs::path& p) { return is_unfinished_install(p); });
}

std::expected<bool, InstallError> is_tinytex_install(const fs::path& path) {
    return quarn::is_dir(path) && has_install_marker(path);
}

// The marker is not tested here, so ruling out an unfinished folder is left to the caller.
std::expected<void, InstallError> run_tlmgr_path(const fs::path& install_dir, bool remove,
                                                 std::chrono::milliseconds time_limit) {
    const fs::path tlmgr = QUARN_TRY(find_install_tlmgr(install_dir));
    const char* action = remove ? "remove" : "add";
    quarn::proc::Command command;
    command.program = tlmgr;
    command.args = {"path", action};
    command.time_limit = time_limit;
    auto run = quarn::proc::run_captured(command);
    if (!run) return std::unexpected(InstallError::tlmgr_failed(fmt::format("spawn tlmgr: {}", run.error().message)));
    // Tested before success() so that a run out of time is reported as such, not by whatever the
    // killed program had written to standard error.
    if (run->status.timed_out)
        return std::unexpected(
            InstallError::tlmgr_failed(fmt::format("tlmgr path {} failed: {}", action, run->status.describe())));
    if (!run->status.success())
        return std::unexpected(
            InstallError::tlmgr_failed(fmt::format("tlmgr path {} failed: {}", action, quarn::lossy_utf8(run->err))));
    return {};
}

}  // namespace kelvath::install
