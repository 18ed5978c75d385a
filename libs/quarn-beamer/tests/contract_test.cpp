// The placeholder language, the variables a slide's fragment sees, and where
// fragment files may come from.

#include "quarn_beamer/template_contract.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace quarn::beamer;
using quarn::bslide::AlignSpec;
using quarn::bslide::BslideErrorKind;
using quarn::bslide::Slide;
using quarn::templates::Template;
using quarn::test_support::TempDir;

TEST(Placeholders, RenderTable) {
    // The value of x looks like a placeholder itself, which shows whether inserted text is scanned
    // a second time.
    const Variables vars{{"title", "T"}, {"body_align", "center"}, {"x", "{{title}}"}};
    struct Row {
        std::string_view text, want;
    };
    // With three braces the outer one is literal: {{{title}}} gives {T}, as LaTeX arguments need.
    // An unknown name stays in its braces but loses the spaces around it, and an opening without a
    // close is kept as written.
    const Row rows[] = {
        {"a {{title}} b", "a T b"},
        {"{{ title }}", "T"},
        {"\\title{{{title}}}", "\\title{T}"},
        {"\\techbluealign{{{body_align}}}{", "\\techbluealign{center}{"},
        {"{{ nothing here }}", "{{nothing here}}"},
        {"end {{body", "end {{body"},
        {"{{x}}", "{{title}}"},  // inserted values are not expanded again
        {"{{{{title}}}}", "{{T}}"},
        {"no placeholders", "no placeholders"},
        {"", ""},
        {"}}{{title}}{{", "}}T{{"},
    };
    for (const auto& row : rows) EXPECT_EQ(render_placeholders(row.text, vars), row.want) << row.text;
}

// One slide goes through four states: no alignment, one mode for all slots, a mode per slot, and
// the same slide under another template.
TEST(SlideVariables, AlignmentOnlyForTheTemplateThatDefinesIt) {
    Slide s;
    s.layout = "two-cols-text-image";
    s.title = "Front";
    s.slots = {{"left_text", "L"}, {"right_image", "img.png"}, {"right_title", "R"}};
    // Without an align value each filled slot gets a default that depends on the slot, so text and
    // image differ. The title comes from the frontmatter because no slot is named title.
    auto defaults = slide_variables(s, "beamer-techblue-report");
    EXPECT_EQ(defaults["left_text_align"], "top-left");
    EXPECT_EQ(defaults["right_image_align"], "center");
    EXPECT_EQ(defaults["right_title_align"], "center");
    EXPECT_EQ(defaults["title"], "Front");
    EXPECT_EQ(defaults["image_width"], "0.65");

    // A single mode replaces the default of every slot, including those that would otherwise
    // differ.
    s.align = AlignSpec{std::string("center")};
    auto all = slide_variables(s, "beamer-techblue-report");
    EXPECT_EQ(all["left_text_align"], "center");
    EXPECT_EQ(all["right_title_align"], "center");

    // A map changes just the slots it names: right_image keeps its default "center". right_text is
    // not a slot of this slide, so naming it adds no variable.
    s.align = AlignSpec{std::map<std::string, std::string>{{"left_text", "bottom"}, {"right_text", "x"}}};
    auto map = slide_variables(s, "beamer-techblue-report");
    EXPECT_EQ(map["left_text_align"], "bottom");
    EXPECT_EQ(map["right_image_align"], "center");
    EXPECT_FALSE(map.contains("right_text_align"));

    // The map is still set on the slide; only the template name has changed, and that alone
    // removes the alignment variables.
    auto other = slide_variables(s, "quarn-test-deck");
    EXPECT_FALSE(other.contains("left_text_align"));
    EXPECT_EQ(slot_align_defaults("beamer-techblue-report", "closing"),
              (std::map<std::string, std::string>{{"body", "center"}}));
    EXPECT_TRUE(slot_align_defaults("other", "closing").empty());
}

// A slot named title hides the frontmatter title from the fragment. For image_width the slide's
// own field comes first, then the slot, then the default 0.65 seen in the test above.
TEST(SlideVariables, TitleSlotAndImageWidth) {
    Slide s;
    s.layout = "statement";
    s.title = "Frontmatter";
    s.slots = {{"title", "Slot"}, {"image_width", "0.4"}};
    auto v = slide_variables(s, "x");
    EXPECT_EQ(v["title"], "Slot");
    EXPECT_EQ(v["image_width"], "0.4");
    // The slot still says 0.4, so 0.3 shows that the field wins when both are present.
    s.image_width = "0.3";
    EXPECT_EQ(slide_variables(s, "x")["image_width"], "0.3");
}

TEST(Fragments, FoundOnlyBelowTheThemeFolder) {
    TempDir dir;
    const fs::path theme = dir.path() / "tpl";
    dir.write("tpl/theme/layouts/ok.tex.frag", "[{{body}}]");
    // A readable file just outside the theme folder; the cases "up", "abs" and "link" each lead to
    // it by a different route.
    dir.write("secret.frag", "SECRET {{body}}");
    fs::create_symlink(dir.path() / "secret.frag", theme / "theme/layouts/link.tex.frag");
    // A lone 0xE9 byte is not valid UTF-8, so this file exists in the right place and must still
    // be refused.
    dir.write("tpl/theme/layouts/latin1.tex.frag", "caf\xe9");
    Template t;
    t.name = "t";
    t.theme_dir = theme;
    const std::pair<const char*, fs::path> layouts[] = {
        {"ok", "theme/layouts/ok.tex.frag"},     {"up", "../secret.frag"},
        {"abs", dir.path() / "secret.frag"},     {"link", "theme/layouts/link.tex.frag"},
        {"missing", "theme/layouts/none.frag"},  {"latin1", "theme/layouts/latin1.tex.frag"},
        {"dir", "theme"},
    };
    for (const auto& [name, file] : layouts) t.layouts.push_back({name, file, {}});
    const Variables vars{{"body", "B"}};
    // The good case runs first, so the refusals that follow cannot be put down to a broken setup.
    auto ok = render_layout_fragment(t, "ok", vars);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, "[B]");
    for (const auto& [name, file] : layouts) {
        if (std::string_view(name) == "ok") continue;
        auto r = render_layout_fragment(t, name, vars);
        ASSERT_FALSE(r) << name << " read: " << *r;
        // Every refusal has the same kind and text as a file that does not exist, whatever the
        // real reason was.
        EXPECT_EQ(r.error().kind, BslideErrorKind::FragmentNotFound) << name;
        // Joining with an absolute path drops the left side, so for "abs" the expected path is the
        // file's own and not one below the theme folder.
        EXPECT_EQ(r.error().text(), "layout fragment file not found: " + (theme / file).string()) << name;
    }

    auto unknown = render_layout_fragment(t, "nope", vars);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(),
              "unknown layout 'nope'; available: [\"ok\", \"up\", \"abs\", \"link\", \"missing\", \"latin1\", \"dir\"]");
    // Without a theme folder even a declared layout fails as unknown, and the list of choices
    // holds the reason in place of layout names.
    t.theme_dir.reset();
    auto no_dir = render_layout_fragment(t, "ok", vars);
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error().text(), "unknown layout 'ok'; available: [\"template has no theme_dir\"]");
}
