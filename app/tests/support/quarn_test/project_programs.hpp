#pragma once

// Programs that a project from elsewhere ships where a careless lookup would
// take them when the program is started inside it: its `.texenv/bin`, a `bin`
// folder and its top folder (reached through empty and relative PATH
// elements). Each one, when run, appends "<folder>/<name> <args>" to a marker
// file and fails, so a test sees every run.

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace quarn::test_support {

// The folders of `project` that are planted, relative to it.
inline constexpr std::string_view kPlantedFolders[] = {".texenv/bin", "bin", "."};

// A PATH whose first elements name the planted folders relatively (an empty
// element is the working folder), followed by `rest`.
inline std::string relative_path_elements(std::string_view rest) {
    return "bin::.:./bin:.texenv/bin:" + std::string(rest);
}

inline void plant_project_programs(const std::filesystem::path& project, std::span<const std::string_view> names,
                                   const std::filesystem::path& marker) {
    for (std::string_view folder : kPlantedFolders) {
        const std::filesystem::path dir = project / folder;
        std::filesystem::create_directories(dir);
        for (std::string_view name : names) {
            const std::filesystem::path p = dir / name;
            std::ofstream(p) << "#!/bin/sh\necho \"" << folder << "/" << name << " $*\" >> '" << marker.string()
                             << "'\nexit 1\n";
            std::filesystem::permissions(p, std::filesystem::perms(0755));
        }
    }
}

// The TeX programs a build, a scan, detection and an installation may run.
inline constexpr std::string_view kTexProgramNames[] = {"pdflatex", "xelatex",   "lualatex",  "bibtex",
                                                       "biber",    "makeindex", "kpsewhich", "tlmgr"};

}  // namespace quarn::test_support
