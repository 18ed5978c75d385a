// The font commands through the dispatcher, with the tool home, the fonts
// folder and the system font folders (XDG data folders and ~/.fonts) all
// inside a temporary folder.

#include "quarn_app/dispatch.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_common/process.hpp"
#include "quarn_env/font_registry.hpp"

#include <quarn_test/env_scope.hpp>
#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

using namespace quarn::app;
namespace fs = std::filesystem;

namespace {

using quarn::test_support::slurp;

CommandResult invoke(App& app, const std::string& name, Json args) {
    return quarn::test_support::invoke_and_wait(app, name, std::move(args));
}

class FontCommands : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", (tmp.path() / "home").string());
        env.set("XDG_DATA_HOME", (tmp.path() / "data-home").string());
        env.set("XDG_DATA_DIRS", (tmp.path() / "sys-local").string() + ":relative/ignored:" +
                                     (tmp.path() / "sys").string());
        env.set("QUARN_HOME", base.string());
        app.manage(std::make_shared<FontManagerState>(FontManagerState{base}));
    }

    CommandResult call(const std::string& name, Json args = Json::object()) {
        return invoke(app, name, std::move(args));
    }

    Json ok(const std::string& name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
        return r ? *r : Json();
    }

    std::string fails(const std::string& name, Json args) {
        auto r = call(name, std::move(args));
        EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
        return r ? "" : r.error();
    }

    // A real font file of the family `family`, made by the fixtures' script.
    static void make_font(const fs::path& font, const std::string& family) {
        fs::create_directories(font.parent_path());
        quarn::proc::Command make;
        make.program = "/usr/bin/python3";
        make.args = {QUARN_FIXTURES_DIR "/fonts/make-test-font.py", font.string(), family};
        auto made = quarn::proc::run_captured(make);
        ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error().text());
    }

    std::vector<std::string> registered_names() {
        std::vector<std::string> out;
        for (const auto& e : ok("font_list")) out.push_back(e.at("name").get<std::string>());
        return out;
    }

    quarn::test_support::TempDir tmp;
    quarn::test_support::EnvScope env;
    fs::path base = tmp.path() / "quarn-home";
    fs::path fonts = base / "fonts";
    App app;
};

TEST_F(FontCommands, ImportNamesReplacesAndRefuses) {
    EXPECT_EQ(ok("font_list"), Json::array());
    const auto first = tmp.write("picked/NotoSerifSC-Regular.otf", "one");
    Json entry = ok("font_import", {{"path", first.string()}, {"name", nullptr}});
    EXPECT_EQ(entry.at("name"), "NotoSerifSC-Regular");
    EXPECT_EQ(entry.at("files"), Json::array({"NotoSerifSC-Regular.otf"}));
    EXPECT_EQ(entry.at("source"), "import");
    EXPECT_EQ(entry.at("source_path"), first.string());
    std::vector<std::string> keys;
    for (const auto& [k, v] : entry.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "files", "source", "source_path", "added_at"}));
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular.otf"), "one");

    // The same name again: the entry is replaced in place, the old file stays.
    const auto second = tmp.write("picked/Other.ttf", "two");
    ok("font_import", {{"path", second.string()}, {"name", "NotoSerifSC-Regular"}});
    auto list = ok("font_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("files"), Json::array({"Other.ttf"}));
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular.otf"), "one");

    // Importing the copy that already lies in the fonts folder keeps its bytes.
    ok("font_import", {{"path", (fonts / "Other.ttf").string()}});
    EXPECT_EQ(slurp(fonts / "Other.ttf"), "two");
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"NotoSerifSC-Regular", "Other"}));

    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(fonts)) EXPECT_NE(e.path().filename().string()[0], '.');
}

// Each way an import, a removal or the list fails: what is wrong and what to
// do, then the environment's own words after "详情: ".
TEST_F(FontCommands, FailuresSayWhatIsWrongAndWhatToDo) {
    const auto font = tmp.path() / "picked" / "Test Serif.otf";
    ASSERT_NO_FATAL_FAILURE(make_font(font, "Test Serif"));
    const std::string folder = font.parent_path().string();
    const std::string registry = (base / "font-registry.toml").string();
    const std::string bad_name = (font.parent_path() / "Bad\xff.otf").string();
    fs::copy_file(font, bad_name);

    struct Case {
        std::string name;
        std::function<void()> breaks;  // what is wrong before the call
        std::string command;
        Json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a folder", [] {}, "font_import", {{"path", folder}},
         "找不到字体文件 " + folder + "（不存在，或是文件夹）。请重新选择字体文件。详情: IO error: font file not found: " +
             folder},
        {"a file name that is no text", [] {}, "font_import", {{"path", bad_name}},
         "字体文件的文件名无法使用（不是有效的 UTF-8 文本）。请给文件改名后重新导入。详情: IO error: font file has no "
         "valid file name"},
        {"a name that is a path", [] {}, "font_import", {{"path", font.string()}, {"name", "../evil"}},
         "字体名 ../evil 含有 /（或就是 . 、..），不能用作字体名。请换一个不含 / 的名字。详情: IO error: font name must "
         "not be a path: ../evil"},
        {"a registry that is no TOML", [&] { tmp.write("quarn-home/font-registry.toml", "version = [\n"); },
         "font_import", {{"path", font.string()}},
         "字体登记文件 " + registry + " 的内容有误，无法读取。请按详情改正或删除这个文件后重试。详情: IO error: "
         "font-registry.toml parse error: Error while parsing array: encountered end-of-file at line 1 column 13"},
        {"the same registry listed", [] {}, "font_list", Json::object(),
         "字体登记文件 " + registry + " 的内容有误，无法读取。请按详情改正或删除这个文件后重试。详情: IO error: "
         "font-registry.toml parse error: Error while parsing array: encountered end-of-file at line 1 column 13"},
        {"a registry that is no UTF-8 text", [&] { tmp.write("quarn-home/font-registry.toml", "version = 1 \xff\n"); },
         "font_remove", {{"name", "Test Serif"}},
         "无法读取字体登记文件 " + registry +
             "（读不出，或不是 UTF-8 文本）。请确认这个文件可读、是 UTF-8 文本后重试。详情: IO error: stream did not "
             "contain valid UTF-8"},
        {"a fonts folder that is a file",
         [&] {
             fs::remove(registry);
             tmp.write("quarn-home/fonts", "");
         },
         "font_import", {{"path", font.string()}},
         "无法创建字体目录 " + fonts.string() + "。请确认 Quarn 主目录可写后重试。详情: IO error: Not a directory"},
        {"the same folder opened", [] {}, "open_font_dir", Json::object(),
         "无法创建字体目录 " + fonts.string() + "。请确认 Quarn 主目录可写后重试。详情: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breaks();
        EXPECT_EQ(fails(c.command, c.args), c.message);
    }
}

TEST_F(FontCommands, CopyFromSystemSearchesNestedFoldersInOrder) {
    // The first folder of XDG_DATA_DIRS has no match; in the second the
    // nested folders are searched in sorted order.
    tmp.write("sys-local/fonts/readme.txt", "x");
    tmp.write("sys/fonts/truetype/b/SimSun.ttc", "b");
    tmp.write("sys/fonts/truetype/a/deeper/SIMSUN.ttf", "a");
    Json entry = ok("font_copy_from_system", {{"name", "  simsun \t"}});
    EXPECT_EQ(entry.at("name"), "  simsun \t");
    EXPECT_EQ(entry.at("source"), "system");
    EXPECT_EQ(entry.at("files"), Json::array({"SIMSUN.ttf"}));
    EXPECT_EQ(entry.at("source_path"), (tmp.path() / "sys/fonts/truetype/a/deeper/SIMSUN.ttf").string());
    EXPECT_EQ(slurp(fonts / "SIMSUN.ttf"), "a");

    // Per-user folders come after the system folders.
    tmp.write("data-home/fonts/UserOnly.otf", "u");
    tmp.write("home/.fonts/Dotted.pfb", "d");
    EXPECT_EQ(ok("font_copy_from_system", {{"name", "useronly"}}).at("files"), Json::array({"UserOnly.otf"}));
    EXPECT_EQ(ok("font_copy_from_system", {{"name", "DOTTED"}}).at("files"), Json::array({"Dotted.pfb"}));

    EXPECT_EQ(fails("font_copy_from_system", {{"name", "Nowhere Sans"}}),
              "系统字体目录中没有名为 Nowhere Sans 的字体文件。请确认字体已安装、名称与字体文件名一致（如 SimHei），或用"
              "「导入字体」选择字体文件。详情: IO error: font 'Nowhere Sans' not found in any system font directory");
    // A folder with the stem is no font file.
    fs::create_directories(tmp.path() / "sys/fonts/Folder");
    EXPECT_FALSE(call("font_copy_from_system", {{"name", "folder"}}).has_value());
}

TEST_F(FontCommands, RemoveKeepsSharedFilesAndRefusesPaths) {
    const auto file = tmp.write("picked/Shared.otf", "s");
    ok("font_import", {{"path", file.string()}, {"name", "A"}});
    ok("font_import", {{"path", file.string()}, {"name", "B"}});
    tmp.write("quarn-home/outside.otf", "keep");

    EXPECT_EQ(ok("font_remove", {{"name", "A"}}), Json(nullptr));
    EXPECT_TRUE(fs::exists(fonts / "Shared.otf"));
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"B"}));
    ok("font_remove", {{"name", "B"}});
    EXPECT_FALSE(fs::exists(fonts / "Shared.otf"));

    EXPECT_EQ(fails("font_remove", {{"name", "b"}}),
              "字体 b 不在已管理字体中（可能已被删除）。请刷新字体列表后重试。详情: IO error: font 'b' is not in the "
              "registry");
    for (const std::string name : {"../outside.otf", "..", "/etc/passwd"})
        EXPECT_EQ(fails("font_remove", {{"name", name}}),
                  "字体名 " + name + " 含有 /（或就是 . 、..），不能用作字体名。请换一个不含 / 的名字。详情: IO error: "
                                     "font name must not be a path: " + name);

    // An entry edited in by hand that lists a file outside the fonts folder
    // goes, the file stays.
    quarn::env::FontRegistry reg;
    reg.fonts.push_back(
        {.name = "Hand", .files = {"../outside.otf"}, .source_path = std::nullopt, .added_at = "1",
         .font_names = std::nullopt});
    ASSERT_TRUE(quarn::env::save_font_registry(base, reg).has_value());
    ok("font_remove", {{"name", "Hand"}});
    EXPECT_EQ(slurp(base / "outside.otf"), "keep");
}

TEST_F(FontCommands, CheckMatchesRegisteredNamesAndFileStems) {
    const fs::path project = tmp.path() / "project";
    EXPECT_EQ(ok("font_check", {{"projectRoot", project.string()}}),
              (Json{{"available", Json::array()}, {"missing", Json::array()}}));

    tmp.write("project/quarn.toml",
              "[package]\nname = \"p\"\nversion = \"0.1.0\"\ntexlive_version = 2025\n\n"
              "[[bin]]\nname = \"paper\"\npath = \"tex/paper.tex\"\n");
    tmp.write("project/tex/paper.tex",
              "\\setmainfont{Source Han Serif SC}\n\\setCJKmainfont{SimSun}\n\\setsansfont{Absent Sans}\n"
              "\\newfontfamily\\kai{ KaiTi }\n");
    tmp.write("project/src/main.tex", "\\setmainfont{NotTheMainFile}\n");
    tmp.write("picked/x.otf", "x");
    ok("font_import", {{"path", (tmp.path() / "picked/x.otf").string()}, {"name", "source han serif sc"}});
    tmp.write("quarn-home/fonts/simsun.ttc", "s");
    tmp.write("quarn-home/fonts/KAITI.TTF", "k");
    Json result = ok("font_check", {{"projectRoot", project.string()}});
    EXPECT_EQ(result, (Json{{"available", {"Source Han Serif SC", "SimSun", "KaiTi"}}, {"missing", {"Absent Sans"}}}));

    // A project made by the program names no TeX Live year: read as the build reads it.
    tmp.write("project/quarn.toml",
              "[package]\nname = \"p\"\nversion = \"0.1.0\"\n\n[[bin]]\nname = \"paper\"\npath = \"tex/paper.tex\"\n");
    EXPECT_EQ(ok("font_check", {{"projectRoot", project.string()}}), result);
    // A manifest that cannot be read is an error, not an empty answer.
    tmp.write("project/quarn.toml", "[package]\nname = \"p\"\nversion = \"0.1.0\"\n\n[[bin]]\nname = 3\n");
    const std::string error = fails("font_check", {{"projectRoot", project.string()}});
    // The whole text the page shows: what failed, where, what is wrong and
    // what to do, then the manifest reader's words.
    EXPECT_EQ(error, "读取 quarn.toml 失败: quarn.toml 第 6 行（name = 3）的值类型不对，这里应为文本（用英文双引号括起，"
                     "例如 name = \"3\"）。请改正后重试。详情: invalid manifest: failed to parse " +
                         (project / "quarn.toml").string() +
                         ": TOML parse error at line 6, column 8\n  |\n6 | name = 3\n  |        ^\n"
                         "invalid type: integer `3`, expected a string\n");
}

// The page imports without a name: a second, different font whose file has
// the same name is a second font, never a replacement of the first.
TEST_F(FontCommands, ImportWithoutNameKeepsTwoFontsOfTheSameFileName) {
    const auto first = tmp.write("a/Font.otf", "one");
    const auto second = tmp.write("b/Font.otf", "two");
    Json a = ok("font_import", {{"path", first.string()}});
    Json b = ok("font_import", {{"path", second.string()}});
    EXPECT_EQ(a.at("name"), "Font");
    EXPECT_EQ(a.at("files"), Json::array({"Font.otf"}));
    EXPECT_EQ(b.at("name"), "Font-2");
    EXPECT_EQ(b.at("files"), Json::array({"Font-2.otf"}));
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"Font", "Font-2"}));
    EXPECT_EQ(slurp(fonts / "Font.otf"), "one");
    EXPECT_EQ(slurp(fonts / "Font-2.otf"), "two");
    // The same file again is the same font, not a third.
    EXPECT_EQ(ok("font_import", {{"path", second.string()}}).at("name"), "Font-2");
    EXPECT_EQ(ok("font_import", {{"path", first.string()}}).at("name"), "Font");
    EXPECT_EQ(registered_names(), (std::vector<std::string>{"Font", "Font-2"}));
}

TEST_F(FontCommands, ASecondFileOfTheSameNameNeverReplacesTheFirst) {
    const auto first = tmp.write("a/NotoSerifSC-Regular.otf", "one");
    const auto second = tmp.write("b/NotoSerifSC-Regular.otf", "two");
    const auto third = tmp.write("c/NotoSerifSC-Regular.otf", "three");
    EXPECT_EQ(ok("font_import", {{"path", first.string()}}).at("files"), Json::array({"NotoSerifSC-Regular.otf"}));
    EXPECT_EQ(ok("font_import", {{"path", second.string()}, {"name", "Second"}}).at("files"),
              Json::array({"NotoSerifSC-Regular-2.otf"}));
    EXPECT_EQ(ok("font_import", {{"path", third.string()}, {"name", "Third"}}).at("files"),
              Json::array({"NotoSerifSC-Regular-3.otf"}));
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular.otf"), "one");
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular-2.otf"), "two");
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular-3.otf"), "three");

    // The same bytes again under another name share the stored file.
    EXPECT_EQ(ok("font_import", {{"path", second.string()}, {"name", "Again"}}).at("files"),
              Json::array({"NotoSerifSC-Regular-2.otf"}));
    // A font replacing itself (same name) may replace its own file.
    const auto newer = tmp.write("d/NotoSerifSC-Regular.otf", "three, newer");
    EXPECT_EQ(ok("font_import", {{"path", newer.string()}, {"name", "Third"}}).at("files"),
              Json::array({"NotoSerifSC-Regular-3.otf"}));
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular-3.otf"), "three, newer");
    // A file the user put into the folder is no one's to replace either,
    // nor is a system font copied in.
    tmp.write("quarn-home/fonts/Mine.ttf", "mine");
    EXPECT_EQ(ok("font_import", {{"path", tmp.write("e/Mine.ttf", "theirs").string()}}).at("files"),
              Json::array({"Mine-2.ttf"}));
    EXPECT_EQ(slurp(fonts / "Mine.ttf"), "mine");
    tmp.write("sys/fonts/NotoSerifSC-Regular.otf", "system");
    EXPECT_EQ(ok("font_copy_from_system", {{"name", "notoserifsc-regular"}}).at("files"),
              Json::array({"NotoSerifSC-Regular-4.otf"}));
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular.otf"), "one");

    // Removing one font takes its own file only.
    ok("font_remove", {{"name", "Third"}});
    EXPECT_FALSE(fs::exists(fonts / "NotoSerifSC-Regular-3.otf"));
    ok("font_remove", {{"name", "Second"}});
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular-2.otf"), "two");  // "Again" still names it
    EXPECT_EQ(slurp(fonts / "NotoSerifSC-Regular.otf"), "one");
}

TEST_F(FontCommands, CheckMatchesTheNamesInsideTheFontFiles) {
    // A font file whose family ("Noto Serif SC") is not its file name, made here.
    const fs::path font = tmp.path() / "picked/NotoSerifSC-Regular.otf";
    ASSERT_NO_FATAL_FAILURE(make_font(font, "Noto Serif SC"));

    tmp.write("project/src/main.tex",
              "\\documentclass{ctexart}\n\\setCJKmainfont{Noto Serif SC}\n\\setmainfont{Noto Serif SC Regular}\n"
              "\\setsansfont{NotoSerifSC-Regular}\n\\setCJKsansfont{Noto Serif CJK SC}\n\\setmonofont{Absent Mono}\n");
    const std::string project = (tmp.path() / "project").string();
    EXPECT_EQ(ok("font_check", {{"projectRoot", project}}).at("available"), Json::array());

    Json entry = ok("font_import", {{"path", font.string()}});
    EXPECT_EQ(entry.at("name"), "NotoSerifSC-Regular");
    // The names are read once, when the font is added, and recorded.
    auto registry = quarn::env::load_font_registry(base);
    ASSERT_TRUE(registry.has_value());
    ASSERT_TRUE(registry->fonts.at(0).font_names.has_value());
    EXPECT_EQ(*registry->fonts.at(0).font_names,
              (std::vector<std::string>{"Noto Serif SC", "Noto Serif SC Regular", "NotoSerifSC-Regular"}));
    EXPECT_EQ(ok("font_check", {{"projectRoot", project}}),
              (Json{{"available", {"Noto Serif SC", "Noto Serif SC Regular", "NotoSerifSC-Regular"}},
                    {"missing", {"Noto Serif CJK SC", "Absent Mono"}}}));

    // A collection: every face's names count (Debian's Noto Serif CJK).
    const fs::path ttc = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc";
    ASSERT_TRUE(fs::exists(ttc)) << "fonts-noto-cjk is not installed";
    ok("font_import", {{"path", ttc.string()}});
    EXPECT_EQ(ok("font_check", {{"projectRoot", project}}).at("missing"), Json::array({"Absent Mono"}));

    // An entry recorded before the names were: they are read from its file
    // when the check needs them; the registry is left as it was.
    registry = quarn::env::load_font_registry(base);
    ASSERT_TRUE(registry.has_value());
    for (auto& e : registry->fonts) e.font_names.reset();
    ASSERT_TRUE(quarn::env::save_font_registry(base, *registry).has_value());
    const std::string before = slurp(base / "font-registry.toml");
    EXPECT_EQ(before.find("font_names"), std::string::npos);
    EXPECT_EQ(ok("font_check", {{"projectRoot", project}}).at("missing"), Json::array({"Absent Mono"}));
    EXPECT_EQ(slurp(base / "font-registry.toml"), before);

    // A file that is no font has no names; its stem still counts.
    ok("font_import", {{"path", tmp.write("picked/Plain Face.otf", "not a font").string()}});
    registry = quarn::env::load_font_registry(base);
    ASSERT_TRUE(registry.has_value());
    EXPECT_FALSE(registry->fonts.back().font_names.has_value());
}

// The commands run on the blocking pool; calls that arrive together still
// go one at a time, so no registry update overwrites another.
TEST_F(FontCommands, ConcurrentImportsAllLand) {
    std::vector<std::future<CommandResult>> answers;
    for (int i = 0; i < 12; ++i) {
        const auto file = tmp.write("picked/F" + std::to_string(i) + ".otf", "f");
        answers.push_back(quarn::test_support::invoke_async(app, "font_import", {{"path", file.string()}}));
    }
    for (auto& r : answers) EXPECT_TRUE(r.get().has_value());
    EXPECT_EQ(ok("font_list").size(), 12u);
}

TEST_F(FontCommands, RecommendListAndFolder) {
    Json rows = ok("font_recommend");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].dump(), R"({"name":"Fandol","description":"open-source CJK fallback fonts (Song/Hei/Kai/Fang) )"
                              R"(-- already in TeX Live","url":"https://ctan.org/pkg/fandol"})");
    EXPECT_EQ(rows[3].at("url"), "https://ctan.org/pkg/ctex");

    EXPECT_FALSE(fs::exists(fonts));
    EXPECT_EQ(ok("open_font_dir"), fonts.string());
    EXPECT_TRUE(fs::is_directory(fonts));
    EXPECT_EQ(ok("open_font_dir"), fonts.string());
}

TEST(FontCommandsWithoutState, OnlyRecommendAndCheckWork) {
    App app;
    quarn::test_support::TempDir tmp;
    quarn::test_support::EnvScope env;
    env.set("QUARN_HOME", tmp.path().string());
    auto run = [&](const std::string& name, Json args) { return invoke(app, name, std::move(args)); };
    auto list = run("font_list", Json::object());
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error(),
              "state not managed for field `state` on command `font_list`. You must call `.manage()` before using "
              "this command");
    EXPECT_TRUE(run("font_recommend", Json::object()).has_value());
    EXPECT_TRUE(run("font_check", {{"projectRoot", tmp.path().string()}}).has_value());
}

}  // namespace
