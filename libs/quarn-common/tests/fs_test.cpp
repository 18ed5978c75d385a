#include "quarn_common/fs.hpp"

#include <sys/stat.h>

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
    EXPECT_EQ(quarn::read_file(f).value(), "new contents");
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
    EXPECT_EQ(quarn::read_file(f).value(), "precious");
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

TEST(ReadFile, MissingFileIsAnError) {
    auto r = quarn::read_file("/nonexistent/quarn/file");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
