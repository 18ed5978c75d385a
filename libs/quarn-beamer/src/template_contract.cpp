/*
 * Turns a layout's fragment file and one slide into LaTeX text. slide_variables gathers the
 * slide's values, with slot_align_defaults supplying alignment where the slide gives none;
 * render_layout_fragment then locates the file, holds it to the template folder, reads it and
 * passes it to render_placeholders. That last step is plain text substitution without LaTeX
 * escaping, and deck assembly uses it for the main file as well. No state is kept between calls.
 */
#include "quarn_beamer/template_contract.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_common/text.hpp>

#include <array>
#include <system_error>

namespace fs = std::filesystem;

namespace quarn::beamer {

// Copies text up to each opening pair, then the value, and goes on behind the first closing pair.
// For \title{{{title}}} with the value Talk, one brace is written, the name is replaced, and the
// last closing brace is copied as plain text: \title{Talk}.
std::string render_placeholders(std::string_view text, const Variables& vars) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) break;
        if (open + 2 < text.size() && text[open + 2] == '{') {
            // "{{{": one literal brace, then the placeholder that follows.
            out.append(text, pos, open - pos);
            out += '{';
            pos = open + 1;
            continue;
        }
        out.append(text, pos, open - pos);
        const std::size_t close = text.find("}}", open + 2);
        // An opening pair that is never closed is no placeholder, so the rest is kept as it is.
        if (close == std::string_view::npos) {
            out.append(text, open);
            return out;
        }
        const std::string_view name = trim_white_space(text.substr(open + 2, close - open - 2));
        if (auto it = vars.find(name); it != vars.end()) {
            out += it->second;
        } else {
            out += "{{";
            out += name;
            out += "}}";
        }
        pos = close + 2;
    }
    if (pos < text.size()) out.append(text, pos);
    return out;
}

std::map<std::string, std::string> slot_align_defaults(std::string_view template_name, std::string_view layout) {
    struct Row {
        std::string_view layout, slot, mode;
    };
    static constexpr std::array<Row, 10> kTable{{
        {"center-text", "body", "center"},
        {"image-caption", "image", "center"},
        {"image-caption", "caption", "center"},
        {"two-cols-text-image", "left_text", "top-left"},
        {"two-cols-text-image", "right_image", "center"},
        {"two-cols-text-image", "right_title", "center"},
        {"two-cols-code-text", "code", "top-left"},
        {"two-cols-code-text", "right_title", "top-left"},
        {"two-cols-code-text", "right_text", "top-left"},
        {"closing", "body", "center"},
    }};
    std::map<std::string, std::string> out;
    // For other templates slide_variables adds no _align names, so a fragment's {{ body_align }}
    // is not filled from this table.
    if (template_name != "beamer-techblue-report") return out;
    for (const auto& r : kTable) {
        if (r.layout == layout) out.emplace(r.slot, r.mode);
    }
    return out;
}

// The order decides which value wins: an _align value replaces a slot of that name, a title slot
// beats slide.title, and slide.image_width beats an image_width slot, which beats 0.65.
Variables slide_variables(const bslide::Slide& slide, std::string_view template_name) {
    Variables vars;
    for (const auto& [name, text] : slide.slots) vars[name] = text;
    for (const auto& [slot, mode] : slot_align_defaults(template_name, slide.layout)) {
        std::string value = mode;
        // A single text applies to every slot the table lists for the layout; a map changes only
        // the slots it names. In two-cols-text-image, a map with just right_image leaves
        // right_title at center.
        if (slide.align) {
            if (const std::string* all = slide.align->text()) {
                value = *all;
            } else if (const auto* per_slot = slide.align->map()) {
                if (auto it = per_slot->find(slot); it != per_slot->end()) value = it->second;
            }
        }
        vars[slot + "_align"] = std::move(value);
    }
    if (!slide.slots.contains("title")) vars["title"] = slide.title;
    if (slide.image_width) {
        vars["image_width"] = *slide.image_width;
    } else if (!slide.slots.contains("image_width")) {
        vars["image_width"] = "0.65";
    }
    return vars;
}

namespace {

constexpr std::size_t kMaxFragmentBytes = 16u * 1024 * 1024;

// The fragment file below `theme_dir`, or nothing when `file` would lead
// elsewhere (an absolute name, a ".." component, or a link that resolves
// outside the folder).
std::optional<fs::path> fragment_below(const fs::path& theme_dir, const fs::path& file) {
    if (!stays_below(file)) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::canonical(theme_dir, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(theme_dir / file, ec);
    if (ec) return std::nullopt;
    // Both paths have their links resolved, so comparing names is enough: with base /t, target
    // /t/a.frag gives a.frag, while /x/a.frag gives ../x/a.frag and is refused.
    const fs::path rel = target.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return target;
}

}  // namespace

std::expected<std::string, bslide::BslideError> render_layout_fragment(const templates::Template& t,
                                                                       std::string_view layout,
                                                                       const Variables& vars) {
    const templates::TemplateLayout* found = nullptr;
    std::vector<std::string> names;
    for (const auto& l : t.layouts) {
        names.push_back(l.name);
        if (!found && l.name == layout) found = &l;
    }
    if (!found) return std::unexpected(bslide::BslideError::unknown_layout(std::string(layout), names));
    // Uses the unknown-layout error, with the reason in place of the list of names.
    if (!t.theme_dir)
        return std::unexpected(bslide::BslideError::unknown_layout(std::string(layout), {"template has no theme_dir"}));
    const fs::path joined = *t.theme_dir / found->file;
    auto target = fragment_below(*t.theme_dir, found->file);
    if (!target) return std::unexpected(bslide::BslideError::fragment_not_found(joined));
    auto text = read_regular_file(*target, kMaxFragmentBytes);
    // A file that can't be read and one that is not UTF-8 get the same error as a missing one,
    // naming the path before links are resolved.
    if (!text || !is_valid_utf8(*text)) return std::unexpected(bslide::BslideError::fragment_not_found(joined));
    return render_placeholders(*text, vars);
}

}  // namespace quarn::beamer
