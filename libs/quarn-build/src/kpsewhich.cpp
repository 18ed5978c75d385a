/*
 * Asks the kpsewhich that belongs to an engine which of the given files TeX can find.
 * find_tex_files drops names that cannot be asked, locates the program through kpsewhich_of and
 * runs it once for all the names; match_kpsewhich_output then turns the printed paths back into
 * one flag per requested file. The filter in the first and the skip in the last must agree, or
 * lines would be matched against names that were not asked.
 */
#include "quarn_build/kpsewhich.hpp"

#include "quarn_build/execute.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"

#include <unistd.h>

#include <chrono>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

bool is_program(const fs::path& p) { return quarn::is_file(p) && ::access(p.c_str(), X_OK) == 0; }

// A found path answers a request when it is the requested name itself or
// ends with it after a folder separator ("./chapters/a.tex" for "chapters/a.tex").
bool answers(std::string_view found, std::string_view name) {
    if (found == name) return true;
    // The separator check keeps myarticle.cls from answering article.cls, and the strict size test
    // keeps the index from going below zero.
    return found.size() > name.size() && found.ends_with(name) && found[found.size() - name.size() - 1] == '/';
}

}  // namespace

std::expected<fs::path, std::string> kpsewhich_of(std::string_view engine) {
    auto program = resolve_tool(engine);
    if (!program) return std::unexpected(program.error().text());
    const fs::path beside = program->parent_path() / "kpsewhich";
    if (is_program(beside)) return beside;
    std::error_code ec;
    // The engine may be a link in a general bin folder while kpsewhich lies beside the real
    // program, so the folder of the link's target is tried second.
    const fs::path target = fs::canonical(*program, ec);
    if (!ec && is_program(target.parent_path() / "kpsewhich")) return target.parent_path() / "kpsewhich";
    return std::unexpected("no kpsewhich beside " + path_text(*program));
}

std::vector<bool> match_kpsewhich_output(std::span<const std::string> files, std::string_view output) {
    std::vector<std::string_view> lines;
    while (!output.empty()) {
        const auto nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        output.remove_prefix(nl + 1);
    }
    std::vector<bool> found(files.size(), false);
    // Lines come in the order of the names and a missing file prints none, so one pass suffices:
    // for a.sty, b.sty, c.sty and the lines /t/a.sty, /t/c.sty, b.sty leaves the second line
    // waiting and c.sty takes it.
    std::size_t next = 0;
    for (std::size_t i = 0; i < files.size() && next < lines.size(); ++i) {
        if (files[i].empty() || files[i].starts_with('-')) continue;
        if (answers(lines[next], files[i])) {
            found[i] = true;
            ++next;
        }
    }
    return found;
}

std::expected<std::vector<bool>, std::string> find_tex_files(std::string_view engine,
                                                             std::span<const std::string> files,
                                                             const fs::path& main_dir, const fs::path& long_root) {
    // A leading dash would be read as an option; such names, like empty ones, come back as not
    // found.
    std::vector<std::string> asked;
    for (const auto& f : files)
        if (!f.empty() && !f.starts_with('-')) asked.push_back(f);
    // With nothing to ask, this succeeds even where no engine is installed.
    if (asked.empty()) return std::vector<bool>(files.size(), false);
    auto kpsewhich = kpsewhich_of(engine);
    if (!kpsewhich) return std::unexpected(kpsewhich.error());

    proc::Command cmd;
    cmd.program = *kpsewhich;
    // The engine's program name selects its own search paths (xelatex's,
    // lualatex's trees).
    cmd.args.push_back("-progname=" + fs::path(std::string(engine)).filename().native());
    cmd.args.insert(cmd.args.end(), asked.begin(), asked.end());
    cmd.cwd = main_dir;
    const SearchPaths paths = search_paths(main_dir, long_root, std::nullopt, engine);
    cmd.env.emplace_back("TEXINPUTS", paths.texinputs);
    cmd.env.emplace_back("BIBINPUTS", paths.bibinputs);
    cmd.env.emplace_back("BSTINPUTS", paths.bstinputs);
    cmd.time_limit = std::chrono::seconds(60);
    auto run = proc::run_captured(cmd);
    if (!run) return std::unexpected("kpsewhich: " + run.error().message);
    // kpsewhich's exit code counts the files it did not find.
    if (!run->status.code) return std::unexpected("kpsewhich failed: " + run->status.describe());
    return match_kpsewhich_output(files, run->out);
}

}  // namespace quarn::build
