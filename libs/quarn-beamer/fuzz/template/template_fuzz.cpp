// libFuzzer target: the template folder reader (template.toml, layouts.yaml)
// and the layout fragments it points at.
//
// The input is three parts separated by NUL bytes: template.toml,
// layouts.yaml (an empty part means no such file) and the text of
// theme/layouts/default.tex.frag. They are written into a scratch template
// folder on every run. Next to the folder lies a file with a marker text, and
// the folder holds links that lead out to it (a file link and a folder link),
// so the run checks more than "no crash": the reader answers a template or an
// error with text; an accepted template's files lie below its folder and hold
// no outside text; both entry points read the same record; and rendering a
// layout succeeds only with a fragment below theme_dir, never with outside text.

#include "quarn_fuzz.hpp"
#include "quarn_beamer/template_contract.hpp"
#include "quarn_templates/template.hpp"

#include <set>
#include <system_error>

namespace fs = std::filesystem;
using namespace quarn::templates;
using quarn::fuzz::check;

namespace {

constexpr std::string_view kSecret = "QUARN-FUZZ-OUTSIDE-MARKER";

struct Folder {
    quarn::fuzz::Scratch scratch{"quarn-template-fuzz"};
    fs::path dir;

    Folder() {
        dir = scratch.root() / "tpl";
        scratch.write("secret.frag", kSecret);
        scratch.write("outside/secret.tex.frag", kSecret);
        scratch.write("tpl/theme/layouts/cover.tex.frag", "\\titlepage\n");
        scratch.write("tpl/src/main.tex.tpl", "\\documentclass{beamer}\n{{page_inputs}}\n");
        std::error_code ec;
        fs::create_symlink("../../secret.frag", dir / "theme" / "secret.frag", ec);
        fs::create_directory_symlink("../../outside", dir / "theme" / "out", ec);
        fs::create_symlink("loop.frag", dir / "theme" / "loop.frag", ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

bool contains_secret(std::string_view text) { return text.find(kSecret) != std::string_view::npos; }

// True when `file`, taken against `base`, names an existing file inside it
// once every link is followed.
bool resolves_below(const fs::path& base, const fs::path& file) {
    std::error_code ec;
    const fs::path root = fs::canonical(base, ec);
    if (ec) return false;
    const fs::path target = fs::canonical(base / file, ec);
    if (ec) return false;
    auto r = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return r.first == root.end() && r.second != target.end();
}

void check_template(const Template& t, const fs::path& dir) {
    check(t.theme_dir.has_value() && *t.theme_dir == dir);
    check(!t.name.empty());
    std::set<std::string> names;
    for (const auto& l : t.layouts) check(names.insert(l.name).second);
    for (const auto& f : t.files) {
        const fs::path p(f.path);
        check(!f.path.empty() && p.is_relative());
        check(*p.begin() != "..");
        check(!contains_secret(f.content));
    }
}

void render_layouts(const Template& t) {
    for (const auto& l : t.layouts) {
        quarn::beamer::Variables vars;
        for (const auto& s : l.slots) vars[s] = "<" + s + ">";
        auto text = quarn::beamer::render_layout_fragment(t, l.name, vars);
        if (!text) {
            check(!text.error().text().empty());
            continue;
        }
        check(resolves_below(*t.theme_dir, l.file));
        check(!contains_secret(*text));
    }
    auto missing = quarn::beamer::render_layout_fragment(t, "\x01no such layout", {});
    check(!missing.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = quarn::fuzz::split_parts(quarn::fuzz::as_text(data, size), 3);
    Folder& f = folder();
    f.scratch.write("tpl/template.toml", parts[0]);
    std::error_code ec;
    if (parts[1].empty()) {
        fs::remove(f.dir / "layouts.yaml", ec);
    } else {
        f.scratch.write("tpl/layouts.yaml", parts[1]);
    }
    f.scratch.write("tpl/theme/layouts/default.tex.frag", parts[2]);

    auto t = load_template_dir(f.dir);
    auto direct = load_template_manifest_dir(f.dir, f.dir / "template.toml");
    check(t.has_value() == direct.has_value());
    if (!t) {
        check(!t.error().text().empty());
        check(direct.error().text() == t.error().text());
        return 0;
    }
    check(t->name == direct->name && t->layouts == direct->layouts && t->variables == direct->variables &&
          t->dependencies == direct->dependencies && t->engine == direct->engine);
    check_template(*t, f.dir);
    render_layouts(*t);
    return 0;
}
