// Slide-deck targets: the deck assembled with its template below
// build/_bslide/<name>, then planned as a LaTeX project; what is refused before
// anything is removed; planning only reads.

#include "quarn_build/deck.hpp"
#include "quarn_build/plan.hpp"
#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

namespace fs = std::filesystem;
using namespace quarn::build;
using namespace quarn::build::testing_support;
using quarn::manifest::BinTarget;
using quarn::manifest::ProjectManifest;
using quarn::manifest::TargetSource;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr std::string_view kDeck =
    "---\ntemplate: quarn-test-deck\ntitle: Talk\n---\nlayout: cover\n---\n---\ntitle: Picture\nlayout: image\n---\n"
    "::image::\npic.png\n::caption::\nA picture\n";

class DeckTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        isolate_user(env, dir.path() / "user");
        env.set("QUARN_REPO_TEMPLATES", QUARN_TEMPLATE_FIXTURES);
        env.set("QUARN_DEV_SOURCE_DIR", std::nullopt);
        root = dir.path() / "proj";
        dir.write(root / "slides/talk.bslide", kDeck);
        dir.write(root / "slides/pic.png", "PNG");
    }
    static BinTarget deck_target(std::string name, std::string path = "slides/talk.bslide") {
        BinTarget t;
        t.name = std::move(name);
        t.path = std::move(path);
        t.source = TargetSource::Bslide;
        return t;
    }
    // What a build does with a deck target: assemble, then plan.
    std::expected<PreparedTarget, BuildError> plan(const BinTarget& t) {
        if (auto assembled = assemble_deck_target(t, root); !assembled) return std::unexpected(assembled.error());
        return plan_target(ProjectManifest{}, t, "debug", root);
    }
    // Every entry below the temporary folder (the project, the user's home
    // and tool home): its kind, size, time and, for a file, its bytes.
    std::map<std::string, std::tuple<int, std::uintmax_t, fs::file_time_type, std::string>> everything() {
        std::map<std::string, std::tuple<int, std::uintmax_t, fs::file_time_type, std::string>> out;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            const auto type = e.symlink_status().type();
            const bool file = type == fs::file_type::regular;
            out[e.path().string()] = {static_cast<int>(type), file ? e.file_size() : 0,
                                      fs::last_write_time(e.path()), file ? slurp(e.path()) : std::string()};
        }
        return out;
    }

    TempDir dir;
    EnvScope env;
    fs::path root;
};

}  // namespace

TEST_F(DeckTargetTest, AssemblesAndPlansTheDeckProject) {
    dir.write(root / "build/_bslide/talk/stray.tex", "from an earlier build");
    auto t = plan(deck_target("talk"));
    ASSERT_TRUE(t) << t.error().text();
    const fs::path out = root / "build/_bslide/talk";
    EXPECT_EQ(t->root, out);
    EXPECT_EQ(t->target.name, "talk");
    EXPECT_EQ(t->target.path, "src/main.tex");
    EXPECT_EQ(t->target.toolchain, "xelatex");
    EXPECT_FALSE(t->target.source);
    EXPECT_EQ(t->manifest.tools.tex, "xelatex");
    EXPECT_EQ(t->plan.engine.engine, "xelatex");
    EXPECT_EQ(t->plan.engine.input, out / "src/main.tex");
    EXPECT_EQ(t->plan.output_dir, out / "build/debug");
    EXPECT_EQ(t->plan.jobname, "talk");
    EXPECT_FALSE(fs::exists(out / "stray.tex"));
    EXPECT_TRUE(fs::exists(out / "src/pages/page-02.tex"));
    EXPECT_EQ(slurp(out / "src/pic.png"), "PNG");  // looked up beside the deck file
    EXPECT_THAT(slurp(out / "src/main.tex"), HasSubstr("\\title{Talk}"));
}

// A plan is only a plan: it reads the assembled project and writes nothing,
// neither before the deck was assembled nor after; a file left in the deck's
// folder stays until the next assembly.
TEST_F(DeckTargetTest, PlanningWritesNothing) {
    const auto before = everything();
    auto unassembled = plan_target(ProjectManifest{}, deck_target("talk"), "debug", root);
    ASSERT_FALSE(unassembled);
    EXPECT_THAT(unassembled.error().text(),
                StartsWith("幻灯片目标 \"talk\" 组装出的 quarn.toml 无法读取，幻灯片模板的 quarn.toml 有误。请修复或更换"
                           "模板后重新编译。详情: IO error: "));
    EXPECT_EQ(everything(), before);
    EXPECT_FALSE(fs::exists(root / "build"));

    ASSERT_TRUE(assemble_deck_target(deck_target("talk"), root));
    const fs::path out = root / "build/_bslide/talk";
    dir.write(out / "stray.tex", "left by the user");
    const auto assembled = everything();
    auto t = plan_target(ProjectManifest{}, deck_target("talk"), "debug", root);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->plan.engine.input, out / "src/main.tex");
    EXPECT_EQ(everything(), assembled);
    EXPECT_EQ(slurp(out / "stray.tex"), "left by the user");
}

// Each failure says in Chinese what is wrong in the deck and what to do; the
// deck reader's own words (its slide numbers) follow as detail.
TEST_F(DeckTargetTest, FailuresSayWhatIsWrongAndWhatToDo) {
    struct Row {
        std::string deck;
        std::string text_start;
    };
    const Row rows[] = {
        {"no headmatter\n",
         "幻灯片文件 slides/talk.bslide 第 1 页附近的写法有误。请按详情改正后重新编译。详情: parse error around slide 1: "
         "deck must start with --- headmatter"},
        {"---\ntemplate: nope\n---\nx\n",
         "幻灯片文件 slides/talk.bslide 的 template = \"nope\" 无法加载。请改为已有模板的名字（或修复这个模板的文件夹）后"
         "重新编译。详情: template not found: template 'nope' not found (not built-in, not in repo, not in cache, not a "
         "directory)"},
        {"---\ntitle: x\n---\nx\n",
         "幻灯片文件 slides/talk.bslide 的 template = \"\" 无法加载。请改为已有模板的名字（或修复这个模板的文件夹）后重新"
         "编译。详情: template not found: template '' not found"},
        {"---\ntemplate: quarn-test-deck\n---\nlayout: cover\n---\nHello\n---\nlayout: nope\n---\nx\n",
         "幻灯片第 2 页的 layout = \"nope\" 不是模板 \"quarn-test-deck\" 中的版式。请改用模板提供的版式之一：\"cover\"、"
         "\"default\"、\"two-cols\"、\"statement\"、\"image\"，然后重新编译"},
        {"---\ntemplate: quarn-test-deck\n---\nlayout: two-cols\n---\nx\n",
         "幻灯片第 1 页使用的版式 \"two-cols\" 需要填写 left，但这一页没有写。请在这一页补上 left 后重新编译"},
        {"---\ntemplate: quarn-test-deck\n---\n@include missing.bslide\n",
         "幻灯片文件 slides/talk.bslide 的 @include 有误：include 引用的文件未找到: missing.bslide"},
        {"---\ntemplate: quarn-test-deck\n---\n\xff\n",
         "无法读取幻灯片文件 slides/talk.bslide。请确认它是可读的 UTF-8 文本后重新编译。原因: stream did not contain valid "
         "UTF-8"},
    };
    for (const auto& row : rows) {
        dir.write(root / "slides/talk.bslide", row.deck);
        auto t = plan(deck_target("talk"));
        ASSERT_FALSE(t) << row.deck;
        EXPECT_EQ(t.error().kind, BuildErrorKind::BslideAssembly);
        EXPECT_THAT(t.error().text(), StartsWith(row.text_start)) << row.deck;
    }
}

TEST_F(DeckTargetTest, TargetNamesThatLeaveTheOutputFolderTouchNothing) {
    // Each of these names, joined below build/_bslide and emptied, would have
    // removed a folder that holds a file we keep.
    dir.write(root / "build/keep", "k");
    dir.write(root / "build/_bslide/keep", "k");
    const fs::path victim = dir.path() / "victim";
    dir.write(victim / "keep", "k");
    const std::string nul_name = std::string("..\0x", 4);
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../.."),
                                    std::string("a/.."), std::string("a/b"), victim.string(), nul_name}) {
        auto t = plan(deck_target(name));
        ASSERT_FALSE(t) << name;
        EXPECT_THAT(t.error().text(), StartsWith("quarn.toml 中 [[bin]] 的 name = \"")) << name;
        EXPECT_THAT(t.error().text(), HasSubstr("\" 无效：目标名是输出文件的名字")) << name;
    }
    EXPECT_TRUE(fs::exists(root / "build/keep"));
    EXPECT_TRUE(fs::exists(root / "build/_bslide/keep"));
    EXPECT_TRUE(fs::exists(victim / "keep"));
    EXPECT_TRUE(fs::exists(root / "slides/talk.bslide"));
}

TEST_F(DeckTargetTest, ALinkedBuildFolderIsRefused) {
    // build -> a folder elsewhere: emptying build/_bslide/talk would remove
    // that folder's _bslide/talk.
    const fs::path elsewhere = dir.path() / "elsewhere";
    dir.write(elsewhere / "_bslide/talk/keep", "k");
    fs::create_directory_symlink(elsewhere, root / "build");
    auto t = plan(deck_target("talk"));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "幻灯片目标 \"talk\" 的组装目录 " + (root / "build/_bslide/talk").string() +
                                    " 必须位于项目的 build/_bslide 文件夹内，但途中有链接或文件，编译不会经由它写入或删除。"
                                    "请删除它后重新编译。位置: " + (root / "build").string());
    EXPECT_TRUE(fs::exists(elsewhere / "_bslide/talk/keep"));

    fs::remove(root / "build");
    fs::create_directories(root / "build");
    fs::create_directory_symlink(elsewhere / "_bslide", root / "build/_bslide");
    auto linked = plan(deck_target("talk"));
    ASSERT_FALSE(linked);
    EXPECT_THAT(linked.error().text(), ::testing::EndsWith("位置: " + (root / "build/_bslide").string()));
    EXPECT_TRUE(fs::exists(elsewhere / "_bslide/talk/keep"));

    // The output folder itself as a link: the link is replaced, its target kept.
    fs::remove(root / "build/_bslide");
    fs::create_directories(root / "build/_bslide");
    fs::create_directory_symlink(elsewhere / "_bslide/talk", root / "build/_bslide/talk");
    auto replaced = plan(deck_target("talk"));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_FALSE(fs::is_symlink(root / "build/_bslide/talk"));
    EXPECT_TRUE(fs::exists(elsewhere / "_bslide/talk/keep"));
    EXPECT_FALSE(fs::exists(elsewhere / "_bslide/talk/src"));
}
