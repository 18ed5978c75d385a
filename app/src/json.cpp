/*
 * Checks how deeply JSON text nests by counting brackets outside strings in one pass, without
 * parsing it; with a limit of 2, [[1]] passes and [[[ is refused at its third bracket.
 */
#include "quarn_app/json.hpp"

#include <fmt/format.h>

namespace quarn::app {

std::optional<std::string> json_depth_error(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string do not count, and an escaped quote does not end it.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return fmt::format("JSON nested deeper than {} levels", limit);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace quarn::app
