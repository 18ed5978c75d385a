#pragma once

// The YAML records of the deck format, read with yaml-cpp: optional keys,
// unknown keys ignored, a key given twice refused, scalars taken as their text,
// a null value taken as absent.

#include "quarn_bslide/deck.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::bslide::detail {

struct ThemeConfigYaml {
    std::optional<std::string> primary_color, accent_color, font_family;
};

struct HeadmatterYaml {
    std::optional<std::string> template_, title, subtitle, author, institute, date, aspect_ratio;
    std::optional<ThemeConfigYaml> theme;
};

struct SlideFrontmatterYaml {
    std::optional<std::string> layout, title, class_, background, image_width;
    std::optional<AlignSpec> align;
};

// The error is the reader's message.
std::expected<HeadmatterYaml, std::string> read_headmatter(std::string_view text);
std::expected<SlideFrontmatterYaml, std::string> read_frontmatter(std::string_view text);

}  // namespace quarn::bslide::detail
