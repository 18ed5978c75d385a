/*
 * Creates a repository, rewrites its config file in a fixed layout and points HEAD at the
 * configured default branch. The order matters: the library first probes the file system and
 * records the results, these are read back and written out in full, and only then is the combined
 * configuration consulted for the branch name. Each failure is reported with the same prefix.
 */
#include "quarn_git/names.hpp"
#include "quarn_git/repository.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace quarn::git {

std::expected<void, Error> init_repository(const std::string& path) {
    auto fail = [](std::string_view reason) { return std::unexpected(Error{fmt::format("初始化仓库失败: {}", reason)}); };
    if (auto loaded = ensure_git_library(); !loaded) return fail(loaded.error().text());
    const std::filesystem::path git_dir = std::filesystem::path(path) / ".git";
    // The library accepts an existing repository and initializes it again, and the config rewrite
    // below would then discard that repository's own settings, so this test comes first.
    if (quarn::is_dir(git_dir)) {
        return fail(fmt::format("Refusing to initialize the existing '{}' directory", quarn::path_text(git_dir)));
    }
    git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    // MKPATH lets the library create missing folders on the way to the path.
    opts.flags = GIT_REPOSITORY_INIT_MKPATH;
    // The branch is decided below from the configuration the new repository
    // sees, with "main" when nothing is configured.
    opts.initial_head = "main";
    git_repository* raw = nullptr;
    if (git_repository_init_ext(&raw, path.c_str(), &opts) != 0) return fail(library_error());
    RepoPtr repo(raw);

    // The core section in git's layout, every probed value written out.
    const std::filesystem::path git_path(git_repository_path(repo.get()));
    {
        // These values stand for any key that is missing from the library's file or cannot be
        // read; read_bool overwrites one only on success.
        bool filemode = true, symlinks = true, ignorecase = false, precompose = false;
        Config disk;
        if (git_config_open_ondisk(disk.out(), (git_path / "config").c_str()) == 0) {
            auto read_bool = [&](const char* key, bool& value) {
                int v = 0;
                if (git_config_get_bool(&v, disk.get(), key) == 0) value = v != 0;
            };
            read_bool("core.filemode", filemode);
            read_bool("core.symlinks", symlinks);
            read_bool("core.ignorecase", ignorecase);
            read_bool("core.precomposeunicode", precompose);
        }
        // A key that was not found leaves an error recorded in the library, which must not be
        // taken for the cause of a later failure.
        git_error_clear();
        const std::string text = fmt::format(
            "[core]\n\tfilemode = {}\n\tbare = false\n\tlogallrefupdates = true\n\tsymlinks = {}\n"
            "\tignorecase = {}\n\tprecomposeunicode = {}\n\trepositoryformatversion = 0\n",
            filemode, symlinks, ignorecase, precompose);
        if (auto w = quarn::write_file_atomic(git_path / "config", text); !w) return fail(w.error());
    }

    Config cfg;
    if (git_repository_config_snapshot(cfg.out(), repo.get()) != 0) return fail(library_error());
    auto configured = config_string(cfg.get(), "init.defaultBranch");
    // HEAD already names main from the options above, so these cases need no write.
    if (!configured || configured->empty() || *configured == "main") return {};
    // Both "trunk" and "refs/heads/trunk" become "refs/heads/trunk".
    std::string full = configured->starts_with("refs/heads/") ? *configured : "refs/heads/" + *configured;
    // The name is checked before it reaches HEAD, since the plain file write checks nothing
    // itself.
    if (auto err = reference_name_error(full)) {
        return fail(fmt::format("invalid initial branch name '{}': {}", quarn::lossy_utf8(*configured), err->text()));
    }
    // HEAD is rewritten as a plain file: no reflog entry for the switch.
    const std::filesystem::path head_file = git_path / "HEAD";
    if (auto w = quarn::write_file_atomic(head_file, fmt::format("ref: {}\n", full)); !w) return fail(w.error());
    return {};
}

}  // namespace quarn::git
