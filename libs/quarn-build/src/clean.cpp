#include "quarn_build/clean.hpp"

#include "quarn_build/guard.hpp"
#include "quarn_common/fs.hpp"

#include "listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

// File times lag the clock by up to a tick.
constexpr auto kClockSlack = std::chrono::seconds(2);

fs::file_time_type written_time(const struct stat& st) {
    const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return fs::file_time_type::clock::from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch)));
}

FileStamp stamp_of(const struct stat& st) {
    return {FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, written_time(st),
            static_cast<std::uintmax_t>(st.st_size)};
}

// The names of the regular files (not links) of the folder open at `dir`.
std::vector<std::string> regular_files_at(int dir) {
    std::vector<std::string> names;
    const detail::Dir listing = detail::list_dir(dir);
    if (!listing) return names;
    while (const dirent* e = ::readdir(listing.get())) {
        struct stat st {};
        if (::fstatat(::dirfd(listing.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    return names;
}

// Removes the regular file `rel` below the folder open at `base`, reached
// through no link, unless `keep_if` holds for what stands there.
template <class F = bool (*)(const struct stat&)>
void remove_regular_at(int base, const fs::path& rel, F&& keep_if = [](const struct stat&) { return false; }) {
    if (!stays_below(rel)) return;
    quarn::Fd folder;
    if (rel.has_parent_path()) {
        auto opened = open_beneath_at(base, rel.parent_path(), O_PATH | O_DIRECTORY);
        if (!opened) return;
        folder = quarn::Fd(*opened);
    }
    const int dir = folder ? folder.get() : base;
    const std::string name = rel.filename().native();
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && !keep_if(st))
        ::unlinkat(dir, name.c_str(), 0);
}

// Removes the folder `rel` below the folder open at `base`, reached through
// no link, when it is empty.
void remove_empty_folder_at(int base, const fs::path& rel) {
    if (!stays_below(rel) || rel.filename().empty()) return;
    quarn::Fd folder;
    if (rel.has_parent_path()) {
        auto opened = open_beneath_at(base, rel.parent_path(), O_PATH | O_DIRECTORY);
        if (!opened) return;
        folder = quarn::Fd(*opened);
    }
    ::unlinkat(folder ? folder.get() : base, rel.filename().c_str(), AT_REMOVEDIR);
}

std::optional<FileStamp> stamp_at(int dir, const std::string& name) {
    struct stat st {};
    if (dir < 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stamp_of(st);
}

bool same_folder(int a, int b) {
    struct stat sa {}, sb {};
    return a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return a.lexically_normal() == b.lexically_normal();
}

bool ran(const std::vector<BuildStep>& steps, StepKind kind) {
    for (const auto& s : steps)
        if (s.kind == kind) return true;
    return false;
}

// Below the output folder: `path` relative to it, or none.
std::optional<fs::path> below_output(const BuildPlan& plan, const fs::path& path) {
    const fs::path rel = path.lexically_normal().lexically_relative(plan.output_dir.lexically_normal());
    if (!stays_below(rel) || rel == ".") return std::nullopt;
    return rel;
}

// What the build's own steps write besides what the engine records: the
// job's .fls, and the files of its bibliography and index passes.
std::set<fs::path> step_outputs(const BuildPlan& plan, const std::vector<BuildStep>& steps) {
    std::set<fs::path> out;
    if (ran(steps, StepKind::Tex)) {
        out.insert(plan.jobname + ".fls");
        // kpathsea notes there the fonts it could not make (MISSFONT_LOG).
        out.insert("missfont.log");
    }
    for (const auto& step : steps) {
        if (step.kind != StepKind::Bib && step.kind != StepKind::Index) continue;
        const std::array<std::string_view, 2> exts =
            step.kind == StepKind::Bib ? std::array<std::string_view, 2>{".bbl", ".blg"}
                                       : std::array<std::string_view, 2>{".ind", ".ilg"};
        for (auto ext : exts) {
            fs::path p = step.input;
            p.replace_extension(std::string(ext));
            if (auto rel = below_output(plan, p)) out.insert(*rel);
        }
    }
    return out;
}

}  // namespace

BuildStart note_build_start(const BuildPlan& plan, quarn::Fd output) {
    BuildStart start;
    start.time = fs::file_time_type::clock::now() - kClockSlack;
    // The main file's folder is opened once: the names listed now are those
    // of the folder the clean-up works in.
    if (plan.engine.input.has_parent_path())
        start.main_folder =
            quarn::Fd(::open(plan.engine.input.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (start.main_folder)
        for (auto& name : regular_files_at(start.main_folder.get())) start.main_folder_files.insert(std::move(name));
    start.output = std::move(output);
    start.fls = stamp_at(start.output.get(), plan.jobname + ".fls");
    return start;
}

std::set<fs::path> recorded_outputs(const BuildPlan& plan, const BuildStart& start,
                                    const std::vector<BuildStep>& steps) {
    std::set<fs::path> out;
    if (!start.output || !ran(steps, StepKind::Tex)) return out;
    const std::string name = plan.jobname + ".fls";
    // Opened once: the file whose stamp is judged is the file that is read.
    const int opened = ::openat(start.output.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return out;
    const quarn::Fd fd(opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    const FileStamp now_stamp = stamp_of(st);
    const auto now = fs::file_time_type::clock::now();
    if (start.fls == now_stamp || now_stamp.written < start.time || now_stamp.written > now + kClockSlack) return out;
    const auto fls = quarn::read_regular_fd(fd.get(), kMaxOutputFileBytes);
    if (!fls) return out;
    fs::path pwd;
    for (std::string_view rest = *fls; !rest.empty();) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("PWD ")) pwd = fs::path(std::string(line.substr(4)));
        if (!line.starts_with("OUTPUT ")) continue;
        fs::path written(std::string(line.substr(7)));
        if (written.is_relative()) written = pwd / written;
        if (auto rel = below_output(plan, written)) out.insert(*rel);
    }
    return out;
}

void clean_up_build(const BuildPlan& plan, const BuildStart& start, const std::vector<BuildStep>& steps,
                    const std::function<void(const fs::path&)>& on_stray) {
    if (!plan.profile.keep_intermediates && start.output) {
        // What the user keeps of a build: its PDF and, while asked for, the
        // SyncTeX file beside it.
        auto kept = [&](const fs::path& rel) {
            const std::string name = rel.filename().native();
            return name.ends_with(".pdf") || (plan.profile.synctex && name.ends_with(".synctex.gz"));
        };
        for (const auto& rel : recorded_outputs(plan, start, steps))
            if (!kept(rel)) remove_regular_at(start.output.get(), rel);
        // Not recorded by the engine: only once written since the build began.
        const auto now = fs::file_time_type::clock::now();
        for (const auto& rel : step_outputs(plan, steps)) {
            if (kept(rel)) continue;
            remove_regular_at(start.output.get(), rel, [&](const struct stat& st) {
                const auto written = written_time(st);
                return written < start.time || written > now + kClockSlack;
            });
        }
        // The folders the build made, deepest first, while empty (a folder
        // that holds anything refuses to go).
        for (auto it = start.made_folders.rbegin(); it != start.made_folders.rend(); ++it)
            remove_empty_folder_at(start.output.get(), *it);
    }

    if (!plan.engine.input.has_parent_path() || !start.main_folder) return;
    const fs::path& main_file = plan.engine.input;
    const fs::path main_dir = main_file.parent_path();
    if (start.output ? same_folder(start.main_folder.get(), start.output.get()) : same_folder(main_dir, plan.output_dir))
        return;
    static constexpr std::array<std::string_view, 10> kStray{".synctex.gz", ".pdf", ".aux", ".log", ".bbl",
                                                             ".blg",        ".spl", ".out", ".toc", ".lof"};
    const std::array<std::string, 2> stems{plan.jobname, main_file.stem().native()};
    for (const auto& name : regular_files_at(start.main_folder.get())) {
        if (start.main_folder_files.contains(name)) continue;
        const bool stray = std::ranges::any_of(stems, [&](const std::string& stem) {
            return std::ranges::any_of(kStray, [&](std::string_view suffix) {
                return name.size() == stem.size() + suffix.size() && name.starts_with(stem) && name.ends_with(suffix);
            });
        });
        if (!stray) continue;
        remove_regular_at(start.main_folder.get(), name);
        if (on_stray) on_stray(main_dir / name);
    }
}

}  // namespace quarn::build
