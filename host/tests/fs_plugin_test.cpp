#include "quarn_test/temp_dir.hpp"
#include "fs_plugin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace quarn::host;
namespace stdfs = std::filesystem;

namespace {

using TempDir = quarn::test_support::TempDir;

}  // namespace

TEST(FsOps, WriteReadListStatRenameRemove) {
    TempDir d;
    ASSERT_TRUE(fsops::mkdir(d.path() / "a" / "b", true));
    EXPECT_FALSE(fsops::mkdir(d.path() / "a", false));  // exists already
    ASSERT_TRUE(fsops::write_text_file(d.path() / "a" / "x.tex", "\\documentclass{article}"));
    EXPECT_EQ(*fsops::read_text_file(d.path() / "a" / "x.tex"), "\\documentclass{article}");
    {
        std::ofstream(d.path() / "bad.txt", std::ios::binary) << "a\xff" "b";
    }
    EXPECT_EQ(*fsops::read_text_file(d.path() / "bad.txt"), "a\xEF\xBF\xBD" "b");

    auto list = fsops::read_dir(d.path() / "a");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    for (const auto& e : *list) {
        if (e["name"] == "b") EXPECT_TRUE(e["isDirectory"].get<bool>());
        else EXPECT_TRUE(e["isFile"].get<bool>());
    }
    auto st = fsops::stat(d.path() / "a" / "x.tex");
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["size"], 23);
    EXPECT_TRUE((*st)["isFile"].get<bool>());

    ASSERT_TRUE(fsops::copy_file(d.path() / "a" / "x.tex", d.path() / "y.tex"));
    ASSERT_TRUE(fsops::rename(d.path() / "y.tex", d.path() / "z.tex"));
    EXPECT_EQ(*fsops::exists(d.path() / "z.tex"), true);
    EXPECT_EQ(*fsops::exists(d.path() / "y.tex"), false);

    EXPECT_FALSE(fsops::remove(d.path() / "a", false));  // not empty
    ASSERT_TRUE(fsops::remove(d.path() / "a", true));
    EXPECT_EQ(*fsops::exists(d.path() / "a"), false);
    auto missing = fsops::read_text_file(d.path() / "nope");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("nope"), std::string::npos);
}

TEST(FsOps, PathService) {
    EXPECT_EQ(*fsops::join(quarn::app::Json::array({"/a/b", "c", "../d.tex"})), "/a/b/d.tex");
    EXPECT_EQ(*fsops::dirname("/a/b/c.tex"), "/a/b");
    EXPECT_EQ(*fsops::dirname("/a/b/"), "/a");
    EXPECT_FALSE(fsops::dirname("/"));
    EXPECT_EQ(*fsops::basename("/a/b/c.tex", ""), "c.tex");
    EXPECT_EQ(*fsops::basename("/a/proj/", ""), "proj");
    EXPECT_EQ(*fsops::basename("/a/b/c.tex", "tex"), "c");
    EXPECT_FALSE(fsops::basename("/", ""));
}
