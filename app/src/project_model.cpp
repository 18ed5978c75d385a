/*
 * Turns a path from the caller into an open quarn project, or a folder of LaTeX sources into a new
 * one. Opening resolves the path to a root and its quarn.toml, loads that file, builds the
 * metadata and then records the project as recent. Creating first gathers and ranks .tex files,
 * writes a config around the best one, and then goes through the same opening steps. Validation
 * loads the config afresh and returns problems as data, while failures to find or load a project
 * travel back as error text.
 */
#include "project_model.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"
#include "quarn_common/toml_emit.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

namespace quarn::app {
namespace fs = std::filesystem;
using namespace quarn::manifest::editor;

namespace {

constexpr std::string_view kConfigFileName = "quarn.toml";

// Copied into a string at once, because strerror may reuse its buffer on a later call.
std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// ===========================================================================
// Location and time stamps

std::expected<ProjectLocation, std::string> resolve_project(const std::string& path) {
    // stat follows links, so a link to a project folder or to a config file is accepted like the
    // thing it points to.
    const fs::path p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(fmt::format("路径不存在: {}", path));
    if (S_ISREG(st.st_mode)) {
        // The name is compared as the caller wrote it, exactly and with case, not as the target of
        // a link.
        if (p.filename().native() != kConfigFileName) return std::unexpected(fmt::format("不是 quarn.toml 文件: {}", path));
        fs::path root = p.parent_path();
        // A bare "quarn.toml" lies in the current folder.
        if (root.empty()) root = ".";
        return ProjectLocation{std::move(root), p};
    }
    if (S_ISDIR(st.st_mode)) {
        fs::path config = p / kConfigFileName;
        if (quarn::is_file(config)) return ProjectLocation{p, std::move(config)};
        return std::unexpected(fmt::format("不是有效的 quarn 工程（缺少 {}）: {}", kConfigFileName, path));
    }
    return std::unexpected(fmt::format("不是文件也不是目录: {}", path));
}

// Drops fractions of a second, so 1500 ms after the epoch gives "1"; times before 1970 give "0".
std::string unix_seconds_text(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return std::to_string(secs < 0 ? 0 : secs);
}

std::string now_unix_seconds() { return unix_seconds_text(std::chrono::system_clock::now()); }

// ===========================================================================
// Creating and opening

Json project_meta_to_json(const ProjectMeta& m) {
    Json out = Json::object();
    out["root"] = m.root;
    out["config_path"] = m.config_path;
    out["name"] = m.name;
    out["config"] = quarn_config_to_json(m.config);
    out["opened_at"] = m.opened_at;
    return out;
}

// Tries the trimmed package name, then the folder name, then a fixed name, so the result is not
// empty even for a blank manifest name.
std::string project_display_name(std::string_view package_name, const fs::path& root) {
    std::string trimmed(quarn::trim_white_space(package_name));
    if (!trimmed.empty()) return trimmed;
    // The last named component: "a/b/" and "a/b/." name b; ".", ".." and "/" name nothing.
    std::optional<fs::path> last;
    for (const auto& part : root) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    // A root such as "a/.." ends in "..", which says nothing about the folder, so it gets the
    // fixed name. Bytes that are not UTF-8 are refused because the name later goes into JSON.
    if (last && *last != ".." && !last->has_root_directory() && quarn::is_valid_utf8(last->native()))
        return last->native();
    return "quarn-project";
}

namespace {

// `path` with the leading components of `root` taken off, or nothing when `root`
// is not a prefix. Empty and "." components are ignored on both sides.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& root) {
    // Comparing whole components rather than characters keeps "/a/b" from matching as a prefix of
    // "/a/bc".
    auto significant = [](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const auto& part : p) {
            if (part.empty() || part == ".") continue;
            parts.push_back(part);
        }
        return parts;
    };
    const auto a = significant(path);
    const auto b = significant(root);
    // The size test must come first: std::equal reads as many elements from a as b has.
    if (b.size() > a.size() || !std::equal(b.begin(), b.end(), a.begin())) return std::nullopt;
    // A root of "." has no significant components and would match every path; this stops it from
    // matching an absolute one.
    if (path.has_root_directory() != root.has_root_directory()) return std::nullopt;
    // With root ".", "./src/a.tex" becomes "src/a.tex"; a path equal to the root gives an empty
    // result.
    fs::path rest;
    for (std::size_t i = b.size(); i < a.size(); ++i) rest /= a[i];
    return rest;
}

}  // namespace

// Appends to `files` without clearing it and does not descend into subfolders. A folder that
// cannot be listed adds nothing and raises no error.
void collect_tex_files(const fs::path& folder, const fs::path& root, std::vector<TexFile>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // What all the candidates' texts may hold together.
    std::size_t room = kMaxCandidateBytes;
    // Recomputed from what earlier calls collected, so one budget covers all folders of a scan.
    // With 100 bytes allowed and texts of 70 and 20 present, 10 remain. The min keeps the unsigned
    // value from wrapping below zero.
    for (const auto& f : files) room -= std::min(room, f.content.size());
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        if (!quarn::is_file(entry)) continue;
        // Case matters here: "A.TEX" is passed over, and so is a file named just ".tex", which has
        // no extension.
        if (entry.extension().native() != ".tex") continue;
        auto relative = strip_prefix(entry, root);
        std::string rel = quarn::path_text(relative ? *relative : entry);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        // A link is followed within the project only; a file too large for
        // what is left to read counts as no document.
        auto content = quarn::read_regular_file_within(root, entry, room);
        // A file that cannot be read or is not UTF-8 stays in the list with empty text. It then
        // ranks 0 but can still be chosen, for instance when it is the sole candidate.
        std::string text = content && quarn::is_valid_utf8(*content) ? std::move(*content) : std::string();
        room -= text.size();
        files.push_back({std::move(rel), std::move(text)});
    }
}

// "src/paper.tex" gives "paper"; a path ending in a slash, or a stem that is not UTF-8, gives
// "main".
std::string main_target_name(std::string_view relative_path) {
    const fs::path p{std::string(relative_path)};
    if (!p.has_filename()) return "main";
    const std::string stem = p.stem().native();
    if (stem.empty() || !quarn::is_valid_utf8(stem)) return "main";
    return stem;
}

namespace {

// The text of a LaTeX line before its comment (an unescaped "%").
std::string_view without_comment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Skipping the character after a backslash handles both escapes: "50\% off % note" is cut
        // at the second percent sign, while in "\\% note" the backslashes pair up and the percent
        // sign starts a comment.
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '%') return line.substr(0, i);
    }
    return line;
}

// How much a file looks like the document a project builds: 3 for a whole
// document (\documentclass and \begin{document} outside comments, a class
// other than standalone, which figures use), 2 for a standalone figure, 1 for
// a file that mentions \documentclass anywhere, 0 for any other.
int main_file_rank(std::string_view content) {
    bool has_class = false, has_body = false, standalone = false;
    for (std::string_view rest = content; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = without_comment(rest.substr(0, nl));
        if (const auto at = line.find("\\documentclass"); at != std::string_view::npos) {
            has_class = true;
            // Searching for the brace steps over options, as in \documentclass[tikz]{standalone}.
            // Only the same line is searched, so a class name on the next line leaves the file
            // counted as an ordinary document.
            const auto open = line.find('{', at);
            if (open != std::string_view::npos && line.substr(open + 1).starts_with("standalone")) standalone = true;
        }
        if (line.find("\\begin{document}") != std::string_view::npos) has_body = true;
        // Must leave before the next step: npos + 1 wraps to 0, nothing would be removed, and the
        // loop would never end.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (has_class && has_body) return standalone ? 2 : 3;
    // Searches the raw text, so a commented-out \documentclass still earns 1, as does a class
    // without a document body.
    return content.find("\\documentclass") != std::string_view::npos ? 1 : 0;
}

// The folders directly inside `folder` that may hold a project's sources, by
// name; hidden ones are left out.
std::vector<fs::path> source_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.starts_with('.') || !quarn::is_dir(it->path())) continue;
        out.push_back(it->path());
    }
    // Directory order is unspecified. Sorting fixes the order in which folders draw on the read
    // budget and, through it, which folder's file comes earlier in a tie.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Scans the root, then src, then the other subfolders, then one level deeper. Earlier folders
// spend the shared budget first, so files near the top are the likeliest to be read.
// "src/chapters/a.tex" is reached, "src/a/b/c.tex" is not.
void collect_main_file_candidates(const fs::path& folder, std::vector<TexFile>& files) {
    collect_tex_files(folder, folder, files);
    if (quarn::is_dir(folder / "src")) collect_tex_files(folder / "src", folder, files);
    const auto subfolders = source_subfolders(folder);
    for (const auto& sub : subfolders)
        if (sub.filename() != "src") collect_tex_files(sub, folder, files);
    // src is not skipped in this pass, since only its own files were collected above, not those of
    // its subfolders.
    for (const auto& sub : subfolders)
        for (const auto& deeper : source_subfolders(sub)) collect_tex_files(deeper, folder, files);
}

std::optional<std::size_t> choose_main_file(const std::vector<TexFile>& files) {
    if (files.empty()) return std::nullopt;
    // A lone file is taken whatever its rank, even with empty text.
    if (files.size() == 1) return 0;
    // The best rank wins; among equals the shortest relative path, then the
    // earlier file.
    std::optional<std::size_t> best;
    int best_rank = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int rank = main_file_rank(files[i].content);
        // Of "src/thesis.tex" and "main.tex", both of rank 3, the second wins with 8 characters
        // against 14. The strict comparison keeps the earlier file when lengths match too.
        if (!best || rank > best_rank ||
            (rank == best_rank && files[i].relative_path.size() < files[*best].relative_path.size())) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

QuarnConfig new_project_config(std::string_view name, const std::optional<TexFile>& main_file) {
    QuarnConfig c;
    // May end up empty; the display name then falls back to the folder, and validation reports
    // package.name.empty.
    c.package.name = quarn::trim_white_space(name);
    c.package.version = "0.1.0";
    // Without a main file the config has neither a main target nor a bin entry. With
    // "src/paper.tex", both carry the name "paper", so the main target refers to the entry.
    if (main_file) {
        const std::string target = main_target_name(main_file->relative_path);
        c.package.main = target;
        c.bin.push_back(Bin{target, main_file->relative_path, std::nullopt});
    }
    c.tools.tex = "xelatex";
    c.tools.bib = "bibtex";
    c.build.output_dir = "build";
    c.build.profile = "debug";
    c.build.keep_intermediates = true;
    c.build.synctex = true;
    c.build.debug = BuildProfile{"nonstopmode", std::nullopt};
    c.build.release = BuildProfile{"nonstopmode", false};
    return c;
}

std::expected<ProjectMeta, std::string> read_project_meta(const std::string& path) {
    const auto location = QUARN_TRY(resolve_project(path));
    auto config = QUARN_TRY(load_quarn_config(location.config_path));
    ProjectMeta meta;
    meta.root = quarn::path_text(location.root);
    meta.config_path = quarn::path_text(location.config_path);
    // The name has to be taken before the config is moved into the result on the next line.
    meta.name = project_display_name(config.package.name, location.root);
    meta.config = std::move(config);
    meta.opened_at = now_unix_seconds();
    return meta;
}

// A project that fails to load is returned as an error and does not reach the recent list.
std::expected<ProjectMeta, std::string> open_project_at(const App& app, const std::string& path) {
    auto meta = read_project_meta(path);
    if (!meta) return meta;
    // The project opens even when the recent list cannot be written.
    if (auto recorded = record_recent_project(app, meta->root, meta->name, meta->config_path); !recorded)
        quarn::log::get("quarn_studio_lib")->warn("{}", recorded.error());
    return meta;
}

std::expected<ProjectMeta, std::string> init_project(const App& app, const std::string& path,
                                                     const std::string& name) {
    const fs::path folder(path);
    if (!quarn::is_dir(folder)) return std::unexpected(fmt::format("不是目录: {}", path));
    const fs::path config_path = folder / kConfigFileName;
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a dangling link named quarn.toml counts as
    // existing. If the query fails, the exclusive creation below decides.
    const auto existing = fs::symlink_status(config_path, ec);
    if (!ec && existing.type() != fs::file_type::not_found)
        return std::unexpected(fmt::format("该目录已存在 {}", kConfigFileName));

    std::vector<TexFile> files;
    collect_main_file_candidates(folder, files);
    std::optional<TexFile> main_file;
    if (auto index = choose_main_file(files)) main_file = files[*index];

    // The text is complete before the file is created, so a config that cannot be serialized
    // leaves nothing on disk.
    const std::string text = QUARN_TRY(quarn_config_to_toml(new_project_config(name, main_file)));
    auto created = quarn::create_file_exclusive(config_path, text);
    if (!created) {
        // Another process may create the file after the check above; that case gets the same
        // message as the early one.
        if (created.error() == EEXIST) return std::unexpected(fmt::format("该目录已存在 {}", kConfigFileName));
        return std::unexpected(fmt::format("写入 {} 失败: {}", kConfigFileName, errno_text(created.error())));
    }
    // Reads the new file back from disk, so the caller gets the config as the loader sees it.
    // Should this step fail, the created file stays.
    return open_project_at(app, path);
}

// ===========================================================================
// Validation

ValidationReport validate_config(const QuarnConfig& config, const fs::path& root) {
    // Checks do not stop at the first problem, and a code may appear several times, once for each
    // bin entry concerned.
    ValidationReport report;
    auto add = [&](std::string code, std::string message) {
        report.problems.push_back({std::move(code), std::move(message)});
    };
    if (quarn::trim_white_space(config.package.name).empty()) add("package.name.empty", "[package] name 为空");
    for (const auto& b : config.bin) {
        if (quarn::trim_white_space(b.name).empty()) add("bin.name.empty", "[[bin]] 存在空 name");
        if (!b.path.empty()) {
            struct stat st {};
            // An absolute bin path replaces the root in this join; a relative one is looked up
            // below it.
            const fs::path target = root / fs::path(b.path);
            if (::stat(target.c_str(), &st) != 0)
                add("bin.path.missing", fmt::format("[[bin]] {} 的 path 不存在: {}", b.name, b.path));
        }
    }
    // A config that names no engine passes; only a value outside the three accepted names is
    // reported.
    if (config.tools.tex) {
        const std::string& tex = *config.tools.tex;
        if (tex != "xelatex" && tex != "pdflatex" && tex != "lualatex")
            add("tools.tex.invalid", fmt::format("[tools] tex 不被支持: {}（允许: xelatex/pdflatex/lualatex）", tex));
    }
    report.valid = report.problems.empty();
    return report;
}

// An invalid config is still a successful result, with `valid` false; an error means the project
// could not be found or loaded.
std::expected<ValidationReport, std::string> validate_project(const std::string& path) {
    const auto location = QUARN_TRY(resolve_project(path));
    auto config = QUARN_TRY(load_quarn_config(location.config_path));
    return validate_config(config, location.root);
}

Json validation_report_to_json(const ValidationReport& report) {
    // Starting from an explicit array makes a report without problems serialize as [] rather than
    // null.
    Json problems = Json::array();
    for (const auto& p : report.problems) {
        Json e = Json::object();
        e["code"] = p.code;
        e["message"] = p.message;
        problems.push_back(std::move(e));
    }
    Json out = Json::object();
    out["valid"] = report.valid;
    out["problems"] = std::move(problems);
    return out;
}

}  // namespace quarn::app
