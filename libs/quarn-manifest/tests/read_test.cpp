#include "quarn_manifest/manifest.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace quarn::manifest;
using quarn::manifest::testing_support::TempDir;

// The smallest text that loads with default options: one table with its three required keys. It
// ends with a newline and leaves [package] open, so a plain key appended without a header of its
// own becomes a member of package, as authors does in one of the failing rows.
const std::string kPackage = "[package]\nname = \"demo\"\nversion = \"0.1.0\"\ntexlive_version = 2026\n";

// The text need not be a good manifest. The result goes back unchecked, so callers can test either
// outcome.
std::expected<ProjectManifest, ManifestError> load_text(const TempDir& dir, std::string_view text) {
    return load_manifest(dir.write("quarn.toml", text));
}

TEST(LoadManifest, MinimalFileTakesEveryDefault) {
    TempDir dir;
    auto m = load_text(dir, kPackage);
    ASSERT_TRUE(m.has_value()) << m.error().text();

    // A default-built ProjectManifest with just the three required keys filled in must equal the
    // loaded one, which ties the reader's defaults to those of the structs. That comparison would
    // still hold if a default changed in both, so the checks after it pin the values themselves.
    ProjectManifest expected;
    expected.package.name = "demo";
    expected.package.version = "0.1.0";
    expected.package.texlive_version = 2026;
    EXPECT_EQ(*m, expected);
    EXPECT_EQ(m->package.main, "main");
    EXPECT_TRUE(m->package.authors.empty());
    EXPECT_EQ(m->tools, Tools{});
    EXPECT_EQ(m->tools.tex, "pdflatex");
    EXPECT_EQ(m->tools.spellcheck, "codespell");
    EXPECT_EQ(m->build.output_dir, "build");
    EXPECT_EQ(m->build.profile, "debug");
    EXPECT_TRUE(m->build.keep_intermediates);
    EXPECT_FALSE(m->build.shell_escape);
    EXPECT_TRUE(m->build.synctex);
    EXPECT_TRUE(m->build.profiles.empty());
    EXPECT_EQ(m->fonts, FontConfig{});
    EXPECT_TRUE(m->bin.empty() && m->dependencies.empty() && m->toolchains.empty());
}

// The check runs only after the load has succeeded, so it may look into the manifest directly.
struct GoodCase {
    const char* name;
    std::string text;  // appended to kPackage
    std::function<void(const ProjectManifest&)> check;
};

TEST(LoadManifest, ReadsWhatTheFileSays) {
    const GoodCase cases[] = {
        {"build with only synctex keeps the other defaults", "[build]\nsynctex = false\n",
         [](const ProjectManifest& m) {
             // Changing one member of a default BuildConfig tests two things at once: synctex is
             // read, and the other members keep their defaults.
             BuildConfig b;
             b.synctex = false;
             EXPECT_EQ(m.build, b);
         }},
        {"profiles", "[build.release]\nkeep_intermediates = false\ninteraction = \"batchmode\"\n[build.debug]\n",
         [](const ProjectManifest& m) {
             // Inside a lambda a failed ASSERT leaves only the lambda, so the loop still goes on
             // to the next row.
             ASSERT_EQ(m.build.profiles.size(), 2u);
             EXPECT_EQ(m.build.profiles.at("release"), (ProfileConfig{false, "batchmode", std::nullopt}));
             // A table with no keys still makes a profile, one whose members are all unset.
             EXPECT_EQ(m.build.profiles.at("debug"), ProfileConfig{});
         }},
        {"profiles come back in byte order",
         "[build.release]\ndraft = true\n[build.debug]\n[build.Draft]\nunknown = { deep = [1, 2] }\n",
         [](const ProjectManifest& m) {
             // Upper-case letters come before lower-case ones in byte order, so Draft is first
             // although it stands last in the file. Its unknown key with nested values must be
             // skipped and not fail the load.
             std::vector<std::string> names;
             for (const auto& [n, p] : m.build.profiles) names.push_back(n);
             EXPECT_EQ(names, (std::vector<std::string>{"Draft", "debug", "release"}));
             EXPECT_EQ(m.build.profiles.at("release").draft, true);
         }},
        {"an unknown table", "[other]\nbuild_is_below = true\n",
         [](const ProjectManifest& m) { EXPECT_EQ(m.build, BuildConfig{}); }},
        {"fonts", "[fonts]\nrequire = [\"Noto Serif CJK SC\"]\nallow_fallback = true\nextra = 1\n[fonts.aliases]\nsong = \"SimSun\"\n",
         [](const ProjectManifest& m) {
             EXPECT_EQ(m.fonts.require, std::vector<std::string>{"Noto Serif CJK SC"});
             EXPECT_TRUE(m.fonts.allow_fallback);
             EXPECT_EQ(m.fonts.aliases, (std::map<std::string, std::string>{{"song", "SimSun"}}));
         }},
        {"toolchain with empty steps, under the other key name", "[[toolchain]]\nname = \"quick\"\nsteps = []\n",
         [](const ProjectManifest& m) {
             // Both [[toolchain]] and [[toolchains]] fill this one member. An empty steps list is
             // accepted, while leaving steps out is an error, as a row of FailsWholeWithTheReason
             // shows.
             ASSERT_EQ(m.toolchains.size(), 1u);
             EXPECT_EQ(m.toolchains[0], (ToolchainDef{"quick", {}}));
         }},
        {"tools fill the missing defaults", "[tools]\ntex = \"xelatex\"\nviewer = \"okular\"\n",
         [](const ProjectManifest& m) {
             // The unknown key viewer is dropped; only tex may differ from the defaults.
             Tools t;
             t.tex = "xelatex";
             EXPECT_EQ(m.tools, t);
         }},
        {"targets", "[[bin]]\nname = \"a\"\n[[bin]]\nname = \"b\"\npath = \"b.bslide\"\ntoolchain = \"x\"\nsource = \"bslide\"\nextra = [1]\n",
         [](const ProjectManifest& m) {
             ASSERT_EQ(m.bin.size(), 2u);
             // Only the name is required. Missing members stay unset here and are not filled with
             // a default path or toolchain, so later code can tell that the file was silent.
             EXPECT_EQ(m.bin[0], (BinTarget{"a", std::nullopt, std::nullopt, std::nullopt}));
             EXPECT_EQ(m.bin[1], (BinTarget{"b", "b.bslide", "x", TargetSource::Bslide}));
         }},
        {"dependencies in name order, every form",
         "[dependencies]\n"
         "zeta = \">=1.0\"\n"
         "Alpha = {}\n"
         "alpha = { path = \"vendor/alpha\", git = \"https://example.org/a.git\" }\n"
         "beta = { source = \"texlive\", path = \"ignored\", version = \"2\" }\n"
         "gamma = { git = \"https://example.org/g.git\", rev = \"abc\", features = [\"x\", \"y\"] }\n"
         "delta = { rev = \"lonely\" }\n"
         "eps = { source = { ctan = { name = \"eps-ctan\", mirror = \"skipped\" } }, unknown = 3 }\n"
         "eta = { source = { git = { url = \"u\" } } }\n"
         "theta = { source = { path = { path = \"p\" } } }\n",
         [](const ProjectManifest& m) {
             // The order comes from the container and not from the file: zeta is written first and
             // comes out last, and Alpha and alpha are two separate names.
             std::vector<std::string> names;
             for (const auto& [n, d] : m.dependencies) names.push_back(n);
             EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "delta", "eps", "eta", "gamma",
                                                        "theta", "zeta"}));
             // std::get throws when the entry is in string form, and at throws for an unknown
             // name, so a wrong form fails the test instead of being compared. The entry is
             // returned as a copy.
             auto detail = [&](const char* n) { return std::get<DetailedDependency>(m.dependencies.at(n)); };
             EXPECT_EQ(std::get<std::string>(m.dependencies.at("zeta")), ">=1.0");
             // An empty table is enough for the detailed form and means the TeX Live source.
             EXPECT_EQ(detail("Alpha"), (DetailedDependency{TexliveSource{}, std::nullopt, {}}));
             // When both path and git are given, path wins.
             EXPECT_EQ(detail("alpha").source, PackageSource(PathSource{"vendor/alpha"}));
             // An explicit source = "texlive" beats the path key beside it, and the version is
             // kept.
             EXPECT_EQ(detail("beta"), (DetailedDependency{TexliveSource{}, "2", {}}));
             EXPECT_EQ(detail("gamma"),
                       (DetailedDependency{GitSource{"https://example.org/g.git", "abc"}, std::nullopt, {"x", "y"}}));
             // A rev without a git key selects nothing, so the source stays TeX Live.
             EXPECT_EQ(detail("delta").source, PackageSource(TexliveSource{}));
             // The nested source form gives the same values as the short keys; the unknown mirror
             // inside ctan and the unknown key beside source are both ignored.
             EXPECT_EQ(detail("eps").source, PackageSource(CtanSource{"eps-ctan"}));
             EXPECT_EQ(detail("eta").source, PackageSource(GitSource{"u", std::nullopt}));
             EXPECT_EQ(detail("theta").source, PackageSource(PathSource{"p"}));
         }},
        {"unknown keys and tables at every level",
         "top = 1\n[unknown.table]\nx = [1, \"a\", {b = 2}]\n[[unknown_array]]\ny = 1970-01-01\n",
         [](const ProjectManifest& m) { EXPECT_EQ(m.package.name, "demo"); }},
        {"a date where a text is read becomes its text", "[fonts]\nrequire = [1979-05-27, 07:32:00]\n",
         [](const ProjectManifest& m) {
             // These are unquoted TOML date and time values, not strings, and they are taken over
             // with the spelling they have in the file.
             EXPECT_EQ(m.fonts.require, (std::vector<std::string>{"1979-05-27", "07:32:00"}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto m = load_text(dir, kPackage + c.text);
        // Reading *m without a value is undefined, so this must be an ASSERT. It ends the whole
        // test at the first row that fails to load.
        ASSERT_TRUE(m.has_value()) << m.error().text();
        c.check(*m);
    }
}

TEST(LoadManifest, InlineTablesReadLikeTables) {
    TempDir dir;
    auto m = load_text(dir,
                       "package = { name = \"n\", version = \"any words at all\", texlive_version = 0, main = \"doc\", "
                       "authors = [\"A\", \"B\"] }\n"
                       "build = { synctex = false, release = { draft = true } }\n");
    ASSERT_TRUE(m.has_value()) << m.error().text();
    // The version is free text with no format enforced, and a year of 0 passes when it is written
    // out. In the file main stands before authors, while the struct lists authors first.
    EXPECT_EQ(m->package, (PackageMeta{"n", "any words at all", {"A", "B"}, "doc", 0}));
    EXPECT_FALSE(m->build.synctex);
    EXPECT_EQ(m->build.profiles.at("release").draft, true);
}

// A build reads a project made by init_project, which names no TeX Live year;
// other readers still require it.
TEST(LoadManifest, TheYearMayBeLeftOutWhenTheCallerSaysSo) {
    TempDir dir;
    const auto path = dir.write("quarn.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
    // Without options the year is required, so the same file that loads below must fail here.
    ASSERT_FALSE(load_manifest(path));
    auto m = load_manifest(path, LoadOptions{.require_texlive_version = false});
    ASSERT_TRUE(m) << m.error().text();
    // A missing year leaves 0, which a file can also state as texlive_version = 0. After loading,
    // the two can no longer be told apart.
    EXPECT_EQ(m->package.texlive_version, 0);
    // The year's type is checked all the same.
    const auto bad = dir.write("bad.toml", "[package]\nname = \"d\"\nversion = \"1\"\ntexlive_version = \"2026\"\n");
    EXPECT_FALSE(load_manifest(bad, LoadOptions{.require_texlive_version = false}));
}

// The text is a whole file here, not a fragment for kPackage, so a row can leave out required keys
// or put something ahead of [package].
struct BadCase {
    const char* name;
    std::string text;    // the whole file
    std::string reason;  // the reader's reason, the last line of the message
    int line;            // where the fault is reported; 0 when no place is named
};

TEST(LoadManifest, FailsWholeWithTheReason) {
    const std::string pkg_no_year = "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n";
    const BadCase cases[] = {
        {"no package", "[build]\n", "missing field `package`", 0},
        {"empty file", "", "missing field `package`", 0},
        {"no texlive_version", pkg_no_year, "missing field `texlive_version`", 1},
        {"year too large", pkg_no_year + "texlive_version = 70000\n",
         "invalid value: integer `70000`, expected u16", 4},
        {"negative year", pkg_no_year + "texlive_version = -1\n", "invalid value: integer `-1`, expected u16", 4},
        {"year as text", pkg_no_year + "texlive_version = \"2026\"\n",
         "invalid type: string \"2026\", expected u16", 4},
        {"year as float", pkg_no_year + "texlive_version = 2026.0\n",
         "invalid type: floating point `2026.0`, expected u16", 4},
        {"no name nor version: name first", "[package]\ntexlive_version = 2026\n", "missing field `name`", 1},
        {"keys are read in file order", "[package]\nversion = 2\nname = 1\ntexlive_version = 2026\n",
         "invalid type: integer `2`, expected a string", 2},
        {"package is not a table", "package = \"demo\"\n", "invalid type: string \"demo\", expected struct PackageMeta",
         1},
        {"package as an array of values", "package = [\"n\", \"v\"]\n",
         "invalid type: sequence, expected struct PackageMeta", 1},
        {"authors not a list", kPackage + "authors = \"me\"\n", "invalid type: string \"me\", expected a sequence", 5},
        {"toolchain and toolchains",
         "toolchains = []\n" + kPackage + "[[toolchain]]\nname = \"a\"\nsteps = []\n", "duplicate field `toolchains`", 6},
        {"toolchains and toolchain, in that order", "toolchain = []\n" + kPackage + "[[toolchains]]\nname = 1\n",
         "duplicate field `toolchains`", 6},
        {"target source word", kPackage + "[[bin]]\nname = \"a\"\nsource = \"pdf\"\n",
         "unknown variant `pdf`, expected `tex` or `bslide`", 7},
        {"target without name", kPackage + "[[bin]]\npath = \"a.tex\"\n", "missing field `name`", 5},
        {"bin as a table", kPackage + "[bin]\nname = \"a\"\n", "invalid type: map, expected a sequence", 5},
        {"dependency as a number", kPackage + "[dependencies]\nfoo = 3\n",
         "data did not match any variant of untagged enum DependencySpec", 6},
        {"ctan source without name", kPackage + "[dependencies.foo.source.ctan]\nmirror = \"x\"\n",
         "data did not match any variant of untagged enum DependencySpec", 5},
        {"source word with members", kPackage + "[dependencies]\nfoo = { source = \"ctan\" }\n",
         "data did not match any variant of untagged enum DependencySpec", 6},
        {"unknown source word", kPackage + "[dependencies]\nfoo = { source = \"npm\" }\n",
         "data did not match any variant of untagged enum DependencySpec", 6},
        {"source table with two kinds",
         kPackage + "[dependencies]\nfoo = { source = { ctan = { name = \"a\" }, git = { url = \"u\" } } }\n",
         "data did not match any variant of untagged enum DependencySpec", 6},
        {"features of the wrong type", kPackage + "[dependencies]\nfoo = { features = \"x\" }\n",
         "data did not match any variant of untagged enum DependencySpec", 6},
        {"build not a table", "build = \"fast\"\n" + kPackage, "invalid type: string \"fast\", expected struct BuildConfig",
         1},
        {"a boolean directly under build names a profile", kPackage + "[build]\nnightly = true\n",
         "invalid type: boolean `true`, expected struct ProfileConfig", 6},
        {"a misspelt switch names a profile", kPackage + "[build]\nshell-escape = true\n",
         "invalid type: boolean `true`, expected struct ProfileConfig", 6},
        {"synctex as text", kPackage + "[build]\nsynctex = \"yes\"\n",
         "invalid type: string \"yes\", expected a boolean", 6},
        {"switches are reported before profiles", kPackage + "[build]\nnightly = 1\nkeep_intermediates = \"no\"\n",
         "invalid type: string \"no\", expected a boolean", 7},
        {"profile member of the wrong type", kPackage + "[build.release]\ndraft = \"yes\"\n",
         "invalid type: string \"yes\", expected a boolean", 6},
        {"fonts not a table", "fonts = 1\n" + kPackage, "invalid type: integer `1`, expected struct FontConfig", 1},
        {"require as a single text", kPackage + "[fonts]\nrequire = \"SimSun\"\n",
         "invalid type: string \"SimSun\", expected a sequence", 6},
        {"alias to a number", kPackage + "[fonts.aliases]\nsong = 1\n", "invalid type: integer `1`, expected a string",
         6},
        {"aliases not a table", kPackage + "[fonts]\naliases = [\"a\"]\n", "invalid type: sequence, expected a map", 6},
        {"toolchain without steps", kPackage + "[[toolchains]]\nname = \"a\"\n", "missing field `steps`", 5},
        {"toolchain without anything", kPackage + "[[toolchains]]\n", "missing field `name`", 5},
        {"toolchain entry not a table", "toolchains = [\"a\"]\n" + kPackage,
         "invalid type: string \"a\", expected struct ToolchainDef", 1},
        {"toolchains not an array", "toolchains = { name = \"a\" }\n" + kPackage,
         "invalid type: map, expected a sequence", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir.write("quarn.toml", c.text);
        auto m = load_manifest(path);
        // Calling error() on a result that holds a value is undefined, so the row must stop here
        // if the load succeeded.
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().kind, ManifestError::Kind::InvalidManifest);
        const std::string text = m.error().text();
        // The path appears in the message as it was passed in, which lets the fixed start be built
        // from it.
        const std::string head = "invalid manifest: failed to parse " + path.string() + ": ";
        ASSERT_TRUE(text.starts_with(head)) << text;
        if (c.line == 0) {
            // Comparing the whole text also proves that no line is named when the fault has no
            // place in the file.
            EXPECT_EQ(text, head + c.reason);
        } else {
            // The text is cut after the word column, so the row fixes the line but leaves the
            // column open.
            EXPECT_TRUE(text.starts_with(head + "TOML parse error at line " + std::to_string(c.line) + ", column "))
                << text;
            // The newline before the reason makes it a full last line; a longer sentence that
            // merely ends in the same words would not match.
            EXPECT_TRUE(text.ends_with("\n" + c.reason + "\n")) << text;
        }
    }
}

// A path setting with a NUL is refused, naming the key: cut at the NUL, it
// would name another file or folder than the one written.
TEST(LoadManifest, ANulInAPathSettingIsRefusedNamingTheKey) {
    // The key is the setting as the message names it. For a dependency it says only [dependencies]
    // path, without the name of the dependency, and the short path key and the nested source.path
    // table are named alike.
    struct Case {
        std::string text;
        std::string key;
        int line;
    };
    // The doubled backslash puts TOML's escape for NUL into the file, not a raw zero byte. The
    // text is therefore valid TOML, and the NUL appears only once the string is decoded. The last
    // row shows that a path made of nothing but a NUL is refused too.
    const Case cases[] = {
        {kPackage + "[build]\noutput_dir = \"build\\u0000/../../elsewhere\"\n", "[build] output_dir", 6},
        {kPackage + "[build]\nprofile = \"debug\\u0000\"\n", "[build] profile", 6},
        {kPackage + "[[bin]]\nname = \"m\"\npath = \"main.tex\\u0000.pdf\"\n", "[[bin]] path", 7},
        {"[package]\nname = \"p\"\nversion = \"0.1.0\"\ntexlive_version = 2024\nmain = \"a\\u0000\"\n",
         "[package] main", 5},
        {kPackage + "[dependencies]\nfoo = { path = \"vendor\\u0000x\" }\n", "[dependencies] path", 6},
        {kPackage + "[dependencies.foo.source.path]\npath = \"\\u0000\"\n", "[dependencies] path", 6},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.write("quarn.toml", c.text);
        auto m = load_manifest(path);
        ASSERT_FALSE(m.has_value()) << c.key;
        const std::string text = m.error().text();
        EXPECT_TRUE(text.ends_with("\ninvalid value: " + c.key +
                                   " names a file or folder and must not contain a NUL character (\\0)\n"))
            << text;
        EXPECT_NE(text.find("TOML parse error at line " + std::to_string(c.line) + ","), std::string::npos) << text;
    }
}

TEST(LoadManifest, MessageShowsTheLineAndACaret) {
    TempDir dir;
    const auto path = dir.write("quarn.toml", kPackage + "\n[build]\nsynctex = \"yes\"\n");
    auto m = load_manifest(path);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().text(), "invalid manifest: failed to parse " + path.string() +
                                    ": TOML parse error at line 7, column 11\n"
                                    "  |\n"
                                    "7 | synctex = \"yes\"\n"
                                    "  |           ^^^^^\n"
                                    "invalid type: string \"yes\", expected a boolean\n");
}

TEST(LoadManifest, SyntaxErrorsAreInvalidManifests) {
    TempDir dir;
    // Each text breaks TOML itself: a key defined twice in one table, a header that is not closed,
    // and a line without a key. They must come back with the same kind and the same opening words
    // as a value of the wrong type.
    for (const std::string& text : {kPackage + "name = \"again\"\n", kPackage + "[build\n", std::string("= 1\n")}) {
        // The same file name is used in each round, so write has to replace the earlier content.
        const auto path = dir.write("quarn.toml", text);
        auto m = load_manifest(path);
        ASSERT_FALSE(m.has_value()) << text;
        EXPECT_EQ(m.error().kind, ManifestError::Kind::InvalidManifest);
        EXPECT_TRUE(m.error().text().starts_with("invalid manifest: failed to parse " + path.string() +
                                                 ": TOML parse error at line "))
            << m.error().text();
    }
}

TEST(LoadManifest, UnreadableFilesAreIoErrors) {
    TempDir dir;
    // The folder nope does not exist either. The words after the prefix are the system's message
    // for a missing file, with no path added.
    auto missing = load_manifest(dir.path() / "nope" / "quarn.toml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "IO error: No such file or directory");

    auto folder = load_manifest(dir.path());
    ASSERT_FALSE(folder.has_value());
    // Only the kind is fixed for a folder; the wording is left open.
    EXPECT_EQ(folder.error().kind, ManifestError::Kind::Io);

    // The byte E9 opens a three-byte sequence in UTF-8, and the newline after it cannot continue
    // one. It stands in a comment, so the encoding is checked over the whole file, and the fault
    // counts as an IO error and not as a parse error.
    auto bad = load_manifest(dir.write("quarn.toml", kPackage + "# caf\xe9\n"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "IO error: stream did not contain valid UTF-8");
}

// A received project's quarn.toml is read only as what it must be: a regular
// file of bounded size, through a link only to a file of the project. A link
// to /proc/self/pagemap (no size reported, more bytes than memory holds), to
// /dev/zero or to a file elsewhere, a pipe and a file past the bound fail at
// once with the reason; a link to another file of the project is followed.
TEST(LoadManifest, ReadsOnlyABoundedRegularFileOfTheProject) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path elsewhere = dir.write("elsewhere.toml", kPackage);
    // The filler is a TOML comment, so size is the only thing wrong with this text. The x
    // characters alone reach kMaxManifestBytes, and kPackage takes it past the bound.
    const std::string big = kPackage + "# " + std::string(kMaxManifestBytes, 'x') + "\n";
    struct Case {
        const char* name;
        // Gets the project folder, which already exists, and puts the quarn.toml to be tested into
        // it.
        std::function<void(const fs::path& project)> make;
        std::string error;  // empty: loads
    };
    // Opening a pipe for reading normally waits for a writer, and none comes here, so the pipe row
    // would hang and not merely fail if the file type were not checked without waiting.
    const Case cases[] = {
        {"a link to a file of the project",
         [&](const fs::path& p) {
             // write takes a path relative to the temporary folder, so the absolute one is
             // converted first. Nothing else makes the folder config, so write must create it.
             dir.write(fs::relative(p / "config" / "quarn.toml", dir.path()).string(), kPackage);
             // A relative link target is resolved from the folder the link stands in, so this
             // points into the project whatever the working folder is.
             fs::create_symlink("config/quarn.toml", p / "quarn.toml");
         },
         ""},
        {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(elsewhere, p / "quarn.toml"); },
         " leads outside "},
        {"a link through the project to a file elsewhere",
         [&](const fs::path& p) {
             // The first link stays inside the project and only the second one leaves it. Judging
             // just the first step would let this row load, so the place where the chain ends has
             // to decide.
             fs::create_directories(p / "config");
             fs::create_symlink(elsewhere, p / "config" / "quarn.toml");
             fs::create_symlink("config/quarn.toml", p / "quarn.toml");
         },
         " leads outside "},
        {"past the bound",
         [&](const fs::path& p) { dir.write(fs::relative(p / "quarn.toml", dir.path()).string(), big); },
         "IO error: file is larger than 4194304 bytes"},
        {"a link to /proc/self/pagemap",
         [](const fs::path& p) { fs::create_symlink("/proc/self/pagemap", p / "quarn.toml"); }, " leads outside "},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p / "quarn.toml"); },
         " leads outside "},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo((p / "quarn.toml").c_str(), 0600), 0); },
         "IO error: not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's name serves as its folder, which keeps the rows apart in one temporary folder.
        // A name with slashes makes nested folders; one that began with a slash would replace
        // dir.path() altogether.
        const fs::path project = dir.path() / c.name;
        fs::create_directories(project);
        c.make(project);
        // Found as before (a pipe is no file), then loaded or refused.
        const fs::path path = project / "quarn.toml";
        const auto m = load_manifest(path);
        if (c.error.empty()) {
            ASSERT_TRUE(m.has_value()) << m.error().text();
            EXPECT_EQ(m->package.name, "demo");
            continue;
        }
        // Stops at the first row that reads on (the later rows would not end).
        ASSERT_FALSE(m.has_value());
        EXPECT_EQ(m.error().kind, ManifestError::Kind::Io);
        // The expected words are searched for within the text, because the rows that lead outside
        // give only a piece of their message.
        EXPECT_NE(m.error().text().find(c.error), std::string::npos) << m.error().text();
    }
}

TEST(ManifestErrorText, EveryKindHasItsPrefix) {
    // Checks the prefixes on errors made directly, with no file involved. The prefixes for invalid
    // manifests and IO errors are covered by the failing loads above. The second check also shows
    // that the start keeps its trailing slash.
    EXPECT_EQ(ManifestError::serialize("x").text(), "TOML serialize error: x");
    EXPECT_EQ(ManifestError::not_found("rel/dir/").text(), "manifest not found: searched from rel/dir/");
}

}  // namespace

namespace {

// What the user is told of a quarn.toml fault: where (the line and its text),
// what is wrong there and what to do, from either reader's words.
TEST(FaultInWords, WhereWhatAndWhatToDo) {
    // The text is a whole file, and words is the exact sentence the user gets for it.
    struct Case {
        std::string text;
        std::string words;
    };
    // Line number, quoted line and advice are all drawn from the error message. For name = 3 the
    // advice shows the line with the value in quotes; a list such as ["xelatex"] gets no such
    // example, and a trailing comment is quoted with the line but left out of the example. A
    // missing package names no line, since the reader reports none. The unclosed [build has six
    // characters, so the fault is at column 7, just past its end.
    const Case cases[] = {
        {kPackage + "\n[build]\nsynctex = \"yes\"\n",
         "quarn.toml 第 7 行（synctex = \"yes\"）的值类型不对，这里应为 true 或 false。请改正后重试。"},
        {"[package]\nname = 3\nversion = \"1\"\ntexlive_version = 2026\n",
         "quarn.toml 第 2 行（name = 3）的值类型不对，这里应为文本（用英文双引号括起，例如 name = \"3\"）。请改正后重试。"},
        {"[package]\nname = \"demo\"\nversion = 1.5 # release\ntexlive_version = 2026\n",
         "quarn.toml 第 3 行（version = 1.5 # release）的值类型不对，这里应为文本（用英文双引号括起，例如 version = \"1.5\"）。请改正后重试。"},
        {kPackage + "[tools]\ntex = [\"xelatex\"]\n",
         "quarn.toml 第 6 行（tex = [\"xelatex\"]）的值类型不对，这里应为文本（用英文双引号括起）。请改正后重试。"},
        {"[package]\nname = \"demo\"\ntexlive_version = 2026\n",
         "quarn.toml 第 1 行（[package]）开始的一节缺少必填项 version。请在这一节中补上 version 后重试。"},
        {"[tools]\ntex = \"xelatex\"\n", "quarn.toml 缺少必填项 package。请补上 package 后重试。"},
        {kPackage + "[[bin]]\nname = \"a\"\nsource = \"pdf\"\n",
         "quarn.toml 第 7 行（source = \"pdf\"）的值 \"pdf\" 不是可选的取值（可选: `tex` 或 `bslide`）。请改正后重试。"},
        {"[package]\nname = \"demo\"\nversion = \"1\"\ntexlive_version = 99999\n",
         "quarn.toml 第 4 行（texlive_version = 99999）的整数超出允许的范围。请改正后重试。"},
        {kPackage + "[build\n",
         "quarn.toml 第 5 行（[build）第 7 列不是有效的 TOML 写法。请改正这一处后重试。"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto m = load_text(dir, c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        // The function is given the message member; text(), which adds the prefix of the kind,
        // only labels a failed check.
        EXPECT_EQ(fault_in_words(m.error().message), c.words) << m.error().text();
    }
}

TEST(FaultInWords, UnreadableFiles) {
    // The encoding fault has a sentence of its own with advice on saving the file, and no reason
    // is appended. A system reason such as the one below is quoted unchanged at the end of a
    // general sentence.
    EXPECT_EQ(unreadable_in_words(kNotUtf8), "quarn.toml 不是 UTF-8 编码的文本。请用 UTF-8 编码另存后重试。");
    EXPECT_EQ(unreadable_in_words("Permission denied"),
              "无法读取 quarn.toml。请确认它是项目中可读的普通文件后重试。原因: Permission denied");
}

}  // namespace
