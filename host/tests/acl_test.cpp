/*
 * Exercises the rules for what a page may ask of the host: the refusal text, the URLs that may be
 * opened and the file paths a scope grants. The later tests build a LinkedProject on disk, pin
 * down how real_location resolves links, and then expect FsScope to judge such paths by where they
 * lead. Roots enter a scope through allow or allow_project, and a check answers with the real
 * location or an error.
 */
#include "acl.hpp"
#include "quarn_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace quarn::host;
namespace fs = std::filesystem;
using quarn::test_support::TempDir;

TEST(Acl, RefusalNamesTheOperation) {
    EXPECT_EQ(acl_refusal("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}

TEST(Acl, OpenerUrlScope) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.org/a?b=c", true}, {"HTTP://example.org", true}, {"mailto:a@b.c", true},
        {"tel:+861234", true},              {"file:///etc/passwd", false}, {"ftp://example.org", false},
        {"javascript:alert(1)", false},     {"http://", false},            {"https://a b", false},
        {"https://a\nb", false},            {"/usr/bin/xterm", false},     {"--help", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

// Grants match whole path components: project covers itself and what lies below it, while project2
// and picked.tex.bak merely share leading characters and stay refused. Paths need not exist for a
// grant or a check to work.
TEST(Acl, FsScopeCoversGrantedTreesOnly) {
    FsScope scope;
    EXPECT_FALSE(scope.check("/nonexistent-quarn/u/project/main.tex"));
    scope.allow("/nonexistent-quarn/u/project/");
    scope.allow("/nonexistent-quarn/picked.tex");
    EXPECT_TRUE(scope.check("/nonexistent-quarn/u/project"));
    EXPECT_TRUE(scope.check("/nonexistent-quarn/u/project/"));
    EXPECT_TRUE(scope.check("/nonexistent-quarn/u/project/sub/./main.tex"));
    EXPECT_TRUE(scope.check("/nonexistent-quarn/picked.tex"));
    EXPECT_FALSE(scope.check("/nonexistent-quarn/picked.tex.bak"));
    EXPECT_FALSE(scope.check("/nonexistent-quarn/u/project2/x"));
    EXPECT_FALSE(scope.check("/nonexistent-quarn/u/project/../secret"));
    EXPECT_FALSE(scope.check("relative/path"));
    EXPECT_FALSE(scope.check(""));
    // The explicit length carries the view past the embedded NUL; built from the bare literal it
    // would end at project/a, which is a granted path.
    EXPECT_FALSE(scope.check(std::string_view("/nonexistent-quarn/u/project/a\0b", 33)));
    auto refused = scope.check("/etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("forbidden path: /etc/passwd"), std::string::npos);
    ASSERT_TRUE(scope.check("/nonexistent-quarn/u/project/a/../b"));
    EXPECT_EQ(*scope.check("/nonexistent-quarn/u/project/a/../b"), "/nonexistent-quarn/u/project/b");
}

namespace {

// A project folder with links that lead out of it and links that stay inside.
struct LinkedProject {
    // Declared first because home and proj are initialised from it, in declaration order.
    TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path proj = home / "proj";
    LinkedProject() {
        fs::create_directories(proj / "a" / "b" / "c");
        dir.write("home/secret.txt", "secret");
        dir.write("home/proj/main.tex", "x");
        fs::create_symlink("/etc", proj / "etc");
        fs::create_symlink(home, proj / "home");
        // Counted from proj/a, the three steps up are proj, home and the temporary folder, so a/up
        // leads above home.
        fs::create_symlink("../../..", proj / "a" / "up");
        fs::create_symlink("a/b/c", proj / "deep");
        // planted.txt is not created, so this link names a place outside the project that does not
        // exist yet.
        fs::create_symlink(home / "planted.txt", proj / "dangling");
        fs::create_symlink("main.tex", proj / "inner");
        fs::create_symlink("loop2", proj / "loop1");
        fs::create_symlink("loop1", proj / "loop2");
        fs::create_symlink(proj, home / "alias");
    }
};

}  // namespace

// Links are resolved one component at a time, so ".." applies to the link's target: deep/../../..
// goes from a/b/c to a/b, a and then proj. Missing components are kept as written, and a following
// ".." takes them away again, as in missing/../etc/x.
TEST(Acl, RealLocationFollowsLinksAsTheSystemDoes) {
    LinkedProject t;
    const fs::path& p = t.proj;
    struct Case {
        fs::path in;
        LastLink last;
        fs::path out;
    } cases[] = {
        {p / "main.tex", LastLink::Follow, p / "main.tex"},
        {p / "inner", LastLink::Follow, p / "main.tex"},
        {p / "inner", LastLink::Keep, p / "inner"},
        {p / "etc" / "passwd", LastLink::Follow, "/etc/passwd"},
        {p / "etc", LastLink::Keep, p / "etc"},
        {p / "etc/", LastLink::Keep, "/etc"},  // a trailing separator follows the link
        {p / "home" / "secret.txt", LastLink::Follow, t.home / "secret.txt"},
        {p / "etc" / ".." / "main.tex", LastLink::Follow, "/main.tex"},  // ".." after the link, not before
        {p / "a" / "up" / "x", LastLink::Follow, t.dir.path() / "x"},
        {p / "deep" / ".." / ".." / "..", LastLink::Follow, p},
        {p / "dangling", LastLink::Follow, t.home / "planted.txt"},
        {p / "missing" / ".." / "etc" / "x", LastLink::Follow, "/etc/x"},
        {p / "missing" / "new.tex", LastLink::Follow, p / "missing" / "new.tex"},
        {t.home / "alias" / "main.tex", LastLink::Follow, p / "main.tex"},
        {"/", LastLink::Follow, "/"},
        {"/..", LastLink::Follow, "/"},
    };
    for (const auto& c : cases) {
        auto r = real_location(c.in, c.last);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
    // loop1 and loop2 name each other, so resolving ends with the errno value ELOOP instead of a
    // path.
    auto loop = real_location(p / "loop1" / "x");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), ELOOP);
    EXPECT_FALSE(real_location("relative"));
}

TEST(Acl, ScopeChecksWhereAPathReallyLeads) {
    LinkedProject t;
    FsScope scope(t.home);
    ASSERT_TRUE(scope.allow_project(t.proj));
    const fs::path& p = t.proj;
    struct Case {
        fs::path path;
        LastLink last;
        bool allowed;
    } cases[] = {
        {p / "main.tex", LastLink::Follow, true},
        {p / "inner", LastLink::Follow, true},
        {p / "deep" / ".." / "..", LastLink::Follow, true},
        {t.home / "alias" / "main.tex", LastLink::Follow, true},  // the project, reached from outside
        {p / "etc" / "passwd", LastLink::Follow, false},
        {p / "etc", LastLink::Follow, false},
        {p / "etc", LastLink::Keep, true},  // the link itself (remove, rename)
        {p / "home" / "secret.txt", LastLink::Follow, false},
        {p / "home" / "secret.txt", LastLink::Keep, false},
        {p / "a" / "up" / "secret.txt", LastLink::Follow, false},
        {p / "dangling", LastLink::Follow, false},
        {p / "etc" / ".." / "proj" / "main.tex", LastLink::Follow, false},
        {p / "loop1", LastLink::Follow, false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.check(c.path.native(), c.last).has_value(), c.allowed) << c.path;
    // The answer is the real location, which the operation then uses.
    EXPECT_EQ(*scope.check((p / "inner").native()), p / "main.tex");
}

TEST(Acl, ProjectGrantsAreRealFoldersBelowHome) {
    LinkedProject t;
    FsScope scope(t.home);
    // A spelling that reads as a folder far above but leads into the project
    // grants the project.
    const fs::path crafted = t.proj / "deep" / ".." / ".." / "..";
    // Taken as text, the three ".." drop deep, proj and home, which leaves the temporary folder, a
    // prefix of home; followed through the link, the same path ends at proj.
    ASSERT_TRUE(fs::path(t.home).lexically_normal().native().starts_with(crafted.lexically_normal().native()));
    EXPECT_TRUE(scope.allow_project(crafted));
    EXPECT_EQ(scope.roots(), std::vector<fs::path>{t.proj});
    EXPECT_FALSE(scope.check((t.home / "secret.txt").native()));

    // Home and folders above it are refused in each spelling; a/up/.. is the parent of the
    // temporary folder.
    for (const fs::path& refused : {fs::path("/"), t.home, t.home / ".", t.dir.path(), t.proj / "a" / "up" / ".."})
        EXPECT_FALSE(scope.allow_project(refused)) << refused;
    EXPECT_EQ(scope.roots(), std::vector<fs::path>{t.proj});
    // What the user picks is the user's choice, also a folder above the projects.
    scope.allow(t.home);
    // This file was refused while proj was the sole root; allow() is not held to folders below
    // home as allow_project() is.
    EXPECT_TRUE(scope.check((t.home / "secret.txt").native()));
}
