#include "quarn_common/fs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name) {
    auto d = fs::temp_directory_path() / (std::string("quarn-fs-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
    auto d = fresh_dir("replace");
    auto f = d / "quarn.toml";
    ASSERT_TRUE(quarn::write_file_atomic(f, "old").has_value());
    ::chmod(f.c_str(), 0600);
    ASSERT_TRUE(quarn::write_file_atomic(f, "new contents").has_value());
    EXPECT_EQ(quarn::read_regular_file(f, 1024).value(), "new contents");
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(d)) ++entries;
    EXPECT_EQ(entries, 1);
    fs::remove_all(d);
}

TEST(WriteFileAtomic, FailureKeepsTheOldFile) {
    auto d = fresh_dir("fail");
    auto f = d / "keep.txt";
    ASSERT_TRUE(quarn::write_file_atomic(f, "precious").has_value());
    // A folder standing where the file should go cannot be replaced by rename.
    auto blocked = d / "blocked";
    fs::create_directories(blocked / "child");
    auto r = quarn::write_file_atomic(blocked, "x");
    EXPECT_FALSE(r.has_value());
    EXPECT_TRUE(fs::is_directory(blocked / "child"));
    // A folder that does not exist.
    EXPECT_FALSE(quarn::write_file_atomic(d / "missing" / "f", "x").has_value());
    EXPECT_EQ(quarn::read_regular_file(f, 1024).value(), "precious");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(d)) ++entries;
    EXPECT_EQ(entries, 2);
    fs::remove_all(d);
}

TEST(PathChecks, StaysBelowAndPlainNames) {
    for (const char* rel : {"a", "a/b", "./a", "a/./b", "a..b/c"}) EXPECT_TRUE(quarn::stays_below(rel)) << rel;
    for (const char* rel : {"", "/a", "..", "a/../b", "a/.."}) EXPECT_FALSE(quarn::stays_below(rel)) << rel;
    for (const char* name : {"a", "a.b", "..a", "a b"}) EXPECT_TRUE(quarn::is_plain_name(name)) << name;
    for (std::string name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                             std::string("/a"), std::string("..\0x", 4)})
        EXPECT_FALSE(quarn::is_plain_name(name)) << name;
}

TEST(ReadRegularFile, MissingFileIsAnError) {
    auto r = quarn::read_regular_file("/nonexistent/quarn/file", 1024);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory");
}

// The bound counts what is read, not what the file reports: a file of /proc
// reports no size and yields more than memory holds.
TEST(ReadRegularFile, TheBoundCountsTheBytesRead) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/pagemap", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    EXPECT_EQ(quarn::read_regular_file("/proc/self/pagemap", 1 << 20).error(), "file is larger than 1048576 bytes");
    EXPECT_EQ(quarn::read_regular_file("/dev/zero", 1 << 20).error(), "not a regular file");
}

// Links are followed only while they stay below the root: to another file of
// the project, never to one elsewhere, to /proc or to a device. A pipe is
// refused at once, and the bound holds for what a link leads to as well.
TEST(ReadRegularFileWithin, LinksOnlyBelowTheRoot) {
    auto d = fresh_dir("within");
    const fs::path root = d / "project";
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "real.toml") << "inside";
    std::ofstream(root / "config" / "big.toml") << std::string(2048, 'x');
    std::ofstream(d / "outside.toml") << "SECRET";
    ASSERT_EQ(::mkfifo((root / "fifo.toml").c_str(), 0600), 0);
    const std::map<std::string, fs::path> links{
        {"inside.toml", "config/real.toml"}, {"big-link.toml", "config/big.toml"},
        {"proc.toml", "/proc/self/pagemap"}, {"zero.toml", "/dev/zero"},
        {"outside.toml", "../outside.toml"}, {"hop.toml", "config/hop.toml"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, root / name);
    fs::create_symlink(d / "outside.toml", root / "config" / "hop.toml");
    auto read = [&](const char* name) { return quarn::read_regular_file_within(root, root / name, 1024); };
    EXPECT_EQ(read("inside.toml").value_or("?"), "inside");
    EXPECT_EQ(read("config/real.toml").value_or("?"), "inside");
    EXPECT_EQ(read("fifo.toml").error(), "not a regular file");
    EXPECT_EQ(read("big-link.toml").error(), "file is larger than 1024 bytes");
    for (const char* name : {"proc.toml", "zero.toml", "outside.toml", "hop.toml"})
        EXPECT_EQ(read(name).error(), (root / name).string() + " leads outside " + root.string()) << name;
    EXPECT_EQ(read("none.toml").error(), std::strerror(ENOENT));
    fs::remove_all(d);
}

// Every form of the open below a folder (from a path, from a folder held
// open, one component at a time): links anywhere on the way are refused, also
// one swapped in (an atomic exchange of two names) while the opens run; what
// opens is always the file below the folder.
TEST(OpenBeneath, NeverThroughALink) {
    using Open = std::expected<int, int> (*)(const fs::path&, const fs::path&, int);
    const Open from_open_folder = [](const fs::path& root, const fs::path& rel, int flags) {
        const quarn::Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return quarn::open_beneath_at(dir.get(), rel, flags);
    };
    for (Open open : {&quarn::open_beneath, from_open_folder, &quarn::open_beneath_walk}) {
        auto d = fresh_dir("beneath");
        fs::create_directories(d / "root" / "sub");
        fs::create_directories(d / "outside");
        std::ofstream(d / "root" / "sub" / "f") << "inside";
        std::ofstream(d / "outside" / "f") << "SECRET";
        fs::create_directory_symlink(d / "outside", d / "root" / "swap");
        fs::create_symlink("f", d / "root" / "sub" / "link");
        auto read = [&](const fs::path& rel) -> std::string {
            auto fd = open(d / "root", rel, O_RDONLY);
            if (!fd) return "errno " + std::to_string(fd.error());
            auto bytes = quarn::read_regular_fd(*fd, 1024);
            ::close(*fd);
            return bytes.value_or("?");
        };
        EXPECT_EQ(read("sub/f"), "inside");
        EXPECT_EQ(read("swap/f"), "errno " + std::to_string(open == &quarn::open_beneath_walk ? ENOTDIR : ELOOP));
        EXPECT_EQ(read("sub/link"), "errno " + std::to_string(ELOOP));
        EXPECT_EQ(read("../outside/f"), "errno " + std::to_string(EINVAL));
        EXPECT_EQ(read("/etc/hostname"), "errno " + std::to_string(EINVAL));

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (int i = 0; i < 200000 && !stop.load(); ++i)
                ::renameat2(AT_FDCWD, (d / "root" / "sub").c_str(), AT_FDCWD, (d / "root" / "swap").c_str(),
                            RENAME_EXCHANGE);
        });
        int leaks = 0, inside = 0;
        for (int i = 0; i < 3000; ++i) {
            const std::string got = read("sub/f");
            if (got == "SECRET") ++leaks;
            if (got == "inside") ++inside;
        }
        stop = true;
        swapper.join();
        EXPECT_EQ(leaks, 0);
        EXPECT_GT(inside, 0);
        fs::remove_all(d);
    }
}

// What a build reads of its own output folder: regular files only, through
// no link, within a bound; a pipe or a device never blocks or runs on.
TEST(ReadFileBeneath, RegularFilesWithinTheBoundOnly) {
    auto d = fresh_dir("read-beneath");
    fs::create_directories(d / "out" / "sub");
    std::ofstream(d / "out" / "sub" / "a.aux") << "\\relax";
    std::ofstream(d / "out" / "big.toc") << std::string(2048, 'x');
    std::ofstream(d / "secret") << "SECRET";
    fs::create_symlink("/dev/zero", d / "out" / "zero.toc");
    fs::create_symlink(d / "secret", d / "out" / "secret.aux");
    ASSERT_EQ(::mkfifo((d / "out" / "fifo.toc").c_str(), 0600), 0);
    auto read = [&](const fs::path& rel) { return quarn::read_file_beneath(d / "out", rel, 1024); };
    EXPECT_EQ(read("sub/a.aux").value_or("?"), "\\relax");
    const std::map<std::string, std::string> refused{
        {"zero.toc", std::strerror(ELOOP)},        {"secret.aux", std::strerror(ELOOP)},
        {"fifo.toc", "not a regular file"},        {"big.toc", "file is larger than 1024 bytes"},
        {"../secret", std::strerror(EINVAL)},      {"/etc/hostname", std::strerror(EINVAL)},
        {"sub", "not a regular file"},             {"none.aux", std::strerror(ENOENT)},
    };
    for (const auto& [rel, why] : refused) {
        auto r = read(rel);
        ASSERT_FALSE(r) << rel;
        EXPECT_EQ(r.error(), why) << rel;
    }
    fs::remove_all(d);
}

}  // namespace

// The lock file is its owner's alone, and a holder that never lets go (a
// process of another user once could) makes a waiter give up at its deadline
// with a message that names the file, instead of waiting for ever.
TEST(LockBeside, OwnersOnlyAndWaitsNoLongerThanItsDeadline) {
    const auto dir = fresh_dir("lock");
    const auto list = dir / "list.json";
    {
        auto held = quarn::lock_beside(list);
        ASSERT_TRUE(held.has_value());
        ASSERT_TRUE(*held);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "list.json.lock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A lock file left open to others by an older version is closed to them.
    ASSERT_EQ(::chmod((dir / "list.json.lock").c_str(), 0666), 0);
    ASSERT_TRUE(quarn::lock_beside(list).has_value());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "list.json.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another holder: a child process that keeps the lock until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto held = quarn::lock_beside(list);
        char c = held && *held ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    // Ends the holder should the wait not end by itself, so that the test fails instead of hanging.
    std::thread guard([&] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(holder, SIGKILL);
    });
    auto waited = quarn::lock_beside(list, std::chrono::milliseconds(300));
    done = true;
    const auto took = std::chrono::steady_clock::now() - start;
    guard.join();
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(waited.has_value());
    EXPECT_NE(waited.error().find("list.json.lock"), std::string::npos) << waited.error();
    EXPECT_NE(waited.error().find("另一个进程一直占用它"), std::string::npos) << waited.error();
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(20));
    // Once the holder is gone the lock is free again.
    EXPECT_TRUE(quarn::lock_beside(list, std::chrono::milliseconds(300)).has_value());
}
