#pragma once

// The .bslide deck format: a YAML headmatter between the first two "---" lines,
// then slides separated by "---" lines, each optionally opening with a small
// YAML frontmatter and filling named slots with LaTeX source.

#include "quarn_bslide/error.hpp"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::bslide {

// Slot alignment: one mode for every slot, or one mode per slot name. The mode
// words are not checked here.
struct AlignSpec {
    std::variant<std::string, std::map<std::string, std::string>> value;

    const std::string* text() const noexcept { return std::get_if<std::string>(&value); }
    const std::map<std::string, std::string>* map() const noexcept {
        return std::get_if<std::map<std::string, std::string>>(&value);
    }
    bool operator==(const AlignSpec&) const = default;
};

struct Slide {
    std::optional<AlignSpec> align;  // none when absent, an empty text or an empty map
    std::string layout;              // never empty after parsing ("cover" / "default")
    std::string title;
    std::string class_;              // the frontmatter key `class`
    std::string background;
    std::optional<std::string> image_width;
    std::optional<std::string> note;
    std::map<std::string, std::string> slots;  // slot name -> trimmed LaTeX text
};

struct Deck {
    std::string template_;  // the headmatter key `template`
    std::string title;
    std::string subtitle;
    std::string author;
    std::string institute;
    std::string date;
    std::string aspect_ratio = "16:9";
    std::string primary_color;
    std::string accent_color;
    std::string font_family;
    std::vector<Slide> slides;
};

// Parses a deck after include expansion. Reads no files, keeps no state; the
// first failure ends the parse with a `Parse` error.
std::expected<Deck, BslideError> parse_deck(std::string_view text);

}  // namespace quarn::bslide
