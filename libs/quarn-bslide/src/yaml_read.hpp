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

// The error is the reader's message. `lines_before` is the number of deck
// lines above the YAML text, so that the line numbers in messages are those of
// the deck.
std::expected<HeadmatterYaml, std::string> read_headmatter(std::string_view text,
                                                           std::size_t lines_before = 0);
std::expected<SlideFrontmatterYaml, std::string> read_frontmatter(std::string_view text,
                                                                  std::size_t lines_before = 0);

}  // namespace quarn::bslide::detail
