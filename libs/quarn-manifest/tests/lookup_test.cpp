/*
 * Tests find_manifest, which climbs from a start folder towards the root and answers the first
 * manifest it meets. Each test builds its own tree in a TempDir and compares the answer, or the
 * error text, with what that tree should give. Tests with relative starts also move the working
 * folder through WorkingDir, declared after the TempDir so that the old folder is restored before
 * the TempDir is destroyed.
 */
#include "quarn_manifest/manifest.hpp"

#include "quarn_common/fs.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace quarn::manifest;
using quarn::manifest::testing_support::TempDir;

// Changes the working folder for one test and restores it afterwards.
class WorkingDir {
public:
    // The initialiser saves the old folder before the body changes it. The working folder belongs
    // to the whole process, so relative paths used elsewhere shift as well while this object
    // lives.
    explicit WorkingDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~WorkingDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Climbs until a path equals its own parent, which holds for the root and also for the empty path
// that a relative start ends in.
bool any_manifest_above(fs::path p) {
    for (;;) {
        if (quarn::is_file(p / "quarn.toml") || quarn::is_file(p / "Quarn.toml")) return true;
        if (p == p.parent_path()) return false;
        p = p.parent_path();
    }
}

struct LookupCase {
    const char* name;
    std::vector<std::string> files;    // created with some content
    std::vector<std::string> folders;  // created empty
    std::string start;
    std::string expected;  // relative to the temporary folder
};

TEST(FindManifest, NearestFolderAndNameOrder) {
    const LookupCase cases[] = {
        {"start folder wins over its parent", {"quarn.toml", "p/quarn.toml"}, {}, "p", "p/quarn.toml"},
        {"second name", {"p/Quarn.toml"}, {}, "p", "p/Quarn.toml"},
        {"first name before second", {"p/quarn.toml", "p/Quarn.toml"}, {}, "p", "p/quarn.toml"},
        {"nearest parent", {"quarn.toml", "p/Quarn.toml"}, {"p/a/b"}, "p/a/b", "p/Quarn.toml"},
        {"a folder of that name does not count", {"quarn.toml"}, {"p/quarn.toml", "p/Quarn.toml"}, "p",
         "quarn.toml"},
        {"a trailing separator", {"p/quarn.toml"}, {"p/a"}, "p/a/", "p/quarn.toml"},
        {"the start need not exist", {"p/quarn.toml"}, {}, "p/missing/deeper", "p/quarn.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Rows such as p/quarn.toml name no folder p, so write has to create missing parents.
        for (const auto& f : c.files) dir.write(f, "[package]\n");
        for (const auto& d : c.folders) fs::create_directories(dir.path() / d);
        auto found = find_manifest(dir.path() / c.start);
        ASSERT_TRUE(found.has_value()) << found.error().text();
        // Both sides are normalised as text, so a start like p/a/ may leave its spelling in the
        // answer without failing the row.
        EXPECT_EQ(fs::path(*found).lexically_normal(), (dir.path() / c.expected).lexically_normal());
    }
}

TEST(FindManifest, AnswersTheJoinedPathUnresolved) {
    TempDir dir;
    dir.write("p/quarn.toml", "");
    fs::create_directories(dir.path() / "p/a");
    auto found = find_manifest(dir.path() / "p/a/../a");
    ASSERT_TRUE(found.has_value());
    // "p/a/../a" -> "p/a/.." -> "p/a": the answer is that text joined with the name.
    EXPECT_EQ(*found, dir.path() / "p/a/../quarn.toml") << *found;
}

TEST(FindManifest, FollowsLinksToFilesOnly) {
    TempDir dir;
    const auto target = dir.write("elsewhere/real.toml", "");
    fs::create_directories(dir.path() / "p/q");
    fs::create_symlink(target, dir.path() / "p/quarn.toml");
    // gone.toml is never created, so this nearer link dangles and the search must pass over it.
    // The answer is then the path of the link in p, not of its target.
    fs::create_symlink(dir.path() / "gone.toml", dir.path() / "p/q/quarn.toml");
    auto found = find_manifest(dir.path() / "p/q");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, dir.path() / "p/quarn.toml");
}

TEST(FindManifest, RelativeStartEndsInTheWorkingFolder) {
    TempDir dir;
    dir.write("quarn.toml", "");
    dir.write("x/Quarn.toml", "");
    fs::create_directories(dir.path() / "x/y/z");
    WorkingDir cwd(dir.path());
    // The climb goes x/y/z, x/y, x and stops there at Quarn.toml, before the manifest in the
    // working folder.
    auto in_x = find_manifest("x/y/z");
    ASSERT_TRUE(in_x.has_value());
    EXPECT_EQ(*in_x, fs::path("x/Quarn.toml"));
    // Neither folder exists. The climb runs out of components, and the last place looked in is the
    // working folder itself, so the answer is the bare name.
    auto bare = find_manifest("other/deeper");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(*bare, fs::path("quarn.toml"));
}

TEST(FindManifest, StopsAtTheRootAndNamesTheStartAsPassed) {
    TempDir dir;
    fs::create_directories(dir.path() / "a/b");
    // A manifest above the temporary folder would be found and defeat the not-found checks below.
    if (any_manifest_above(dir.path())) GTEST_SKIP() << "a folder above the test folder holds a manifest";
    const fs::path start = dir.path() / "a/./b/";
    auto found = find_manifest(start);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, ManifestError::Kind::NotFound);
    EXPECT_EQ(found.error().text(), "manifest not found: searched from " + start.string());

    WorkingDir cwd(dir.path() / "a");
    auto relative = find_manifest("b/../b");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().text(), "manifest not found: searched from b/../b");

    auto root = find_manifest("/");
    // The machine's own root folder may hold a manifest, so the result is judged only when it
    // holds neither name.
    if (!quarn::is_file("/quarn.toml") && !quarn::is_file("/Quarn.toml")) {
        ASSERT_FALSE(root.has_value());
        EXPECT_EQ(root.error().text(), "manifest not found: searched from /");
    }
}

}  // namespace
