// The built-in mirror table, the table reader and the normalisation of a
// repository named by the user.

#include "kelvath_mirror/config.hpp"

#include <gtest/gtest.h>

using namespace kelvath::mirror;

TEST(MirrorTable, BuiltInRowsInTheirOrder) {
    const auto rows = builtin_mirrors();
    // Must stop the test on a mismatch, because the loop uses the row index to read the seven
    // expected tiers.
    ASSERT_EQ(rows.size(), 7u);
    const MirrorTier tiers[] = {MirrorTier::China, MirrorTier::China, MirrorTier::China, MirrorTier::China,
                                MirrorTier::China, MirrorTier::Cdn,   MirrorTier::Fallback};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].url);
        EXPECT_EQ(rows[i].tier, tiers[i]);
        // The experimental row is index 4, the last of the China group, which keeps the rule that
        // such mirrors follow the others of their tier.
        EXPECT_EQ(rows[i].experimental, i == 4);
        EXPECT_FALSE(rows[i].name.empty());
        EXPECT_TRUE(rows[i].url.starts_with("https://"));
        EXPECT_FALSE(rows[i].url.ends_with("/"));
        const auto path_start = rows[i].url.find('/', 8);
        // Without the npos check a bare host would make substr throw, and row 5 is expected to be
        // just that.
        const std::string path = path_start == std::string::npos ? "" : rows[i].url.substr(path_start);
        EXPECT_EQ(path, i < 5 ? "/CTAN/systems/texlive/tlnet" : i == 5 ? "" : "/systems/texlive/tlnet");
    }
    for (auto base : kHistoricBases) EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_TRUE(kHistoricBases[0].ends_with("/pub/tex/historic/systems/texlive"));
    EXPECT_TRUE(kHistoricBases[1].ends_with("/historic/systems/texlive"));
    EXPECT_TRUE(kHistoricBases[2].ends_with("/historic/systems/texlive"));
    EXPECT_EQ(frozen_repository("https://h.example/historic/systems/texlive", 2023),
              "https://h.example/historic/systems/texlive/2023/tlnet-final");
}

TEST(MirrorTable, Reader) {
    // The unknown key "weight" must be ignored. The cdn row stands before the china row and has to
    // stay there, since the reader keeps table order and does not sort by tier.
    auto ok = parse_mirror_table(
        "# comment\n[[mirrors]]\nname = \"a\"\nurl = \"https://a.example/tlnet\"\ntier = \"cdn\"\nweight = 3\n"
        "[[mirrors]]\nname = \"b\"\nurl = \"https://b.example\"\ntier = \"china\"\nexperimental = true\n");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->mirrors.size(), 2u);
    EXPECT_EQ(ok->mirrors[0], (Mirror{"a", "https://a.example/tlnet", MirrorTier::Cdn, false}));
    EXPECT_EQ(ok->mirrors[1], (Mirror{"b", "https://b.example", MirrorTier::China, true}));

    struct Case {
        const char* text;
        const char* error;
    };
    // Each text has a single fault, so the full message can be compared. Faults inside a row carry
    // "mirrors[0]: ", those of the list itself do not.
    const Case bad[] = {
        {"[[mirrors]]\nname = \"a\"\nurl = \"u\"\ntier = \"moon\"\n",
         "mirrors[0]: unknown variant `moon`, expected one of `china`, `cdn`, `fallback`"},
        {"[[mirrors]]\nname = \"a\"\ntier = \"cdn\"\n", "mirrors[0]: missing field `url`"},
        {"[[mirrors]]\nname = 1\nurl = \"u\"\ntier = \"cdn\"\n", "mirrors[0]: invalid type for `name`: expected a string"},
        {"[[mirrors]]\nname = \"a\"\nurl = \"u\"\ntier = \"cdn\"\nexperimental = \"yes\"\n",
         "mirrors[0]: invalid type for `experimental`: expected a boolean"},
        {"mirrors = 3\n", "invalid type for `mirrors`: expected an array of tables"},
        {"", "missing field `mirrors`"},
    };
    for (const auto& c : bad) {
        auto r = parse_mirror_table(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
    // The header lacks its second closing bracket. Just the start of the message is compared, as
    // the column and the description come from the TOML library.
    auto syntax = parse_mirror_table("[[mirrors]\n");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().starts_with("TOML parse error at line 1")) << syntax.error();
}

TEST(MirrorTable, NormalisingAChoice) {
    // The special words count after trimming but in lower case alone, so "CTAN" is taken as a
    // root. "tlnet-final" does not end in "/tlnet" and gets the suffix as well.
    const std::pair<const char*, const char*> cases[] = {
        {"auto", "auto"},
        {"ctan", "ctan"},
        {" ctan\t", "ctan"},
        {"CTAN", "CTAN/systems/texlive/tlnet"},
        {"", ""},
        {" \u3000\n", ""},
        {"https://m.example/CTAN", "https://m.example/CTAN/systems/texlive/tlnet"},
        {"https://m.example/CTAN//", "https://m.example/CTAN/systems/texlive/tlnet"},
        {"https://m.example/x/tlnet/", "https://m.example/x/tlnet"},
        {"https://m.example/x/tlnet", "https://m.example/x/tlnet"},
        {"https://m.example/tlnet-final", "https://m.example/tlnet-final/systems/texlive/tlnet"},
        {"/", "/systems/texlive/tlnet"},
    };
    // The quotes around the input make white space visible when a case fails.
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_repo_choice(in), out) << '"' << in << '"';
}
