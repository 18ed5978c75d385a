#pragma once

// The font-name scanner: the font names a LaTeX document asks for through
// fontspec's and xeCJK's font commands (\setmainfont, \setCJKmainfont,
// \newfontfamily, \setotherlanguage ...), following \input and \include.
// Text only; it never fails: a file it cannot read contributes nothing.

#include "quarn_build/source_walk.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn::build {

// The distinct font names, in the order of their first appearance, each as
// written (trimmed); names are compared exactly, so "SimSun" and "simsun" are
// two names. A main file that does not exist gives an empty list. Files
// brought in are resolved against the folder of the file that names them,
// ".tex" added when there is no extension. The walk is bounded as the
// dependency scan's is; `cut`, when given, receives what it left out.
std::vector<std::string> collect_font_names(const std::filesystem::path& main_file,
                                            std::optional<WalkCut>* cut = nullptr);

}  // namespace quarn::build
