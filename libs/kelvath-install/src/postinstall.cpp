// Post-install configuration of an unpacked TeX Live tree.

#include "kelvath_install/postinstall.hpp"
#include "kelvath_install/tlpdb_install.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <string.h>

#include <cstdlib>
#include <algorithm>
#include <set>
#include <system_error>

namespace kelvath::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "[kelvath-install] ";
// language.dat lists a few hundred patterns.
constexpr std::size_t kMaxLanguageDatBytes = std::size_t{16} << 20;

// Folders that are moved in every run. relocated_top_folders leaves them out of its result, so
// that merge_top_level_dirs does not list them twice.
constexpr const char* kMergedFolders[] = {"tex", "bibtex", "fonts", "dvips", "makeindex", "mft", "scripts"};

std::string text_of(const fs::path& p) { return quarn::path_text(p); }

// Describes a link itself and not its target. An error is dropped, and the status then counts as
// "does not exist" for fs::exists and fs::is_directory.
fs::file_status status_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec);
}

InstallError io_error(const std::error_code& ec) { return InstallError::io(ec.message()); }

void forward_child_line(const Output& out, quarn::proc::Stream stream, std::string_view line) {
    // The fallback is called without a test, so default_output() must always supply child_output.
    if (out.child_output) out.child_output(stream, line);
    else default_output().child_output(stream, line);
}

// Runs one program of the installation with the install folder as its working
// folder and the program folder first in PATH, its output passed on line by line.
std::expected<quarn::proc::ExitStatus, quarn::proc::ProcessError> run_tool(const fs::path& program,
                                                                        std::vector<std::string> args,
                                                                        const fs::path& install_dir,
                                                                        const Output& out) {
    quarn::proc::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.cwd = install_dir;
    // These programs start others from the same folder by bare name, so it has to be found before
    // a TeX installation already on the system.
    prepend_bin_to_path(cmd, install_dir);
    return quarn::proc::run_lines(cmd, [&out](quarn::proc::Stream s, std::string_view line) {
        forward_child_line(out, s, line);
    });
}

// Finds `tool`, runs it and turns a failure into TlmgrFailed with `what` as the
// program's description ("mktexlsr", "tlmgr option repository", ...).
std::expected<void, InstallError> run_checked(const fs::path& install_dir, std::string_view tool,
                                              std::vector<std::string> args, std::string_view what,
                                              std::string_view failed_what, const Output& out) {
    // Looked up in the installation's own folder and never through PATH, so a missing program is
    // an error and not a reason to run another copy.
    const fs::path program = QUARN_TRY(find_bin_tool(program_folder(install_dir), tool));
    auto status = run_tool(program, std::move(args), install_dir, out);
    // `what` describes a program that could not be started, `failed_what` one that ran and ended
    // badly. The second may include the arguments.
    if (!status) return std::unexpected(InstallError::tlmgr_failed(fmt::format("spawn {}: {}", what, status.error().message)));
    if (!status->success())
        return std::unexpected(
            InstallError::tlmgr_failed(fmt::format("{} failed with status {}", failed_what, exit_status_text(*status))));
    return {};
}

}  // namespace

// Lookup and PATH both go through this function, so they cannot disagree about the folder.
fs::path program_folder(const fs::path& install_dir) { return install_dir / "bin" / std::string(platform_word()); }

// The cases are ordered from cause to symptom: a program ended for its time limit may also carry a
// signal or code, and the limit is the more useful thing to report.
std::string exit_status_text(const quarn::proc::ExitStatus& status) {
    if (status.timed_out) return "time limit reached";
    if (status.stopped) return "stopped";
    if (status.code) return fmt::format("exit code: {}", *status.code);
    if (status.signal) {
        // sigabbrev_np gives the name without "SIG", or null for an unknown number. Signal 9
        // becomes "signal: 9 (SIGKILL)".
        const char* abbrev = ::sigabbrev_np(*status.signal);
        return abbrev ? fmt::format("signal: {} (SIG{})", *status.signal, abbrev) : fmt::format("signal: {}", *status.signal);
    }
    return "unknown exit status";
}

// Writes the raw text of the wanted records, in the order of `records`, as the installation's own
// database. A package name without a record is passed over silently, since the loop goes through
// the records and not the names.
std::expected<void, InstallError> write_filtered_tlpdb(const fs::path& install_dir, const TlpdbRecords& records,
                                                       const std::vector<std::string>& packages, const Output& out) {
    // Holds views into `packages`, which must stay unchanged until the loop is done.
    std::set<std::string_view> wanted(packages.begin(), packages.end());
    std::string text;
    for (const auto& [name, record] : records) {
        // Records such as "00texlive.config" describe the installation and not a package, so they
        // are kept though no package list asks for them. The prefix includes the dot: plain
        // "00texlive" does not match.
        const bool infra = name.size() >= 10 && name.starts_with("00texlive.");
        if (!infra && !wanted.contains(name)) continue;
        // The stored text is copied unparsed, so no field of a record is lost or rewritten.
        text += record.raw;
        text += '\n';
    }
    const fs::path path = install_dir / "tlpkg" / "texlive.tlpdb";
    if (auto ok = quarn::write_file_atomic(path, text); !ok)
        return std::unexpected(InstallError::config(fmt::format("write tlpdb {}: {}", text_of(path), ok.error())));
    log_line(out, fmt::format("{}wrote filtered local tlpdb {}", kPrefix, text_of(path)));
    return {};
}

// Moves `source` onto `destination`, with the source winning where both have a file. Two real
// folders are merged entry by entry; in other cases the source is renamed into place, so both must
// be on one file system and the destination's parent must exist. Merged source folders stay behind
// for the caller to remove.
std::expected<void, InstallError> merge_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    const auto dst = status_no_follow(destination);
    const auto src = status_no_follow(source);
    // The statuses do not follow links, so a link to a folder is replaced as a link and the merge
    // never descends through it.
    if (fs::exists(dst) && fs::is_directory(dst) && fs::is_directory(src)) {
        fs::directory_iterator it(source, ec);
        if (ec) return std::unexpected(io_error(ec));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(io_error(ec));
            const fs::path name = it->path().filename();
            QUARN_TRY(merge_dir_recursive(source / name, destination / name));
        }
        // When increment fails the iterator becomes the end iterator and the loop stops before its
        // own test, so the error has to be looked at once more here.
        if (ec) return std::unexpected(io_error(ec));
        return {};
    }
    // A folder that still has content cannot be removed this way, so a file never replaces a
    // filled folder: the rename fails and its error is returned.
    if (fs::exists(dst) || fs::is_symlink(dst)) fs::remove(destination, ec);  // a failure shows in the rename
    fs::rename(source, destination, ec);
    if (ec) return std::unexpected(io_error(ec));
    return {};
}

std::expected<void, InstallError> merge_top_level_dirs(const fs::path& install_dir, const Output& out) {
    return merge_top_level_dirs(install_dir, {}, out);
}

// Finds the top-level folders that relocatable packages unpack beside the fixed ones. They are
// read from the "RELOC/" paths in the raw records, and the result is sorted and free of duplicates
// because it passes through a set.
std::vector<std::string> relocated_top_folders(const TlpdbRecords& records, const std::vector<std::string>& packages) {
    std::set<std::string> found;
    for (const auto& name : packages) {
        auto it = records.find(name);
        // Unlike the package loop of the installer, this accepts names without a record.
        if (it == records.end()) continue;
        const std::string& raw = it->second.raw;
        for (std::size_t pos = raw.find("RELOC/"); pos != std::string::npos; pos = raw.find("RELOC/", pos + 6)) {
            // The marker counts only at the start of a word, so "xRELOC/doc/a" is not taken for a
            // path.
            if (pos > 0 && raw[pos - 1] != ' ' && raw[pos - 1] != '\n' && raw[pos - 1] != '\t') continue;
            const std::size_t start = pos + 6;
            // In " RELOC/doc/a.pdf" the marker is at 1, the name starts at 7 and the slash is at
            // 10, which gives "doc".
            const std::size_t slash = raw.find_first_of("/ \t\r\n", start);
            // If white space or the end of the text comes before a slash, as in "RELOC/readme",
            // the entry is a file at the top and there is no folder to move. An empty name is
            // skipped too.
            if (slash == std::string::npos || raw[slash] != '/' || slash == start) continue;
            found.insert(raw.substr(start, slash - start));
        }
    }
    std::vector<std::string> out;
    for (const auto& f : found) {
        const bool fixed = std::find(std::begin(kMergedFolders), std::end(kMergedFolders), f) != std::end(kMergedFolders);
        // These must stay where they are: moving texmf-dist would put it inside itself, moving bin
        // or tlpkg would hide the programs and the database, and "." or ".." would reach the
        // install folder or its parent.
        const bool own = f == "bin" || f == "tlpkg" || f.starts_with("texmf-") || f == "." || f == "..";
        if (!fixed && !own) out.push_back(f);
    }
    return out;
}

// Moves each listed folder from the top of the tree to the same name under texmf-dist, so "tex"
// ends up as "texmf-dist/tex". Folders that do not exist are skipped, which makes a second run
// harmless. `more` is used unfiltered; relocated_top_folders is what keeps reserved names out of
// it.
std::expected<void, InstallError> merge_top_level_dirs(const fs::path& install_dir, const std::vector<std::string>& more,
                                                       const Output& out) {
    std::vector<std::string> names(std::begin(kMergedFolders), std::end(kMergedFolders));
    names.insert(names.end(), more.begin(), more.end());
    for (const auto& name : names) {
        const fs::path source = install_dir / name;
        // A link of that name is passed over like a file: nothing behind it moves.
        if (!fs::is_directory(status_no_follow(source))) continue;
        log_line(out, fmt::format("{}merging {} into texmf-dist/", kPrefix, name));
        QUARN_TRY(merge_dir_recursive(source, install_dir / "texmf-dist" / name));
        std::error_code ec;
        // Clears the folders emptied by a merge. After a plain rename the source no longer exists,
        // and remove_all does not treat that as an error.
        fs::remove_all(source, ec);  // removes links, never what they point to
    }
    return {};
}

std::expected<void, InstallError> write_texmf_cnf(const fs::path& install_dir, const Output& out) {
    std::error_code ec;
    // TEXDIR must hold whatever the current folder is, so the path is made absolute and free of
    // links. canonical fails on a missing folder, hence install_dir must exist by now.
    const fs::path canonical = fs::canonical(install_dir, ec);
    if (ec)
        return std::unexpected(InstallError::config(
            fmt::format("cannot canonicalize install dir {}: {}", text_of(install_dir), ec.message())));
    // The one pair of braces is filled with the path. The names after "$" are left for TeX's own
    // path library to expand, so three of the settings follow TEXDIR.
    const std::string text = fmt::format(
        "% (Public domain.)\n"
        "% This texmf.cnf file should contain only your direct changes to things from\n"
        "% the main texmf.cnf file. For example, if you wish to change the default\n"
        "% paper size for *all* TeX programs, you can do it here:\n"
        "%\n"
        "% TEXMF_DEFAULT = a4\n"
        "%\n"
        "% The main file is ...\n"
        "TEXDIR = {}\n"
        "TEXMFLOCAL = $TEXDIR/texmf-local\n"
        "TEXMFSYSCONFIG = $TEXDIR/texmf-config\n"
        "TEXMFSYSVAR = $TEXDIR/texmf-var\n",
        text_of(canonical));
    const fs::path path = install_dir / "texmf.cnf";
    if (auto ok = quarn::write_file_atomic(path, text); !ok)
        return std::unexpected(InstallError::config(fmt::format("write {}: {}", text_of(path), ok.error())));
    log_line(out, fmt::format("{}wrote {}", kPrefix, text_of(path)));
    return {};
}

// Copies language.dat from texmf-dist to texmf-var without the languages whose pattern files were
// not installed, because building a format would stop at a file it cannot find. The original stays
// untouched. It has to run after the merge, which may be what puts the source in place.
std::expected<void, InstallError> filter_language_dat(const fs::path& install_dir, const Output& out) {
    const fs::path source = install_dir / "texmf-dist" / "tex" / "generic" / "config" / "language.dat";
    const fs::path target = install_dir / "texmf-var" / "tex" / "generic" / "config" / "language.dat";
    // Not an error: a small scheme may come without language.dat, and then no filtered copy is
    // written.
    if (!quarn::is_file(source)) return {};
    auto text = quarn::read_regular_file(source, kMaxLanguageDatBytes);
    if (!text) return std::unexpected(InstallError::config(fmt::format("read {}: {}", text_of(source), text.error())));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(io_error(ec));

    // Looks for the file in three folders of two trees, six places in all, and stops at the first
    // hit.
    auto pattern_present = [&](std::string_view file) {
        for (const char* tree : {"texmf-dist", "texmf-var"})
            for (const char* folder : {"hyphen", "dehyph-exptl", "hyph-utf8"})
                if (quarn::is_file(install_dir / tree / "tex" / "generic" / folder / std::string(file))) return true;
        return false;
    };
    std::string kept;
    bool first = true;
    // Tells whether the latest language entry was kept, which decides the fate of the synonym
    // lines after it. It starts as false, so a synonym ahead of the first language is dropped.
    bool last_kept = false;
    auto keep = [&](std::string_view line) {
        // The separator goes before each line but the first. A flag is used because `kept` is
        // still empty after a blank first line, whose line break would otherwise be lost.
        if (!first) kept += '\n';
        kept += line;
        first = false;
    };
    // `rest` and the lines cut from it are views into `text`, which therefore stays unchanged
    // during the loop.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // The last line may lack a line break; `rest` then becomes empty and the loop ends after
        // this line.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        const std::string_view trimmed = quarn::trim_white_space(line);
        if (trimmed.empty() || trimmed.starts_with('%')) {
            // Comments and blank lines leave last_kept alone, so a synonym after a comment still
            // belongs to the language above it.
            keep(line);
        } else if (trimmed.starts_with('=')) {
            // A line such as "=name" is another name for the language before it and would have
            // nothing to refer to once that language is gone.
            if (last_kept) keep(line);
        } else {
            const auto w = quarn::split_white_space(trimmed);
            // This test comes first because the next branches read w[1]. `trimmed` is not empty
            // here, so there is at least one word.
            if (w.size() == 1) {
                keep(line);
            } else if (w[1].starts_with('=')) {
                keep(line);
                last_kept = true;
            } else if (pattern_present(w[1])) {
                // For "english hyphen.tex" the second word, hyphen.tex, is the file that has to
                // exist.
                keep(line);
                last_kept = true;
            } else {
                log_line(out, fmt::format("{}  filtering language {} (pattern file missing)", kPrefix, w[1]));
                last_kept = false;
            }
        }
    }
    if (auto ok = quarn::write_file_atomic(target, kept); !ok)
        return std::unexpected(InstallError::config(fmt::format("write {}: {}", text_of(target), ok.error())));
    log_line(out, fmt::format("{}wrote filtered {}", kPrefix, text_of(target)));
    return {};
}

// Checks for a regular file of exactly this name, so a missing program is reported by name and
// folder before a start is tried.
std::expected<fs::path, InstallError> find_bin_tool(const fs::path& folder, std::string_view tool) {
    const fs::path candidate = folder / std::string(tool);
    if (quarn::is_file(candidate)) return candidate;
    return std::unexpected(InstallError::not_found(fmt::format("{} not found in {}", tool, text_of(folder))));
}

void prepend_bin_to_path(quarn::proc::Command& command, const fs::path& install_dir) {
    std::string value = program_folder(install_dir).native();
    // With PATH unset the value is the program folder alone, without a trailing colon, because an
    // empty entry in PATH means the current folder.
    if (const char* path = std::getenv("PATH")) {
        value += ':';
        value += path;
    }
    // The change goes to the child's environment; this process keeps its own PATH.
    command.env.emplace_back("PATH", std::move(value));
}

// Takes the pdflatex format file as evidence that the formats were built. It tests that the file
// exists, not what is in it.
std::expected<void, InstallError> check_key_format(const fs::path& install_dir) {
    const fs::path fmt_file = install_dir / "texmf-var" / "web2c" / "pdftex" / "pdflatex.fmt";
    if (quarn::is_file(fmt_file)) return {};
    return std::unexpected(InstallError::tlmgr_failed(
        fmt::format("key format {} not found at {} (postinstall failed)", "pdflatex", text_of(fmt_file))));
}

// mktexlsr must come before fmtutil-sys, which finds its input through the filename database. A
// file added to the tree between the two calls could be missed.
std::expected<void, InstallError> run_postinstall(const fs::path& install_dir, const Output& out) {
    const fs::path bin = program_folder(install_dir);
    // Checked ahead of the log line, so that a step is not announced when its program is missing.
    // run_checked looks the program up again for itself.
    QUARN_TRY(find_bin_tool(bin, "mktexlsr"));
    log_line(out, fmt::format("{}building filename database (mktexlsr)...", kPrefix));
    QUARN_TRY(run_checked(install_dir, "mktexlsr", {}, "mktexlsr", "mktexlsr", out));
    QUARN_TRY(find_bin_tool(bin, "fmtutil-sys"));
    log_line(out, fmt::format("{}precompiling formats (fmtutil-sys --all --no-strict)...", kPrefix));
    QUARN_TRY(run_checked(install_dir, "fmtutil-sys", {"--all", "--no-strict"}, "fmtutil-sys",
                          "fmtutil-sys --all --no-strict", out));
    // With --no-strict fmtutil can end successfully although some formats failed, so its exit
    // status alone does not prove that pdflatex is usable.
    QUARN_TRY(check_key_format(install_dir));
    log_line(out, fmt::format("{}postinstall complete; pdflatex format is ready", kPrefix));
    return {};
}

// Stores the address that later tlmgr runs fetch from. The installer passes the repository as
// chosen, not the mirror that answered, so a redirector can go on picking mirrors. It also
// discards the result: a failure here does not undo a finished tree.
std::expected<void, InstallError> tlmgr_option_repository(const fs::path& install_dir, std::string_view repository,
                                                          const Output& out) {
    QUARN_TRY(run_checked(install_dir, "tlmgr", {"option", "repository", std::string(repository)},
                          "tlmgr option repository", "tlmgr option repository", out));
    log_line(out, fmt::format("{}set tlmgr repository to {}", kPrefix, repository));
    return {};
}

// Points tlmgr's folders for program, man and info links into the user's home, where no
// administrator rights are needed. With the home /home/u, sys_bin becomes /home/u/.local/bin.
std::expected<void, InstallError> tlmgr_option_user_dirs(const fs::path& install_dir, const Output& out) {
    const auto dirs = quarn::env::user_dirs();
    if (!dirs) return std::unexpected(InstallError::io("cannot determine the home folder"));
    const std::pair<const char*, fs::path> options[] = {
        {"sys_bin", dirs->home / ".local" / "bin"},
        {"sys_man", dirs->data / "man"},
        {"sys_info", dirs->data / "info"},
    };
    // One tlmgr run for each option, in this order. The first failure ends the loop, and options
    // set before it stay set.
    for (const auto& [key, value] : options) {
        const std::string what = fmt::format("tlmgr option {}", key);
        QUARN_TRY(run_checked(install_dir, "tlmgr", {"option", key, value.native()}, what, what, out));
    }
    return {};
}

}  // namespace kelvath::install
