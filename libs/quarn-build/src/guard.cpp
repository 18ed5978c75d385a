/*
 * Checks settings before a build acts on them, and reads build output back within a byte budget.
 * Tool names must equal an entry of a fixed list. check_output_folder resolves the links of both
 * paths, requires the output to lie strictly below the root, opens it from the resolved root and
 * hands the descriptor to walk_output, which stops at the first entry it refuses. The caller gets
 * that same descriptor, so work done through it stays in the folder that was walked. Reads through
 * one OutputReader share a running byte count, so an early large file leaves less for later ones.
 */
#include "quarn_build/guard.hpp"

#include "listing.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>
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

// The comparison is exact, so a path such as /usr/bin/pdflatex or a name in different case is
// refused like an unknown program; the message lists the whole of `known`.
std::expected<void, BuildError> check_tool(std::string_view key, const std::string& value,
                                           std::span<const std::string_view> known) {
    if (std::find(known.begin(), known.end(), value) != known.end()) return {};
    return std::unexpected(BuildError::invalid_setting(
        fmt::format("quarn.toml 的 [tools] {} = \"{}\" 不是编译会运行的程序。请把 {} 改为以下程序名之一（只写程序名，"
                    "不带文件夹）：{}",
                    key, lossy_utf8(value), key, fmt::join(known, "、"))));
}

// The path with every link resolved, one component at a time, also a
// dangling link's target, as far as the path exists; the rest is taken as
// written.
fs::path resolve_links(const fs::path& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    // Without an absolute form there is nothing to walk from, so the path is just tidied as text
    // and its links stay unresolved.
    if (ec) return path.lexically_normal();
    const fs::path rel = abs.relative_path();
    std::deque<fs::path> todo(rel.begin(), rel.end());
    fs::path done = abs.root_path();
    for (int hops = 0; !todo.empty();) {
        const fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        // Links ahead of the ".." are followed by now, so this is the real parent: for /p/a/../b
        // with a linking to /q/r the result is /q/b, where tidying the text first would give /p/b.
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        // At most 40 links are followed, which ends a loop of links that point at each other; past
        // that a link is taken as an ordinary component.
        if (fs::is_symlink(fs::symlink_status(next, ec)) && hops++ < 40) {
            const fs::path target = fs::read_symlink(next, ec);
            if (!ec) {
                const fs::path target_rel = target.relative_path();
                // The target's components go in front of what is left, so links among them are
                // resolved too. A relative target continues from the folder that holds the link,
                // which `done` still names; an absolute one restarts at the root.
                todo.insert(todo.begin(), target_rel.begin(), target_rel.end());
                if (target.is_absolute()) done = target.root_path();
                continue;
            }
        }
        done = next;
    }
    return done;
}

// With root /p, /p/build gives "build" and passes, while /p itself gives "." and fails. An empty
// result means that no relative path exists, as between an absolute and a relative path.
bool strictly_below(const fs::path& p, const fs::path& root) {
    const fs::path rel = p.lexically_relative(root);
    return !rel.empty() && rel != "." && stays_below(rel);
}

// A refusal of the output folder: the setting, what is wrong and what to do,
// then the place.
BuildError output_refusal(std::string_view setting, std::string_view problem, const fs::path& where) {
    return BuildError::invalid_setting(
        fmt::format("quarn.toml 的 [build] output_dir = \"{}\"：{}。位置: {}", lossy_utf8(setting), problem,
                    path_text(where)));
}

constexpr std::string_view kLinkInOutput = "输出目录中有链接，编译不会经由链接写入文件。请删除这个链接后重新编译";
constexpr std::string_view kSpecialInOutput =
    "输出目录中有管道、套接字或设备（不是普通文件），引擎读取它时会一直等待。请删除它后重新编译";
constexpr std::string_view kHardLinkInOutput =
    "输出目录中有硬链接（一个文件有多个名字，另一个名字可能在项目之外），编译不会经由它写入文件。请删除这个文件后重新编译";
constexpr std::string_view kUnlistable =
    "输出目录中有无法列出内容的文件夹，编译无法确认其中没有链接。请给它加上读取权限（chmod u+rx）或删除它后重新编译";

using detail::Dir;
using detail::list_dir;

// Walks the folder open at `top` (shown as `top_path`) whole, through
// descriptors and never through a link: the first entry that the output
// folder may not hold, as a refusal.
std::expected<void, BuildError> walk_output(int top, const fs::path& top_path, std::string_view setting,
                                            const OutputFolderBounds& bounds) {
    struct Level {
        Dir dir;
        fs::path path;
    };
    // An explicit stack in place of recursion: the last level is the folder being read, and each
    // level stays open until its entries are done, so open descriptors grow with depth and not
    // with the number of folders.
    std::vector<Level> stack;
    stack.push_back({list_dir(top), top_path});
    if (!stack.back().dir) return std::unexpected(output_refusal(setting, kUnlistable, top_path));
    std::size_t seen = 0;
    while (!stack.empty()) {
        DIR* dir = stack.back().dir.get();
        const fs::path here = stack.back().path;
        // readdir returns null both at the end and on failure; errno tells them apart, so it is
        // cleared before the call.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) return std::unexpected(output_refusal(setting, kUnlistable, here));
            stack.pop_back();
            continue;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // One count for the whole tree, without "." and "..": exactly max_entries entries pass and
        // the next one is refused.
        if (++seen > bounds.max_entries)
            return std::unexpected(output_refusal(
                setting,
                fmt::format("输出目录中的条目超过 {} 个，编译不检查这么多条目。请清空输出目录（或把 output_dir "
                            "改为新的文件夹）后重新编译",
                            bounds.max_entries),
                top_path));
        const fs::path path = here / fs::path(std::string(name));
        unsigned type = e->d_type;
        // A file is looked at itself: one with another name (a hard link)
        // is written through as a link is.
        if (type == DT_UNKNOWN || type == DT_REG) {
            // Some file systems leave d_type unknown; the type then comes from the inode, and the
            // switch below treats both cases alike.
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return std::unexpected(output_refusal(setting, kUnlistable, here));
            }
            type = IFTODT(st.st_mode);
            // Folders commonly have a link count above one, so the count is judged for regular
            // files alone.
            if (type == DT_REG && st.st_nlink > 1)
                return std::unexpected(output_refusal(setting, kHardLinkInOutput, path));
        }
        switch (type) {
            case DT_LNK: return std::unexpected(output_refusal(setting, kLinkInOutput, path));
            case DT_FIFO:
            case DT_SOCK:
            case DT_BLK:
            case DT_CHR: return std::unexpected(output_refusal(setting, kSpecialInOutput, path));
            case DT_DIR: {
                // The stack holds the top folder too, so folders up to max_depth levels below it
                // are entered: with 2, a/b is entered and a/b/c is refused.
                if (stack.size() > bounds.max_depth)
                    return std::unexpected(output_refusal(
                        setting,
                        fmt::format("输出目录中的文件夹嵌套超过 {} 层。请清空输出目录后重新编译", bounds.max_depth),
                        path));
                const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    if (errno == ENOENT) continue;
                    if (errno == ELOOP || errno == ENOTDIR)  // swapped for a link meanwhile
                        return std::unexpected(output_refusal(setting, kLinkInOutput, path));
                    return std::unexpected(output_refusal(setting, kUnlistable, path));
                }
                Dir sub(::fdopendir(fd));
                // fdopendir takes the descriptor over when it succeeds; on failure it is still
                // open here and must be closed by hand.
                if (!sub) {
                    ::close(fd);
                    return std::unexpected(output_refusal(setting, kUnlistable, path));
                }
                stack.push_back({std::move(sub), path});
                break;
            }
            default: break;
        }
    }
    return {};
}

}  // namespace

std::span<const std::string_view> known_tex_engines() noexcept { return kEngines; }
std::span<const std::string_view> known_bibliography_programs() noexcept { return kBibliography; }
std::span<const std::string_view> known_index_programs() noexcept { return kIndex; }

// Stops at the first bad setting, in the order tex, bib, index, so one call reports one of them.
std::expected<void, BuildError> check_tools(const manifest::Tools& tools) {
    if (auto ok = check_tool("tex", tools.tex, kEngines); !ok) return ok;
    if (auto ok = check_tool("bib", tools.bib, kBibliography); !ok) return ok;
    return check_tool("index", tools.index, kIndex);
}

bool is_job_name(std::string_view name) noexcept { return is_plain_name(name) && !name.starts_with('.'); }

std::expected<void, BuildError> check_profile_name(std::string_view profile) {
    if (is_job_name(profile)) return {};
    return std::unexpected(BuildError::invalid_setting(
        fmt::format("编译配置名 \"{}\" 无效：配置名是输出目录下的一个文件夹名，不能为空、不能以 \".\" 开头、不能含 "
                    "\"/\"。请改用 quarn.toml [build] 中定义的配置名（例如 debug 或 release）",
                    lossy_utf8(profile))));
}

// Success means either the open, walked folder or an empty Fd when there is no folder to open, so
// callers must test the Fd before using it.
std::expected<quarn::Fd, BuildError> check_output_folder(const fs::path& root, const fs::path& output,
                                                         std::string_view setting, const OutputFolderBounds& bounds) {
    // Both paths are resolved before they are compared; otherwise a project reached through a link
    // could seem to lie elsewhere, and an output link leading outside could seem to lie inside.
    const fs::path real_root = resolve_links(root);
    const fs::path real_output = resolve_links(output);
    if (!strictly_below(real_output, real_root))
        return std::unexpected(BuildError::invalid_setting(fmt::format(
            "quarn.toml 的 [build] output_dir = \"{}\" 指向项目文件夹之外。请把 output_dir 改为项目内的文件夹（例如 "
            "\"build\"）。输出目录: {}；项目文件夹: {}",
            lossy_utf8(setting), path_text(real_output), path_text(real_root))));

    // The folder that was checked is the one opened: from the resolved root,
    // through no link (a link swapped in after the resolution fails the open).
    auto opened = open_beneath(real_root, real_output.lexically_relative(real_root), O_RDONLY | O_DIRECTORY);
    if (!opened) {
        if (opened.error() == ENOENT || opened.error() == ENOTDIR) return quarn::Fd();
        if (opened.error() == ELOOP) return std::unexpected(output_refusal(setting, kLinkInOutput, output));
        return std::unexpected(output_refusal(setting, kUnlistable, output));
    }
    quarn::Fd folder(*opened);
    if (auto walked = walk_output(folder.get(), output, setting, bounds); !walked)
        return std::unexpected(walked.error());
    return folder;
}

OutputReader::OutputReader(fs::path output_dir, std::size_t budget) : dir_(std::move(output_dir)), budget_(budget) {}

std::optional<OutputReader::File> OutputReader::read(const fs::path& rel, std::set<FileId>* once) {
    // Without O_NONBLOCK, opening a pipe that has no writer would block before fstat could turn it
    // away.
    auto opened = open_beneath(dir_, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    const quarn::Fd fd(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // The identity is noted before the size is judged, so a file that is too large now is skipped
    // under its other names as well.
    if (once && !once->insert(id).second) return std::nullopt;
    const std::size_t left = budget_ - used_;
    // Two limits meet here. With 3 MiB left, a 5 MiB file marks the budget exhausted; a file above
    // kMaxOutputFileBytes that still fits the budget is skipped without that mark.
    if (static_cast<std::uintmax_t>(st.st_size) > std::min(left, kMaxOutputFileBytes)) {
        if (static_cast<std::uintmax_t>(st.st_size) > left) exhausted_ = true;
        return std::nullopt;
    }
    auto bytes = read_regular_fd(fd.get(), std::min(left, kMaxOutputFileBytes));
    if (!bytes) {
        // It grew while it was read: as much as the bound was read.
        exhausted_ = exhausted_ || left <= kMaxOutputFileBytes;
        used_ += std::min(left, kMaxOutputFileBytes);
        return std::nullopt;
    }
    used_ += bytes->size();
    return File{std::move(*bytes), id};
}

std::optional<std::string> OutputReader::text(const fs::path& rel) {
    auto file = read(rel);
    if (!file) return std::nullopt;
    return std::move(file->text);
}

}  // namespace quarn::build
