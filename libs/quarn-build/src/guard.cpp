#include "quarn_build/guard.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <deque>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

// The engines that make a PDF: the LaTeX formats and their development
// versions, and the plain formats of the same programs.
constexpr std::array<std::string_view, 11> kEngines{"pdflatex",     "xelatex",      "lualatex", "luahblatex",
                                                    "pdflatex-dev", "xelatex-dev",  "lualatex-dev", "pdftex",
                                                    "xetex",        "luatex",       "luahbtex"};
constexpr std::array<std::string_view, 6> kBibliography{"bibtex", "bibtex8", "bibtexu", "pbibtex", "upbibtex", "biber"};
constexpr std::array<std::string_view, 4> kIndex{"makeindex", "xindy", "texindy", "upmendex"};

std::expected<void, BuildError> check_tool(std::string_view key, const std::string& value,
                                           std::span<const std::string_view> known) {
    if (std::find(known.begin(), known.end(), value) != known.end()) return {};
    return std::unexpected(BuildError::invalid_setting(
        fmt::format("[tools] {} = \"{}\" is not a program the build runs; {} must name one of {} (a bare name, "
                    "without a folder)",
                    key, lossy_utf8(value), key, fmt::join(known, ", "))));
}

// The path with every link resolved, one component at a time, also a
// dangling link's target, as far as the path exists; the rest is taken as
// written.
fs::path resolve_links(const fs::path& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    const fs::path rel = abs.relative_path();
    std::deque<fs::path> todo(rel.begin(), rel.end());
    fs::path done = abs.root_path();
    for (int hops = 0; !todo.empty();) {
        const fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        if (fs::is_symlink(fs::symlink_status(next, ec)) && hops++ < 40) {
            const fs::path target = fs::read_symlink(next, ec);
            if (!ec) {
                const fs::path target_rel = target.relative_path();
                todo.insert(todo.begin(), target_rel.begin(), target_rel.end());
                if (target.is_absolute()) done = target.root_path();
                continue;
            }
        }
        done = next;
    }
    return done;
}

bool strictly_below(const fs::path& p, const fs::path& root) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && rel != "." && stays_below(rel);
}

// No build writes more entries than this into its output folder; links
// beyond it are not looked for.
constexpr std::size_t kMaxOutputEntries = 100000;

}  // namespace

std::span<const std::string_view> known_tex_engines() noexcept { return kEngines; }
std::span<const std::string_view> known_bibliography_programs() noexcept { return kBibliography; }
std::span<const std::string_view> known_index_programs() noexcept { return kIndex; }

std::expected<void, BuildError> check_tools(const manifest::Tools& tools) {
    if (auto ok = check_tool("tex", tools.tex, kEngines); !ok) return ok;
    if (auto ok = check_tool("bib", tools.bib, kBibliography); !ok) return ok;
    return check_tool("index", tools.index, kIndex);
}

bool is_job_name(std::string_view name) noexcept { return is_plain_name(name) && !name.starts_with('.'); }

std::expected<void, BuildError> check_output_folder(const fs::path& root, const fs::path& output,
                                                    std::string_view setting) {
    const fs::path real_root = resolve_links(root);
    const fs::path real_output = resolve_links(output);
    if (!strictly_below(real_output, real_root))
        return std::unexpected(BuildError::invalid_setting(
            fmt::format("[build] output_dir = \"{}\" leads outside the project: the output folder {} must lie below "
                        "the project root {}",
                        lossy_utf8(setting), path_text(real_output), path_text(real_root))));

    std::error_code ec;
    fs::recursive_directory_iterator it(output, fs::directory_options::skip_permission_denied, ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::recursive_directory_iterator() && seen < kMaxOutputEntries; it.increment(ec), ++seen) {
        std::error_code lec;
        if (it->is_symlink(lec)) {
            const fs::path target = resolve_links(it->path());
            if (target != real_root && !strictly_below(target, real_root))
                return std::unexpected(BuildError::invalid_setting(fmt::format(
                    "[build] output_dir = \"{}\": the output folder holds {}, a link that leads outside the project (to {})",
                    lossy_utf8(setting), path_text(it->path()), path_text(target))));
        }
        // A pipe, socket or device (or a link to one): the engine opens the
        // files it wrote before with a blocking open and would wait for ever.
        const fs::file_status st = it->status(lec);
        if (!lec && (fs::is_fifo(st) || fs::is_socket(st) || fs::is_block_file(st) || fs::is_character_file(st)))
            return std::unexpected(BuildError::invalid_setting(
                fmt::format("[build] output_dir = \"{}\": the output folder holds {}, a pipe, socket or device and not a "
                            "file; remove it and build again",
                            lossy_utf8(setting), path_text(it->path()))));
    }
    return {};
}

std::optional<std::string> read_output_file(const fs::path& output_dir, const fs::path& rel) {
    auto bytes = read_file_beneath(output_dir, rel, kMaxOutputFileBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace quarn::build
