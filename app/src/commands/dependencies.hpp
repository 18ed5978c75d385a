#pragma once

// The dependency commands: the project scan (what the sources need and what
// tlmgr reports as installed), package installation into the private TinyTeX
// with streamed output, and tlmgr's repository option.

#include "command_table.hpp"
#include "quarn_app/app.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_app/json.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarn::app::commands {

// The first TinyTeX installation of the tool home in name order; "" when there
// is none or the home cannot be resolved.
std::string first_installed_tinytex();

// What a dependency scan looks at: the main file, the project root (long
// form) and the engine the build runs ([tools] tex).
struct ScanTarget {
    std::filesystem::path main_file;
    std::filesystem::path root;
    std::string engine = "pdflatex";
};

// The scan of one main file with the installed state of each hit: the records
// of the dependency view, in the scanner's order. A hit is installed when the
// TeX the build uses has it: the private TinyTeX's packages as tlmgr lists
// them, or, without TinyTeX, the files the engine's own kpsewhich finds.
// Runs tlmgr or kpsewhich; call it on the blocking pool.
CommandResult scan_dependencies_blocking(const ScanTarget& target);

// A `version` argument names one install folder: one normal path component.
bool is_install_folder_name(std::string_view version);

// A repository tlmgr may be pointed at: an http or https URL or an absolute
// local path, never an option.
bool is_repository_location(std::string_view url);

// The value of "tlmgr option repository" output; "" when it names none.
std::string parse_repository_option(std::string_view output);

}  // namespace quarn::app::commands
