// libFuzzer target: the placeholder renderer and deck assembly with a fixed
// small template.
//
// The input is two parts separated by a NUL byte: a deck and the text of the
// template's `default` layout fragment. The template folder also has layouts
// whose files lead out of it (a ".." name and a folder link to a file with a
// marker text) and a theme folder link to the same place; the deck folder
// holds two pictures. The run checks: the renderer keeps text without
// placeholders as it is;
// assembly answers out/src/main.tex or an error; it writes only below the
// output folder, one page per slide, no links, and no text from outside the
// template and deck folders. (Pictures are read through the deck folder's own
// links, as the TeX engine would read them, so the deck folder has none here.)

#include "quarn_fuzz.hpp"
#include "quarn_beamer/assemble.hpp"
#include "quarn_beamer/template_contract.hpp"
#include "quarn_bslide/deck.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_templates/template.hpp"

#include <set>
#include <system_error>

namespace fs = std::filesystem;
using namespace quarn::beamer;
using quarn::fuzz::check;

namespace {

constexpr std::string_view kSecret = "QUARN-FUZZ-OUTSIDE-MARKER";

constexpr std::string_view kLayouts =
    "template: quarn-fuzz-deck\n"
    "layouts:\n"
    "  default: { file: theme/layouts/default.tex.frag, slots: [body] }\n"
    "  cover: { file: theme/layouts/cover.tex.frag }\n"
    "  two-cols: { file: theme/layouts/two-cols.tex.frag, slots: [left, right] }\n"
    "  image: { file: theme/layouts/image.tex.frag, slots: [image] }\n"
    "  up: { file: ../secret.frag }\n"
    "  out: { file: theme/out/secret.tex.frag }\n";

struct Setup {
    quarn::fuzz::Scratch scratch{"quarn-assemble-fuzz"};
    fs::path tpl, deck, out;
    std::set<std::string> top;

    Setup() {
        tpl = scratch.root() / "tpl";
        deck = scratch.root() / "deck";
        out = scratch.root() / "out";
        scratch.write("secret.frag", kSecret);
        scratch.write("outside/secret.tex.frag", kSecret);
        scratch.write("tpl/template.toml", "name = \"quarn-fuzz-deck\"\n[[variables]]\nname = \"venue\"\ndefault = \"Hall\"\n");
        scratch.write("tpl/layouts.yaml", kLayouts);
        scratch.write("tpl/src/main.tex.tpl",
                      "\\documentclass{beamer}\n\\usepackage{theme/fuzz}\n\\title{{{title}}}\n% {{venue}}\n"
                      "\\begin{document}\n{{page_inputs}}\n\\end{document}\n");
        scratch.write("tpl/theme/fuzz.sty", "\\ProvidesPackage{fuzz}\n");
        scratch.write("tpl/theme/layouts/cover.tex.frag", "\\titlepage\n");
        scratch.write("tpl/theme/layouts/two-cols.tex.frag", "{{ left }}\n{{ right }}\n");
        scratch.write("tpl/theme/layouts/image.tex.frag",
                      "\\includegraphics[width={{image_width}}\\textwidth]{{{image}}}\n");
        scratch.write("tpl/assets/a.txt", "asset\n");
        scratch.write("deck/pixel.png", "png");
        scratch.write("deck/sub/pixel.png", "png");
        std::error_code ec;
        fs::create_directory_symlink("../../outside", tpl / "theme" / "out", ec);
        for (const auto& e : fs::directory_iterator(scratch.root())) top.insert(e.path().filename().string());
        top.insert("out");
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void check_renderer(std::string_view text) {
    // Text without an opening pair is kept as it is; a value that holds
    // placeholders is inserted as written, not scanned again.
    if (text.find("{{") == std::string_view::npos) check(render_placeholders(text, {}) == text);
    const Variables vars{{"body", std::string(text)}};
    check(render_placeholders("<{{ body }}>", vars) == "<" + std::string(text) + ">");
}

// Every file below the output folder: a real folder or regular file without
// outside text.
void check_output(const fs::path& out) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto st = it->symlink_status(ec);
        check(fs::is_directory(st) || fs::is_regular_file(st));
        if (fs::is_regular_file(st)) {
            auto text = quarn::read_regular_file(it->path(), std::size_t{64} << 20);
            check(text.has_value() && text->find(kSecret) == std::string::npos);
        }
    }
    check(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = quarn::fuzz::split_parts(quarn::fuzz::as_text(data, size), 2);
    check_renderer(parts[1]);

    Setup& s = setup();
    s.scratch.write("tpl/theme/layouts/default.tex.frag", parts[1]);
    auto deck = quarn::bslide::parse_deck(parts[0]);
    if (!deck) return 0;
    // The reader takes fragments as UTF-8 text and refuses the folder otherwise.
    auto t = quarn::templates::load_template_dir(s.tpl);
    check(t.has_value() == quarn::is_valid_utf8(parts[1]));
    if (!t) return 0;

    std::error_code ec;
    fs::remove_all(s.out, ec);
    check(!ec);
    auto main = assemble_deck(*deck, *t, s.deck, s.out);
    if (main) {
        check(*main == s.out / "src" / "main.tex");
        check(fs::is_regular_file(*main));
        std::size_t pages = 0;
        for (auto it = fs::directory_iterator(s.out / "src" / "pages", ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++pages;
        check(pages == deck->slides.size());
    } else {
        check(!main.error().text().empty());
    }
    check_output(s.out);
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(s.scratch.root())) top.insert(e.path().filename().string());
    check(top == s.top);
    return 0;
}
