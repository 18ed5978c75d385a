#pragma once

// toml::parse behind the nesting check of toml_guard.hpp: a key or header
// nested too deep is refused as a toml::parse_error at its line, so every
// caller reports it as it reports any other fault of the text. For the
// files that include toml++ themselves.

#include "quarn_common/toml_guard.hpp"

#include <toml++/toml.h>

#include <memory>
#include <string_view>

namespace quarn {

inline toml::table parse_toml_checked(std::string_view text) {
    if (auto fault = find_deep_toml_nesting(text)) {
        const toml::source_position at{fault->line, fault->column};
        throw toml::parse_error(fault->description.c_str(), toml::source_region{at, at, nullptr});
    }
    return toml::parse(text);
}

}  // namespace quarn
