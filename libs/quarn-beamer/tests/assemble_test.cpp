// Assembling a deck with a template into a LaTeX project on disk.

#include "quarn_beamer/assemble.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_test/files.hpp>
#include <quarn_manifest/manifest.hpp>
#include <quarn_templates/embedded.hpp>
#include <quarn_test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace quarn::beamer;
using quarn::bslide::Deck;
using quarn::bslide::Slide;
using quarn::templates::Template;
using quarn::test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Reads the fixture from disk on each call, so a test may alter its copy, as the colour test does
// by appending a file.
Template fixture_template() {
    auto t = quarn::templates::load_template_dir(fs::path(QUARN_TEMPLATE_FIXTURES) / "quarn-test-deck");
    EXPECT_TRUE(t) << t.error().text();
    return *t;
}

// Fills a Slide directly, without the deck parser. The fields it does not set keep their defaults,
// so note and image_width start out absent and a test sets them when it needs them.
Slide slide(std::string layout, std::map<std::string, std::string> slots, std::string title = {}) {
    Slide s;
    s.layout = std::move(layout);
    s.slots = std::move(slots);
    s.title = std::move(title);
    return s;
}

// template_ is the same whatever Template is later passed to Assembly::run, so a test can pair
// this deck with a built-in or hand-made template.
Deck deck_of(std::vector<Slide> slides) {
    Deck d;
    d.template_ = "quarn-test-deck";
    d.title = "Talk";
    d.slides = std::move(slides);
    return d;
}

// A file that cannot be read comes back as "<missing>", so a comparison against expected text
// fails and shows why.
std::string read(const fs::path& p) { return quarn::test_support::read_file(p).value_or("<missing>"); }

// One scratch project per object. The output folder lies three levels below the deck folder, so
// the picture test can walk one tree and see both what was read and what was written.
struct Assembly {
    TempDir dir{"quarn-assemble"};
    fs::path deck_dir() const { return dir.path() / "project"; }
    fs::path out() const { return dir.path() / "project/build/_bslide/talk"; }
    // Creates only the deck folder; the output folder is left for assemble_deck to make. On
    // success the result is the path of the main .tex file.
    std::expected<fs::path, AssembleError> run(const Deck& d, const Template& t) {
        fs::create_directories(deck_dir());
        return assemble_deck(d, t, deck_dir(), out());
    }
    // Takes the 1-based slide number. %02d pads to at least two digits and never cuts: 1 gives
    // page-01.tex and 100 gives page-100.tex.
    std::string page(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "page-%02d.tex", n);
        return read(out() / "src/pages" / name);
    }
};

}  // namespace

TEST(Assemble, PagesMainFileAndManifest) {
    Assembly a;
    // A hundred slides take the page numbers across both changes of width, 9 to 10 and 99 to 100.
    std::vector<Slide> slides(100, slide("default", {{"body", "x"}}));
    auto main = a.run(deck_of(slides), fixture_template());
    ASSERT_TRUE(main) << main.error().text();
    EXPECT_EQ(*main, a.out() / "src/main.tex");
    for (const char* name : {"page-01.tex", "page-09.tex", "page-10.tex", "page-99.tex", "page-100.tex"})
        EXPECT_TRUE(fs::exists(a.out() / "src/pages" / name)) << name;
    // The padding stays at two digits and does not grow with the slide count, so the first page is
    // page-01 even in a deck of a hundred.
    EXPECT_FALSE(fs::exists(a.out() / "src/pages/page-001.tex"));
    const std::string text = read(*main);
    // Pages are pulled in by slide order, with paths relative to src/ and without the .tex ending.
    EXPECT_THAT(text, HasSubstr("\\begin{document}\n\\input{pages/page-01}\n\\input{pages/page-02}\n"));
    EXPECT_THAT(text, HasSubstr("\\input{pages/page-09}\n\\input{pages/page-10}\n"));
    EXPECT_THAT(text, HasSubstr("\\input{pages/page-100}\n\n\\end{document}"));
    EXPECT_THAT(text, HasSubstr("\\documentclass[aspectratio=169]{beamer}"));
    EXPECT_THAT(text, HasSubstr("% venue: Main Hall"));  // a declared variable with its default
    EXPECT_THAT(text, HasSubstr("\\title{Talk}\n\\subtitle{}"));  // table values win over defaults, even empty
    // Theme and assets are copied; the template folder's other files are not.
    EXPECT_TRUE(fs::exists(a.out() / "src/theme/quarntest.sty"));
    EXPECT_TRUE(fs::exists(a.out() / "src/theme/layouts/default.tex.frag"));
    EXPECT_TRUE(fs::exists(a.out() / "src/assets/pixel.png"));
    EXPECT_FALSE(fs::exists(a.out() / "src/README.md"));

    // Reading the manifest back through the loader checks that the written file parses, not just
    // that it holds certain text.
    auto m = quarn::manifest::load_manifest(a.out() / "quarn.toml");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->package.name, "talk");
    EXPECT_EQ(m->package.version, "0.1.0");
    EXPECT_EQ(m->package.texlive_version, 2026);
    EXPECT_EQ(m->tools.tex, "xelatex");
    EXPECT_EQ(m->tools.bib, "bibtex");
    EXPECT_TRUE(m->bin.empty());
    std::vector<std::string> deps;
    // std::get throws if a dependency was written as anything other than a plain string, so the
    // loop also checks the form of each entry.
    for (const auto& [name, spec] : m->dependencies) {
        deps.push_back(name);
        EXPECT_EQ(std::get<std::string>(spec), "texlive");
    }
    EXPECT_EQ(deps, (std::vector<std::string>{"amsfonts", "beamer", "booktabs", "fontspec", "graphics", "listings",
                                              "pgf", "xcolor", "xecjk"}));
}

// Each row becomes one slide of a single deck, and its expected text is the whole page file. The
// order inside a frame is fixed: options, frame title, filled fragment, blank line, note.
TEST(Assemble, FrameText) {
    struct Row {
        Slide s;
        std::string want;
    };
    Slide noted = slide("default", {{"body", "B"}}, "T");
    // An empty note is still a present one and gives \note{}; an absent note gives no line at all.
    // The first and third rows differ only in this.
    noted.note = "";
    Slide with_note = slide("default", {{"body", "B"}});
    with_note.note = "say this";
    // [fragile] depends on a \begin{verbatim} or \begin{lstlisting} in the text, since beamer
    // needs that option for such content; the bare word verbatim does not set it. The two-cols row
    // also fills a slot its layout does not use, and "E" appears nowhere in the page.
    const Row rows[] = {
        {slide("default", {{"body", "B"}}, "T"), "\\begin{frame}\n\\frametitle{T}\nB\n\n\\end{frame}\n"},
        {slide("default", {{"body", "B"}}), "\\begin{frame}\nB\n\n\\end{frame}\n"},
        {noted, "\\begin{frame}\n\\frametitle{T}\nB\n\n\\note{}\n\\end{frame}\n"},
        {with_note, "\\begin{frame}\nB\n\n\\note{say this}\n\\end{frame}\n"},
        {slide("default", {{"body", "\\begin{verbatim}\nx\n\\end{verbatim}"}}),
         "\\begin{frame}[fragile]\n\\begin{verbatim}\nx\n\\end{verbatim}\n\n\\end{frame}\n"},
        {slide("default", {{"body", "\\begin{lstlisting}x\\end{lstlisting}"}}),
         "\\begin{frame}[fragile]\n\\begin{lstlisting}x\\end{lstlisting}\n\n\\end{frame}\n"},
        {slide("default", {{"body", "verbatim text"}}), "\\begin{frame}\nverbatim text\n\n\\end{frame}\n"},
        // A slot of the layout named title fills the fragment; the frame title stays the frontmatter's.
        {slide("statement", {{"title", "Slot"}, {"body", "B"}}, "Front"),
         "\\begin{frame}\n\\frametitle{Front}\n\\begin{block}{Slot}\nB\n\\end{block}\n\n\\end{frame}\n"},
        {slide("two-cols", {{"left", "L"}, {"right", "R"}, {"extra", "E"}}),
         "\\begin{frame}\n\\begin{columns}[T]\n\\column{0.48\\textwidth}\nL\n\\column{0.48\\textwidth}\nR\n"
         "\\end{columns}\n\n\\end{frame}\n"},
        {slide("cover", {}), "\\begin{frame}\n\\titlepage\n\n\\end{frame}\n"},
    };
    std::vector<Slide> slides;
    for (const auto& r : rows) slides.push_back(r.s);
    Assembly a;
    auto main = a.run(deck_of(slides), fixture_template());
    ASSERT_TRUE(main) << main.error().text();
    // Rows count from 0 and pages from 1, so row 0 is compared with page-01.tex.
    for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(a.page(static_cast<int>(i + 1)), rows[i].want) << i;
}

TEST(Assemble, LayoutAndSlotFailures) {
    Assembly a;
    // A layout slot written empty is not stored, so it is missing.
    auto missing = a.run(deck_of({slide("two-cols", {{"left", "L"}})}), fixture_template());
    ASSERT_FALSE(missing);
    // The text is the slide library's own message behind a "bslide error: " prefix; changing
    // either part breaks these comparisons.
    EXPECT_EQ(missing.error().text(), "bslide error: layout 'two-cols' requires slot 'right'");

    auto unknown = a.run(deck_of({slide("nope", {})}), fixture_template());
    ASSERT_FALSE(unknown);
    // Layouts are listed in the template's own order, not sorted: "two-cols" comes before
    // "statement" and "image".
    EXPECT_EQ(unknown.error().text(), "bslide error: unknown layout 'nope'; available: [\"cover\", \"default\", "
                                      "\"two-cols\", \"statement\", \"image\"]");

    // This built-in template has no layouts, so a deck with even one slide fails on it and the
    // list of choices is empty.
    auto builtin = quarn::templates::find_builtin_template("beamer");
    auto none = a.run(deck_of({slide("cover", {})}), *builtin);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "bslide error: unknown layout 'cover'; available: []");

    // A deck without slides still gets its main file, theme and manifest.
    Assembly empty;
    // The same template succeeds here because without slides no layout has to be looked up.
    auto ok = empty.run(deck_of({}), *builtin);
    ASSERT_TRUE(ok) << ok.error().text();
    // fs::is_empty throws for a path that does not exist, so this also requires the pages folder
    // to have been created.
    EXPECT_TRUE(fs::is_empty(empty.out() / "src/pages"));
    EXPECT_TRUE(fs::exists(empty.out() / "quarn.toml"));
    // The built-in beamer text is a template file with another destination, so the built-in main text serves.
    EXPECT_EQ(read(*ok), "\\documentclass[aspectratio=169]{beamer}\n\\usepackage{theme/quarn-test-deck}\n"
                         "\\title{Talk}\n\\subtitle{}\n\\author{}\n\\institute{}\n\\date{}\n\\begin{document}\n\n"
                         "\\end{document}\n");
}

TEST(Assemble, ColoursAspectRatioAndDenseSwitch) {
    TempDir plain_dir;
    plain_dir.write("tpl/theme/layouts/d.frag", "{{body}}");
    Template plain;  // no colour variables, no theme package
    plain.name = "plain";
    // theme_dir is the folder that contains theme/, not theme/ itself; layout files are given
    // relative to it.
    plain.theme_dir = plain_dir.path() / "tpl";
    plain.layouts.push_back({"default", "theme/layouts/d.frag", {"body"}});
    // The bars keep neighbouring values apart, so one that comes out empty can still be seen in
    // the result.
    plain.files.push_back({"src/main.tex.tpl", "src/main.tex.tpl",
                           "{{aspect_ratio}}|{{aspect_ratio_raw}}|{{primary_color}}|{{primary_color_hex}}|"
                           "{{accent_color}}|{{accent_color_hex}}|{{page_count}}|{{class_directives}}|"});
    Slide dense = slide("default", {{"body", "x"}});
    // The class only contains "dense" inside a longer word, and that is enough to turn the dense
    // switch on for the fixture template below.
    dense.class_ = "wide dense-ish";
    Deck d = deck_of({dense, dense});
    d.aspect_ratio = "16:10";
    // A colour of nothing but spaces counts as not set, so the fallback applies.
    d.primary_color = "  ";
    d.accent_color = "#ABCDEF";
    Assembly a;
    auto main = a.run(d, plain);
    ASSERT_TRUE(main) << main.error().text();
    // "16:10" loses its colon for aspect_ratio and keeps it in the raw form; the _hex forms lose
    // the "#". The blank primary colour falls back to #0C2847. The last field is empty although
    // both slides are dense, since this template has no theme package to switch.
    EXPECT_EQ(read(*main), "1610|16:10|#0C2847|0C2847|#ABCDEF|ABCDEF|2||");

    // The fixture template declares a primary colour and has one theme package.
    Template fixture = fixture_template();
    fixture.files.push_back({"main.tex.tpl", "main.tex.tpl", "unused"});  // src/main.tex.tpl comes first
    Assembly b;
    auto fixture_main = b.run(d, fixture);
    ASSERT_TRUE(fixture_main) << fixture_main.error().text();
    const std::string text = read(*fixture_main);
    // The deck's primary colour is still blank, but here the template's own 336699 is used ahead
    // of the general fallback #0C2847. The accent colour set in the deck wins as before.
    EXPECT_THAT(text, HasSubstr("\\definecolor{testPrimary}{HTML}{336699}"));
    EXPECT_THAT(text, HasSubstr("\\definecolor{testAccent}{HTML}{ABCDEF}"));
    // The macro name is the theme package's name, quarntest, followed by setdense. \ifcsname tests
    // for the macro without defining it, so a theme that lacks it still compiles.
    EXPECT_THAT(text, HasSubstr("\n\\ifcsname quarntestsetdense\\endcsname\\csname quarntestsetdense\\endcsname\\fi\n\n"));
    EXPECT_EQ(text.find("\\ifcsname"), text.rfind("\\ifcsname"));  // one line for several dense slides

    // Both slides have to change: the switch is for the whole deck, and one dense slide would keep
    // it.
    d.slides[0].class_ = d.slides[1].class_ = "compact";
    Assembly c;
    auto not_dense = c.run(d, fixture);
    ASSERT_TRUE(not_dense);
    EXPECT_THAT(read(*not_dense), Not(HasSubstr("setdense")));
}

TEST(Assemble, PicturesFromTheDeckFolder) {
    Assembly a;
    a.dir.write("project/figs/plot.png", "PNG");
    a.dir.write("project/photo.jpg", "JPG");
    a.dir.write("project/assets/pixel.png", "deck's own copy");
    // This file really exists one level above the deck folder, where figs/../../outside.png leads,
    // so a copy made through that reference would show up.
    a.dir.write("outside.png", "must stay outside");
    a.dir.write("project/build/outside2.png", "x");
    // The spaces around the image slot's path and those between macro, options and braces must not
    // prevent a match. The rest of the caption holds references that must not be copied: a missing
    // file, a URL, paths that climb out, an absolute path and an unclosed option.
    Slide pics = slide("image", {{"image", " figs/plot.png "},
                                 {"caption", "\\includegraphics [width=2cm] {photo.jpg} \\includegraphics{assets/pixel.png}"
                                             "\\includegraphics{missing/deep/none.png}\\includegraphics{https://x/y.png}"
                                             "\\includegraphics{../../../../outside.png}\\includegraphics{figs/../../outside.png}"
                                             "\\includegraphics{/etc/hostname}\\includegraphics[oops"}});
    ::testing::internal::CaptureStderr();
    auto main = a.run(deck_of({pics}), fixture_template());
    // Fetched before the assertion, which may leave the test, so that the capture of stderr is
    // ended either way.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(main) << main.error().text();
    const fs::path src = a.out() / "src";
    // The folder part of a reference is kept below src/, so the path written in the LaTeX text
    // still resolves there.
    EXPECT_EQ(read(src / "figs/plot.png"), "PNG");
    EXPECT_EQ(read(src / "photo.jpg"), "JPG");
    // The template's asset is already there and is not replaced from the deck folder.
    EXPECT_EQ(read(src / "assets/pixel.png"), read(fs::path(QUARN_TEMPLATE_FIXTURES) / "quarn-test-deck/assets/pixel.png"));
    // A missing picture only warns, and leaves no empty folders behind.
    EXPECT_EQ(err, "warning: image 'missing/deep/none.png' referenced but not found (looked in deck dir " +
                       a.deck_dir().string() + " and template assets)\n");
    EXPECT_FALSE(fs::exists(src / "missing"));
    // References that leave the deck folder are left alone: nothing copied, nothing created outside.
    std::vector<std::string> outside;
    // Walks the whole scratch folder, not just the output, because a path with enough ".." steps
    // could land anywhere in it.
    for (const auto& e : fs::recursive_directory_iterator(a.dir.path())) {
        const std::string rel = e.path().lexically_relative(a.dir.path()).string();
        if (rel.find("outside") != std::string::npos) outside.push_back(rel);
    }
    // Directory iteration has no defined order, so the list is sorted before it is compared.
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"outside.png", "project/build/outside2.png"}));
    EXPECT_FALSE(fs::exists(a.dir.path() / "project/build/_bslide/outside.png"));
}

TEST(Assemble, MacroArguments) {
    // Options in brackets are skipped, spaces before the brace are allowed, and braces are matched
    // in pairs, so {b{c}d} gives "b{c}d". The last macro has no braced argument and adds nothing.
    EXPECT_EQ(macro_arguments("\\includegraphics[w]{a}\\includegraphics {b{c}d} \\includegraphics x",
                              "\\includegraphics"),
              (std::vector<std::string>{"a", "b{c}d"}));
    // An unclosed argument gives none; the search goes on after the macro name.
    EXPECT_EQ(macro_arguments("\\includegraphics{unclosed \\includegraphics{z}", "\\includegraphics"),
              (std::vector<std::string>{"z"}));
    EXPECT_TRUE(macro_arguments("\\includegraphics[x", "\\includegraphics").empty());
    // The macro name is a parameter, so a theme's own picture macro is searched in the same way.
    EXPECT_EQ(macro_arguments("\\simpleplusimg[0.5\\textwidth]{p.png}", "\\simpleplusimg"),
              (std::vector<std::string>{"p.png"}));
}

TEST(Assemble, ThemeCopySkipsLinks) {
    TempDir dir;
    // write returns the path of the new file; two parent_path steps lead from tpl/theme/t.sty to
    // tpl.
    const fs::path tpl = fs::path(dir.write("tpl/theme/t.sty", "sty")).parent_path().parent_path();
    dir.write("tpl/theme/layouts/d.frag", "{{body}}");
    dir.write("secret/key.txt", "SECRET");
    // A link to a file would copy what it points to; a link to the folder
    // holding it would recurse without end.
    fs::create_symlink(dir.path() / "secret/key.txt", tpl / "theme/key.txt");
    fs::create_directory_symlink(tpl / "theme", tpl / "theme/layouts/loop");
    fs::create_directory_symlink(dir.path() / "secret", tpl / "assets");
    Template t;
    t.name = "t";
    t.theme_dir = tpl;
    t.layouts.push_back({"default", "theme/layouts/d.frag", {}});
    Assembly a;
    auto main = a.run(deck_of({slide("default", {{"body", "x"}})}), t);
    ASSERT_TRUE(main) << main.error().text();
    EXPECT_EQ(read(a.out() / "src/theme/t.sty"), "sty");
    // symlink_status looks at the entry itself. A plain exists follows links and would report a
    // copied but dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(a.out() / "src/theme/key.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(a.out() / "src/theme/layouts/loop")));
}
