/*
 * Pins down how a ProjectManifest becomes TOML text and a file on disk. Two sample records are
 * compared byte for byte with golden strings, and smaller variants of them probe single layout
 * rules. The round-trip tests write a record, load it back, compare the records and write again,
 * so writer and loader must agree and a second write must change nothing. The last tests cover
 * refusals: a record that cannot be serialized must yield an error and leave the disk as it was.
 */
#include "quarn_manifest/manifest.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <sys/stat.h>

namespace {

using namespace quarn::manifest;
using quarn::manifest::testing_support::slurp;
using quarn::manifest::testing_support::TempDir;

// Sets three package fields and leaves the rest to the defaults of ProjectManifest. The remaining
// values in kSmallText, such as `tex = "pdflatex"` or `synctex = true`, are therefore those
// defaults, and changing one means changing the golden text too.
ProjectManifest small_manifest() {
    ProjectManifest m;
    m.package.name = "demo";
    m.package.version = "0.1.0";
    m.package.texlive_version = 2026;
    return m;
}

// Empty `bin` and `toolchains` are written as plain keys, so they have to stand ahead of
// `[package]`: in TOML a key after a table header belongs to that table.
const char* const kSmallText =
    "bin = []\n"
    "toolchains = []\n"
    "\n"
    "[package]\n"
    "name = \"demo\"\n"
    "version = \"0.1.0\"\n"
    "authors = []\n"
    "main = \"main\"\n"
    "texlive_version = 2026\n"
    "\n"
    "[dependencies]\n"
    "\n"
    "[tools]\n"
    "tex = \"pdflatex\"\n"
    "bib = \"bibtex\"\n"
    "index = \"makeindex\"\n"
    "glossaries = \"makeglossaries\"\n"
    "lint = \"chktex\"\n"
    "format = \"latexindent\"\n"
    "spellcheck = \"codespell\"\n"
    "\n"
    "[build]\n"
    "output_dir = \"build\"\n"
    "profile = \"debug\"\n"
    "keep_intermediates = true\n"
    "shell_escape = false\n"
    "synctex = true\n"
    "\n"
    "[fonts]\n"
    "require = []\n"
    "allow_fallback = false\n"
    "\n"
    "[fonts.aliases]\n";

// Picks values so that the different layouts turn up in kFullText: a target with all optional
// fields and one with none, string and table dependencies, keys that need quotes, and arrays of
// one and of several items.
ProjectManifest full_manifest() {
    ProjectManifest m;
    m.package = {"thesis", "1.0.0", {"Li Lei", "韩梅梅"}, "main", 2026};
    m.bin = {{"thesis", "src\\main.tex", "full", TargetSource::Tex}, {"notes", std::nullopt, std::nullopt, std::nullopt}};
    // The plain strings become `key = "value"` lines, the detailed ones tables of their own. A
    // missing version leaves its line out, while an empty feature list is still written as
    // `features = []`.
    m.dependencies = {
        {"amsmath", std::string("texlive")},
        {"biblatex", std::string(">=3.19")},
        {"ctex", DetailedDependency{CtanSource{"ctex"}, std::nullopt, {}}},
        {"local.pkg", DetailedDependency{PathSource{"vendor/local pkg"}, "0.1", {"a", "b"}}},
        {"tikz", DetailedDependency{TexliveSource{}, "3.1", {"x"}}},
        {"zgit", DetailedDependency{GitSource{"https://example.org/z.git", "v1"}, std::nullopt, {}}},
    };
    m.tools.tex = "xelatex";
    m.build.shell_escape = true;
    // Listed out of order on purpose for the golden text, where they appear as draft, empty,
    // release. Unset options are left out, so `empty` comes down to a bare `[build.empty]` header,
    // which is what keeps the profile alive on reload.
    m.build.profiles = {
        {"release", {false, "batchmode", std::nullopt}},
        {"draft", {std::nullopt, std::nullopt, true}},
        {"empty", {}},
    };
    m.fonts = {{"SimSun", "Noto Serif CJK SC"}, true, {{"kai", "KaiTi"}, {"song.alt", "Sim\"Sun\""}}};
    m.toolchains = {{"full", {"tex", "bib", "tex", "tex"}}, {"quick", {"tex"}}};
    return m;
}

// Layout rules held here: one-item arrays stay on one line and longer ones take a line per item; a
// backslash or double quote in a value switches it to single quotes; a key with a dot is quoted,
// since a bare `local.pkg` would mean `pkg` inside `local`. A TeX Live source is a plain `source`
// string, while the ctan, path and git sources get a nested table after the dependency's own keys.
const char* const kFullText =
    "[package]\n"
    "name = \"thesis\"\n"
    "version = \"1.0.0\"\n"
    "authors = [\n"
    "    \"Li Lei\",\n"
    "    \"韩梅梅\",\n"
    "]\n"
    "main = \"main\"\n"
    "texlive_version = 2026\n"
    "\n"
    "[[bin]]\n"
    "name = \"thesis\"\n"
    "path = 'src\\main.tex'\n"
    "toolchain = \"full\"\n"
    "source = \"tex\"\n"
    "\n"
    "[[bin]]\n"
    "name = \"notes\"\n"
    "\n"
    "[dependencies]\n"
    "amsmath = \"texlive\"\n"
    "biblatex = \">=3.19\"\n"
    "\n"
    "[dependencies.ctex]\n"
    "features = []\n"
    "\n"
    "[dependencies.ctex.source.ctan]\n"
    "name = \"ctex\"\n"
    "\n"
    "[dependencies.\"local.pkg\"]\n"
    "version = \"0.1\"\n"
    "features = [\n"
    "    \"a\",\n"
    "    \"b\",\n"
    "]\n"
    "\n"
    "[dependencies.\"local.pkg\".source.path]\n"
    "path = \"vendor/local pkg\"\n"
    "\n"
    "[dependencies.tikz]\n"
    "source = \"texlive\"\n"
    "version = \"3.1\"\n"
    "features = [\"x\"]\n"
    "\n"
    "[dependencies.zgit]\n"
    "features = []\n"
    "\n"
    "[dependencies.zgit.source.git]\n"
    "url = \"https://example.org/z.git\"\n"
    "rev = \"v1\"\n"
    "\n"
    "[tools]\n"
    "tex = \"xelatex\"\n"
    "bib = \"bibtex\"\n"
    "index = \"makeindex\"\n"
    "glossaries = \"makeglossaries\"\n"
    "lint = \"chktex\"\n"
    "format = \"latexindent\"\n"
    "spellcheck = \"codespell\"\n"
    "\n"
    "[build]\n"
    "output_dir = \"build\"\n"
    "profile = \"debug\"\n"
    "keep_intermediates = true\n"
    "shell_escape = true\n"
    "synctex = true\n"
    "\n"
    "[build.draft]\n"
    "draft = true\n"
    "\n"
    "[build.empty]\n"
    "\n"
    "[build.release]\n"
    "keep_intermediates = false\n"
    "interaction = \"batchmode\"\n"
    "\n"
    "[fonts]\n"
    "require = [\n"
    "    \"SimSun\",\n"
    "    \"Noto Serif CJK SC\",\n"
    "]\n"
    "allow_fallback = true\n"
    "\n"
    "[fonts.aliases]\n"
    "kai = \"KaiTi\"\n"
    "\"song.alt\" = 'Sim\"Sun\"'\n"
    "\n"
    "[[toolchains]]\n"
    "name = \"full\"\n"
    "steps = [\n"
    "    \"tex\",\n"
    "    \"bib\",\n"
    "    \"tex\",\n"
    "    \"tex\",\n"
    "]\n"
    "\n"
    "[[toolchains]]\n"
    "name = \"quick\"\n"
    "steps = [\"tex\"]\n";

// Uses EXPECT because ASSERT needs a function returning void. On failure it reports the error and
// returns an empty string, so the caller's comparison fails as well instead of reading a missing
// value.
std::string to_text(const ProjectManifest& m) {
    auto t = manifest_to_toml(m);
    EXPECT_TRUE(t.has_value()) << t.error().text();
    return t.value_or("");
}

TEST(ManifestToToml, SmallManifestGolden) { EXPECT_EQ(to_text(small_manifest()), kSmallText); }

TEST(ManifestToToml, FullManifestGolden) { EXPECT_EQ(to_text(full_manifest()), kFullText); }

// Once both lists have entries, the `bin = []` and `toolchains = []` lines vanish and the text
// opens with `[package]`. The empty `steps` list inside the toolchain is still written.
TEST(ManifestToToml, OneTargetAndOneToolchainLeaveNoTopLevelLines) {
    ProjectManifest m = small_manifest();
    m.bin = {{"doc", std::nullopt, std::nullopt, std::nullopt}};
    m.toolchains = {{"t", {}}};
    const std::string text = to_text(m);
    EXPECT_TRUE(text.starts_with("[package]\n")) << text;
    EXPECT_NE(text.find("\n\n[[bin]]\nname = \"doc\"\n\n[dependencies]\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\n[[toolchains]]\nname = \"t\"\nsteps = []\n")) << text;
}

// The header is dropped when the entries are all tables, because `[dependencies.ctex]` already
// implies its parent. With no dependencies at all it stays, as kSmallText shows. The search string
// includes the closing bracket, so `[dependencies.ctex]` does not match it.
TEST(ManifestToToml, OnlyTableDependenciesLeaveOutTheDependenciesHeader) {
    ProjectManifest m = small_manifest();
    m.dependencies = {{"ctex", DetailedDependency{CtanSource{"ctex"}, std::nullopt, {}}}};
    const std::string text = to_text(m);
    EXPECT_EQ(text.find("[dependencies]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n[dependencies.ctex]\nfeatures = []\n\n[dependencies.ctex.source.ctan]\nname = \"ctex\"\n\n"
                        "[tools]\n"),
              std::string::npos)
        << text;
}

// Every written text loads back to the record, and toml++ sees the same values.
TEST(ManifestToToml, RoundTrips) {
    ProjectManifest odd = full_manifest();
    // Mixes both quote kinds, a backslash, a newline and a tab, so no single-line literal string
    // can hold it.
    odd.package.name = "it's \"quoted\" \\ and\nmulti-line\ttabbed";
    // Three single quotes in a row would end a multi-line literal string early, and a quote at the
    // very end would run into the closing delimiter.
    odd.package.authors = {"C:\\Users\\it's", "a'''b\\", "trailing'"};
    // An empty key is legal TOML only when quoted.
    odd.dependencies.emplace("", std::string(""));
    // Control characters such as 0x01, and 0x7f below, may not appear raw in a TOML string and
    // must come out as escapes.
    odd.dependencies.emplace("with space", DetailedDependency{PathSource{"C:\\vendor\\x"}, "\x01", {}});
    odd.fonts.aliases.emplace("ü", "\x7f");
    // Unquoted, `a.b c` would not be one key. The empty interaction string must also come back as
    // a set value, not as an unset one.
    odd.build.profiles.emplace("a.b c", ProfileConfig{true, "", false});

    for (const ProjectManifest& m : {small_manifest(), full_manifest(), odd}) {
        TempDir dir;
        const auto path = dir.path() / "quarn.toml";
        ASSERT_TRUE(write_manifest(path, m).has_value());
        const std::string first = slurp(path);
        // The file must hold exactly the text manifest_to_toml returns, with nothing added on the
        // way to disk.
        EXPECT_EQ(first, to_text(m));

        auto loaded = load_manifest(path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text() << "\n" << first;
        EXPECT_EQ(*loaded, m) << first;
        ASSERT_TRUE(write_manifest(path, *loaded).has_value());
        EXPECT_EQ(slurp(path), first);

        toml::table doc = toml::parse(first);
        // A missing or mistyped key gives an empty optional, which compares unequal to the string,
        // so the check fails without dereferencing anything.
        EXPECT_EQ(doc["package"]["name"].value<std::string>(), m.package.name);
        EXPECT_EQ(doc["package"]["authors"].as_array()->size(), m.package.authors.size());
        for (std::size_t i = 0; i < m.package.authors.size(); ++i)
            EXPECT_EQ(doc["package"]["authors"][i].value<std::string>(), m.package.authors[i]);
        for (const auto& [k, v] : m.fonts.aliases) EXPECT_EQ(doc["fonts"]["aliases"][k].value<std::string>(), v);
    }
}

// Feeds the loader input the writer would not produce, then checks that one write brings it to a
// stable form: loading that text gives an equal record, and writing it again gives the same bytes.
TEST(ManifestToToml, HandWrittenFileSettlesAfterOneWrite) {
    TempDir dir;
    const auto path = dir.write("quarn.toml",
                                "# a comment\n"
                                "[package]\n"
                                "texlive_version = 2025\n"
                                "name = 'demo'\n"
                                "version = \"x\"\n"
                                "extra = 1\n"
                                "[[toolchain]]\n"
                                "name = \"a\"\n"
                                "steps = [\"tex\", \"bib\"]\n"
                                "[dependencies]\n"
                                "foo = { git = \"u\", rev = \"r\" }\n"
                                "bar = { path = \"p\", git = \"dropped\" }\n"
                                "when = 2024-01-02\n"
                                "[build]\n"
                                "nightly = { draft = true, what = 1 }\n");
    auto first = load_manifest(path);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(write_manifest(path, *first).has_value());
    const std::string written = slurp(path);
    // The singular `[[toolchain]]` is accepted on reading and written in the plural.
    EXPECT_NE(written.find("[[toolchains]]\nname = \"a\"\n"), std::string::npos) << written;
    // The bare TOML date is kept as a string dependency.
    EXPECT_NE(written.find("when = \"2024-01-02\"\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[dependencies.foo.source.git]\nurl = \"u\"\nrev = \"r\"\n"), std::string::npos) << written;
    // `bar` names both a path and a git source; the git value does not survive the load, and
    // neither does the unknown key `extra`.
    EXPECT_EQ(written.find("dropped"), std::string::npos) << written;
    EXPECT_EQ(written.find("extra"), std::string::npos) << written;

    auto second = load_manifest(path);
    ASSERT_TRUE(second.has_value()) << second.error().text();
    EXPECT_EQ(*second, *first);
    ASSERT_TRUE(write_manifest(path, *second).has_value());
    EXPECT_EQ(slurp(path), written);
}

// Profiles are written as subtables of `[build]`, next to its own settings. A profile called
// `profile` would give both `profile = "debug"` and `[build.profile]`, a duplicate key that TOML
// forbids. The list matches the five plain keys of `[build]` and has to grow with them.
TEST(ManifestToToml, RefusesRecordsThatWouldNotLoad) {
    for (const char* key : {"output_dir", "profile", "keep_intermediates", "shell_escape", "synctex"}) {
        ProjectManifest m = small_manifest();
        m.build.profiles.emplace(key, ProfileConfig{});
        auto t = manifest_to_toml(m);
        ASSERT_FALSE(t.has_value()) << key;
        EXPECT_EQ(t.error().kind, ManifestError::Kind::TomlSerialize);
        EXPECT_EQ(t.error().text(),
                  std::string("TOML serialize error: key `") + key + "` is defined twice in table `build`");
    }
    {
        ProjectManifest m = small_manifest();
        // The byte 0xff never occurs in UTF-8. Paths have their own error message, different from
        // the one for ordinary strings below.
        m.dependencies.emplace("x", DetailedDependency{PathSource{std::string("bad\xff")}, std::nullopt, {}});
        auto t = manifest_to_toml(m);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().text(), "TOML serialize error: path contains invalid UTF-8 characters");
    }
    {
        ProjectManifest m = small_manifest();
        // 0xc3 starts a two-byte sequence that the end of the string cuts short.
        m.package.name = "bad\xc3";
        auto t = manifest_to_toml(m);
        ASSERT_FALSE(t.has_value());
        EXPECT_EQ(t.error().text(), "TOML serialize error: a string contains invalid UTF-8 characters");
    }
}

TEST(WriteManifest, CreatesFoldersReplacesFilesAndTouchesNothingOnFailure) {
    TempDir dir;
    const auto path = dir.path() / "deck" / "nested" / "quarn.toml";
    ASSERT_TRUE(write_manifest(path, full_manifest()).has_value());
    EXPECT_EQ(slurp(path), kFullText);

    // The new text is shorter than the old, so any tail left over from the first write would show
    // up here.
    ASSERT_TRUE(write_manifest(path, small_manifest()).has_value());
    EXPECT_EQ(slurp(path), kSmallText);

    ProjectManifest bad = small_manifest();
    bad.build.profiles.emplace("synctex", ProfileConfig{});
    // Serialization has to fail before the destination is touched, so the previous contents must
    // still be there afterwards.
    auto failed = write_manifest(path, bad);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, ManifestError::Kind::TomlSerialize);
    EXPECT_EQ(slurp(path), kSmallText);
    // Makes sure the folder is absent beforehand; otherwise the same check after the failed write
    // would prove nothing.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other"));
    ASSERT_FALSE(write_manifest(dir.path() / "other" / "quarn.toml", bad).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other"));

    // Only quarn.toml is left in the folder: no temporary files.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(WriteManifest, IoErrors) {
    TempDir dir;
    const auto blocker = dir.write("file", "x");
    // The parent of the target is a regular file, so the folder for it cannot be created.
    auto under_file = write_manifest(blocker / "quarn.toml", small_manifest());
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().kind, ManifestError::Kind::Io);
    EXPECT_TRUE(under_file.error().text().starts_with("IO error: ")) << under_file.error().text();

    // The target itself is an existing folder, which a file cannot replace.
    auto onto_folder = write_manifest(dir.path(), small_manifest());
    ASSERT_FALSE(onto_folder.has_value());
    EXPECT_EQ(onto_folder.error().kind, ManifestError::Kind::Io);
}

}  // namespace
