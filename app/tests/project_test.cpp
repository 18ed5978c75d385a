/*
 * Drives the project commands of the application against real folders on disk and checks their
 * answers, their error texts and the files they leave behind. ProjectTest gives each test a
 * temporary folder and an App whose data, cache and log folders lie inside it; commands go through
 * the dispatcher, while finer points are checked by calling the model functions directly. The
 * plain TEST groups need no folder: they check time text, trimming and the TOML and JSON forms of
 * one configuration. The later fixture tests follow that configuration from disk to JSON and back,
 * then the recent list, which is one JSON file shared by threads and processes. Expected texts are
 * compared exactly in many places, so a changed wording, key order or blank line in the
 * application has to be changed here too.
 */
#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"
#include "project_model.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_common/text.hpp"
#include "quarn_manifest/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <toml++/toml.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

using namespace quarn::app;
using namespace quarn::manifest::editor;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, with the application's data folder inside it.
class ProjectTest : public ::testing::Test {
protected:
    // The application is created only after the folder exists, because its three folders are built
    // from that path. Nothing creates the data folder here, so tests can also see how the
    // application behaves before it is there. A failed assertion leaves SetUp early, and the test
    // body is then not run.
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/quarn-project-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp_ = tmpl;
        app_ = std::make_unique<App>(AppDirs{tmp_ / "data" / "dev.quarn.studio", tmp_ / "cache", tmp_ / "logs"});
    }
    // The application goes first, so that whatever it still does while it is destroyed finds its
    // folders in place. remove_all takes symbolic links away as links and does not follow them,
    // which matters for the tests that link to /proc or to other files. The error code overload
    // keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        app_.reset();
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    // Creating a folder that exists already is no error, so a second call with the same name
    // answers the same folder with its contents. Some tests use this to come back to an earlier
    // folder.
    fs::path dir(const std::string& rel) {
        fs::create_directories(tmp_ / rel);
        return tmp_ / rel;
    }
    // Replaces the whole file and creates the folders above it. Binary mode and the string view
    // carry bytes through unchanged, so CRLF, NUL and invalid UTF-8 can be written as given. An
    // existing link is followed, so the text lands in its target.
    static void write(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Answers a marker where there is no content, so a comparison with an expected text fails and
    // shows the marker.
    static std::string read(const fs::path& p) { return quarn::test_support::read_file(p).value_or("<missing>"); }

    // The place is spelled out from the data folder given in SetUp and not asked of the
    // application, so a list that moves elsewhere makes the tests fail.
    fs::path recent_file() const { return tmp_ / "data" / "dev.quarn.studio" / "quarn-studio" / "recent_projects.json"; }

    // A project folder holding a minimal quarn.toml.
    fs::path project(const std::string& rel, std::string_view name = "p") {
        // The name is pasted between the quotes as it is, so it must not hold a quote, a backslash
        // or a line break.
        fs::path d = dir(rel);
        write(d / "quarn.toml", fmt::format("[package]\nname = \"{}\"\n", name));
        return d;
    }

    // Runs one command through the dispatcher and waits for its answer.
    CommandResult invoke(const std::string& name, Json args) {
        return quarn::test_support::invoke_and_wait(*app_, name, std::move(args));
    }

    fs::path tmp_;
    // Held by pointer because it can be built only once tmp_ is known and has to be gone before
    // that folder is removed.
    std::unique_ptr<App> app_;
};

// Turns either outcome into text that can be compared. A success becomes "<ok> " and its JSON, so
// a test that expects an error fails with the unexpected value in its output, and error() is not
// asked of a result that holds a value.
std::string error_of(const CommandResult& r) { return r ? std::string("<ok> ") + r->dump() : std::string(r.error()); }

// The exact bytes of a new project named demo whose main file is src/paper.tex. Both the writer
// test and the init_project test compare with it, so the default settings and the layout are fixed
// here in one place.
const char* kGoldenWithMain =
    "[package]\n"
    "name = \"demo\"\n"
    "version = \"0.1.0\"\n"
    "authors = []\n"
    "main = \"paper\"\n"
    "\n"
    "[[bin]]\n"
    "name = \"paper\"\n"
    "path = \"src/paper.tex\"\n"
    "\n"
    "[tools]\n"
    "tex = \"xelatex\"\n"
    "bib = \"bibtex\"\n"
    "\n"
    "[build]\n"
    "output_dir = \"build\"\n"
    "profile = \"debug\"\n"
    "keep_intermediates = true\n"
    "synctex = true\n"
    "\n"
    "[build.debug]\n"
    "interaction = \"nonstopmode\"\n"
    "\n"
    "[build.release]\n"
    "interaction = \"nonstopmode\"\n"
    "keep_intermediates = false\n";

// A manifest using every table the build side reads, plus keys nobody models.
const char* kFullManifest = R"(# a comment that a save drops
edition = "2024"

[package]
name = "thesis"
version = "1.2.0"
authors = ["A", "B"]
main = "thesis"
texlive_version = 2024
license = "MIT"

[[bin]]
name = "thesis"
path = "src/thesis.tex"
toolchain = "full"
source = "tex"

[[bin]]
name = "slides"
path = "talk.bslide"
source = "bslide"

[tools]
tex = "xelatex"
bib = "biber"
index = "makeindex"
glossaries = "makeglossaries"
lint = "chktex"
format = "latexindent"
spellcheck = "hunspell"

[build]
output_dir = "out"
profile = "debug"
keep_intermediates = true
shell_escape = true
synctex = false

[build.debug]
interaction = "nonstopmode"
draft = true

[build.release]
interaction = "batchmode"
keep_intermediates = false

[build.ci]
interaction = "batchmode"
draft = false

[dependencies]
amsmath = "*"
ctex = { version = "2.5", features = ["fontset"] }

[dependencies.mypkg]
path = "vendor/mypkg"

[fonts]
require = ["Noto Serif CJK SC"]
allow_fallback = true

[fonts.aliases]
serif = "Noto Serif CJK SC"

[[toolchains]]
name = "full"
steps = ["xelatex", "biber", "xelatex"]

[[toolchains]]
name = "quick"
steps = ["xelatex"]
)";

// ---------------------------------------------------------------------------

TEST_F(ProjectTest, ResolveProjectCases) {
    // Sets up one valid project and the near misses: a folder where the file should be, a file
    // name that differs only in case, and a FIFO.
    const fs::path p = project("proj");
    dir("nested/quarn.toml");  // a folder named quarn.toml
    write(tmp_ / "upper" / "Quarn.toml", "[package]\n");
    // A FIFO is neither a regular file nor a folder. A plain open for reading would wait for a
    // writer, so the refusal has to come from its type.
    ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0);

    auto folder = resolve_project(p.string());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->root, p);
    EXPECT_EQ(folder->config_path, p / "quarn.toml");

    // The path is compared by its native text, because path comparison works on elements and hides
    // doubled separators. The root keeps the trailing slash it was given, and the configuration
    // path still has just one slash before quarn.toml.
    auto trailing = resolve_project(p.string() + "/");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->root.native(), p.string() + "/");
    EXPECT_EQ(trailing->config_path.native(), p.string() + "/quarn.toml");

    // Naming quarn.toml itself leads to the same project: the root is the parent folder, without a
    // trailing slash.
    auto file = resolve_project((p / "quarn.toml").string());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->root.native(), p.string());
    EXPECT_EQ(file->config_path, p / "quarn.toml");

    struct Case {
        std::string path;
        std::string message;
    };
    const std::string missing = (tmp_ / "nope").string();
    const std::string upper = (tmp_ / "upper" / "Quarn.toml").string();
    const std::string nested = (tmp_ / "nested").string();
    const std::string plain = (tmp_ / "upper").string();
    const std::string fifo = (tmp_ / "fifo").string();
    // Each refusal repeats the path as it was given. The file Quarn.toml is refused by its name
    // when given directly, and the folder that holds it counts as one without quarn.toml, so the
    // match is case-sensitive both ways.
    for (const Case& c : {Case{missing, "路径不存在: " + missing}, Case{upper, "不是 quarn.toml 文件: " + upper},
                          Case{nested, "不是有效的 quarn 工程（缺少 quarn.toml）: " + nested},
                          Case{plain, "不是有效的 quarn 工程（缺少 quarn.toml）: " + plain},
                          Case{fifo, "不是文件也不是目录: " + fifo}}) {
        auto r = resolve_project(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(ProjectTime, UnixSecondsText) {
    using namespace std::chrono;
    // A time before 1970 becomes 0 and not a negative number, and fractions are cut off, not
    // rounded: 1999 milliseconds give 1.
    EXPECT_EQ(unix_seconds_text(system_clock::time_point{} - seconds(5)), "0");
    EXPECT_EQ(unix_seconds_text(system_clock::time_point{} + milliseconds(1999)), "1");
    // The current time can only be checked by its form: digits alone, with no sign and no leading
    // zero.
    const std::string now = now_unix_seconds();
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now[0], '0');
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ProjectText, TrimsUnicodeWhiteSpace) {
    // Only the ends are trimmed. The ideographic space between b and c stays, while the same
    // character at the start and the no-break space near the end go together with the ASCII white
    // space.
    EXPECT_EQ(quarn::trim_white_space("\u3000 \t\n a b\u3000c \u00a0\r\n"), "a b\u3000c");
    EXPECT_EQ(quarn::trim_white_space("\u3000\u2003 "), "");
    EXPECT_EQ(quarn::trim_white_space("名字"), "名字");
}

// ---------------------------------------------------------------------------
// The TOML form

TEST(QuarnConfigToml, NewProjectTextIsTheFixedLayout) {
    // The name arrives with a space before it and an ideographic space after it and is written as
    // demo. The target name paper comes from the file name without its folder and extension.
    auto with_main = quarn_config_to_toml(new_project_config(" demo\u3000", TexFile{"src/paper.tex", ""}));
    ASSERT_TRUE(with_main);
    EXPECT_EQ(*with_main, kGoldenWithMain);

    // Without a main file the empty bin array has to stand above [package], because in TOML a
    // plain key below a table header would belong to that table. The main key is still written, as
    // an empty text.
    auto without = quarn_config_to_toml(new_project_config("demo", std::nullopt));
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->starts_with("bin = []\n\n[package]\nname = \"demo\"\nversion = \"0.1.0\"\nauthors = []\n"
                                     "main = \"\"\n\n[tools]\n"))
        << *without;
}

TEST(QuarnConfigToml, WriterLayoutCases) {
    struct Case {
        std::string input;
        std::string output;
    };
    // The first case shows that missing texts are written as empty ones while absent optional
    // values are left out, with [tools] and [build] kept as bare headers. In the second, [build]
    // has no keys of its own, so only its two profile headers appear, and a path with a backslash
    // is written as a literal string. The third breaks two authors over lines and keeps the
    // escaped quote and tab.
    const Case cases[] = {
        {"[package]\n", "bin = []\n\n[package]\nname = \"\"\nversion = \"\"\nauthors = []\nmain = \"\"\n\n[tools]\n\n[build]\n"},
        {"package = { name = \"x\" }\n[[bin]]\nname = 'm'\npath = 'src\\main.tex'\n[build.debug]\n[build.release]\n"
         "keep_intermediates = true\n",
         "[package]\nname = \"x\"\nversion = \"\"\nauthors = []\nmain = \"\"\n\n[[bin]]\nname = \"m\"\n"
         "path = 'src\\main.tex'\n\n[tools]\n\n[build.debug]\n\n[build.release]\nkeep_intermediates = true\n"},
        {"[package]\nauthors = [\"A\", \"B\"]\ntexlive_version = 70000\nname = \"a\\\"b\\tc\"\n",
         "bin = []\n\n[package]\nname = \"a\\\"b\\tc\"\nversion = \"\"\nauthors = [\n    \"A\",\n    \"B\",\n]\n"
         "main = \"\"\ntexlive_version = 70000\n\n[tools]\n\n[build]\n"},
    };
    for (const auto& c : cases) {
        auto config = parse_quarn_config(c.input);
        ASSERT_TRUE(config) << config.error();
        auto text = quarn_config_to_toml(*config);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.output) << c.input;
        // Reading the written text back has to give an equal configuration, so a layout that looks
        // right but loses or changes a value is caught as well.
        auto again = parse_quarn_config(*text);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *config);
    }
}

// Builds the expected refusal for one key. The doubled backslash puts the two characters \0 into
// the message, not a NUL.
std::string kNulIn(std::string_view key) {
    return "invalid value: " + std::string(key) + " names a file or folder and must not contain a NUL character (\\0)";
}

TEST(QuarnConfigToml, ReaderRefusesWrongValues) {
    struct Case {
        std::string text;
        std::string reason;  // the last line of the message
    };
    // The numbers sit on the edges of an unsigned 32-bit integer: -1 is below it and 4294967296,
    // which is 2 to the power of 32, is the first above it. A float is refused even when it is
    // whole, as with 2025.0. An out-of-range integer is an invalid value, while a float or a
    // string is an invalid type.
    const Case cases[] = {
        {"", "missing field `package`"},
        {"[tools]\ntex = \"xelatex\"\n", "missing field `package`"},
        {"[package]\ntexlive_version = -1\n", "invalid value: integer `-1`, expected u32"},
        {"[package]\ntexlive_version = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"[package]\ntexlive_version = 2025.0\n", "invalid type: floating point `2025.0`, expected u32"},
        {"[package]\ntexlive_version = \"2024\"\n", "invalid type: string \"2024\", expected u32"},
        {"[package]\n[[bin]]\nname = \"m\"\n", "missing field `path`"},
        {"[package]\n[[bin]]\npath = \"m.tex\"\n", "missing field `name`"},
        {"[package]\n[build]\nsynctex = \"true\"\n", "invalid type: string \"true\", expected a boolean"},
        {"bin = { name = \"x\" }\n[package]\n", "invalid type: map, expected a sequence"},
        {"package = \"x\"\n", "invalid type: string \"x\", expected struct Package"},
        {"[package]\nauthors = [\"a\", 1]\n", "invalid type: integer `1`, expected a string"},
        // The first fault in file order is the one reported.
        {"[package]\nname = 1\n[build]\nsynctex = 1\n", "invalid type: integer `1`, expected a string"},
        // A path with a NUL would be cut where the system is given it.
        {"[package]\nmain = \"a\\u0000b.tex\"\n", kNulIn("[package] main")},
        {"[package]\n[[bin]]\nname = \"m\"\npath = \"m.tex\\u0000.pdf\"\n", kNulIn("[[bin]] path")},
        {"[package]\n[build]\noutput_dir = \"build\\u0000x\"\n", kNulIn("[build] output_dir")},
        {"[package]\n[build]\nprofile = \"\\u0000\"\n", kNulIn("[build] profile")},
    };
    for (const auto& c : cases) {
        auto r = parse_quarn_config(c.text);
        ASSERT_FALSE(r) << c.text;
        const std::string& e = r.error();
        // The message can hold a position and a source excerpt before the reason, so only the text
        // after the last line break is compared. Where there is no line break, rfind answers npos,
        // adding 1 wraps it to 0, and the whole message is taken.
        EXPECT_EQ(e.substr(e.rfind('\n') + 1), c.reason) << e;
    }
    // The position is that of the value and not of its key: "synctex = " takes 10 characters, so
    // the string starts at column 11. The caret line therefore has one separating space and 10
    // more before the caret.
    auto located = parse_quarn_config("[package]\n[build]\nsynctex = \"true\"\n");
    ASSERT_FALSE(located);
    EXPECT_TRUE(located.error().starts_with("TOML parse error at line 3, column 11\n")) << located.error();
    EXPECT_NE(located.error().find("3 | synctex = \"true\"\n  |           ^\n"), std::string::npos) << located.error();
    // The byte 0xff never occurs in UTF-8. The message has to be valid UTF-8 even when the text it
    // complains about is not.
    auto raw = parse_quarn_config("[package]\nname = \"\xff\"\n");
    ASSERT_FALSE(raw);
    EXPECT_TRUE(quarn::is_valid_utf8(raw.error())) << raw.error();
    auto syntax = parse_quarn_config("[package]\nname = \"a\"\nname = \"b\"\n");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().starts_with("TOML parse error at line 3")) << syntax.error();
}

TEST(QuarnConfigToml, ReaderSkipsWhatItDoesNotModel) {
    // The manifest holds keys and tables that the editor's configuration has no members for, such
    // as edition, license and [fonts]. They must not make the reading fail.
    auto c = parse_quarn_config(kFullManifest);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->package.name, "thesis");
    EXPECT_EQ(c->package.texlive_version, 2024u);
    ASSERT_EQ(c->bin.size(), 2u);
    EXPECT_EQ(c->bin[1].source, "bslide");
    EXPECT_EQ(c->tools.bib, "biber");
    EXPECT_EQ(c->build.synctex, false);
    ASSERT_TRUE(c->build.debug);
    // An unset profile value stays unset: [build] says keep_intermediates = true, but the debug
    // profile does not take that over, so a save cannot write it into a table where the user never
    // put it.
    EXPECT_EQ(c->build.debug->keep_intermediates, std::nullopt);
    EXPECT_EQ(c->build.release->interaction, "batchmode");
}

TEST_F(ProjectTest, LoadQuarnConfigMessages) {
    // The three files fail at different stages: one is absent, one is malformed, one is not UTF-8.
    // Absence and wrong encoding are reported as reading failures and only bad TOML as a parsing
    // failure. In "[package" the 8 characters are followed by the line end, so the missing bracket
    // is reported at column 9.
    write(tmp_ / "bad" / "quarn.toml", "[package\n");
    // The byte 0xe9 would have to be followed by continuation bytes, but a quote comes next, so
    // the text is not UTF-8.
    write(tmp_ / "latin1" / "quarn.toml", "[package]\nname = \"\xe9\"\n");
    auto missing = load_quarn_config(tmp_ / "none" / "quarn.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "读取 quarn.toml 失败: 无法读取 quarn.toml。请确认它是项目中可读的普通文件后重试。原因: No such file or "
              "directory");
    auto bad = load_quarn_config(tmp_ / "bad" / "quarn.toml");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "解析 quarn.toml 失败: quarn.toml 第 1 行（[package）第 9 列不是有效的 TOML 写法。请改正这一处后重试。"
              "详情: TOML parse error at line 1, column 9\n  |\n1 | [package\n  |         ^\n"
              "Error while parsing table header: expected ']', saw '\\n'");
    auto latin1 = load_quarn_config(tmp_ / "latin1" / "quarn.toml");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error(), "读取 quarn.toml 失败: quarn.toml 不是 UTF-8 编码的文本。请用 UTF-8 编码另存后重试。");
}

// ---------------------------------------------------------------------------
// The JSON form

TEST(QuarnConfigJson, WritesEveryMemberWithNulls) {
    // The page is given a complete object: an absent optional value is an explicit null here,
    // whereas the TOML writer leaves its key out. The member order is part of the comparison.
    auto c = parse_quarn_config("[package]\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(quarn_config_to_json(*c).dump(),
              R"({"package":{"name":"","version":"","authors":[],"main":"","texlive_version":null},"bin":[],)"
              R"("tools":{"tex":null,"bib":null},"build":{"output_dir":null,"profile":null,)"
              R"("keep_intermediates":null,"synctex":null,"debug":null,"release":null}})");
    // The configuration makes the whole way through JSON text, not just through the JSON object,
    // so anything lost in printing or parsing shows up too.
    auto full = parse_quarn_config(kFullManifest);
    ASSERT_TRUE(full);
    auto back = quarn_config_from_json(Json::parse(quarn_config_to_json(*full).dump()));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *full);
}

TEST(QuarnConfigJson, ReaderCases) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    // Null is accepted for an optional value such as tools.tex but not for a whole table or a
    // plain text. Numbers follow the TOML rules: 4294967295 is the largest accepted, and 1e3 is a
    // float and is reported as 1000.0. In {"tools":5} the wrong type is reported and not the
    // missing package, because missing fields are noticed only after the present members have been
    // read.
    const Case cases[] = {
        {R"({})", "missing field `package`"},
        {R"({"package":{}})", nullptr},
        {R"({"package":{},"bin":[{"name":"m"}]})", "missing field `path`"},
        {R"({"package":{},"bin":[{"name":"m","path":"m.tex"}]})", nullptr},
        {R"({"package":{},"tools":null})", "invalid type: null, expected struct Tools"},
        {R"({"package":{},"tools":{"tex":null}})", nullptr},
        {R"({"package":{"texlive_version":2024.5}})", "invalid type: floating point `2024.5`, expected u32"},
        {R"({"package":{"texlive_version":2024.0}})", "invalid type: floating point `2024.0`, expected u32"},
        {R"({"package":{"texlive_version":1e3}})", "invalid type: floating point `1000.0`, expected u32"},
        {R"({"package":{"texlive_version":-1}})", "invalid value: integer `-1`, expected u32"},
        {R"({"package":{"texlive_version":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"package":{"texlive_version":4294967295}})", nullptr},
        {R"({"package":{"name":null}})", "invalid type: null, expected a string"},
        {R"({"package":{"authors":["a",null]}})", "invalid type: null, expected a string"},
        {R"({"package":{},"build":{"debug":{"keep_intermediates":"yes"}}})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"package":{},"build":{"release":[]}})", "invalid type: sequence, expected struct BuildProfile"},
        // Members are read in the byte order of their keys: `bin` before `package`.
        {R"({"package":5,"bin":5})", "invalid type: integer `5`, expected a sequence"},
        {R"({"tools":5})", "invalid type: integer `5`, expected struct Tools"},
        // A path with a NUL would be cut where the system is given it.
        {R"({"package":{},"build":{"output_dir":"build\u0000x"}})",
         "invalid value: [build] output_dir names a file or folder and must not contain a NUL character (\\0)"},
        {R"({"package":{"main":"\u0000"}})",
         "invalid value: [package] main names a file or folder and must not contain a NUL character (\\0)"},
        {R"({"package":{},"bin":[{"name":"m","path":"m\u0000.tex"}]})",
         "invalid value: [[bin]] path names a file or folder and must not contain a NUL character (\\0)"},
    };
    for (const auto& c : cases) {
        auto r = quarn_config_from_json(Json::parse(c.json));
        // A null error means that the input must be accepted. The text after EXPECT_TRUE is
        // evaluated only when the check fails, so error() is not called on a success.
        if (c.error) {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        } else {
            EXPECT_TRUE(r) << c.json << ": " << r.error();
        }
    }
    // Keys are matched exactly. outputDir is an unknown member, which is skipped without an error,
    // and output_dir stays unset.
    auto camel = quarn_config_from_json(Json::parse(R"({"package":{},"build":{"outputDir":"x"}})"));
    ASSERT_TRUE(camel);
    EXPECT_EQ(camel->build.output_dir, std::nullopt);
    // 70000 does not fit 16 bits, so a narrower type anywhere on the way would change it.
    auto big = quarn_config_from_json(Json::parse(R"({"package":{"texlive_version":70000}})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->package.texlive_version, 70000u);
}

// ---------------------------------------------------------------------------
// The configuration commands

TEST_F(ProjectTest, WriteQuarnConfigRefusesBadArguments) {
    // Arguments are checked before the project is touched, so the file has to be the same after
    // all three refusals.
    const fs::path p = project("proj");
    const std::string before = read(p / "quarn.toml");
    auto no_package = invoke("write_quarn_config", {{"path", p.string()}, {"config", Json::object()}});
    EXPECT_EQ(error_of(no_package),
              "invalid args `config` for command `write_quarn_config`: missing field `package`");
    auto no_config = invoke("write_quarn_config", {{"path", p.string()}});
    EXPECT_EQ(error_of(no_config), "invalid args `config` for command `write_quarn_config`: command "
                                   "write_quarn_config missing required key config");
    // Both arguments are wrong here and path is the one reported, which fixes the order in which
    // they are checked.
    auto both = invoke("write_quarn_config", {{"path", 1}, {"config", Json::object()}});
    EXPECT_EQ(error_of(both),
              "invalid args `path` for command `write_quarn_config`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(read(p / "quarn.toml"), before);

    // With valid arguments the folder itself is the fault. Saving must not create a quarn.toml
    // where there is none.
    const fs::path empty = dir("empty");
    auto no_project =
        invoke("write_quarn_config", {{"path", empty.string()}, {"config", {{"package", Json::object()}}}});
    EXPECT_EQ(error_of(no_project), "不是有效的 quarn 工程（缺少 quarn.toml）: " + empty.string());
    EXPECT_FALSE(fs::exists(empty / "quarn.toml"));
}

TEST_F(ProjectTest, ReadThenWriteKeepsEveryTableAndKey) {
    const fs::path p = dir("full");
    write(p / "quarn.toml", kFullManifest);
    // Reading is given the file and writing the folder, so both forms of the path have to lead to
    // the same project.
    auto config = invoke("read_quarn_config", {{"path", (p / "quarn.toml").string()}});
    ASSERT_TRUE(config) << config.error();
    auto written = invoke("write_quarn_config", {{"path", p.string()}, {"config", *config}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->is_null());

    const std::string text = read(p / "quarn.toml");
    // Comments are not kept by a save. The top-level key edition has to stay above the first
    // header, because below it the key would become part of that table.
    EXPECT_EQ(text.find("# a comment"), std::string::npos);
    EXPECT_TRUE(text.starts_with("edition = \"2024\"\n\n[package]\nname = \"thesis\"\n")) << text;
    // The same document, key for key and value for value.
    EXPECT_EQ(toml::parse(text), toml::parse(kFullManifest)) << text;
    // Saving again changes nothing.
    ASSERT_TRUE(invoke("write_quarn_config", {{"path", p.string()}, {"config", *config}}));
    // A second save of the same configuration gives the same bytes, so saving does not make the
    // file drift.
    EXPECT_EQ(read(p / "quarn.toml"), text);
}

TEST_F(ProjectTest, SavedFileStillLoadsForTheBuild) {
    const fs::path p = dir("full");
    write(p / "quarn.toml", kFullManifest);
    // The build has its own reader for quarn.toml, separate from the editor's. Comparing what it
    // loads before and after a save shows that the build sees no difference, including in tables
    // the settings page does not know.
    auto before = quarn::manifest::load_manifest(p / "quarn.toml");
    ASSERT_TRUE(before) << before.error().text();
    auto config = invoke("read_quarn_config", {{"path", p.string()}});
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(invoke("write_quarn_config", {{"path", p.string()}, {"config", *config}}));
    auto after = quarn::manifest::load_manifest(p / "quarn.toml");
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(*after, *before);

    // A new project has no TeX Live year, so the build refuses it until the page
    // sets one.
    const fs::path fresh = dir("fresh");
    // This file becomes the main target when init_project looks for one, which is why the path
    // main.tex is expected from the build's reader further down.
    write(fresh / "main.tex", "\\documentclass{article}\n");
    ASSERT_TRUE(invoke("init_project", {{"path", fresh.string()}, {"name", "fresh"}}));
    EXPECT_FALSE(quarn::manifest::load_manifest(fresh / "quarn.toml"));
    auto fresh_config = invoke("read_quarn_config", {{"path", fresh.string()}});
    ASSERT_TRUE(fresh_config);
    (*fresh_config)["package"]["texlive_version"] = 2024;
    ASSERT_TRUE(invoke("write_quarn_config", {{"path", fresh.string()}, {"config", *fresh_config}}));
    auto loaded = quarn::manifest::load_manifest(fresh / "quarn.toml");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->package.texlive_version, 2024);
    EXPECT_EQ(loaded->bin.at(0).path, "main.tex");
    EXPECT_EQ(loaded->tools.tex, "xelatex");
}

TEST_F(ProjectTest, WriteKeepsForeignKeysWithTheRightTargetAndProfile) {
    const fs::path p = dir("full");
    write(p / "quarn.toml", kFullManifest);
    auto config = parse_quarn_config(kFullManifest);
    ASSERT_TRUE(config);
    // The page removes the first target, renames nothing, drops the debug
    // profile and adds a new target.
    config->bin.erase(config->bin.begin());
    // Has the name and path of the target just removed, but now comes after slides. Bin is not
    // given the toolchain key here, so the value has to be found in the old file again.
    config->bin.push_back(Bin{"thesis", "src/thesis.tex", "tex"});
    // Clears a profile the configuration does know, so its table has to disappear from the file,
    // unlike the ci profile, which it does not know and must leave alone.
    config->build.debug.reset();
    config->package.name = "renamed";
    ASSERT_TRUE(save_quarn_config(p / "quarn.toml", *config));

    auto doc = toml::parse(read(p / "quarn.toml"));
    EXPECT_EQ(doc["package"]["name"].value_or(""), std::string("renamed"));
    EXPECT_EQ(doc["package"]["license"].value_or(""), std::string("MIT"));
    // The toolchain stays with the target it belonged to.
    EXPECT_EQ(doc["bin"][0]["name"].value_or(""), std::string("slides"));
    // In the old file the first target had toolchain "full", and now slides is first. Carrying
    // unknown keys over by position would give the toolchain to slides; it has to follow the
    // target thesis to index 1.
    EXPECT_FALSE(doc["bin"][0]["toolchain"]);
    EXPECT_EQ(doc["bin"][1]["toolchain"].value_or(""), std::string("full"));
    EXPECT_FALSE(doc["build"]["debug"]);
    // The fallback is the opposite of the expected value, here and for shell_escape below, so a
    // key that was lost fails the check and does not pass as a default.
    EXPECT_EQ(doc["build"]["ci"]["draft"].value_or(true), false);
    EXPECT_TRUE(doc["build"]["shell_escape"].value_or(false));
    EXPECT_EQ(doc["dependencies"]["ctex"]["features"][0].value_or(""), std::string("fontset"));
    EXPECT_EQ(doc["toolchains"].as_array()->size(), 2u);
    auto reread = load_quarn_config(p / "quarn.toml");
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, *config);
}

TEST_F(ProjectTest, WriteRefusesWhatItCannotKeep) {
    struct Case {
        std::string text;
        std::string prefix;
    };
    // Saving merges the configuration into the existing file, so a value that could not be written
    // back as it was stops the save. A float and a date under unknown tables are such values, and
    // each message names the full key. In the last case the file does not parse at all, so there
    // is nothing to merge into.
    const Case cases[] = {
        {"[package]\n[fonts]\nscale = 1.5\n",
         "序列化 quarn.toml 失败: quarn.toml 中的 fonts.scale 是小数，设置页无法原样写回，保存已取消，文件未改动。请直接在编辑器中"
         "修改 quarn.toml"},
        {"[package]\n[meta]\nwhen = 2024-01-01\n",
         "序列化 quarn.toml 失败: quarn.toml 中的 meta.when 是日期或时间，设置页无法原样写回，保存已取消，文件未改动。请直接在"
         "编辑器中修改 quarn.toml"},
        {"[package]\nname = \n", "解析 quarn.toml 失败: quarn.toml 第 2 行（name =）第 8 列不是有效的 TOML 写法。"},
    };
    for (const auto& c : cases) {
        // The same folder serves all the cases, because write replaces the file each time.
        const fs::path p = dir("keep");
        write(p / "quarn.toml", c.text);
        // The configuration sent is valid in itself, so the refusal can only come from what the
        // file already holds.
        auto r = invoke("write_quarn_config", {{"path", p.string()}, {"config", {{"package", Json::object()}}}});
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
        EXPECT_EQ(read(p / "quarn.toml"), c.text);
    }
}

// A linked quarn.toml is read and written through its link when the link
// leads to a file of the project; the link stays.
TEST_F(ProjectTest, WriteGoesThroughALinkedConfig) {
    // The link target is relative and is resolved from the folder of the link, so it leads to
    // config/real.toml inside the project.
    const fs::path p = dir("linked");
    write(p / "config" / "real.toml", "[package]\nname = \"x\"\n");
    fs::create_symlink("config/real.toml", p / "quarn.toml");
    ASSERT_TRUE(invoke("write_quarn_config", {{"path", p.string()}, {"config", {{"package", {{"name", "y"}}}}}}));
    // Putting a new file in the place of quarn.toml would turn the link into a regular file and
    // leave real.toml with the old name.
    EXPECT_TRUE(fs::is_symlink(p / "quarn.toml"));
    EXPECT_NE(read(p / "config" / "real.toml").find("name = \"y\""), std::string::npos);
}

// A received project's quarn.toml that leads out of it (to /proc, a device
// or another file) is neither read nor written: opening, reading for the
// settings page, checking and saving fail at once with the reason, and the
// file elsewhere stays as it was. A file past the bound is refused the same
// way.
TEST_F(ProjectTest, AConfigThatLeadsOutOfTheProjectIsNeitherReadNorWritten) {
    const std::string elsewhere_text = "[package]\nname = \"elsewhere\"\n";
    write(tmp_ / "elsewhere.toml", elsewhere_text);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    } cases[] = {
        {"elsewhere", [&](const fs::path& c) { fs::create_symlink(tmp_ / "elsewhere.toml", c); }, " leads outside "},
        {"big", [&](const fs::path& c) { write(c, "[package]\n#" + std::string(std::size_t{5} << 20, 'x')); },
         "file is larger than 4194304 bytes"},
        {"pagemap", [](const fs::path& c) { fs::create_symlink("/proc/self/pagemap", c); }, " leads outside "},
    };
    // Each case builds its quarn.toml with its own function. The big file is 5 times 1048576 bytes
    // of comment below a valid header, more than the bound of 4194304, and it is well-formed TOML,
    // so only its size can be the reason for refusing it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir(std::string("hostile-") + c.name);
        c.make(p / "quarn.toml");
        // Stops at the first command that reads on (the later rows would not end).
        for (const char* command : {"open_project", "read_quarn_config", "validate_project"}) {
            auto r = invoke(command, {{"path", p.string()}});
            ASSERT_FALSE(r) << command;
            EXPECT_TRUE(r.error().starts_with("读取 quarn.toml 失败: ")) << r.error();
            EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
        }
        // Saving has to read the old file first in order to keep its unknown keys, so it meets the
        // same refusal. Only the reason is compared here and not the beginning of the message.
        auto w = invoke("write_quarn_config", {{"path", p.string()}, {"config", {{"package", {{"name", "y"}}}}}});
        ASSERT_FALSE(w);
        EXPECT_NE(w.error().find(c.reason), std::string::npos) << w.error();
    }
    // The file behind the link is unchanged, and the failed open_project calls added nothing to
    // the recent list.
    EXPECT_EQ(read(tmp_ / "elsewhere.toml"), elsewhere_text);
    EXPECT_EQ(invoke("read_recent_projects", Json::object())->dump(), "[]");
}

TEST_F(ProjectTest, AReadOnlyConfigIsRefusedWithThePermissionError) {
    // The folder stays writable, so replacing the file by a rename would be possible in spite of
    // its mode. The save has to respect the mode of the file itself.
    const fs::path p = project("locked", "before");
    const std::string text = read(p / "quarn.toml");
    ::chmod((p / "quarn.toml").c_str(), 0444);
    auto r = invoke("write_quarn_config", {{"path", p.string()}, {"config", {{"package", {{"name", "after"}}}}}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "写入 quarn.toml 失败: Permission denied");
    EXPECT_EQ(read(p / "quarn.toml"), text);
    struct ::stat st {};
    ASSERT_EQ(::stat((p / "quarn.toml").c_str(), &st), 0);
    // The mask drops the file type bits, so the comparison covers the permissions alone: the
    // refused save must not have changed them.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // Writable again, it is written as before.
    ::chmod((p / "quarn.toml").c_str(), 0644);
    ASSERT_TRUE(invoke("write_quarn_config", {{"path", p.string()}, {"config", {{"package", {{"name", "after"}}}}}}));
    EXPECT_NE(read(p / "quarn.toml").find("name = \"after\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Recent projects

TEST_F(ProjectTest, RecentListKeepsTenNewestFirst) {
    std::vector<fs::path> projects;
    // Eleven projects for a list of ten: after opening them in order, p10 is first, p1 is last and
    // p0 has dropped out.
    for (int i = 0; i < 11; ++i) projects.push_back(project("p" + std::to_string(i)));
    for (const auto& p : projects) ASSERT_TRUE(invoke("open_project", {{"path", p.string()}}));
    auto list = load_recent_projects(*app_);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().root, projects[10].string());
    EXPECT_EQ(list.back().root, projects[1].string());

    // Opening a project that is already listed moves it to the front and adds no second entry. The
    // size stays 10, and p10 moves down to the second place.
    ASSERT_TRUE(invoke("open_project", {{"path", projects[5].string()}}));
    list = load_recent_projects(*app_);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].root, projects[5].string());
    EXPECT_EQ(list[1].root, projects[10].string());
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [&](auto& r) { return r.root == projects[5].string(); }), 1);
}

TEST_F(ProjectTest, RecentFileFormAndReading) {
    const fs::path a = project("a", "Alpha");
    // The quotes in the name have to come out escaped in the file.
    ASSERT_TRUE(record_recent_project(*app_, a.string(), "Alpha \"1\"", (a / "quarn.toml").string()));
    const std::string text = read(recent_file());
    // The time is taken from the clock, so it is read back from the list and put into the expected
    // text. The rest, including the indentation and the missing line break at the end, is compared
    // exactly.
    const auto stamp = load_recent_projects(*app_).at(0).last_opened_at;
    EXPECT_EQ(text, "[\n  {\n    \"root\": \"" + a.string() + "\",\n    \"name\": \"Alpha \\\"1\\\"\",\n"
                    "    \"config_path\": \"" + (a / "quarn.toml").string() + "\",\n    \"last_opened_at\": \"" +
                    stamp + "\"\n  }\n]");

    // Other member orders, unknown members and the array form are read.
    write(recent_file(), "[{\"x\":1,\"last_opened_at\":\"5\",\"config_path\":\"c\",\"name\":\"n\",\"root\":\"" +
                             a.string() + "\"},[\"" + a.string() + "\",\"m\",\"c\",\"6\"]]");
    // In the array form the position decides: root, name, config_path, last_opened_at. Both
    // entries use a folder that exists, because entries whose folder is gone are left out when the
    // list is read.
    auto list = load_recent_projects(*app_);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "n");
    EXPECT_EQ(list[1].last_opened_at, "6");

    // The rows are text that is not JSON, an object in place of the list, a number as the time, a
    // key given twice, and an array with three values where four are needed. Each reads as an
    // empty list and not as an error.
    for (const std::string& bad : std::vector<std::string>{"not json", "{}", "[{\"root\":\"" + a.string() + "\",\"name\":\"n\",\"config_path\":\"c\",\"last_opened_at\":5}]",
          "[{\"root\":\"" + a.string() + "\",\"root\":\"x\",\"name\":\"n\",\"config_path\":\"c\",\"last_opened_at\":\"5\"}]",
          "[[\"" + a.string() + "\",\"m\",\"c\"]]"}) {
        write(recent_file(), bad);
        EXPECT_TRUE(load_recent_projects(*app_).empty()) << bad;
    }
    // A list that could not be read does not block the next open: the new entry starts a fresh
    // list.
    ASSERT_TRUE(invoke("open_project", {{"path", a.string()}}));
    EXPECT_EQ(load_recent_projects(*app_).size(), 1u);
}

TEST_F(ProjectTest, RecentReadWithoutFileLeavesNoFile) {
    auto r = invoke("read_recent_projects", Json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), "[]");
    // Reading prepares the folder but does not leave an empty list file behind.
    EXPECT_TRUE(fs::is_directory(recent_file().parent_path()));
    EXPECT_FALSE(fs::exists(recent_file()));
}

TEST_F(ProjectTest, RecentVanishedFoldersAndHandWrittenLists) {
    std::string text = "[";
    std::vector<fs::path> roots;
    // Fifteen entries are more than the application keeps itself. Reading shows them all, since
    // the bound of ten is applied only when the list is written.
    for (int i = 0; i < 15; ++i) {
        roots.push_back(dir("h" + std::to_string(i)));
        text += (i ? "," : "") + std::string("{\"root\":\"") + roots.back().string() +
                "\",\"name\":\"n\",\"config_path\":\"c\",\"last_opened_at\":\"1\"}";
    }
    text += "]";
    write(recent_file(), text);
    auto all = invoke("read_recent_projects", Json::object());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 15u);

    // One vanished folder is left out of the answer, so 14 entries remain.
    fs::remove(roots[0]);
    EXPECT_EQ(load_recent_projects(*app_).size(), 14u);
    EXPECT_EQ(read(recent_file()), text);  // reading never rewrites

    const fs::path fresh = project("fresh");
    // The update puts fresh first and cuts the list to ten. The vanished h0 takes up no place, so
    // h1 to h9 fill the other nine. An empty name is stored as it is given.
    ASSERT_TRUE(invoke("update_recent_project", {{"path", fresh.string()}, {"name", ""}}));
    auto list = load_recent_projects(*app_);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].root, fresh.string());
    EXPECT_EQ(list[0].name, "");
    EXPECT_EQ(list[1].root, roots[1].string());
    EXPECT_EQ(list[9].root, roots[9].string());
}

TEST_F(ProjectTest, RecentUpdateRemoveAndClear) {
    const fs::path a = project("a");
    // The path of quarn.toml is resolved to its folder before it is recorded. The name is kept
    // with its spaces, unlike the package name of a new project, which is trimmed.
    ASSERT_TRUE(invoke("update_recent_project", {{"path", (a / "quarn.toml").string()}, {"name", " Named "}}));
    auto list = load_recent_projects(*app_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].root, a.string());
    EXPECT_EQ(list[0].name, " Named ");
    EXPECT_EQ(list[0].config_path, (a / "quarn.toml").string());

    const std::string before = read(recent_file());
    const fs::path empty = dir("empty");
    // A folder that is no project is refused before the list is touched, so the file keeps its
    // bytes.
    auto bad = invoke("update_recent_project", {{"path", empty.string()}, {"name", "x"}});
    EXPECT_EQ(error_of(bad), "不是有效的 quarn 工程（缺少 quarn.toml）: " + empty.string());
    EXPECT_EQ(read(recent_file()), before);

    // The quarn.toml path is not the root the list holds: nothing is removed.
    auto by_file = invoke("remove_recent_project", {{"path", (a / "quarn.toml").string()}});
    ASSERT_TRUE(by_file);
    EXPECT_TRUE(by_file->is_null());
    EXPECT_EQ(load_recent_projects(*app_).size(), 1u);
    ASSERT_TRUE(invoke("remove_recent_project", {{"path", a.string()}}));
    EXPECT_TRUE(load_recent_projects(*app_).empty());
    // Removing the last entry writes an empty list and does not delete the file. Clearing does the
    // same below.
    EXPECT_EQ(read(recent_file()), "[]");

    ASSERT_TRUE(invoke("open_project", {{"path", a.string()}}));
    auto cleared = invoke("clear_recent_projects", Json::object());
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->is_null());
    EXPECT_EQ(read(recent_file()), "[]");
    EXPECT_EQ(invoke("read_recent_projects", Json::object())->dump(), "[]");
}

TEST_F(ProjectTest, ConcurrentOpensLoseNoEntry) {
    std::vector<fs::path> projects;
    // Eight stays below the bound of ten, so an entry that is missing at the end was lost by the
    // writers and not cut off.
    for (int i = 0; i < 8; ++i) projects.push_back(project("c" + std::to_string(i)));
    std::vector<std::thread> threads;
    for (const auto& p : projects)
        threads.emplace_back([&, p] { (void)record_recent_project(*app_, p.string(), "n", "c"); });
    // The threads use the application and the folder of the fixture, so all have to end before the
    // list is read and the test returns. Each one holds its own copy of the path, because the loop
    // variable is gone by the time it may run.
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_recent_projects(*app_).size(), 8u);
}

TEST_F(ProjectTest, ProcessesAddingAtOnceLoseNoEntry) {
    // Ten processes record ten projects at the same moment, twice over; a
    // lock held only inside one process lost entries here (in the first round
    // already, every time it was tried).
    std::vector<fs::path> projects;
    // Ten is exactly what the list can hold: a full list proves that no process overwrote the
    // entry of another, and none is dropped for room.
    for (int i = 0; i < 10; ++i) projects.push_back(project("x" + std::to_string(i)));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(clear_recent_projects(*app_));
        // The pipe is used as a starting gate. No byte is ever sent through it; closing it is the
        // signal.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (const auto& p : projects) {
            // Each child inherits both ends of the pipe. The read ends only when no write end is
            // left open anywhere, so every child has to close its own copy before it waits, or all
            // of them would wait for good. The parent closes its copy after the last fork.
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);  // all start together once the pipe closes
                // The child builds an application of its own on the same folders, as a separately
                // started program would. It leaves with _exit, so neither the fixture's teardown
                // nor exit handlers run in the child, and the shared folder is not removed under
                // the others.
                App app(AppDirs{tmp_ / "data" / "dev.quarn.studio", tmp_ / "cache", tmp_ / "logs"});
                ::_exit(record_recent_project(app, p.string(), "n", (p / "quarn.toml").string()) ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        ::close(go[1]);
        // All the children are collected before the list is read. The exit status is meaningful
        // only for a child that ended normally, hence the check of WIFEXITED first.
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto list = load_recent_projects(*app_);
        ASSERT_EQ(list.size(), projects.size()) << "round " << round;
    }
}

TEST_F(ProjectTest, DeeplyNestedRecentFileReadsAsEmpty) {
    const fs::path a = project("a");
    // The first text is well-formed JSON nested 100000 deep, where a parser that calls itself for
    // each level could exhaust the stack. The second is 200 deep and malformed as well, because an
    // object needs a key before a nested one.
    for (const std::string& text : {std::string(100000, '[') + std::string(100000, ']'),
                                    "[" + std::string(200, '{') + std::string(200, '}') + "]"}) {
        write(recent_file(), text);
        EXPECT_TRUE(load_recent_projects(*app_).empty());
    }
    ASSERT_TRUE(invoke("open_project", {{"path", a.string()}}));
    EXPECT_EQ(load_recent_projects(*app_).size(), 1u);
}

TEST_F(ProjectTest, OpenSucceedsWhenTheRecentListCannotBeWritten) {
    const fs::path p = project("p");
    // A regular file takes the place of the folder for the recent list, so that folder cannot be
    // created. Opening still answers the project, because recording it is secondary, while
    // clearing the list reports the failure, since the list is all that it is about.
    write(tmp_ / "data" / "dev.quarn.studio" / "quarn-studio", "a file where the folder should be");
    auto meta = invoke("open_project", {{"path", p.string()}});
    ASSERT_TRUE(meta) << meta.error();
    auto clear = invoke("clear_recent_projects", Json::object());
    ASSERT_FALSE(clear);
    EXPECT_TRUE(clear.error().starts_with("创建 app_data 目录失败: ")) << clear.error();

    // An application without any folders still opens a project. Only asking for the place of the
    // list is an error.
    App no_data;
    EXPECT_TRUE(open_project_at(no_data, p.string()));
    auto none = recent_projects_path(no_data);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("无法定位 app_data_dir: "));
}

// ---------------------------------------------------------------------------
// Creating and opening

TEST_F(ProjectTest, InitWritesTheGoldenTextAndOpens) {
    const fs::path p = dir("demo");
    // The file in the root has the more obvious name but no document class, so src/paper.tex
    // becomes the main file, as the expected text requires.
    write(p / "main.tex", "hello\n");
    write(p / "src" / "paper.tex", "\\documentclass{article}\n");
    auto meta = invoke("init_project", {{"path", p.string()}, {"name", "demo"}});
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(read(p / "quarn.toml"), kGoldenWithMain);
    // The keys are collected in the order of the answer and compared as a list, so their order
    // counts as well as their names.
    std::vector<std::string> keys;
    for (auto it = meta->begin(); it != meta->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "config_path", "name", "config", "opened_at"}));
    EXPECT_EQ((*meta)["root"], p.string());
    EXPECT_EQ((*meta)["config_path"], (p / "quarn.toml").string());
    EXPECT_EQ((*meta)["name"], "demo");
    EXPECT_EQ((*meta)["config"]["package"]["main"], "paper");
    EXPECT_TRUE((*meta)["opened_at"].is_string());
    // Creating a project also records it as opened, without a separate open_project.
    auto recent = load_recent_projects(*app_);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].root, p.string());
    EXPECT_EQ(recent[0].name, "demo");

    // A second init refuses, and so does a folder holding quarn.toml as a folder
    // or as a dangling link.
    const std::string text = read(p / "quarn.toml");
    EXPECT_EQ(error_of(invoke("init_project", {{"path", p.string()}, {"name", "x"}})), "该目录已存在 quarn.toml");
    EXPECT_EQ(read(p / "quarn.toml"), text);
    // Creates q with a folder called quarn.toml in it and goes back to q.
    const fs::path q = dir("q/quarn.toml").parent_path();
    EXPECT_EQ(error_of(invoke("init_project", {{"path", q.string()}, {"name", "x"}})), "该目录已存在 quarn.toml");
    const fs::path l = dir("l");
    // The link leads to a file that does not exist. A check that follows links would report
    // nothing there, and writing through the link would then create elsewhere.tex's neighbour
    // elsewhere.toml outside the project.
    fs::create_symlink(tmp_ / "elsewhere.toml", l / "quarn.toml");
    EXPECT_EQ(error_of(invoke("init_project", {{"path", l.string()}, {"name", "x"}})), "该目录已存在 quarn.toml");
    EXPECT_FALSE(fs::exists(tmp_ / "elsewhere.toml"));
    const std::string missing = (tmp_ / "missing").string();
    EXPECT_EQ(error_of(invoke("init_project", {{"path", missing}, {"name", "x"}})), "不是目录: " + missing);
    EXPECT_EQ(error_of(invoke("init_project", {{"path", (p / "main.tex").string()}, {"name", "x"}})),
              "不是目录: " + (p / "main.tex").string());
}

TEST_F(ProjectTest, MainFileChoice) {
    struct File {
        std::string rel;
        std::string content;
    };
    struct Case {
        std::vector<File> files;
        std::string main;  // the target name; empty: no main file
        std::string path;
    };
    const std::string dc = "\\documentclass{article}";
    // Two strengths of evidence: dc only names a class, while doc also has a document body. The
    // cases below set one against the other.
    const std::string doc = dc + "\n\\begin{document}\nText.\n\\end{document}\n";
    // A document class outweighs a file called main, and a body outweighs a class alone, so
    // src/main.tex wins over the shorter a.tex. Among equals the shorter path wins, as ab.tex does
    // over long-name.tex. Where the length is equal too, as with x.tex and y.tex, the first by
    // name is taken, since a class in a comment does not count.
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{{"notes.tex", "no class"}}, "notes", "notes.tex"},
        {{{"main.tex", "x"}, {"src/paper.tex", dc}}, "paper", "src/paper.tex"},
        {{{"a.tex", dc}, {"src/b.tex", dc}}, "a", "a.tex"},
        {{{"long-name.tex", "x"}, {"ab.tex", "y"}}, "ab", "ab.tex"},
        {{{"x.tex", "% " + dc}, {"y.tex", "plain"}}, "x", "x.tex"},
        // Ignored: folders deeper than two levels, hidden folders, upper-case extensions, dot files.
        {{{"src/deep/er/a.tex", doc}, {".git/a.tex", doc}, {"B.TEX", dc}, {".tex", dc}, {"only.tex", "x"}},
         "only",
         "only.tex"},
        // Found one and two levels down, beside a file in the root that is no document.
        {{{"notes.tex", "notes"}, {"thesis/thesis.tex", doc}, {"thesis/chapters/one.tex", "text"}}, "thesis",
         "thesis/thesis.tex"},
        {{{"preamble.tex", dc}, {"paper/sub/main.tex", doc}}, "main", "paper/sub/main.tex"},
        // A whole document before a file that only names its class, even a shorter one.
        {{{"a.tex", dc}, {"src/main.tex", doc}}, "main", "src/main.tex"},
        // A class and a body in comments do not make a document.
        {{{"a.tex", "% " + doc}, {"long/b.tex", doc}}, "b", "long/b.tex"},
        // Standalone figures come after the document they belong to.
        {{{"fig/a.tex", "\\documentclass[tikz]{standalone}\n\\begin{document}x\\end{document}"},
          {"paper/main.tex", doc}},
         "main",
         "paper/main.tex"},
        // A file that is not UTF-8 counts as one without a class.
        {{{"bad.tex", "\\documentclass\xff"}, {"longer.tex", dc}}, "longer", "longer.tex"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case needs a folder of its own, because init_project refuses one that already has a
        // quarn.toml.
        const fs::path p = dir("m" + std::to_string(n++));
        for (const auto& f : c.files) write(p / f.rel, f.content);
        auto meta = init_project(*app_, p.string(), "x");
        ASSERT_TRUE(meta) << meta.error();
        EXPECT_EQ(meta->config.package.main, c.main) << p;
        // With nothing to choose from, the project is still created, with an empty target list in
        // both the answer and the file.
        if (c.path.empty()) {
            EXPECT_TRUE(meta->config.bin.empty());
            EXPECT_TRUE(read(p / "quarn.toml").starts_with("bin = []\n\n[package]\n"));
        } else {
            ASSERT_EQ(meta->config.bin.size(), 1u);
            EXPECT_EQ(meta->config.bin[0].path, c.path);
            EXPECT_EQ(meta->config.bin[0].name, c.main);
        }
    }
    // `src` that is a file is no folder to search.
    const fs::path s = dir("srcfile");
    write(s / "src", "x");
    auto meta = init_project(*app_, s.string(), "x");
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->config.bin.empty());
}

TEST_F(ProjectTest, NamesAndDisplayNames) {
    const fs::path p = dir("Folder Name");
    // Only the ends of the name are trimmed; the two spaces inside stay.
    auto meta = init_project(*app_, p.string(), "\u3000 My  Thesis \t");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->config.package.name, "My  Thesis");
    EXPECT_EQ(meta->name, "My  Thesis");

    const fs::path q = dir("unnamed");
    // A blank name leaves the package name empty, and the folder name is shown in its place. The
    // trailing slash must not make that folder name empty, and it stays in the root.
    auto blank = init_project(*app_, q.string() + "/", "   ");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->config.package.name, "");
    EXPECT_EQ(blank->name, "unnamed");
    EXPECT_EQ(blank->root, q.string() + "/");

    // The fixed name is used where the path has no usable last folder: ".", "/" and "a/..". A
    // final "." is skipped, so "a/b/." gives b.
    EXPECT_EQ(project_display_name(" ", "."), "quarn-project");
    EXPECT_EQ(project_display_name(" ", "/"), "quarn-project");
    EXPECT_EQ(project_display_name(" ", "a/b/."), "b");
    EXPECT_EQ(project_display_name(" ", "a/.."), "quarn-project");
    EXPECT_EQ(project_display_name(" x ", "a"), "x");
    // Only the last extension is removed, so src/x.y.tex gives x.y. An empty path gives main.
    EXPECT_EQ(main_target_name("src/x.y.tex"), "x.y");
    EXPECT_EQ(main_target_name(""), "main");
}

TEST_F(ProjectTest, ReadMetaLeavesTheRecentListAlone) {
    const fs::path a = project("a"), b = project("b");
    ASSERT_TRUE(invoke("open_project", {{"path", a.string()}}));
    ASSERT_TRUE(invoke("open_project", {{"path", b.string()}}));
    const std::string before = read(recent_file());
    // Reading by the path of quarn.toml answers the folder as the root. The list is compared by
    // its bytes, so a new order or a new time would be noticed as well.
    auto meta = invoke("read_project_meta", {{"path", (a / "quarn.toml").string()}});
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ((*meta)["root"], a.string());
    EXPECT_EQ(read(recent_file()), before);
    // Opening by the file path moves the existing entry for a to the front, because the resolved
    // folder is what is compared.
    ASSERT_TRUE(invoke("open_project", {{"path", (a / "quarn.toml").string()}}));
    EXPECT_EQ(load_recent_projects(*app_).at(0).root, a.string());

    // A folder path with a trailing separator is another root text.
    ASSERT_TRUE(invoke("open_project", {{"path", a.string() + "/"}}));
    // Roots are compared as text, so the list now holds a, b and a with its slash.
    EXPECT_EQ(load_recent_projects(*app_).size(), 3u);

    // This is valid TOML, so the failure comes from the missing table and not from the syntax.
    write(b / "quarn.toml", "[tools]\n");
    EXPECT_EQ(error_of(invoke("read_project_meta", {{"path", b.string()}})),
              "解析 quarn.toml 失败: quarn.toml 缺少必填项 package。请补上 package 后重试。详情: missing field `package`");
}

TEST_F(ProjectTest, PathsThatAreNotUtf8AreAnsweredLossily) {
    const fs::path p = dir("lossy");
    // The byte 0xe9 alone is no valid UTF-8. In the answer it becomes the three bytes EF BF BD of
    // the replacement character U+FFFD, since printing JSON throws on invalid UTF-8.
    write(p / "caf\xe9.tex", "\\documentclass{article}\n");
    auto meta = init_project(*app_, p.string(), "x");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->config.bin.at(0).path, "caf\xef\xbf\xbd.tex");
    EXPECT_EQ(meta->config.package.main, "caf\xef\xbf\xbd");
    EXPECT_NO_THROW((void)project_meta_to_json(*meta).dump());

    // A project folder whose own name is not UTF-8.
    const fs::path raw = dir("raw\xff");
    write(raw / "quarn.toml", "[package]\n");
    // The folder is found by its real bytes, while the answer holds the replaced text. The package
    // name is empty and the folder name is not UTF-8, so the display name falls back to the fixed
    // one and not to the replaced text.
    auto opened = open_project_at(*app_, raw.string());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->root, (tmp_ / "raw\xef\xbf\xbd").string());
    EXPECT_EQ(opened->name, "quarn-project");
    EXPECT_NO_THROW((void)project_meta_to_json(*opened).dump());
    EXPECT_NO_THROW((void)recent_projects_to_json(load_recent_projects(*app_)).dump());
}

// ---------------------------------------------------------------------------
// Validation

TEST_F(ProjectTest, ValidationCodes) {
    struct Case {
        std::string toml;
        std::vector<std::string> codes;
        // Optional: only as many messages are compared as a case lists, while the codes have to
        // match in full.
        std::vector<std::string> messages = {};
    };
    // An absolute path to a file that exists outside the projects, which the first case uses as a
    // target.
    const std::string outside = (tmp_ / "outside.tex").string();
    write(outside, "x");
    // The first case has no problem: a target may be a folder or an absolute path, and bib may be
    // any text. An empty path gives no problem of its own, but a path of one space is reported as
    // missing. The value of tex has to match exactly, so both XeLaTeX and "xelatex " with a
    // trailing space are refused.
    const std::vector<Case> cases = {
        {"[package]\nname = \"ok\"\n[[bin]]\nname = \"m\"\npath = \"main.tex\"\n[[bin]]\nname = \"d\"\npath = \"src\"\n"
         "[[bin]]\nname = \"o\"\npath = \"" + outside + "\"\n[tools]\ntex = \"lualatex\"\nbib = \"anything\"\n",
         {}},
        {"[package]\nname = \" \\t\\n\u3000\"\n", {"package.name.empty"}, {"[package] name 为空"}},
        {"[package]\nname = \"p\"\n[[bin]]\nname = \"\u3000\"\npath = \"gone.tex\"\n",
         {"bin.name.empty", "bin.path.missing"},
         {"[[bin]] 存在空 name", "[[bin]] \u3000 的 path 不存在: gone.tex"}},
        {"[package]\nname = \"p\"\n[[bin]]\nname = \"\"\npath = \"\"\n", {"bin.name.empty"}},
        {"[package]\nname = \"p\"\n[[bin]]\nname = \"a\"\npath = \" \"\n[[bin]]\nname = \"b\"\npath = \"x/y.tex\"\n",
         {"bin.path.missing", "bin.path.missing"},
         {"[[bin]] a 的 path 不存在:  ", "[[bin]] b 的 path 不存在: x/y.tex"}},
        {"[package]\nname = \"p\"\n[tools]\ntex = \"XeLaTeX\"\n", {"tools.tex.invalid"},
         {"[tools] tex 不被支持: XeLaTeX（允许: xelatex/pdflatex/lualatex）"}},
        {"[package]\nname = \"p\"\n[tools]\ntex = \"xelatex \"\n", {"tools.tex.invalid"}},
        {"[package]\n[tools]\ntex = \"tex\"\n", {"package.name.empty", "tools.tex.invalid"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path p = dir("v" + std::to_string(n++));
        write(p / "main.tex", "x");
        // The counter has already moved on, so n - 1 names the folder of this case. main.tex and
        // src are there in every case, so a path is reported as missing only where the case means
        // it to be.
        dir("v" + std::to_string(n - 1) + "/src");
        write(p / "quarn.toml", c.toml);
        auto r = invoke("validate_project", {{"path", p.string()}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["valid"], c.codes.empty()) << c.toml;
        // The size has to match before the problems are indexed below. The problems are expected
        // in the order listed: package, then targets, then tools.
        ASSERT_EQ((*r)["problems"].size(), c.codes.size()) << r->dump();
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            EXPECT_EQ((*r)["problems"][i]["code"], c.codes[i]);
            if (i < c.messages.size()) {
                EXPECT_EQ((*r)["problems"][i]["message"], c.messages[i]);
            }
        }
    }
    // Comes back to the folder of the first case, which has no problems, to compare the complete
    // answer.
    const fs::path ok = dir("v0");
    EXPECT_EQ(invoke("validate_project", {{"path", ok.string()}})->dump(), R"({"valid":true,"problems":[]})");

    const fs::path broken = project("broken");
    // A file that cannot be read into a configuration is an error of the command and not a problem
    // in its list.
    write(broken / "quarn.toml", "[package]\n[[bin]]\nname = \"x\"\n");
    EXPECT_TRUE(error_of(invoke("validate_project", {{"path", broken.string()}})).starts_with("解析 quarn.toml 失败: "));
    EXPECT_EQ(error_of(invoke("validate_project", Json::object())),
              "invalid args `path` for command `validate_project`: command validate_project missing required key path");
}

}  // namespace
