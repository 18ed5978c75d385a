// The five templates the program ships: the exact file set, the manifests,
// the layout tables and the texts given word for word, read back through
// extraction into an empty tool home as a deck build reads them.

#include "quarn_templates/embedded.hpp"

#include "isolated_home.hpp"

#include <quarn_bslide/deck.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn::templates;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

namespace {

// Shared by the two modern templates, whose file sets differ in the theme package alone;
// shipped_files() adds that one to each copy.
const std::vector<std::string> kModernFiles = {
    "README.md", "example/deck-en.bslide", "example/deck.bslide", "layouts.yaml", "src/main.tex.tpl",
    "template.toml", "theme/layouts/center.tex.frag", "theme/layouts/cover.tex.frag",
    "theme/layouts/default.tex.frag", "theme/layouts/quote.tex.frag", "theme/layouts/section.tex.frag",
    "theme/layouts/statement.tex.frag", "theme/layouts/two-cols.tex.frag"};

// Expected paths per template, relative to its folder. The package is appended at the end of the
// modern lists, so the test that uses this table sorts the full paths before comparing.
std::map<std::string, std::vector<std::string>> shipped_files() {
    std::map<std::string, std::vector<std::string>> m;
    m["beamer-modern-brand"] = kModernFiles;
    m["beamer-modern-brand"].push_back("theme/brand.sty");
    m["beamer-modern-minimal"] = kModernFiles;
    m["beamer-modern-minimal"].push_back("theme/minimal.sty");
    m["beamer-simpleplus"] = {
        "README.md", "assets/figure-diagram.png", "assets/sample-photo.png", "example/deck.bslide",
        "layouts.yaml", "src/main.tex.tpl", "template.toml", "theme/layouts/closing.tex.frag",
        "theme/layouts/code.tex.frag", "theme/layouts/cover.tex.frag", "theme/layouts/default.tex.frag",
        "theme/layouts/image.tex.frag", "theme/layouts/section.tex.frag", "theme/layouts/two-cols.tex.frag",
        "theme/simpleplus.sty"};
    m["beamer-techblue-report"] = {
        "README.md", "assets/figure-diagram.png", "assets/sample-photo.png", "example/architecture-deck.bslide",
        "example/deck.bslide", "layouts.yaml", "src/main.tex.tpl", "template.toml",
        "theme/layouts/center-text.tex.frag", "theme/layouts/closing.tex.frag", "theme/layouts/cover.tex.frag",
        "theme/layouts/default.tex.frag", "theme/layouts/image-caption.tex.frag", "theme/layouts/section.tex.frag",
        "theme/layouts/two-cols-code-text.tex.frag", "theme/layouts/two-cols-text-image.tex.frag",
        "theme/techblue.sty"};
    m["cv-curve"] = {"README.md", "assets/photo.jpg", "src/education.tex", "src/experience.tex", "src/honors.tex",
                     "src/main.tex", "src/projects.tex", "src/referee.tex", "src/settings.sty", "src/skills.tex",
                     "template.toml"};
    return m;
}

// The base constructor sets up the tool home, so an instance has to be declared before the first
// call of resolved() and stay in scope. In several tests nothing else refers to it.
struct Isolated : quarn::templates::test_support::IsolatedHome {
    Isolated() : IsolatedHome("quarn-shipped") {}
};

// A fatal assertion is not possible in a function that returns a value, so a failure is recorded
// here and an empty template goes back. The caller carries on with that, and its own checks on
// names, layouts or files then fail as well.
Template resolved(std::string_view name) {
    auto t = resolve_template(name);
    EXPECT_TRUE(t.has_value()) << name << ": " << (t ? "" : t.error().text());
    return t ? *t : Template{};
}

// A map forgets the order of the layouts and merges repeated names, so tests compare
// layout_names() as well, which keeps both.
std::map<std::string, std::vector<std::string>> layout_slots(const Template& t) {
    std::map<std::string, std::vector<std::string>> m;
    for (const auto& l : t.layouts) m[l.name] = l.slots;
    return m;
}

std::vector<std::string> layout_names(const Template& t) {
    std::vector<std::string> names;
    for (const auto& l : t.layouts) names.push_back(l.name);
    return names;
}

std::vector<std::string> file_paths(const Template& t) {
    std::vector<std::string> paths;
    for (const auto& f : t.files) paths.push_back(fs::path(f.path).generic_string());
    return paths;
}

// The pointer refers into t and is valid as long as t lives, so the template must be held in a
// variable and not passed as a temporary. A path that is not found gives nullptr, which callers
// turn into a fatal assertion before they dereference.
const std::string* content_of(const Template& t, std::string_view path) {
    for (const auto& f : t.files)
        if (fs::path(f.path).generic_string() == path) return &f.content;
    return nullptr;
}

// The lines of a fragment that carry content (comment lines left out).
std::string without_comment_lines(const std::string& text) {
    // Splits at newlines and drops lines whose first character is a percent sign: a line "% note"
    // followed by a line "{{body}}" leaves the second one. An indented comment or a percent sign
    // further along stays, which matters for center-text, where a line of LaTeX ends in one.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline. It then ends with the text and gets a newline in the
        // result, and end + 1 moves pos past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.starts_with("%")) out += line + "\n";
        pos = end + 1;
    }
    return out;
}

// Builds the main file of a deck template, with the given lines between xcolor and the class
// directives. In \title{{{title}}} the outermost braces belong to LaTeX and the double pair inside
// marks the placeholder, so putting Demo in place of {{title}} leaves \title{Demo}.
std::string main_text(const std::vector<std::string>& colour_lines) {
    std::string s = "\\documentclass[aspectratio={{aspect_ratio}}]{beamer}\n\\usepackage{xcolor}\n";
    for (const auto& l : colour_lines) s += l + "\n";
    return s + "\n{{class_directives}}\n\n\\title{{{title}}}\n\\subtitle{{{subtitle}}}\n\\author{{{author}}}\n"
               "\\institute{{{institute}}}\n\\date{{{date}}}\n\n\\begin{document}\n{{page_inputs}}\n\\end{document}\n";
}

// Expected values in the order name, description, default, required, so that rows can be written
// as brace lists. An empty text in def is a default that is present but empty; nullopt would mean
// there is none.
struct Var {
    std::string name, description;
    std::optional<std::string> def;
    bool required;
};

void expect_variables(const Template& t, const std::vector<Var>& want) {
    // A fatal assertion leaves this helper and not the calling test; it keeps the loop from
    // indexing past a shorter list. Order counts, since entries are compared by position.
    ASSERT_EQ(t.variables.size(), want.size()) << t.name;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(t.variables[i].name, want[i].name) << t.name;
        EXPECT_EQ(t.variables[i].description, want[i].description) << t.name << " " << want[i].name;
        EXPECT_EQ(t.variables[i].default_, want[i].def) << t.name << " " << want[i].name;
        EXPECT_EQ(t.variables[i].required, want[i].required) << t.name << " " << want[i].name;
    }
}

}  // namespace

TEST(ShippedTemplates, EmbeddedSetHoldsExactlyTheShippedFiles) {
    std::vector<std::string> want;
    // Each file is prefixed with its template name, then the whole list is sorted. Matching is by
    // position, so the test also requires the set itself to be in that order and free of
    // duplicates.
    for (const auto& [name, files] : shipped_files())
        for (const auto& f : files) want.push_back(name + "/" + f);
    std::sort(want.begin(), want.end());
    // 14 files for each of the two modern templates, 15 for simpleplus, 17 for techblue and 11 for
    // the CV: 28 + 15 + 17 + 11 = 71. Adding a file to the lists above has to change this number
    // too.
    ASSERT_EQ(want.size(), 71u);
    std::vector<std::string> have;
    for (const auto& f : embedded_template_files()) have.emplace_back(f.path);
    EXPECT_THAT(have, ElementsAreArray(want));
}

TEST(ShippedTemplates, PicturesAreRealImages) {
    // A missing entry gives an empty string, which fails the size checks or the comparison with
    // the first picture below.
    auto bytes = [](std::string_view path) {
        const EmbeddedFile* f = find_embedded_file(embedded_template_files(), path);
        return f ? std::string(f->bytes) : std::string();
    };
    const std::string png = bytes("beamer-simpleplus/assets/figure-diagram.png");
    ASSERT_GT(png.size(), 24u);
    // The signature takes 8 bytes, then come 4 for the length and 4 for the type of the first
    // chunk, so the width starts at offset 16. Width and height are big-endian: 00 00 01 40 is 256
    // + 64 = 320, and c8 is 200. The second literal needs its explicit length, as it would
    // otherwise end at its first NUL byte.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // IHDR: 320 x 200.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\x40\0\0\0\xc8", 8));
    // One picture is shipped four times under different names, so the format is checked once and
    // the copies by their bytes.
    for (std::string_view copy : {"beamer-simpleplus/assets/sample-photo.png", "beamer-techblue-report/assets/figure-diagram.png",
                                  "beamer-techblue-report/assets/sample-photo.png"})
        EXPECT_EQ(bytes(copy), png) << copy;
    const std::string jpg = bytes("cv-curve/assets/photo.jpg");
    ASSERT_GT(jpg.size(), 4u);
    EXPECT_EQ(jpg.substr(0, 3), std::string("\xff\xd8\xff"));
}

TEST(ShippedTemplates, TechblueHasItsLayoutsAndOnlyTeXFiles) {
    Isolated iso;
    const Template t = resolved("beamer-techblue-report");
    EXPECT_EQ(t.name, "beamer-techblue-report");
    EXPECT_EQ(t.description,
              "Tech-blue academic report Beamer theme for quarn (6-page: cover / centered text / image+caption / "
              "text+image cols / code+text cols / closing)");
    EXPECT_EQ(t.theme_dir, iso.dir.path() / "home/embed-templates/beamer-techblue-report");
    EXPECT_EQ(t.engine, std::nullopt);
    EXPECT_TRUE(t.dependencies.empty());
    EXPECT_THAT(layout_names(t), ElementsAre("cover", "section", "default", "center-text", "image-caption",
                                             "two-cols-text-image", "two-cols-code-text", "closing"));
    using V = std::vector<std::string>;
    EXPECT_EQ(layout_slots(t), (std::map<std::string, V>{{"cover", {}},
                                                          {"section", {"body"}},
                                                          {"default", {"body"}},
                                                          {"center-text", {"body"}},
                                                          {"image-caption", {"image", "caption"}},
                                                          {"two-cols-text-image", {"left_text", "right_image", "right_title"}},
                                                          {"two-cols-code-text", {"code", "right_title", "right_text"}},
                                                          {"closing", {"body"}}}));
    // File names follow from layout names, which lets the tests build a fragment's path from its
    // layout.
    for (const auto& l : t.layouts) EXPECT_EQ(l.file, fs::path("theme/layouts/" + l.name + ".tex.frag"));
    EXPECT_THAT(file_paths(t), UnorderedElementsAreArray(std::vector<std::string>{
                                   "theme/techblue.sty", "theme/layouts/center-text.tex.frag",
                                   "theme/layouts/closing.tex.frag", "theme/layouts/cover.tex.frag",
                                   "theme/layouts/default.tex.frag", "theme/layouts/image-caption.tex.frag",
                                   "theme/layouts/section.tex.frag", "theme/layouts/two-cols-code-text.tex.frag",
                                   "theme/layouts/two-cols-text-image.tex.frag", "src/main.tex.tpl"}));
    // The sample decks and pictures are on disk for the user, not in `files`.
    EXPECT_TRUE(fs::is_regular_file(*t.theme_dir / "example/architecture-deck.bslide"));
    EXPECT_TRUE(fs::is_regular_file(*t.theme_dir / "assets/figure-diagram.png"));
}

TEST(ShippedTemplates, DeckTemplateManifestsAndLayoutTables) {
    Isolated iso;
    using V = std::vector<std::string>;
    const std::map<std::string, V> modern{{"cover", {}},        {"default", {"body"}},        {"section", {}},
                                          {"center", {"body"}}, {"quote", {"body"}},          {"two-cols", {"left", "right"}},
                                          {"statement", {"title", "body"}}};
    struct Case {
        std::string name, description, sty;
        std::vector<Var> vars;
        std::vector<std::string> layouts;
        std::map<std::string, V> slots;
    };
    // Title and author are marked required although they come with a default, so one does not
    // exclude the other. Subtitle and institute have a default that is present but empty.
    const std::vector<Var> common_head = {{"title", "Presentation title", "Untitled", true},
                                          {"author", "Author name", "Your Name", true},
                                          {"subtitle", "Presentation subtitle", "", false},
                                          {"institute", "Institute / affiliation", "", false}};
    // Works on a copy, so the shared head stays as it is for the next call. The variables of the
    // two modern templates differ in the primary colour alone.
    auto modern_vars = [&](std::string primary) {
        auto v = common_head;
        v.push_back({"primary_color", "Primary hex color", primary, false});
        v.push_back({"accent_color", "Accent hex color", "#E07A1F", false});
        return v;
    };
    // Differs from the modern set in having a date, no accent colour, and Author instead of Your
    // Name as the default author. Both simpleplus and techblue use it.
    auto report_vars = [](std::string title, std::string primary_desc, std::string primary) {
        return std::vector<Var>{{"title", "Presentation title", title, true},
                                {"author", "Author name", "Author", true},
                                {"subtitle", "Presentation subtitle", "", false},
                                {"institute", "Institute / affiliation", "", false},
                                {"date", "Presentation date", "", false},
                                {"primary_color", primary_desc, primary, false}};
    };
    // The map of slots is sorted by name and cannot show the order of the layouts, so the order is
    // given apart.
    const V modern_order{"cover", "default", "section", "center", "quote", "two-cols", "statement"};
    const std::vector<Case> cases = {
        {"beamer-modern-brand", "Modern branded Beamer theme for quarn", "theme/brand.sty", modern_vars("#7A1F1F"),
         modern_order, modern},
        {"beamer-modern-minimal", "Modern minimal academic Beamer theme for quarn", "theme/minimal.sty",
         modern_vars("#2C5F8D"), modern_order, modern},
        {"beamer-simpleplus",
         "SimplePlus minimal academic / teaching Beamer theme for quarn (white background, dark-blue, hrulefill "
         "frame titles, tri-color blocks, TOC + section driven)",
         "theme/simpleplus.sty",
         report_vars("Untitled Presentation", "Primary hex color (dark blue)", "#0C2847"),
         {"cover", "section", "default", "two-cols", "image", "code", "closing"},
         {{"cover", {}},
          {"section", {}},
          {"default", {"body"}},
          {"two-cols", {"left", "right"}},
          {"image", {"image", "caption"}},
          {"code", {"code", "caption"}},
          {"closing", {"body"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Template t = resolved(c.name);
        EXPECT_EQ(t.description, c.description);
        EXPECT_EQ(t.engine, std::nullopt);
        EXPECT_TRUE(t.dependencies.empty());
        expect_variables(t, c.vars);
        EXPECT_EQ(layout_names(t), c.layouts);
        EXPECT_EQ(layout_slots(t), c.slots);
        // The theme package, the main template and one fragment per layout: 2 + 7 = 9 files for
        // each case. The README, the samples and the pictures are not loaded.
        V want_files{c.sty, "src/main.tex.tpl"};
        for (const auto& l : c.layouts) want_files.push_back("theme/layouts/" + l + ".tex.frag");
        EXPECT_THAT(file_paths(t), UnorderedElementsAreArray(want_files));
    }
    expect_variables(resolved("beamer-techblue-report"),
                     report_vars("Untitled Report", "Primary hex color (tech blue)", "#1E5BAA"));
}

TEST(ShippedTemplates, CvHasItsEngineDependenciesAndNoLayouts) {
    Isolated iso;
    const Template t = resolved("cv-curve");
    EXPECT_EQ(t.engine, std::optional<std::string>("xelatex"));
    EXPECT_THAT(t.dependencies, ElementsAre("curve", "ctex", "fandol", "fontspec", "fontawesome5", "cochineal",
                                            "cabin", "inconsolata", "pgf"));
    EXPECT_TRUE(t.layouts.empty());
    EXPECT_THAT(file_paths(t), UnorderedElementsAreArray(std::vector<std::string>{
                                   "src/education.tex", "src/experience.tex", "src/honors.tex", "src/main.tex",
                                   "src/projects.tex", "src/referee.tex", "src/settings.sty", "src/skills.tex"}));
    ASSERT_EQ(t.variables.size(), 6u);
    std::vector<std::string> names;
    for (const auto& v : t.variables) {
        names.push_back(v.name);
        // True for the variable called name and for no other. All six carry a default, the
        // required one included.
        EXPECT_EQ(v.required, v.name == "name") << v.name;
        EXPECT_TRUE(v.default_.has_value()) << v.name;
    }
    EXPECT_THAT(names, ElementsAre("name", "tagline", "email", "phone", "github", "homepage"));
    EXPECT_EQ(t.variables[0].description, "姓名");
    EXPECT_EQ(t.variables[1].description, "姓名下方的一句话简介（专业 · 身份等）");
    EXPECT_EQ(t.variables[1].default_, std::optional<std::string>("计算机科学与技术 · 本科生"));
    EXPECT_EQ(t.variables[5].description, "个人主页 URL");
    // The placeholders the main file is written with.
    const std::string* main = content_of(t, "src/main.tex");
    ASSERT_NE(main, nullptr);
    // These placeholders are written with spaces inside the braces, while the deck templates write
    // theirs without. Each entry is looked for anywhere in the text, so their order is not
    // checked.
    for (std::string_view p : {"{{ name }}", "{{ tagline }}", "{{ email }}", "{{ phone }}", "{{ github }}",
                               "{{ homepage }}", "\\documentclass[a4paper,skipsamekey,11pt]{curve}",
                               "\\excludecomment{fullonly}", "\\title{个人简历}", "\\input{honors}"})
        EXPECT_NE(main->find(p), std::string::npos) << p;
}

TEST(ShippedTemplates, MainTextsAreWordForWord) {
    Isolated iso;
    // Compared whole, so each byte counts. The colour placeholders end in _hex while the manifest
    // variables are called primary_color and accent_color: the HTML model of xcolor takes six
    // digits without the # that the defaults carry, so the two are not the same text.
    const std::map<std::string, std::string> want = {
        {"beamer-modern-brand", main_text({"\\definecolor{brandPrimary}{HTML}{{{primary_color_hex}}}",
                                           "\\definecolor{brandAccent}{HTML}{{{accent_color_hex}}}",
                                           "\\usepackage{theme/brand}"})},
        {"beamer-modern-minimal", main_text({"\\definecolor{minimalPrimary}{HTML}{{{primary_color_hex}}}",
                                             "\\definecolor{minimalAccent}{HTML}{{{accent_color_hex}}}",
                                             "\\usepackage{theme/minimal}"})},
        {"beamer-techblue-report",
         main_text({"\\definecolor{techblue}{HTML}{{{primary_color_hex}}}", "\\usepackage{theme/techblue}"})},
    };
    for (const auto& [name, text] : want) {
        const Template t = resolved(name);
        const std::string* main = content_of(t, "src/main.tex.tpl");
        ASSERT_NE(main, nullptr) << name;
        EXPECT_EQ(*main, text) << name;
    }
    // simpleplus: the package, an empty line, three comment lines, then the
    // deck's colour replacing DarkBlue.
    const Template sp = resolved("beamer-simpleplus");
    const std::string* main = content_of(sp, "src/main.tex.tpl");
    ASSERT_NE(main, nullptr);
    // Ends with the percent sign that opens the first comment line, so the check also fixes where
    // the comments begin.
    const std::string head = "\\documentclass[aspectratio={{aspect_ratio}}]{beamer}\n\\usepackage{xcolor}\n"
                             "\\usepackage{theme/simpleplus}\n\n%";
    EXPECT_EQ(main->substr(0, head.size()), head);
    // From the class directives on, the file is the same as the other main files, so that part is
    // cut out of main_text() with an empty list of lines. The cut starts at the newline before the
    // directives, which gives the blank line after the colour definition.
    const std::string tail = "\n\\definecolor{DarkBlue}{HTML}{{{primary_color_hex}}}\n" +
                             main_text({}).substr(main_text({}).find("\n{{class_directives}}"));
    // Guards the subtraction below: sizes are unsigned and would wrap round for a file shorter
    // than tail.
    ASSERT_GE(main->size(), tail.size());
    EXPECT_EQ(main->substr(main->size() - tail.size()), tail);
    // What lies between head and tail. It starts one character early to take in the percent sign
    // that head ends with, hence the + 1 in the length. The newline after the third comment line
    // belongs to tail, so three lines show two newlines.
    const std::string comments = main->substr(head.size() - 1, main->size() - tail.size() - head.size() + 1);
    EXPECT_EQ(std::count(comments.begin(), comments.end(), '\n'), 2) << comments;
    // The comment states the default colour, the same value that the manifest test expects for
    // primary_color.
    EXPECT_NE(comments.find("#0C2847"), std::string::npos);
}

TEST(ShippedTemplates, FragmentsGivenWordForWord) {
    Isolated iso;
    const std::string two_cols_modern =
        "\\begin{columns}[T,totalwidth=\\textwidth]\n\\begin{column}{0.48\\textwidth}\n{{left}}\n\\end{column}\n"
        "\\hfill\n\\begin{column}{0.48\\textwidth}\n{{right}}\n\\end{column}\n\\end{columns}\n";
    const std::map<std::string, std::string> modern = {
        {"default", "{{body}}\n"},
        {"center", "\\centering\n{{body}}\n"},
        {"quote", "\\begin{quote}\n\\Large\n{{body}}\n\\end{quote}\n"},
        {"two-cols", two_cols_modern},
        {"statement", "\\begin{block}{{{title}}}\n{{body}}\n\\end{block}\n"},
    };
    for (std::string name : {"beamer-modern-brand", "beamer-modern-minimal"}) {
        const Template t = resolved(name);
        for (const auto& [layout, text] : modern) {
            const std::string* frag = content_of(t, "theme/layouts/" + layout + ".tex.frag");
            ASSERT_NE(frag, nullptr) << name << " " << layout;
            EXPECT_EQ(*frag, text) << name << " " << layout;
        }
    }
    const Template sp = resolved("beamer-simpleplus");
    // Comment lines are removed before comparing these, so a note in a fragment may change while
    // its LaTeX may not. In section, an empty title leads to a plain \sectionpage, and any other
    // title first opens a section of that name.
    const std::map<std::string, std::string> simpleplus = {
        {"cover", "\\titlepage\n"},
        {"section", "\\ifstrempty{{{title}}}{\\sectionpage}{\\section{{{title}}}\\sectionpage}\n"},
        {"default", "{{body}}\n"},
        {"image", "\\begin{center}\n\\simpleplusimg[{{image_width}}\\textwidth]{{{image}}}\\\\[0.8em]\n"
                  "{\\small\\itshape\\color{MediumBlack}{{caption}}}\n\\end{center}\n"},
        {"code", "{{caption}}\n\\vspace{0.3em}\n{{code}}\n"},
        {"closing", "\\vfill\n\\begin{center}\n{\\Huge\\bfseries\\color{DarkBlue}{{body}}\\par}\n\\vspace{1cm}\n"
                    "{\\Large\\color{MediumBlack} Q \\& A\\par}\n\\end{center}\n\\vfill\n"},
    };
    for (const auto& [layout, text] : simpleplus) {
        const std::string* frag = content_of(sp, "theme/layouts/" + layout + ".tex.frag");
        ASSERT_NE(frag, nullptr) << layout;
        EXPECT_EQ(without_comment_lines(*frag), text) << layout;
    }
    const Template tb = resolved("beamer-techblue-report");
    // The parts are looked for one by one, so a fragment may hold other text around them. Several
    // carry a placeholder for alignment in addition to their slots: center-text uses body_align,
    // although its slot list holds just body.
    const std::map<std::string, std::vector<std::string>> techblue = {
        {"default", {"{{body}}\n"}},
        {"center-text", {"\\techbluealign{{{body_align}}}{%\n\\large\\color{neutralGray}\n{{body}}\n"}},
        {"image-caption",
         {"\\techbluealignbegin{{{image_align}}}\n\\techblueimg[0.6\\textwidth]{{{image}}}{7cm}\\\\[1.0em]\n"
          "{\\large\\itshape\\color{neutralGray}{{caption}}}\n\\techbluealignend\n"}},
        {"two-cols-code-text",
         {"\\techbluealignbegin{{{code_align}}}\n\\begin{lstlisting}[style=python]\n{{code}}\n\\end{lstlisting}\n"
          "\\techbluealignend\n",
          "\\techbluealign{{{right_text_align}}}{{{right_text}}}", "{{right_title_align}}"}},
        {"two-cols-text-image",
         {"\\techbluealign{{{left_text_align}}}{{{left_text}}}", "\\techblueimg[\\linewidth]{{{right_image}}}{5.2cm}",
          "{{right_image_align}}", "{{right_title_align}}"}},
        {"section", {"{\\color{techblueDark}\\Huge\\bfseries {{body}}\\par}"}},
        {"closing", {"\\techbluealign{{{body_align}}}", "{\\color{techblueDark}\\Huge\\bfseries {{body}}\\par}",
                     "{\\color{neutralGray}\\Large Thank you \\,$\\bullet$\\, Q\\&A\\par}"}},
    };
    for (const auto& [layout, parts] : techblue) {
        const std::string* frag = content_of(tb, "theme/layouts/" + layout + ".tex.frag");
        ASSERT_NE(frag, nullptr) << layout;
        // Comment lines go first, so that a part which stands in one does not count as found.
        const std::string body = without_comment_lines(*frag);
        for (const auto& p : parts) EXPECT_NE(body.find(p), std::string::npos) << layout << ": " << p;
    }
}

TEST(ShippedTemplates, ThemePackagesAnnounceThemselves) {
    Isolated iso;
    // The package name, then texts its file must contain. The name serves twice, for the path
    // theme/brand.sty and for the name the package announces.
    const std::map<std::string, std::pair<std::string, std::vector<std::string>>> packages = {
        {"beamer-modern-brand", {"brand", {"\\newcommand\\brandsetdense", "brandLight", "logo-placeholder.pdf"}}},
        {"beamer-modern-minimal", {"minimal", {"\\newcommand\\minimalsetdense"}}},
        {"beamer-simpleplus",
         {"simpleplus", {"\\newcommand\\simpleplusimg", "\\lstdefinestyle{matlab}", "\\lstdefinestyle{python}",
                         "[\\,图片占位\\,]", "Noto Sans CJK SC"}}},
        {"beamer-techblue-report",
         {"techblue", {"\\newcommand\\techbluealign[2]", "\\newcommand\\techbluealignbegin",
                       "\\newcommand\\techbluealignend", "\\newcommand\\techblueimg", "\\newcommand\\matlabout",
                       "\\lstdefinestyle{matlab}", "\\lstdefinestyle{python}", "Noto Sans CJK SC"}}},
    };
    for (const auto& [name, pkg] : packages) {
        const Template t = resolved(name);
        const std::string* sty = content_of(t, "theme/" + pkg.first + ".sty");
        ASSERT_NE(sty, nullptr) << name;
        // LaTeX warns when a package announces another name than the one it was loaded by. The
        // main files load theme/brand with the folder, so the folder is part of the announced name
        // as well.
        const std::string provides = "\\ProvidesPackage{theme/" + pkg.first + "}[";
        const std::size_t at = sty->find(provides);
        ASSERT_NE(at, std::string::npos) << name;
        // The rest of the line from the announcement on, without its newline, so the closing
        // bracket must be the last character.
        const std::string banner = sty->substr(at, sty->find('\n', at) - at);
        EXPECT_TRUE(banner.ends_with("Beamer theme for quarn]")) << banner;
        for (const auto& p : pkg.second) EXPECT_NE(sty->find(p), std::string::npos) << name << ": " << p;
    }
}

TEST(ShippedTemplates, SampleDecksHaveTheirSlidesAndLayouts) {
    struct Case {
        std::string path;
        std::size_t slides;
        std::set<std::string> layouts;
    };
    // Layouts that appear in the sample decks, fewer than the templates offer: default and center
    // do not occur in the modern decks, nor section and default in the report decks.
    const std::set<std::string> modern{"cover", "section", "two-cols", "quote", "statement"};
    const std::set<std::string> report{"cover", "center-text", "image-caption", "two-cols-text-image",
                                       "two-cols-code-text", "closing"};
    const std::vector<Case> cases = {
        {"beamer-modern-brand/example/deck.bslide", 5, modern},
        {"beamer-modern-brand/example/deck-en.bslide", 5, modern},
        {"beamer-modern-minimal/example/deck.bslide", 5, modern},
        {"beamer-modern-minimal/example/deck-en.bslide", 5, modern},
        {"beamer-simpleplus/example/deck.bslide", 14,
         {"cover", "section", "default", "two-cols", "image", "code", "closing"}},
        {"beamer-techblue-report/example/deck.bslide", 6, report},
        {"beamer-techblue-report/example/architecture-deck.bslide", 11, report},
    };
    // Alignment can be written as one text or as a map, and the samples taken together must show
    // both forms. The flags therefore live outside the loop and are checked after the last deck.
    bool align_text = false, align_map = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Read straight from the embedded set, because decks are not among a template's files. No
        // tool home is needed here.
        const EmbeddedFile* f = find_embedded_file(embedded_template_files(), c.path);
        ASSERT_NE(f, nullptr);
        auto deck = quarn::bslide::parse_deck(f->bytes);
        ASSERT_TRUE(deck.has_value()) << deck.error().text();
        EXPECT_EQ(deck->template_, c.path.substr(0, c.path.find('/')));
        EXPECT_EQ(deck->slides.size(), c.slides);
        std::set<std::string> used;
        for (const auto& slide : deck->slides) {
            used.insert(slide.layout);
            if (slide.align && slide.align->text()) align_text = true;
            if (slide.align && slide.align->map()) align_map = true;
        }
        // Equal sets mean that each expected layout is used at least once and that no other is.
        EXPECT_EQ(used, c.layouts);
    }
    EXPECT_TRUE(align_text);
    EXPECT_TRUE(align_map);
}
