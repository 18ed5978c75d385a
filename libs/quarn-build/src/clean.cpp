#include "quarn_build/clean.hpp"

#include "quarn_build/guard.hpp"
#include "quarn_common/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

bool is_regular_entry(const fs::directory_entry& e) {
    std::error_code ec;
    return e.is_regular_file(ec) && !e.is_symlink(ec);
}

template <class F>
void for_each_regular_file(const fs::path& dir, F&& f) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_regular_entry(*it)) files.push_back(it->path());
    }
    for (const auto& p : files) f(p);
}

// Removes the regular file `rel` below `base`, reaching it through no link.
void remove_regular_beneath(const fs::path& base, const fs::path& rel) {
    const fs::path parent = rel.parent_path();
    auto dir = parent.empty() ? std::expected<int, int>(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
                              : open_beneath(base, parent, O_PATH | O_DIRECTORY);
    if (!dir || *dir < 0) return;
    struct stat st {};
    const std::string name = rel.filename().native();
    if (::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(*dir, name.c_str(), 0);
    ::close(*dir);
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::set<std::string> files_before_build(const BuildPlan& plan) {
    std::set<std::string> names;
    if (!plan.engine.input.has_parent_path()) return names;
    for_each_regular_file(plan.engine.input.parent_path(),
                          [&](const fs::path& p) { names.insert(p.filename().native()); });
    return names;
}

std::set<fs::path> recorded_outputs(const BuildPlan& plan, fs::file_time_type since) {
    std::set<fs::path> out;
    const fs::path fls_path = plan.output_dir / (plan.jobname + ".fls");
    std::error_code ec;
    const auto fls_time = fs::last_write_time(fls_path, ec);
    if (ec || fls_time < since) return out;
    const auto fls = read_output_file(plan.output_dir, fls_path.filename());
    if (!fls) return out;
    const fs::path output = plan.output_dir.lexically_normal();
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
        const fs::path rel = written.lexically_normal().lexically_relative(output);
        if (stays_below(rel) && rel != ".") out.insert(rel);
    }
    return out;
}

void clean_up_build(const BuildPlan& plan, const std::set<std::string>& existed,
                    const std::function<void(const fs::path&)>& on_stray, fs::file_time_type build_started) {
    // The index files (idx, ind, ilg) are intermediates like the bibliography's.
    static constexpr std::array<std::string_view, 20> kAux{"aux", "log", "out", "toc", "lof", "lot", "bbl",
                                                           "blg", "spl", "fls", "fdb_latexmk", "nav", "snm", "vrb",
                                                           "dvi", "ps", "xml", "idx", "ind", "ilg"};
    if (!plan.profile.keep_intermediates) {
        // Only what this build wrote goes: the job's own files, and those the
        // engine recorded (with the index program's files of a recorded
        // index). Other files of the folder are the user's, whatever their
        // extension.
        const std::set<fs::path> recorded = recorded_outputs(plan, build_started);
        std::set<fs::path> candidates = recorded;
        for_each_regular_file(plan.output_dir, [&](const fs::path& p) { candidates.insert(p.filename()); });
        for (const auto& rel : candidates) {
            const std::string name = rel.filename().native();
            if (name.ends_with(".synctex.gz")) {
                if (!plan.profile.synctex && (rel == plan.jobname + ".synctex.gz" || recorded.contains(rel)))
                    remove_regular_beneath(plan.output_dir, rel);
                continue;
            }
            const auto dot = name.rfind('.');
            if (dot == std::string::npos) continue;
            const std::string_view ext = std::string_view(name).substr(dot + 1);
            if (std::find(kAux.begin(), kAux.end(), ext) == kAux.end()) continue;
            const bool job_file = rel.parent_path().empty() && name.substr(0, dot) == plan.jobname;
            fs::path idx = rel;
            idx.replace_extension(".idx");
            const bool index_file = (ext == "ind" || ext == "ilg") && recorded.contains(idx);
            if (job_file || recorded.contains(rel) || index_file) remove_regular_beneath(plan.output_dir, rel);
        }
    }

    if (!plan.engine.input.has_parent_path()) return;
    const fs::path& main_file = plan.engine.input;
    const fs::path main_dir = main_file.parent_path();
    if (same_folder(main_dir, plan.output_dir)) return;
    static constexpr std::array<std::string_view, 10> kStray{".synctex.gz", ".pdf", ".aux", ".log", ".bbl",
                                                             ".blg",        ".spl", ".out", ".toc", ".lof"};
    const std::array<std::string, 2> stems{plan.jobname, main_file.stem().native()};
    for_each_regular_file(main_dir, [&](const fs::path& p) {
        const std::string name = p.filename().native();
        if (existed.contains(name)) return;
        for (const auto& stem : stems) {
            for (auto suffix : kStray) {
                if (name.size() == stem.size() + suffix.size() && name.starts_with(stem) && name.ends_with(suffix)) {
                    std::error_code ec;
                    fs::remove(p, ec);
                    if (on_stray) on_stray(p);
                    return;
                }
            }
        }
    });
}

}  // namespace quarn::build
