// Reading template folders: full templates with template.toml and layouts.yaml,
// custom folders of LaTeX files, and every way a folder can fail to load.

#include "quarn_templates/template.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace quarn::templates;
using quarn::test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Sorted, so the lists compared against do not depend on the order in which folders are read.
// Where the order of files matters, a test looks at t->files directly.
std::vector<std::string> file_paths(const Template& t) {
    std::vector<std::string> out;
    for (const auto& f : t.files) out.push_back(f.path);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TemplateLoader, FixtureTemplateReadsWhole) {
    auto t = load_template_dir(fs::path(QUARN_TEMPLATE_FIXTURES) / "quarn-test-deck");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->name, "quarn-test-deck");
    EXPECT_EQ(t->theme_dir, fs::path(QUARN_TEMPLATE_FIXTURES) / "quarn-test-deck");
    ASSERT_EQ(t->variables.size(), 5u);
    EXPECT_EQ(t->variables[0].name, "title");
    EXPECT_TRUE(t->variables[0].required);
    // Present but empty: an optional without a value would not compare equal to an empty string.
    EXPECT_EQ(t->variables[2].default_, "");
    // Layouts keep the file as written and their slots.
    ASSERT_EQ(t->layouts.size(), 5u);
    EXPECT_EQ(t->layouts[0].name, "cover");
    EXPECT_TRUE(t->layouts[0].slots.empty());
    EXPECT_EQ(t->layouts[3].name, "statement");
    EXPECT_EQ(t->layouts[3].file, fs::path("theme/layouts/statement.tex.frag"));
    EXPECT_EQ(t->layouts[3].slots, (std::vector<std::string>{"title", "body"}));
    // The fragments and the theme package; not the README, sample deck, image or YAML.
    EXPECT_EQ(file_paths(*t), (std::vector<std::string>{
                                  "src/main.tex.tpl", "theme/layouts/cover.tex.frag", "theme/layouts/default.tex.frag",
                                  "theme/layouts/image.tex.frag", "theme/layouts/statement.tex.frag",
                                  "theme/layouts/two-cols.tex.frag", "theme/quarntest.sty"}));
    // The main file comes last in the template although it sorts first in the list above, so it is
    // placed after the theme files. Its destination keeps the .tpl ending.
    EXPECT_EQ(t->files.back().path, "src/main.tex.tpl");
    EXPECT_EQ(t->files.back().destination, "src/main.tex.tpl");
}

TEST(TemplateLoader, ManifestDefaults) {
    TempDir dir;
    // A manifest makes the folder a template by itself, even with no layouts and no files. Without
    // one, a folder that holds no LaTeX file is rejected, as the images row of the failure table
    // shows.
    dir.write("x/template.toml", "name = \"x\"\n");
    auto t = load_template_dir(dir.path() / "x");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "x");
    EXPECT_EQ(t->description, "Custom template");
    EXPECT_EQ(t->theme_dir, dir.path() / "x");
    EXPECT_TRUE(t->variables.empty() && t->dependencies.empty() && t->layouts.empty() && t->files.empty());
    EXPECT_FALSE(t->engine);

    // An empty file is valid TOML; the name then falls back to that of the folder.
    dir.write("slides/template.toml", "");
    auto s = load_template_dir(dir.path() / "slides");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "slides");
    EXPECT_EQ(s->description, "Custom template");

    // Unknown keys are ignored. Variable a gives no default and ends up with nullopt, while b
    // gives an empty string and gets a value that is present but empty. The two must stay
    // distinct.
    dir.write("v/template.toml",
              "engine = \"xelatex\"\ndependencies = [\"ctex\", \"fandol\"]\nunknown = 1\n"
              "variables = [ { name = \"a\" }, { name = \"b\", default = \"\", required = true } ]\n");
    auto v = load_template_dir(dir.path() / "v");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->engine, "xelatex");
    EXPECT_EQ(v->dependencies, (std::vector<std::string>{"ctex", "fandol"}));
    ASSERT_EQ(v->variables.size(), 2u);
    EXPECT_EQ(v->variables[0], (TemplateVariable{"a", "", std::nullopt, false}));
    EXPECT_EQ(v->variables[1], (TemplateVariable{"b", "", std::string(), true}));
}

TEST(TemplateLoader, FailureTable) {
    TempDir dir;
    const fs::path p = dir.path();
    dir.write("file", "x");
    dir.write("images/a.png", "png");
    dir.write("badtoml/template.toml", "name = [");
    dir.write("wrongtype/template.toml", "name = 3\n");
    dir.write("noname/template.toml", "[[variables]]\ndescription = \"d\"\n");
    dir.write("badyaml/template.toml", "");
    dir.write("badyaml/layouts.yaml", "layouts: [unclosed\n");
    dir.write("nolayouts/template.toml", "");
    dir.write("nolayouts/layouts.yaml", "template: x\n");
    dir.write("nofile/template.toml", "");
    dir.write("nofile/layouts.yaml", "layouts:\n  a: { slots: [body] }\n");
    dir.write("slotstype/template.toml", "");
    dir.write("slotstype/layouts.yaml", "layouts:\n  a: { file: a.frag, slots: body }\n");
    // In UTF-8 the byte e9 opens a three-byte sequence, but a newline follows, and ff occurs in no
    // valid text. Both files can be read from disk and still count as IO errors, one in a custom
    // folder and one as the main file of a full template.
    dir.write("latin1/a.tex", "caf\xe9\n");
    dir.write("latin1tpl/template.toml", "");
    dir.write("latin1tpl/src/main.tex.tpl", "\xff\n");
    // Parser messages follow the fixed part of some texts, so a row gives just the beginning that
    // must match.
    struct Row {
        fs::path dir;
        TemplateErrorKind kind;
        std::string text_start;
    };
    // A folder with a broken manifest or layout table is reported as NotFound, like a missing one;
    // the Io rows are those whose content is not valid text. Where a layout value is at fault, the
    // text carries its path, such as layouts.a.slots for slots given as a single word instead of a
    // list.
    const Row rows[] = {
        {p / "missing", TemplateErrorKind::NotFound, "template not found: template directory '" + (p / "missing").string() + "' not found"},
        {p / "file", TemplateErrorKind::NotFound, "template not found: template directory '" + (p / "file").string() + "' not found"},
        {p / "images", TemplateErrorKind::NotFound, "template not found: no template files found in '" + (p / "images").string() + "'"},
        {p / "badtoml", TemplateErrorKind::NotFound, "template not found: invalid template.toml: "},
        {p / "wrongtype", TemplateErrorKind::NotFound, "template not found: invalid template.toml: invalid type"},
        {p / "noname", TemplateErrorKind::NotFound, "template not found: invalid template.toml: missing field `name`"},
        {p / "badyaml", TemplateErrorKind::NotFound, "template not found: invalid layouts.yaml: "},
        {p / "nolayouts", TemplateErrorKind::NotFound, "template not found: invalid layouts.yaml: missing field `layouts`"},
        {p / "nofile", TemplateErrorKind::NotFound, "template not found: invalid layouts.yaml: layouts.a: missing field `file`"},
        {p / "slotstype", TemplateErrorKind::NotFound, "template not found: invalid layouts.yaml: layouts.a.slots: invalid type"},
        {p / "latin1", TemplateErrorKind::Io, "IO error: "},
        {p / "latin1tpl", TemplateErrorKind::Io, "IO error: "},
    };
    for (const auto& row : rows) {
        auto t = load_template_dir(row.dir);
        ASSERT_FALSE(t) << row.dir;
        EXPECT_EQ(t.error().kind, row.kind) << row.dir;
        EXPECT_THAT(t.error().text(), StartsWith(row.text_start)) << row.dir;
    }
}

TEST(TemplateLoader, UnreadableFilesAreIoErrors) {
    // Permission bits do not stop root, so the reads would succeed and the test would fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    dir.write("t/template.toml", "");
    dir.write("t/layouts.yaml", "layouts: {}\n");
    dir.write("u/a.tex", "x");
    // One unreadable file for each kind of folder: the manifest of a full template and a LaTeX
    // file of a custom one. An unreadable manifest must not be taken for an absent one.
    fs::permissions(dir.path() / "t/template.toml", fs::perms::none);
    fs::permissions(dir.path() / "u/a.tex", fs::perms::none);
    for (const char* name : {"t", "u"}) {
        auto t = load_template_dir(dir.path() / name);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, TemplateErrorKind::Io) << name;
    }
}

TEST(TemplateLoader, CustomFolderCollectsLatexFilesOnly) {
    TempDir dir;
    // The ending is matched with its case, so MAIN.TEX is skipped. A .tex.frag file is taken but
    // main.tex.tpl is not, although a full template does load its src/main.tex.tpl.
    dir.write("mine/a.tex", "a");
    dir.write("mine/img.png", "png");
    dir.write("mine/sub/b.sty", "b");
    dir.write("mine/MAIN.TEX", "no");
    dir.write("mine/notes.md", "no");
    dir.write("mine/main.tex.tpl", "no");
    dir.write("mine/x.tex.frag", "frag");
    // A link to a folder full of LaTeX files contributes nothing, nor a link to a file.
    dir.write("elsewhere/secret.tex", "s");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "mine/linked");
    fs::create_symlink(dir.path() / "elsewhere/secret.tex", dir.path() / "mine/c.tex");
    auto t = load_template_dir(dir.path() / "mine");
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->name, "mine");
    EXPECT_EQ(t->description, "Custom template from '" + (dir.path() / "mine").string() + "'");
    // A custom template has no theme folder, unlike one with a manifest, and its files keep their
    // relative path as destination.
    EXPECT_FALSE(t->theme_dir);
    EXPECT_EQ(file_paths(*t), (std::vector<std::string>{"a.tex", "sub/b.sty", "x.tex.frag"}));
    for (const auto& f : t->files) EXPECT_EQ(f.path, f.destination);
}

TEST(TemplateLoader, LayoutsExtrasAndMainTemplate) {
    TempDir dir;
    dir.write("t/template.toml", "name = \"t\"\n");
    // Neither fragment named here exists on disk, and loading still succeeds: the table is taken
    // as written. The unknown key extra is ignored, and a layout without slots gets an empty list.
    dir.write("t/layouts.yaml",
              "template: t\nlayouts:\n  cover: { file: theme/layouts/cover.tex.frag, extra: 1 }\n"
              "  two: { file: two.frag, slots: [left, right] }\n");
    dir.write("t/src/main.tex.tpl", "\\documentclass{beamer}");
    auto t = load_template_dir(dir.path() / "t");
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_EQ(t->layouts.size(), 2u);
    EXPECT_EQ(t->layouts[0].file, fs::path("theme/layouts/cover.tex.frag"));
    EXPECT_TRUE(t->layouts[0].slots.empty());
    // Just the main template, because the absent fragments add nothing to the files.
    ASSERT_EQ(t->files.size(), 1u);
    EXPECT_EQ(t->files[0].destination, "src/main.tex.tpl");
    EXPECT_EQ(t->files[0].content, "\\documentclass{beamer}");
}
