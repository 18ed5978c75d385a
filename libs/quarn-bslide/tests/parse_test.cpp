/*
 * Feeds decks written as string literals to parse_deck and compares what comes back. For decks
 * that parse, describe flattens each slide into one string, so SlidesTable can compare a whole
 * deck with a vector of expected strings. ErrorTable covers decks that must be refused and looks
 * at the error's kind, slide number and message. Headmatter fields are read directly from the
 * Deck, since describe shows only slides, and the last test builds errors by hand to check their
 * text without parsing. The tests share no state and can run in any order.
 */
#include "quarn_bslide/deck.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn::bslide;

namespace {

// One line per slide: layout, title, class, background, imageWidth, note,
// align and the slots in name order.
std::string describe(const Slide& s) {
    // The layout is printed even when empty, while the string fields below are left out when
    // empty. An expected line without " title=" therefore means the title is empty.
    std::string out = "layout=" + s.layout;
    if (!s.title.empty()) out += " title=" + s.title;
    if (!s.class_.empty()) out += " class=" + s.class_;
    if (!s.background.empty()) out += " background=" + s.background;
    // These three are tested for presence, not for emptiness: a note that is there but blank
    // prints as "note=[]", which ShortNoteMarks relies on, and an absent one prints nothing.
    if (s.image_width) out += " imageWidth=" + *s.image_width;
    if (s.note) out += " note=[" + *s.note + "]";
    if (s.align) {
        if (auto t = s.align->text()) out += " align=" + *t;
        // An empty map would print as " align={}". EmptyAlignMapStoredAsNone expects no align at
        // all, so it fails if the parser keeps the empty map.
        if (auto m = s.align->map()) {
            out += " align={";
            // Each pair ends in a semicolon, the last one too, so {left_text: top, right_image:
            // center} becomes "{left_text:top;right_image:center;}".
            for (const auto& [k, v] : *m) out += k + ":" + v + ";";
            out += "}";
        }
    }
    // Slot text goes in raw, so line breaks and leading blanks inside a slot count in the
    // comparison. The order is that of the container, not of the deck's text.
    for (const auto& [name, text] : s.slots) out += " [" + name + "]=" + text;
    return out;
}

// A deck without slides gives an empty vector, which is what HeadmatterOnly expects.
std::vector<std::string> describe(const Deck& d) {
    std::vector<std::string> out;
    for (const auto& s : d.slides) out.push_back(describe(s));
    return out;
}

// For tests that look at single fields. A failed parse is recorded and an empty Deck returned,
// because the fatal ASSERT macros cannot be used in a function that returns a value. The caller
// runs on after a failure, so it must check the number of slides before indexing them.
Deck parse_ok(const std::string& text) {
    auto deck = parse_deck(text);
    EXPECT_TRUE(deck.has_value()) << (deck ? "" : deck.error().text());
    return deck ? *deck : Deck{};
}

}  // namespace

// Text right after the closing separator is the first slide's body, and LaTeX commands in it come
// through unchanged.
TEST(ParseDeck, MinimalDeck) {
    Deck d = parse_ok("---\ntitle: Hello\n---\nSome \\textbf{text}\n");
    EXPECT_EQ(d.title, "Hello");
    EXPECT_EQ(d.aspect_ratio, "16:9");
    // Fatal, because the lines below index slides[0], which an empty Deck from parse_ok does not
    // have.
    ASSERT_EQ(d.slides.size(), 1u);
    EXPECT_EQ(describe(d.slides[0]), "layout=cover [body]=Some \\textbf{text}");
    EXPECT_FALSE(d.slides[0].note);
    EXPECT_FALSE(d.slides[0].align);
}

// Keys nested under theme land in flat fields of the Deck, and a key the parser does not know is
// skipped even when its value is a list.
TEST(ParseDeck, HeadmatterFieldsAndDefaults) {
    // The colours have to be quoted: in YAML a # after a blank starts a comment, so the bare value
    // would be read as null.
    Deck d = parse_ok(
        "---\n"
        "template: beamer-modern-brand\n"
        "title: 标题\n"
        "subtitle: Sub\n"
        "author: A. Author\n"
        "institute: Uni\n"
        "date: 2024-01-02\n"
        "aspectRatio: \"4:3\"\n"
        "unknownKey: [1, 2]\n"
        "theme:\n"
        "  primaryColor: \"#112233\"\n"
        "  accentColor: '#445566'\n"
        "  fontFamily: Noto Sans\n"
        "---\n");
    EXPECT_EQ(d.template_, "beamer-modern-brand");
    EXPECT_EQ(d.title, "标题");
    EXPECT_EQ(d.subtitle, "Sub");
    EXPECT_EQ(d.author, "A. Author");
    EXPECT_EQ(d.institute, "Uni");
    EXPECT_EQ(d.date, "2024-01-02");  // free text, not a date
    EXPECT_EQ(d.aspect_ratio, "4:3");
    EXPECT_EQ(d.primary_color, "#112233");
    EXPECT_EQ(d.accent_color, "#445566");
    EXPECT_EQ(d.font_family, "Noto Sans");

    struct Case {
        const char* head;
        const char* aspect;
    };
    // A missing key and a null value (nothing after the colon, or ~) both give 16:9, while an
    // explicit empty string is kept as empty. The last row shows that 16:10 needs no quotes to be
    // read as text.
    for (const Case& c : std::vector<Case>{{"title: x", "16:9"},
                                           {"aspectRatio:", "16:9"},
                                           {"aspectRatio: ~", "16:9"},
                                           {"aspectRatio: ''", ""},
                                           {"aspectRatio: 16:10", "16:10"}}) {
        Deck h = parse_ok(std::string("---\n") + c.head + "\n---\n");
        // The head is added to the message because all rows share this line, and it tells which
        // one failed.
        EXPECT_EQ(h.aspect_ratio, c.aspect) << c.head;
        // Of the fields checked here only the aspect ratio has a default; the others stay empty
        // when the headmatter does not set them.
        EXPECT_EQ(h.primary_color, "");
        EXPECT_EQ(h.accent_color, "");
        EXPECT_EQ(h.font_family, "");
        EXPECT_EQ(h.template_, "");
    }
    // A number is taken as its text.
    EXPECT_EQ(parse_ok("---\ndate: 2024\ntitle: 3.50\n---\n").title, "3.50");
}

// One row of the table of decks that parse. The name becomes part of the test's name, so it must
// be unique in the table and made of letters, digits or underscores.
struct SlidesCase {
    const char* name;
    std::string deck;
    // One describe string per slide, in deck order. When a slot is marked twice, the later text
    // replaces the earlier unless it is blank: ::a:: with "first" then "second" gives [a]=second,
    // while a blank second ::b:: leaves [b]=B.
    std::vector<std::string> slides;
};

class SlidesTable : public ::testing::TestWithParam<SlidesCase> {};

// Comparing the whole vector checks the number and order of slides along with their content.
TEST_P(SlidesTable, Parses) {
    const SlidesCase& c = GetParam();
    auto deck = parse_deck(c.deck);
    // Fatal, so that the next line never dereferences a result that holds an error.
    ASSERT_TRUE(deck.has_value()) << deck.error().text();
    EXPECT_EQ(describe(*deck), c.slides);
}

// The first slide defaults to layout cover, later ones to default. A separator opens a slide even
// when nothing follows: "one", blank, "two", blank makes four. A block is taken as frontmatter
// only if another separator closes it and it reads as a mapping with a telling key; imageWidth
// alone, a null layout or an empty align is not enough, and such a block stays body text. An
// escaped separator loses its backslash and surrounding blanks, and a body opening with one is
// then read for frontmatter a second time.
INSTANTIATE_TEST_SUITE_P(
    Deck, SlidesTable,
    ::testing::Values(
        SlidesCase{"HeadmatterOnly", "---\ntitle: x\n", {}},
        SlidesCase{"ClosedHeadmatterOnly", "---\ntitle: x\n---\n", {"layout=cover"}},
        SlidesCase{"EmptySlidesBetweenSeparators",
                   "---\ntitle: x\n---\none\n---\n---\ntwo\n---\n",
                   {"layout=cover [body]=one", "layout=default", "layout=default [body]=two",
                    "layout=default"}},
        SlidesCase{"FrontmatterAndBody",
                   "---\ntitle: x\n---\nlayout: two-cols\ntitle: Plan\nclass: dense wide\n"
                   "background: red\nimageWidth: 0.5\n---\n::left::\nL\n::right::\nR\n",
                   {"layout=two-cols title=Plan class=dense wide background=red imageWidth=0.5 "
                    "[left]=L [right]=R"}},
        SlidesCase{"FirstAndLaterDefaults",
                   "---\ntitle: x\n---\nfirst\n---\nsecond\n---\ntitle: T\n---\nthird",
                   {"layout=cover [body]=first", "layout=default [body]=second",
                    "layout=default title=T [body]=third"}},
        SlidesCase{"ImageWidthAloneIsBody",
                   "---\ntitle: x\n---\nimageWidth: 0.5\n---\nnext",
                   {"layout=cover [body]=imageWidth: 0.5", "layout=default [body]=next"}},
        SlidesCase{"NullLayoutAloneIsBody", "---\ntitle: x\n---\nlayout:\n---\nnext",
                   {"layout=cover [body]=layout:", "layout=default [body]=next"}},
        SlidesCase{"EmptyLayoutIsFrontmatter", "---\ntitle: x\n---\nlayout: ''\n---\nbody",
                   {"layout=cover [body]=body"}},
        SlidesCase{"FrontmatterAsLastBlockIsBody",
                   "---\ntitle: x\n---\nintro\n---\nlayout: section\ntitle: End",
                   {"layout=cover [body]=intro",
                    "layout=default [body]=layout: section\ntitle: End"}},
        SlidesCase{"UnreadableYamlIsBody",
                   "---\ntitle: x\n---\nfoo: [bar\n---\nnext",
                   {"layout=cover [body]=foo: [bar", "layout=default [body]=next"}},
        SlidesCase{"WrongTypeInCandidateIsBody",
                   "---\ntitle: x\n---\nlayout: [a]\n---\nnext",
                   {"layout=cover [body]=layout: [a]", "layout=default [body]=next"}},
        SlidesCase{"AlignText", "---\ntitle: x\n---\nalign: center\n---\nB",
                   {"layout=cover align=center [body]=B"}},
        SlidesCase{"AlignMap",
                   "---\ntitle: x\n---\nlayout: l\nalign: {left_text: top, right_image: center}\n"
                   "---\nB",
                   {"layout=l align={left_text:top;right_image:center;} [body]=B"}},
        SlidesCase{"EmptyAlignIsNoFrontmatter",
                   "---\ntitle: x\n---\nalign: ''\n---\nB",
                   {"layout=cover [body]=align: ''", "layout=default [body]=B"}},
        SlidesCase{"EmptyAlignMapStoredAsNone",
                   "---\ntitle: x\n---\ntitle: T\nalign: {}\n---\nB",
                   {"layout=cover title=T [body]=B"}},
        SlidesCase{"SlotsAndTextBeforeFirstMarker",
                   "---\ntitle: x\n---\n\n\n  intro line\n::left::\n\n    indented\n  more\n"
                   ":: right.col-2:x ::\nR\n::左栏::\n中文\n",
                   {"layout=cover [body]=intro line [left]=indented\n  more [right.col-2:x]=R "
                    "[左栏]=中文"}},
        SlidesCase{"LaterSlotWinsEmptyLaterKeeps",
                   "---\ntitle: x\n---\n::a::\nfirst\n::b::\nB\n::a::\nsecond\n::b::\n\n",
                   {"layout=cover [a]=second [b]=B"}},
        SlidesCase{"NotSlotMarkers",
                   "---\ntitle: x\n---\n::a b::\n:::\n::::\nx ::a::",
                   {"layout=cover [body]=::a b::\n:::\n::::\nx ::a::"}},
        SlidesCase{"NoteEndsBody",
                   "---\ntitle: x\n---\ntext\n  <!--   speaker note  -->\nignored\n::s::\nlost",
                   {"layout=cover note=[speaker note] [body]=text"}},
        SlidesCase{"ShortNoteMarks",
                   "---\ntitle: x\n---\n<!--->\n<!---->\nafter",
                   {"layout=cover note=[] [body]=<!--->"}},
        SlidesCase{"EscapedSeparator",
                   "---\ntitle: x\n---\nabove\n\\---\n   \\---   \nbelow",
                   {"layout=cover [body]=above\n---\n---\nbelow"}},
        SlidesCase{"SeparatorWithBlanks", "---   \ntitle: x\n  ---\t\nB\n\u3000---\u00a0\nC",
                   {"layout=cover [body]=B", "layout=default [body]=C"}},
        SlidesCase{"CrlfLikeLf",
                   "---\r\ntitle: x\r\n---\r\nlayout: two\r\n---\r\n::a::\r\nA\r\n<!-- n -->\r\n",
                   {"layout=two note=[n] [a]=A"}},
        SlidesCase{"UnicodeWhiteSpaceTrimmed",
                   "---\ntitle: x\n---\n\u3000\u00a0\n::s::\n\u2003text\u3000\n",
                   {"layout=cover [s]=text"}},
        // Text that trips the YAML reader's own loops is still just a body.
        SlidesCase{"CommaLeadingBodies",
                   "---\ntitle: x\n---\n, and so on\n---\n,\n---\nlast",
                   {"layout=cover [body]=, and so on", "layout=default [body]=,",
                    "layout=default [body]=last"}},
        SlidesCase{"EscapedFrontmatterReadInSecondStage",
                   "---\ntitle: x\n---\n\\---\nlayout: two\n\\---\nbody",
                   {"layout=two [body]=body"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// One row of the table of decks that are refused; the name follows the same rules as in
// SlidesCase.
struct ErrorCase {
    const char* name;
    std::string deck;
    // Counted from 1. Faults in the headmatter are reported as slide 1, although no slide has been
    // read yet.
    std::size_t slide;
    // Only the start of the message is compared, so a row can stop before wording that comes from
    // the YAML reader, as BrokenHeadmatter does after "headmatter yaml: ".
    std::string message_prefix;
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, Refuses) {
    const ErrorCase& c = GetParam();
    auto deck = parse_deck(c.deck);
    // Fatal, because error() may not be called on a result that holds a deck.
    ASSERT_FALSE(deck.has_value());
    const BslideError& e = deck.error();
    ASSERT_EQ(e.kind, BslideError::Kind::Parse);
    // The error carries the slide number as text, hence the conversion.
    EXPECT_EQ(e.subject, std::to_string(c.slide));
    EXPECT_TRUE(e.message.starts_with(c.message_prefix)) << e.message;
    // Built from the actual message rather than the prefix, so the full text is checked exactly
    // even where the table gives only its beginning.
    EXPECT_EQ(e.text(), "parse error around slide " + std::to_string(c.slide) + ": " + e.message);
}

INSTANTIATE_TEST_SUITE_P(
    Deck, ErrorTable,
    ::testing::Values(
        ErrorCase{"EmptyFile", "", 1, "deck must start with --- headmatter"},
        ErrorCase{"NoLeadingSeparator", "title: x\n---\n", 1, "deck must start with --- headmatter"},
        ErrorCase{"ByteOrderMark", "\xEF\xBB\xBF---\ntitle: x\n---\n", 1,
                  "deck must start with --- headmatter"},
        ErrorCase{"EmptyHeadmatter", "---\n---\nbody", 1, "headmatter yaml: no YAML document"},
        ErrorCase{"CommentOnlyHeadmatter", "---\n# nothing\n---\n", 1,
                  "headmatter yaml: no YAML document"},
        ErrorCase{"BareWordHeadmatter", "---\nhello\n---\n", 1,
                  "headmatter yaml: invalid type: a string, expected a mapping"},
        ErrorCase{"BrokenHeadmatter", "---\ntitle: [a\n---\n", 1, "headmatter yaml: "},
        // Line numbers in the reader's messages are those of the deck.
        ErrorCase{"DuplicateHeadmatterKey", "---\ntitle: a\ntitle: b\n---\n", 1,
                  "headmatter yaml: duplicate key 'title' at line 3 column 1"},
        ErrorCase{"DuplicateUnknownKey", "---\nx: a\nx: b\n---\n", 1,
                  "headmatter yaml: duplicate key 'x'"},
        ErrorCase{"DuplicateThemeKey",
                  "---\ntheme:\n  fontFamily: a\n  fontFamily: b\n---\n", 1,
                  "headmatter yaml: duplicate key 'fontFamily'"},
        ErrorCase{"ListForText", "---\ntitle: [a, b]\n---\n", 1,
                  "headmatter yaml: title: invalid type: a sequence, expected a string at line 2 "
                  "column 8"},
        ErrorCase{"MapForText", "---\nauthor: {a: b}\n---\n", 1,
                  "headmatter yaml: author: invalid type: a mapping, expected a string"},
        ErrorCase{"TextForTheme", "---\ntheme: red\n---\n", 1,
                  "headmatter yaml: theme: invalid type: a string, expected a mapping"},
        ErrorCase{"ListInTheme", "---\ntheme:\n  primaryColor: [1]\n---\n", 1,
                  "headmatter yaml: primaryColor: invalid type: a sequence"},
        ErrorCase{"HeadmatterFailsBeforeSlides",
                  "---\ntitle: [\n---\n---\n\\---\nlayout: [x]\n\\---\nb", 1,
                  "headmatter yaml: "},
        // A body that opens with an escaped separator and holds another one is
        // read as a frontmatter in the second stage.
        ErrorCase{"SecondStageWrongType",
                  "---\ntitle: x\n---\n---\n\\---\nlayout: [x]\n\\---\nbody", 2,
                  "slide frontmatter: layout: invalid type: a sequence, expected a string at line "
                  "6 column 9"},
        ErrorCase{"SecondStageDuplicate",
                  "---\r\ntitle: x\r\n---\r\none\r\n---\r\nlayout: a\r\n---\r\ntwo\r\n---\r\n"
                  "\\---\r\ntitle: a\r\ntitle: b\r\n\\---\r\nx",
                  3, "slide frontmatter: duplicate key 'title' at line 12 column 1"},
        ErrorCase{"SecondStageAlignList",
                  "---\ntitle: x\n---\n\\---\nalign: [a, b]\n\\---\nx", 1,
                  "slide frontmatter: data did not match any variant of untagged enum AlignSpec"},
        ErrorCase{"SecondStageAlignMapOfLists",
                  "---\ntitle: x\n---\n\\---\nalign: {a: [b]}\n\\---\nx", 1,
                  "slide frontmatter: data did not match any variant of untagged enum AlignSpec"},
        ErrorCase{"SecondStageTwoDocuments",
                  "---\ntitle: x\n---\n\\---\nlayout: a\n...\nlayout: b\n\\---\nx", 1,
                  "slide frontmatter: more than one YAML document"},
        ErrorCase{"SecondStageBlankFrontmatter",
                  "---\ntitle: x\n---\n\\---\n\n\\---\nx", 1,
                  "slide frontmatter: no YAML document"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Each error is made by its factory function, so this also pins the order of the arguments, such
// as layout before slot in missing_slot.
TEST(BslideErrorDisplay, EveryVariant) {
    using E = BslideError;
    struct Case {
        BslideError error;
        std::string text;
    };
    // Layout names in the available list are put in double quotes with quotes, backslashes, tabs
    // and line breaks escaped, so b"c\d prints as "b\"c\\d". Paths and messages elsewhere are
    // inserted as they are. The limits are echoed from the argument, so the numbers here need not
    // match the real ones.
    const std::vector<Case> cases = {
        {E::parse(3, "boom"), "parse error around slide 3: boom"},
        {E::unknown_layout("x", {}), "unknown layout 'x'; available: []"},
        {E::unknown_layout("x", {"a", "b\"c\\d", "t\tr\rn\n"}),
         "unknown layout 'x'; available: [\"a\", \"b\\\"c\\\\d\", \"t\\tr\\rn\\n\"]"},
        {E::missing_slot("two", "left"), "layout 'two' requires slot 'left'"},
        {E::fragment_not_found("/t/theme/a.tex.frag"), "layout fragment file not found: /t/theme/a.tex.frag"},
        {E::io("Is a directory"), "io error: Is a directory"},
        {E::include_not_found("parts/x", "/p/deck.bslide"), "include 引用的文件未找到: parts/x（在 /p/deck.bslide）"},
        {E::include_cycle("/a -> /b -> /a"), "检测到循环 include: /a -> /b -> /a"},
        {E::include_depth(32), "include 嵌套深度超过上限（32）"},
        {E::include_outside_root("../s.tex", "/p/deck.bslide"),
         "include 引用的文件不在项目目录内: ../s.tex（在 /p/deck.bslide）"},
        {E::include_count(10), "include 次数超过上限（10）"},
        {E::include_size(100), "include 展开后的文本超过上限（100 字节）"},
    };
    // Not fatal, so one wrong text does not hide the others; the printed pair of texts shows which
    // row it was.
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}
