#pragma once

// The names a font file gives itself, as a document's fontspec commands may
// use them: the family names (every language the file lists, the typographic
// family as well as the legacy one), the full names and the PostScript name
// of every face in it (a collection has several). Read through fontconfig,
// which reads the file with FreeType.

#include <filesystem>
#include <string>
#include <vector>

namespace quarn::env {

// The names, each once, in the order the faces list them; empty when the
// file cannot be read as a font.
std::vector<std::string> read_font_names(const std::filesystem::path& file);

}  // namespace quarn::env
