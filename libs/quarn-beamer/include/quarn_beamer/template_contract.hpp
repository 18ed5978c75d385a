#pragma once

// The contract between a deck and its template's layout fragments: the
// placeholder language ({{ name }}; "{{{name}}}" keeps one brace on each side),
// the variables a fragment sees for one slide, the per-template slot
// alignment defaults, and where a fragment file is found.

#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/error.hpp"
#include "quarn_templates/template.hpp"

#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace quarn::beamer {

using Variables = std::map<std::string, std::string, std::less<>>;

// Replaces every {{ name }} whose trimmed name the map holds; unknown names
// stay, written without the inner blanks. Inserted values are not scanned again.
std::string render_placeholders(std::string_view text, const Variables& vars);

// Slot -> default alignment mode for a template and layout (empty for every
// template but the one that defines alignment).
std::map<std::string, std::string> slot_align_defaults(std::string_view template_name, std::string_view layout);

// The variables a slide's fragment sees: its slots, `<slot>_align` for the
// slots of the alignment table, `title` and `image_width`.
Variables slide_variables(const bslide::Slide& slide, std::string_view template_name);

// Reads the layout's fragment (below the template's theme_dir) and renders it.
std::expected<std::string, bslide::BslideError> render_layout_fragment(const templates::Template& t,
                                                                       std::string_view layout,
                                                                       const Variables& vars);

}  // namespace quarn::beamer
