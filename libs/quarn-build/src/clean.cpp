#include "quarn_build/clean.hpp"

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

void clean_up_build(const BuildPlan& plan, const std::set<std::string>& existed,
                    const std::function<void(const fs::path&)>& on_stray) {
    // The index files (idx, ind, ilg) are intermediates like the bibliography's.
    static constexpr std::array<std::string_view, 20> kAux{"aux", "log", "out", "toc", "lof", "lot", "bbl",
                                                           "blg", "spl", "fls", "fdb_latexmk", "nav", "snm", "vrb",
                                                           "dvi", "ps", "xml", "idx", "ind", "ilg"};
    if (!plan.profile.keep_intermediates) {
        for_each_regular_file(plan.output_dir, [&](const fs::path& p) {
            const std::string name = p.filename().native();
            std::error_code ec;
            if (name.ends_with(".synctex.gz")) {
                if (!plan.profile.synctex) fs::remove(p, ec);
                return;
            }
            const auto dot = name.rfind('.');
            if (dot == std::string::npos) return;
            const std::string_view ext = std::string_view(name).substr(dot + 1);
            if (std::find(kAux.begin(), kAux.end(), ext) != kAux.end()) fs::remove(p, ec);
        });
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
