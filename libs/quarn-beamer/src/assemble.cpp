/*
 * Builds the project folder in a fixed order: pages first, then the template's folders, the
 * slides' pictures, src/main.tex and the manifest. Each slide is matched to a layout, rendered
 * through render_layout_fragment and wrapped in a frame; the main text goes through the same
 * placeholder renderer with values from the deck and the template. An error ends the run and
 * leaves what was written so far, while a picture that can't be copied costs only a warning. Later
 * steps rely on what earlier ones put into the output folder, so their order matters.
 */
#include "quarn_beamer/assemble.hpp"

#include "quarn_beamer/template_contract.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_common/text.hpp>
#include <quarn_manifest/manifest.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace quarn::beamer {

std::string_view error_pattern(AssembleErrorKind kind) noexcept {
    switch (kind) {
        case AssembleErrorKind::Bslide: return "bslide error: {}";
        case AssembleErrorKind::ManifestWrite: return "manifest write error: {}";
        case AssembleErrorKind::Io: return "io error: {}";
    }
    return "{}";
}

// main_variables sets every name used here, so none of these placeholders is left in the output. A
// name added here needs an entry there.
const std::string_view kBuiltinMainText =
    "\\documentclass[aspectratio={{aspect_ratio}}]{beamer}\n"
    "\\usepackage{theme/{{template}}}\n"
    "\\title{{{title}}}\n"
    "\\subtitle{{{subtitle}}}\n"
    "\\author{{{author}}}\n"
    "\\institute{{{institute}}}\n"
    "\\date{{{date}}}\n"
    "\\begin{document}\n"
    "{{page_inputs}}\n"
    "\\end{document}\n";

namespace {

using Fail = std::unexpected<AssembleError>;

constexpr std::string_view kDefaultColor = "#0C2847";

// Environments that read their body verbatim; Beamer needs the fragile option on a frame that
// holds one. The match is on this exact text, so another such environment needs its own entry.
constexpr std::array<std::string_view, 5> kFragileMarkers = {
    "\\begin{lstlisting}", "\\begin{verbatim}", "\\begin{Verbatim}", "\\begin{minted}", "\\begin{alltt}"};

// Pads to at least two digits: 1 gives 01, 100 gives 100. Page file names and the \input lines
// both use this, which keeps them in step.
std::string page_number(std::size_t n) { return fmt::format("{:02}", n); }

std::string frame_text(const bslide::Slide& slide, const std::string& body) {
    const bool fragile = std::any_of(kFragileMarkers.begin(), kFragileMarkers.end(),
                                     [&](std::string_view m) { return body.find(m) != std::string::npos; });
    std::string out = fragile ? "\\begin{frame}[fragile]\n" : "\\begin{frame}\n";
    if (!slide.title.empty()) out += "\\frametitle{" + slide.title + "}\n";
    out += body + "\n";
    if (slide.note) out += "\\note{" + *slide.note + "}\n";
    out += "\\end{frame}\n";
    return out;
}

// Copies a folder tree. Links and special files are skipped: only real folders
// and regular files of the template reach the output, so nothing written later
// below the output folder can pass through a link to somewhere else.
std::expected<void, std::string> copy_dir_all(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec.message());
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec.message());
        // symlink_status describes the entry itself; status would follow a link and report its
        // target as a folder or file.
        const fs::file_status st = it->symlink_status(ec);
        if (ec) return std::unexpected(ec.message());
        const fs::path dest = to / it->path().filename();
        if (fs::is_directory(st)) {
            QUARN_TRY(copy_dir_all(it->path(), dest));
        } else if (fs::is_regular_file(st)) {
            fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec);
            if (ec) return std::unexpected(ec.message());
        }
    }
    // A failed increment turns the iterator into the end iterator and so ends the loop; its error
    // is picked up here.
    if (ec) return std::unexpected(ec.message());
    return {};
}

// Keeps the first mention of each trimmed reference, so a picture used on several slides is
// handled once.
void add_image_ref(std::vector<std::string>& refs, std::string_view raw) {
    std::string ref(trim_white_space(raw));
    if (ref.empty() || std::find(refs.begin(), refs.end(), ref) != refs.end()) return;
    refs.push_back(std::move(ref));
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text of an image or right_image slot is taken as a reference itself, and every slot is also
// searched for the two macros. Pictures named only in a layout fragment are not collected.
std::vector<std::string> collect_image_refs(const bslide::Deck& deck) {
    std::vector<std::string> refs;
    for (const auto& slide : deck.slides) {
        for (const auto& [name, text] : slide.slots) {
            if (name == "image" || name == "right_image") add_image_ref(refs, text);
            for (const auto& a : macro_arguments(text, "\\simpleplusimg")) add_image_ref(refs, a);
            for (const auto& a : macro_arguments(text, "\\includegraphics")) add_image_ref(refs, a);
        }
    }
    return refs;
}

// A reference that names a file below the deck folder: relative, without a
// ".." component, not a URL.
bool local_reference(const std::string& ref) {
    return ref.find("://") == std::string::npos && stays_below(fs::path(ref));
}

// A reference keeps its relative path: sub/a.png is read from deck_dir/sub/a.png and written to
// src/sub/a.png. Failure is not passed to the caller, and references that are not local are
// dropped without a warning.
void copy_picture(const std::string& ref, const fs::path& deck_dir, const fs::path& src) {
    if (!local_reference(ref)) return;
    const fs::path target = src / ref;
    std::error_code ec;
    // What is already there wins, such as a file from the template's assets folder, which
    // assemble_deck copies first. A dangling link counts as present too, because the link itself
    // is looked at.
    if (fs::exists(fs::symlink_status(target, ec))) return;
    // The folders made for this picture, outermost first, so that a failed
    // copy leaves none of them behind.
    std::vector<fs::path> made;
    // Walks up from the target until src or a folder that exists. For img/a/x.png with neither
    // folder present, made becomes src/img, src/img/a.
    for (fs::path dir = target.parent_path(); dir != src && !dir.empty() && !fs::exists(dir, ec);
         dir = dir.parent_path()) {
        made.insert(made.begin(), dir);
    }
    for (const auto& dir : made) fs::create_directory(dir, ec);
    const fs::path source = deck_dir / ref;
    bool copied = false;
    if (fs::is_regular_file(source, ec)) {
        copied = fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec) && !ec;
    }
    if (copied) return;
    std::fprintf(stderr, "warning: image '%s' referenced but not found (looked in deck dir %s and template assets)\n",
                 ref.c_str(), path_text(deck_dir).c_str());
    // Goes innermost first, since a folder is empty only once its own subfolder is gone.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (fs::is_empty(*it, ec) && !ec) fs::remove(*it, ec);
    }
}

// Tries the deck's colour, then the default of the template variable, then kDefaultColor. Only the
// deck's value is tested for being blank; a template default is used as it stands.
std::string colour_or_default(const std::string& given, const templates::Template& t, std::string_view var) {
    if (!is_blank_text(given)) return given;
    if (const auto* v = t.variable(var); v && v->default_) return *v->default_;
    return std::string(kDefaultColor);
}

std::string without_hash(const std::string& colour) {
    return colour.starts_with('#') ? colour.substr(1) : colour;
}

// The stem of the template's one theme package (theme/<stem>.sty), when it has
// exactly one and the stem can be part of a control sequence name.
std::optional<std::string> theme_package_stem(const templates::Template& t) {
    std::optional<std::string> stem;
    int count = 0;
    for (const auto& f : t.files) {
        const fs::path p(f.destination);
        if (p.parent_path() != "theme" || p.extension() != ".sty") continue;
        ++count;
        stem = p.stem().string();
    }
    if (count != 1 || stem->empty()) return std::nullopt;
    const bool plain = std::all_of(stem->begin(), stem->end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '@';
    });
    if (!plain) return std::nullopt;
    return stem;
}

// The dense switch: called only when the theme package defines it, so a
// "dense" slide never breaks a template without one.
std::string class_directives(const bslide::Deck& deck, const templates::Template& t) {
    const bool dense = std::any_of(deck.slides.begin(), deck.slides.end(), [](const bslide::Slide& s) {
        return s.class_.find("dense") != std::string::npos;
    });
    if (!dense) return {};
    auto stem = theme_package_stem(t);
    if (!stem) return {};
    const std::string cs = *stem + "setdense";
    // \ifcsname tests a name without defining it, whereas a bare \csname would turn an unknown
    // name into \relax. With theme/foo.sty the tested command is foosetdense.
    return "\\ifcsname " + cs + "\\endcsname\\csname " + cs + "\\endcsname\\fi\n";
}

std::string_view main_text(const templates::Template& t) {
    // The destination is the outer loop, so src/main.tex.tpl wins over main.tex.tpl whatever the
    // order of t.files. The returned view can point into t, which must outlive it.
    for (std::string_view dest : {"src/main.tex.tpl", "main.tex.tpl"}) {
        for (const auto& f : t.files) {
            if (f.destination == dest) return f.content;
        }
    }
    return kBuiltinMainText;
}

Variables main_variables(const bslide::Deck& deck, const templates::Template& t) {
    Variables vars;
    vars["template"] = deck.template_;
    vars["title"] = deck.title;
    vars["subtitle"] = deck.subtitle;
    vars["author"] = deck.author;
    vars["institute"] = deck.institute;
    vars["date"] = deck.date;
    std::string ratio = deck.aspect_ratio;
    // Beamer's aspectratio option wants 16:9 written as 169; aspect_ratio_raw keeps the colon.
    std::erase(ratio, ':');
    vars["aspect_ratio"] = ratio;
    vars["aspect_ratio_raw"] = deck.aspect_ratio;
    vars["font_family"] = deck.font_family;
    vars["primary_color"] = colour_or_default(deck.primary_color, t, "primary_color");
    vars["primary_color_hex"] = without_hash(vars["primary_color"]);
    vars["accent_color"] = colour_or_default(deck.accent_color, t, "accent_color");
    vars["accent_color_hex"] = without_hash(vars["accent_color"]);
    vars["page_count"] = std::to_string(deck.slides.size());
    std::string inputs;
    for (std::size_t n = 1; n <= deck.slides.size(); ++n) inputs += "\\input{pages/page-" + page_number(n) + "}\n";
    vars["page_inputs"] = std::move(inputs);
    vars["class_directives"] = class_directives(deck, t);
    // Must stay last: try_emplace leaves names set above alone, so a template variable called
    // title can't replace the deck's title, even an empty one. A variable without a default
    // becomes empty text, which removes its placeholder from the output.
    for (const auto& v : t.variables) vars.try_emplace(v.name, v.default_.value_or(""));
    return vars;
}

}  // namespace

// Steps over blanks and one bracketed option after the macro name, then takes the text up to the
// matching brace: \includegraphics[width=2cm]{a{b}c} yields a{b}c. The macro must not be empty,
// since the search moves on by its length.
std::vector<std::string> macro_arguments(std::string_view text, std::string_view macro) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = text.find(macro, pos)) != std::string_view::npos) {
        std::size_t i = pos + macro.size();
        pos = i;
        while (i < text.size() && ascii_space(text[i])) ++i;
        if (i < text.size() && text[i] == '[') {
            const std::size_t close = text.find(']', i + 1);
            if (close == std::string_view::npos) break;
            i = close + 1;
            while (i < text.size() && ascii_space(text[i])) ++i;
        }
        // This also drops longer names that begin with the macro: after \includegraphicsfoo the
        // next character is f, not a brace.
        if (i >= text.size() || text[i] != '{') continue;
        int depth = 0;
        std::size_t j = i;
        for (; j < text.size(); ++j) {
            if (text[j] == '{') ++depth;
            else if (text[j] == '}' && --depth == 0) break;
        }
        // Without a matching brace this occurrence adds nothing, and the search resumes just after
        // the macro name.
        if (j >= text.size()) continue;
        out.emplace_back(text.substr(i + 1, j - i - 1));
        pos = j + 1;
    }
    return out;
}

std::expected<void, AssembleError> write_deck_manifest(const fs::path& out) {
    manifest::ProjectManifest m;
    // The last part of the path names the package: build/talk gives talk. A path that ends in a
    // slash has an empty filename and falls back to beamer-deck.
    const fs::path name = out.filename();
    m.package.name = name.empty() ? "beamer-deck" : lossy_utf8(name.string());
    m.package.version = "0.1.0";
    m.package.main = "main";
    m.package.texlive_version = 2026;
    for (const char* dep : {"beamer", "xcolor", "pgf", "amsfonts", "booktabs", "fontspec", "graphics", "listings", "xecjk"})
        m.dependencies.emplace(dep, manifest::DependencySpec(std::string("texlive")));
    m.tools.tex = "xelatex";
    m.tools.bib = "bibtex";
    if (auto r = manifest::write_manifest(out / "quarn.toml", m); !r)
        return Fail(AssembleError::manifest_write(r.error().text()));
    return {};
}

std::expected<fs::path, AssembleError> assemble_deck(const bslide::Deck& deck, const templates::Template& t,
                                                     const fs::path& deck_dir, const fs::path& out) {
    const fs::path src = out / "src";
    std::error_code ec;
    fs::create_directories(src, ec);
    if (ec) return Fail(AssembleError::io(ec.message()));
    const fs::path pages = src / "pages";
    fs::create_directory(pages, ec);
    if (ec) return Fail(AssembleError::bslide(bslide::BslideError::io(ec.message())));

    std::vector<std::string> layout_names;
    for (const auto& l : t.layouts) layout_names.push_back(l.name);

    for (std::size_t i = 0; i < deck.slides.size(); ++i) {
        const bslide::Slide& slide = deck.slides[i];
        const templates::TemplateLayout* layout = nullptr;
        // Takes the first layout with the name, as render_layout_fragment does, so the slots
        // checked here belong to the fragment that is rendered.
        for (const auto& l : t.layouts) {
            if (l.name == slide.layout) {
                layout = &l;
                break;
            }
        }
        if (!layout) return Fail(AssembleError::bslide(bslide::BslideError::unknown_layout(slide.layout, layout_names), i + 1));
        // Only the presence of a slot counts, so an empty one passes. Without this check
        // render_placeholders would leave the unfilled placeholder in the page.
        for (const auto& slot : layout->slots) {
            if (!slide.slots.contains(slot))
                return Fail(AssembleError::bslide(bslide::BslideError::missing_slot(layout->name, slot), i + 1));
        }
        auto body = render_layout_fragment(t, slide.layout, slide_variables(slide, t.name));
        if (!body) return Fail(AssembleError::bslide(body.error(), i + 1));
        const fs::path page = pages / ("page-" + page_number(i + 1) + ".tex");
        if (auto w = write_file_atomic(page, frame_text(slide, *body)); !w)
            return Fail(AssembleError::bslide(bslide::BslideError::io(w.error())));
    }

    // Runs before the pictures are copied, because copy_picture leaves existing targets alone. A
    // template may lack either folder.
    if (t.theme_dir) {
        for (const char* sub : {"theme", "assets"}) {
            const fs::path from = *t.theme_dir / sub;
            if (!is_dir(from)) continue;
            if (auto r = copy_dir_all(from, src / sub); !r) return Fail(AssembleError::io(r.error()));
        }
    }

    for (const auto& ref : collect_image_refs(deck)) copy_picture(ref, deck_dir, src);

    const std::string main = render_placeholders(main_text(t), main_variables(deck, t));
    const fs::path main_path = src / "main.tex";
    // Written after the pages and folders, so an error in one of those steps returns before there
    // is a main file.
    if (auto w = write_file_atomic(main_path, main); !w) return Fail(AssembleError::io(w.error()));
    QUARN_TRY(write_deck_manifest(out));
    return main_path;
}

}  // namespace quarn::beamer
