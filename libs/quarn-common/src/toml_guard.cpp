/*
 * Scans TOML text once and answers the first place where a dotted key or header has too many
 * parts, or where arrays and inline tables nest too deep. It builds no values and does not judge
 * syntax, so malformed text passes unless it breaks a limit. Two flags and a stack of open
 * brackets tell keys from values, because a dot counts only in a key and a bracket nests only in a
 * value.
 */
#include "quarn_common/toml_guard.hpp"

#include <fmt/format.h>

#include <vector>

namespace quarn {

std::optional<TomlDepthFault> find_deep_toml_nesting(std::string_view t, std::size_t max_parts,
                                                     std::size_t max_nesting) {
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    std::vector<char> open;    // '[' an array, '{' an inline table, inside a value
    bool key_expected = true;  // the next token begins a key (or a header)
    bool in_key = false;       // inside a key or a header, before its '=' or ']'
    std::size_t parts = 0;

    auto fault = [&](std::size_t at, std::string description) {
        return TomlDepthFault{line, static_cast<std::uint32_t>(at - line_start + 1), std::move(description)};
    };
    auto new_line = [&](std::size_t at) {
        ++line;
        line_start = at + 1;
    };
    // Skips the string that starts at `i`; answers the position after it.
    auto skip_string = [&](std::size_t i) {
        const char quote = t[i];
        const bool triple = t.substr(i, 3) == std::string(3, quote);
        i += triple ? 3 : 1;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '\\' && quote == '"') {
                // An escape takes the next byte with it, so \" does not close the string. At the
                // end of the text this can step past t.size(), so the loops must test with < and
                // not !=.
                i += 2;
                continue;
            }
            if (c == '\n') {
                if (!triple) return i;  // an unclosed string: the parser says so
                new_line(i);
            }
            if (c == quote && (!triple || t.substr(i, 3) == std::string(3, quote))) {
                i += triple ? 3 : 1;
                // A closing delimiter may carry up to two more quotes.
                while (triple && i < t.size() && t[i] == quote) ++i;
                return i;
            }
            ++i;
        }
        return i;
    };
    auto begin_key = [&] {
        in_key = true;
        key_expected = false;
        parts = 1;
    };

    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '\n') {
            new_line(i);
            ++i;
            // Inside an array or inline table a line end leaves the state alone; only at the top
            // level does it start a new key.
            if (open.empty()) {
                key_expected = true;
                in_key = false;
            }
            continue;
        }
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            if (key_expected) begin_key();
            i = skip_string(i);
            continue;
        }
        if (in_key) {
            // The first name already counts as 1: with max_parts 2, a.b.c fails at its second dot,
            // column 4.
            if (c == '.' && ++parts > max_parts)
                return fault(i, fmt::format("a dotted key or table header has more than {} parts", max_parts));
            // In [[a]] the first ']' ends the header; the second reaches the value branch below,
            // where the empty stack ignores it.
            if (c == '=' || c == ']') in_key = false;
            ++i;
            continue;
        }
        if (key_expected) {
            if (c == '[' && open.empty()) {  // a header, "[" or "[["
                ++i;
                if (i < t.size() && t[i] == '[') ++i;
                begin_key();
                continue;
            }
            if (c == '}' && !open.empty()) {  // an empty inline table
                open.pop_back();
                key_expected = false;
                ++i;
                continue;
            }
            begin_key();
            ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            open.push_back(c);
            // Pushed before the test, so max_nesting itself is allowed: with 2, a=[[[ fails at
            // column 5.
            if (open.size() > max_nesting)
                return fault(i, fmt::format("arrays and inline tables are nested more than {} deep", max_nesting));
            key_expected = c == '{';
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        } else if (c == ',' && !open.empty() && open.back() == '{') {
            // In {a=[1,2],b=3} the comma after 1 has '[' on top and starts no key; the one after
            // ']' does.
            key_expected = true;
        }
        ++i;
    }
    return std::nullopt;
}

}  // namespace quarn
