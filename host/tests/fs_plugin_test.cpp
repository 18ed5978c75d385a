#include "quarn_test/temp_dir.hpp"
#include "fs_plugin.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <stdio.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarn::host;
namespace stdfs = std::filesystem;

namespace {

using TempDir = quarn::test_support::TempDir;

// The temporary folder as the page's project.
struct Project {
    TempDir d;
    FsScope scope;
    Project() { EXPECT_TRUE(scope.allow_project(d.path())); }
    std::string at(const stdfs::path& rel) const { return (d.path() / rel).string(); }
};

// A project whose folder "sub" is exchanged with "swap", a link to the
// folder "outside", over and over (an atomic exchange of the two names) on a
// thread of its own until `stop()`.
struct SwapRace {
    TempDir d;
    stdfs::path project = d.path() / "project";
    stdfs::path outside = d.path() / "outside";
    FsScope scope;
    std::atomic<bool> stopping{false};
    std::atomic<int> swaps{0};
    std::thread swapper;

    SwapRace() {
        stdfs::create_directories(project / "sub");
        stdfs::create_directories(outside);
        stdfs::create_directory_symlink(outside, project / "swap");
        EXPECT_TRUE(scope.allow_project(project));
    }
    void start() {
        swapper = std::thread([this] {
            while (!stopping.load()) {
                ::renameat2(AT_FDCWD, (project / "sub").c_str(), AT_FDCWD, (project / "swap").c_str(), RENAME_EXCHANGE);
                ++swaps;
            }
        });
    }
    void stop() {
        stopping = true;
        if (swapper.joinable()) swapper.join();
    }
    ~SwapRace() { stop(); }
    std::string in_sub(const std::string& name) const { return (project / "sub" / name).string(); }
};

}  // namespace

TEST(FsOps, WriteReadListStatRenameRemove) {
    Project p;
    const auto& d = p.d;
    ASSERT_TRUE(fsops::mkdir(p.scope, p.at("a/b"), true));
    ASSERT_TRUE(fsops::mkdir(p.scope, p.at("a/b"), true));  // there already: fine when recursive
    EXPECT_FALSE(fsops::mkdir(p.scope, p.at("a"), false));  // exists already
    ASSERT_TRUE(fsops::write_text_file(p.scope, p.at("a/x.tex"), "\\documentclass{article}"));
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

    ASSERT_TRUE(fsops::copy_file(p.scope, p.at("a/x.tex"), p.at("y.tex")));
    EXPECT_EQ(*fsops::read_text_file(d.path() / "y.tex"), "\\documentclass{article}");
    ASSERT_TRUE(fsops::rename(p.scope, p.at("y.tex"), p.at("z.tex")));
    EXPECT_EQ(*fsops::exists(d.path() / "z.tex"), true);
    EXPECT_EQ(*fsops::exists(d.path() / "y.tex"), false);

    EXPECT_FALSE(fsops::remove(p.scope, p.at("a"), false));  // not empty
    ASSERT_TRUE(fsops::remove(p.scope, p.at("a"), true));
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
    Project p;
    const auto& d = p.d;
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
        auto r = fsops::copy_file(p.scope, from.string(), to.string());
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("not a regular file"), std::string::npos) << r.error();
    }
}

TEST(FsOps, AReadOnlyFileIsNotReplaced) {
    Project p;
    const auto file = p.d.write("locked.tex", "kept");
    ::chmod(file.c_str(), 0444);
    auto r = fsops::write_text_file(p.scope, file.string(), "replaced");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed to write file at path: " + file.string() + " with error: Permission denied");
    EXPECT_EQ(*fsops::read_text_file(file), "kept");
    // Nor is it replaced by a copy.
    p.d.write("other.tex", "other");
    EXPECT_FALSE(fsops::copy_file(p.scope, p.at("other.tex"), file.string()));
    EXPECT_EQ(*fsops::read_text_file(file), "kept");
}

TEST(FsOps, CreateNewNeverEmptiesWhatStands) {
    Project p;
    const auto& d = p.d;
    const auto file = d.path() / "untitled.tex";
    {
        std::ofstream(file, std::ios::binary) << "kept bytes";
    }
    auto refused = fsops::write_text_file(p.scope, file.string(), "", true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("File exists"), std::string::npos) << refused.error();
    EXPECT_EQ(*fsops::read_text_file(file), "kept bytes");

    // A dangling link leading out of the project: nothing is made through it.
    TempDir outside;
    stdfs::create_symlink(outside.path() / "elsewhere.tex", d.path() / "link.tex");
    EXPECT_FALSE(fsops::write_text_file(p.scope, p.at("link.tex"), "x", true));
    EXPECT_FALSE(stdfs::exists(outside.path() / "elsewhere.tex"));

    ASSERT_TRUE(fsops::write_text_file(p.scope, p.at("fresh.tex"), "new text", true));
    EXPECT_EQ(*fsops::read_text_file(d.path() / "fresh.tex"), "new text");
}

TEST(FsOps, RecursiveRemoveLeavesWhatLinksName) {
    Project p;
    const auto& d = p.d;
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

    ASSERT_TRUE(fsops::remove(p.scope, doomed.string(), true));
    EXPECT_FALSE(stdfs::exists(doomed));
    EXPECT_TRUE(stdfs::exists(d.path() / "proj"));
    EXPECT_EQ(*fsops::read_text_file(outside / "deep" / "keep.tex"), "keep");

    // A link to a folder given itself is removed as a link, even recursively.
    stdfs::create_directory_symlink(outside, d.path() / "proj" / "alias");
    ASSERT_TRUE(fsops::remove(p.scope, p.at("proj/alias"), true));
    EXPECT_TRUE(stdfs::exists(outside / "deep" / "keep.tex"));
}

// A folder of the project is swapped for a link to an outside folder and back
// (an atomic exchange of two names), over and over, while the page reads a
// file below it. Each read either gets the project's file or fails; none may
// ever get the outside file.
TEST(FsOps, ALinkSwappedInAfterTheCheckIsNeverRead) {
    SwapRace race;
    const auto& scope = race.scope;
    std::ofstream(race.project / "sub" / "main.tex") << "inside";
    std::ofstream(race.outside / "main.tex") << "SECRET";
    const std::string path = race.in_sub("main.tex");
    race.start();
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
    race.stop();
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

// The same swap while the page changes files below that folder: writes (whole
// and new), copies, renames, folder creation and removal. Each either acts
// inside the project or fails; nothing is ever made, changed or removed in
// the folder the link leads to.
TEST(FsOps, ALinkSwappedInAfterTheCheckIsNeverChanged) {
    SwapRace race;
    const auto& scope = race.scope;
    const auto& project = race.project;
    const auto& outside = race.outside;
    auto in_sub = [&](const std::string& name) { return race.in_sub(name); };
    std::ofstream(project / "main.tex") << "main";
    std::ofstream(outside / "bait.tex") << "outside";
    race.start();
    int done = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string n = std::to_string(i);
        std::ofstream(project / ("m" + n + ".tex")) << "m";
        const fsops::CommandResult results[] = {
            fsops::write_text_file(scope, in_sub("w" + n + ".tex"), "w"),
            fsops::write_text_file(scope, in_sub("bait.tex"), "replaced"),
            fsops::write_text_file(scope, in_sub("n" + n + ".tex"), "n", true),
            fsops::copy_file(scope, (project / "main.tex").string(), in_sub("c" + n + ".tex")),
            fsops::copy_file(scope, (project / "main.tex").string(), in_sub("bait.tex")),
            fsops::rename(scope, (project / ("m" + n + ".tex")).string(), in_sub("m" + n + ".tex")),
            fsops::rename(scope, in_sub("w" + n + ".tex"), in_sub("v" + n + ".tex")),
            fsops::mkdir(scope, in_sub("d" + n), false),
            fsops::mkdir(scope, in_sub("r" + n + "/deep"), true),
            fsops::remove(scope, in_sub("bait.tex"), false),
            fsops::remove(scope, in_sub("r" + n), true),
        };
        for (const auto& r : results) done += r.has_value();
    }
    race.stop();
    std::vector<std::string> outside_now;
    for (const auto& e : stdfs::directory_iterator(outside)) outside_now.push_back(e.path().filename().string());
    EXPECT_EQ(outside_now, std::vector<std::string>{"bait.tex"});
    std::ifstream bait(outside / "bait.tex");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bait), {}), "outside");
    EXPECT_GT(done, 100);  // the race really ran: changes were made inside
    EXPECT_GT(race.swaps.load(), 2000);
}
