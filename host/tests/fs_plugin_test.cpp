#include "quarn_test/temp_dir.hpp"
#include "fs_plugin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <stdio.h>
#include <thread>
#include <sys/stat.h>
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
        if (e["name"] == "b") {
            EXPECT_TRUE(e["isDirectory"].get<bool>());
            EXPECT_FALSE(e.contains("size"));
        } else {
            EXPECT_TRUE(e["isFile"].get<bool>());
            EXPECT_EQ(e["size"], 23);
        }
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

TEST(FsOps, ReadsTakeRegularFilesUpToABound) {
    TempDir d;
    const auto fifo = d.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = d.path() / "big.pdf";
    {
        std::ofstream(big, std::ios::binary) << "%PDF";
    }
    // Sparse: larger than the bound without taking the disk space.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(fsops::kMaxFileBytes) + 1), 0);
    // Sparse too: one byte past the smaller bound of the list of byte values.
    const auto small = d.write("small.bin", "x");
    ASSERT_EQ(::truncate(small.c_str(), static_cast<off_t>(fsops::kMaxByteListFile) + 1), 0);
    stdfs::create_symlink(d.path() / "small.bin", d.path() / "link");

    struct Case {
        stdfs::path path;
        const char* reason;
    } cases[] = {
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {d.path(), "not a regular file"},
        {big, "file is larger than 268435456 bytes"},
        {d.path() / "link", "Too many levels of symbolic links"},  // paths arrive resolved
        {d.path() / "missing", "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto text = fsops::read_text_file(c.path);
        ASSERT_FALSE(text) << c.path;
        EXPECT_NE(text.error().find(c.reason), std::string::npos) << text.error();
        EXPECT_TRUE(text.error().starts_with("failed to open file at path: " + c.path.string())) << text.error();
        EXPECT_FALSE(fsops::read_file(c.path)) << c.path;
    }
    // The list of byte values has its own, smaller bound; the text does not.
    auto list = fsops::read_file(small);
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().find("file is larger than 16777216 bytes"), std::string::npos);
    EXPECT_EQ(fsops::read_text_file(small)->get<std::string>().size(), fsops::kMaxByteListFile + 1);

    // Copies neither read a pipe nor write into one.
    for (auto [from, to] : {std::pair{fifo, d.path() / "copy"}, std::pair{small, fifo}}) {
        auto r = fsops::copy_file(from, to);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
    }
}

TEST(FsOps, AReadOnlyFileIsNotReplaced) {
    TempDir d;
    const auto file = d.write("locked.tex", "kept");
    ::chmod(file.c_str(), 0444);
    auto r = fsops::write_text_file(file, "replaced");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to write file at path: " + file.string() + " with error: Permission denied");
    EXPECT_EQ(*fsops::read_text_file(file), "kept");
}

TEST(FsOps, CreateNewNeverEmptiesWhatStands) {
    TempDir d;
    const auto file = d.path() / "untitled.tex";
    {
        std::ofstream(file, std::ios::binary) << "kept bytes";
    }
    auto refused = fsops::write_text_file(file, "", true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("File exists"), std::string::npos) << refused.error();
    EXPECT_EQ(*fsops::read_text_file(file), "kept bytes");

    // A dangling link is something standing there too: nothing is made through it.
    stdfs::create_symlink(d.path() / "elsewhere.tex", d.path() / "link.tex");
    EXPECT_FALSE(fsops::write_text_file(d.path() / "link.tex", "x", true));
    EXPECT_FALSE(stdfs::exists(d.path() / "elsewhere.tex"));

    ASSERT_TRUE(fsops::write_text_file(d.path() / "fresh.tex", "new text", true));
    EXPECT_EQ(*fsops::read_text_file(d.path() / "fresh.tex"), "new text");
}

TEST(FsOps, RecursiveRemoveLeavesWhatLinksName) {
    TempDir d;
    const auto outside = d.path() / "outside";
    stdfs::create_directories(outside / "deep");
    {
        std::ofstream(outside / "deep" / "keep.tex") << "keep";
    }
    const auto doomed = d.path() / "proj" / "sub";
    stdfs::create_directories(doomed / "inner");
    {
        std::ofstream(doomed / "inner" / "a.tex") << "a";
    }
    stdfs::create_directory_symlink(outside, doomed / "inner" / "to-outside");
    stdfs::create_directory_symlink(d.path() / "proj", doomed / "to-ancestor");
    stdfs::create_symlink(outside / "deep" / "keep.tex", doomed / "file-link.tex");

    ASSERT_TRUE(fsops::remove(doomed, true));
    EXPECT_FALSE(stdfs::exists(doomed));
    EXPECT_TRUE(stdfs::exists(d.path() / "proj"));
    EXPECT_EQ(*fsops::read_text_file(outside / "deep" / "keep.tex"), "keep");

    // A link to a folder given itself is removed as a link, even recursively.
    stdfs::create_directory_symlink(outside, d.path() / "proj" / "alias");
    ASSERT_TRUE(fsops::remove(d.path() / "proj" / "alias", true));
    EXPECT_TRUE(stdfs::exists(outside / "deep" / "keep.tex"));
}

// A folder of the project is swapped for a link to an outside folder and back
// (an atomic exchange of two names), over and over, while the page reads a
// file below it. Each read either gets the project's file or fails; none may
// ever get the outside file.
TEST(FsOps, ALinkSwappedInAfterTheCheckIsNeverRead) {
    TempDir d;
    const auto project = d.path() / "project";
    const auto outside = d.path() / "outside";
    stdfs::create_directories(project / "sub");
    stdfs::create_directories(outside);
    std::ofstream(project / "sub" / "main.tex") << "inside";
    std::ofstream(outside / "main.tex") << "SECRET";
    stdfs::create_directory_symlink(outside, project / "swap");
    FsScope scope;
    ASSERT_TRUE(scope.allow_project(project));
    const std::string path = (project / "sub" / "main.tex").string();

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int i = 0; i < 200000 && !stop.load(); ++i)
            ::renameat2(AT_FDCWD, (project / "sub").c_str(), AT_FDCWD, (project / "swap").c_str(), RENAME_EXCHANGE);
    });
    int leaks = 0, inside = 0;
    for (int i = 0; i < 3000; ++i) {
        const quarn::app::Json answers[] = {
            fsops::read_text_file(scope, path).value_or(nullptr),
            fsops::read_file(scope, path).value_or(nullptr),
        };
        for (const auto& got : answers) {
            if (got.is_null()) continue;  // refused or failed: nothing read
            if (got == "inside" || got == quarn::app::Json::array({105, 110, 115, 105, 100, 101})) ++inside;
            else ++leaks;
        }
        auto bytes = fsops::read_checked(scope, path, 1024);
        if (bytes && *bytes != "inside") ++leaks;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaks, 0);
    EXPECT_GT(inside, 0);  // the race really ran: some reads found the project's file
}

TEST(FsOps, CheckedReadsStayInsideTheGrant) {
    TempDir d;
    const auto project = d.path() / "project";
    stdfs::create_directories(project / "a");
    std::ofstream(project / "a" / "x.tex") << "x";
    std::ofstream(d.path() / "secret") << "s";
    stdfs::create_symlink(project / "a" / "x.tex", project / "alias.tex");  // a link inside: its real place is read
    FsScope scope;
    ASSERT_TRUE(scope.allow_project(project));
    EXPECT_EQ(*fsops::read_text_file(scope, (project / "a" / "x.tex").string()), "x");
    EXPECT_EQ(*fsops::read_text_file(scope, (project / "alias.tex").string()), "x");
    auto outside = fsops::read_text_file(scope, (d.path() / "secret").string());
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().starts_with("forbidden path")) << outside.error();
    auto missing = fsops::read_text_file(scope, (project / "nope.tex").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}
