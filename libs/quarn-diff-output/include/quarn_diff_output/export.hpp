#pragma once

// Rewriting a marked comparison document before it is exported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::diff_output {

enum class ExportMode : std::uint8_t {
    Full = 0,           // written unchanged
    AdditionsOnly = 1,  // written unchanged, like Full
    DeletionsOnly = 2,  // additions stripped (export_deletions_only)
};

// "full", "additions-only" or "deletions-only"; nothing for any other text.
std::optional<ExportMode> parse_export_mode(std::string_view text);

// The reader's message for a text that is no export mode.
std::string unknown_export_mode_message(std::string_view text);

// Strips every addition from the body of a marked document: add regions (with
// nested ones) including their markers, `\DIFadd{...}` pieces and coloured spans.
// Deleted text stays as written; lines that hold only "%DIFDELCMD <" are dropped.
// The body comes back between "\begin{document}" and "\end{document}".
std::string export_deletions_only(std::string_view text);

// The text to write for an export in `mode`.
std::string export_content(ExportMode mode, std::string_view marked);

}  // namespace quarn::diff_output
