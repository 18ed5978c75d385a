/*
 * Exercises the registry of fonts stored as font-registry.toml under a base folder: saving,
 * loading, replacing entries, listing them in name order, and reducing file names to lowercase
 * stems. Registries are built in memory with the entry helper or written to disk as raw TOML, then
 * compared with exact file texts, parsed values or error texts. The tests work in temporary
 * folders of their own and share no state, so their order does not matter.
 */
#include "quarn_test/temp_dir.hpp"
#include "quarn_test/files.hpp"
#include "quarn_env/font_registry.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

using namespace quarn::env;
namespace fs = std::filesystem;

namespace {

using TempDir = quarn::test_support::TempDir;

using quarn::test_support::slurp;

// Members are filled by position, so adding or reordering one in FontEntry shifts what these
// arguments mean. The last one is left absent, which is why the golden test sets font_names
// afterwards.
FontEntry entry(std::string name, std::vector<std::string> files = {"f.otf"}, FontSource s = FontSource::Import,
                std::optional<std::string> source_path = std::nullopt, std::string added = "1700000000") {
    return FontEntry{std::move(name), std::move(files), s, std::move(source_path), std::move(added), std::nullopt};
}

std::vector<std::string> names(const std::vector<FontEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

}  // namespace

TEST(FontRegistry, GoldenTexts) {
    FontRegistry none;
    FontRegistry one;
    one.fonts.push_back(entry("Noto Sans CJK SC", {"NotoSansCJKsc-Regular.otf"}, FontSource::Import,
                              "/home/u/Downloads/NotoSansCJKsc-Regular.otf", "1700000000"));
    // The names inside the files, when they were read, follow the time.
    one.fonts[0].font_names = {"Noto Sans CJK SC", "NotoSansCJKsc-Regular"};
    FontRegistry two;
    two.fonts.push_back(entry("Noto Sans CJK SC", {"NotoSansCJKsc-Regular.otf"}, FontSource::Import,
                              "/home/u/Downloads/NotoSansCJKsc-Regular.otf", "1700000000"));
    two.fonts.push_back(entry("思源宋体", {"SourceHanSerifSC-Regular.otf", "SourceHanSerifSC-Bold.otf"},
                              FontSource::System, std::nullopt, "1700000123"));
    // The texts pin the layout byte for byte: an empty list is written as fonts = [], an array of
    // one string stays on its line, and one of two strings is spread over lines with a trailing
    // comma. An absent source_path or font_names leaves out its key. The pairs hold pointers, so
    // the registries must outlive the table.
    const std::pair<const FontRegistry*, std::string> cases[] = {
        {&none, "version = 1\nfonts = []\n"},
        {&one,
         "version = 1\n"
         "\n"
         "[[fonts]]\n"
         "name = \"Noto Sans CJK SC\"\n"
         "files = [\"NotoSansCJKsc-Regular.otf\"]\n"
         "source = \"import\"\n"
         "source_path = \"/home/u/Downloads/NotoSansCJKsc-Regular.otf\"\n"
         "added_at = \"1700000000\"\n"
         "font_names = [\n"
         "    \"Noto Sans CJK SC\",\n"
         "    \"NotoSansCJKsc-Regular\",\n"
         "]\n"},
        {&two,
         "version = 1\n"
         "\n"
         "[[fonts]]\n"
         "name = \"Noto Sans CJK SC\"\n"
         "files = [\"NotoSansCJKsc-Regular.otf\"]\n"
         "source = \"import\"\n"
         "source_path = \"/home/u/Downloads/NotoSansCJKsc-Regular.otf\"\n"
         "added_at = \"1700000000\"\n"
         "\n"
         "[[fonts]]\n"
         "name = \"思源宋体\"\n"
         "files = [\n"
         "    \"SourceHanSerifSC-Regular.otf\",\n"
         "    \"SourceHanSerifSC-Bold.otf\",\n"
         "]\n"
         "source = \"system\"\n"
         "added_at = \"1700000123\"\n"},
    };
    for (const auto& [reg, golden] : cases) {
        TempDir dir;
        const fs::path base = dir.path() / "a" / "b";  // created by the save
        ASSERT_TRUE(save_font_registry(base, *reg));
        EXPECT_EQ(slurp(base / "font-registry.toml"), golden);
        auto back = load_font_registry(base);
        ASSERT_TRUE(back) << back.error().text();
        // Comparing whole registries after reading back catches a field that is written but not
        // read, which the text comparison above would miss.
        EXPECT_EQ(*back, *reg);
    }
}

TEST(FontRegistry, MissingFileIsEmptyAndCreatesNothing) {
    TempDir dir;
    const fs::path base = dir.path() / "home";
    auto r = load_font_registry(base);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, 1u);
    EXPECT_TRUE(r->fonts.empty());
    EXPECT_FALSE(fs::exists(base));
    // A folder in place of the file reads the same way.
    fs::create_directories(base / "font-registry.toml");
    EXPECT_TRUE(load_font_registry(base));
}

TEST(FontRegistry, Reading) {
    struct Case {
        std::string text;
        bool ok;
        std::string error_part;
    };
    // Unknown keys and an absent fonts list are accepted, while version and four keys of an entry
    // are required and checked for type. 4294967296 is 2 to the power 32, one more than 32
    // unsigned bits can hold, so it must be refused and not wrap to 0.
    const Case cases[] = {
        {"version = 1\n", true, ""},
        {"version = 1\nextra = true\n[[fonts]]\nname = \"A\"\nfiles = []\nsource = \"system\"\nadded_at = \"1\"\n"
         "weight = 700\n",
         true, ""},
        {"fonts = []\n", false, "missing field `version`"},
        {"version = \"1\"\n", false, "`version`"},
        {"version = -1\n", false, "`version`"},
        {"version = 4294967296\n", false, "`version`"},
        {"version = 1\n[[fonts]]\nfiles = []\nsource = \"import\"\nadded_at = \"1\"\n", false, "`name`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nsource = \"import\"\nadded_at = \"1\"\n", false, "`files`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nfiles = []\nadded_at = \"1\"\n", false, "`source`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nfiles = []\nsource = \"import\"\n", false, "`added_at`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nfiles = []\nsource = \"web\"\nadded_at = \"1\"\n", false,
         "unknown variant `web`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nfiles = []\nsource = \"import\"\nadded_at = 1\n", false,
         "`added_at`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nfiles = [1]\nsource = \"import\"\nadded_at = \"1\"\n", false,
         "`files`"},
        {"version = 1\n[[fonts]]\nname = \"A\"\nfiles = []\nsource = \"import\"\nadded_at = \"1\"\nfont_names = \"A\"\n",
         false, "`font_names`"},
        {"version = 1\nfonts = 3\n", false, "`fonts`"},
        {"version = = 1\n", false, "line 1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::ofstream(dir.path() / "font-registry.toml") << c.text;
        auto r = load_font_registry(dir.path());
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().kind, EnvError::Kind::Io);
            EXPECT_TRUE(r.error().text().starts_with("IO error: font-registry.toml parse error: ")) << r.error().text();
            EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
        }
    }
    // An unknown key is read past and lost at the next save; an absent
    // source_path stays absent.
    TempDir dir;
    std::ofstream(dir.path() / "font-registry.toml")
        << "version = 1\n[[fonts]]\nname = \"A\"\nfiles = [\"a.ttf\"]\nsource = \"import\"\nadded_at = \"5\"\nx = 1\n";
    auto r = load_font_registry(dir.path());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->fonts[0].source_path);
    ASSERT_TRUE(save_font_registry(dir.path(), *r));
    EXPECT_EQ(slurp(dir.path() / "font-registry.toml"),
              "version = 1\n\n[[fonts]]\nname = \"A\"\nfiles = [\"a.ttf\"]\nsource = \"import\"\nadded_at = \"5\"\n");
    // Bytes that are not UTF-8 are an input error, not a parse error.
    std::ofstream(dir.path() / "font-registry.toml") << "version = 1\n# \xff\n";
    // The odd byte stands in a TOML comment, so the encoding check also covers text that yields no
    // value. The message carries no parse error prefix.
    auto bad = load_font_registry(dir.path());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "IO error: stream did not contain valid UTF-8");
}

TEST(FontRegistry, UpsertAndListOrder) {
    FontRegistry r;
    // Names are matched with case, so b and B stay two entries. New names are appended, which
    // gives the order b, B, a before the replacement.
    upsert_font_entry(r, entry("b", {"b1.otf"}));
    upsert_font_entry(r, entry("B"));
    upsert_font_entry(r, entry("a"));
    // Same name: replaced in place, nothing merged.
    upsert_font_entry(r, entry("b", {"b2.otf"}, FontSource::System, "/usr/share/fonts/b2.otf", "9"));
    ASSERT_EQ(names(r.fonts), (std::vector<std::string>{"b", "B", "a"}));
    EXPECT_EQ(r.fonts[0], entry("b", {"b2.otf"}, FontSource::System, "/usr/share/fonts/b2.otf", "9"));
    TempDir dir;
    ASSERT_TRUE(save_font_registry(dir.path(), r));
    auto listed = list_fonts(dir.path());
    ASSERT_TRUE(listed);
    // Sorted by byte value, where the capital B (0x42) comes before a (0x61) and b (0x62); the
    // registry itself holds b, B, a.
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"B", "a", "b"}));
    // Equal names keep their file order.
    FontRegistry dup;
    // The sort must be stable: w moves to the front, and the two x entries stay as saved, 2.otf
    // before 1.otf, although their file names would sort the other way.
    dup.fonts = {entry("x", {"2.otf"}), entry("w"), entry("x", {"1.otf"})};
    ASSERT_TRUE(save_font_registry(dir.path(), dup));
    listed = list_fonts(dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(names(*listed), (std::vector<std::string>{"w", "x", "x"}));
    EXPECT_EQ((*listed)[1].files, std::vector<std::string>{"2.otf"});
}

TEST(FontRegistry, SaveFailuresLeaveTheFileAlone) {
    TempDir dir;
    FontRegistry r;
    r.fonts.push_back(entry("A"));
    ASSERT_TRUE(save_font_registry(dir.path(), r));
    const std::string before = slurp(dir.path() / "font-registry.toml");
    // A text that is not UTF-8 cannot be written as TOML.
    FontRegistry bad;
    bad.fonts.push_back(entry("\xff"));
    auto w = save_font_registry(dir.path(), bad);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().text().starts_with("IO error: font-registry.toml serialize error: ")) << w.error().text();
    // The failure has to surface before the old file is truncated or replaced, or the user's
    // registry would be lost with the failed save.
    EXPECT_EQ(slurp(dir.path() / "font-registry.toml"), before);
    // A base folder that cannot be made.
    std::ofstream(dir.path() / "file") << "x";
    // A regular file stands where a folder is needed, so creating sub fails even for root, which
    // permission bits would not stop.
    auto w2 = save_font_registry(dir.path() / "file" / "sub", r);
    ASSERT_FALSE(w2);
    EXPECT_TRUE(w2.error().text().starts_with("IO error: "));
}

TEST(FontRegistry, LowercaseStems) {
    TempDir dir;
    // Folders are not filtered out: this one is cut at its last dot like a file and adds folder.
    fs::create_directories(dir.path() / "Folder.Name");
    for (const char* f : {"NotoSerifCJK-Bold.OTF", "a.b.ttf", "ÄÖÜ.otf", "ΣΟΦΟΣ.ttf"}) std::ofstream(dir.path() / f) << "x";
    std::ofstream(dir.path() / "bad\xff.otf") << "x";
    std::set<std::string> stems;
    for (const auto& e : fs::directory_iterator(dir.path())) insert_lowercase_stem(stems, e);
    // The function also takes an error in place of a folder entry; it then adds nothing to the
    // set.
    insert_lowercase_stem(stems, std::unexpected(std::make_error_code(std::errc::permission_denied)));
    // The last extension alone is cut, so a.b.ttf gives a.b. Lowercasing goes beyond ASCII: in
    // ΣΟΦΟΣ the first sigma becomes σ and the one at the end of the word becomes ς. The name with
    // the byte 0xFF is not UTF-8 and leaves no stem.
    EXPECT_EQ(stems, (std::set<std::string>{"notoserifcjk-bold", "a.b", "äöü", "σοφος", "folder"}));
}
