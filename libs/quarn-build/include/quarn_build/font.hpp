#pragma once

// The font-name scanner: the font names a LaTeX document asks for through
// fontspec's and xeCJK's font commands (\setmainfont, \setCJKmainfont,
// \newfontfamily, \setotherlanguage ...), following \input and \include.
// Text only; it never fails: a file it cannot read contributes nothing.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quarn::build {

// The distinct font names, in the order of their first appearance, each as
// written (trimmed); names are compared exactly, so "SimSun" and "simsun" are
// two names. A main file that does not exist gives an empty list.
std::vector<std::string> collect_font_names(const std::filesystem::path& main_file);

// Appends the names of `file` and, recursively, of the files it brings in
// (resolved against its own folder, ".tex" added when there is no extension)
// to `names`. `visited` holds the canonical paths already scanned.
void scan_font_names(const std::filesystem::path& file, std::vector<std::string>& names,
                     std::set<std::string>& visited);

}  // namespace quarn::build
