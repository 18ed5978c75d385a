#include "acl.hpp"

#include <gtest/gtest.h>

using namespace quarn::host;

TEST(Acl, GrantsOnlyWhatThePageUses) {
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"plugin:window|toggle_maximize", true}, {"plugin:window|minimize", true},
        {"plugin:window|destroy", true},         {"plugin:window|maximize", false},
        {"plugin:window|set_title", false},      {"plugin:window|create", false},
        {"plugin:fs|read_dir", true},            {"plugin:fs|write_file", false},
        {"plugin:shell|execute", false},         {"plugin:opener|open_path", false},
        {"plugin:opener|open_url", true},        {"plugin:dialog|message", true},
        {"plugin:test|emit", false},
    };
    for (const auto& c : cases) EXPECT_EQ(operation_allowed(c.name, false), c.allowed) << c.name;
    EXPECT_TRUE(operation_allowed("plugin:test|emit", true));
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

TEST(Acl, FsScopeCoversGrantedTreesOnly) {
    FsScope scope;
    EXPECT_FALSE(scope.check("/home/u/project/main.tex"));
    scope.allow("/home/u/project/");
    scope.allow("/tmp/picked.tex");
    EXPECT_TRUE(scope.check("/home/u/project"));
    EXPECT_TRUE(scope.check("/home/u/project/"));
    EXPECT_TRUE(scope.check("/home/u/project/sub/./main.tex"));
    EXPECT_TRUE(scope.check("/tmp/picked.tex"));
    EXPECT_FALSE(scope.check("/tmp/picked.tex.bak"));
    EXPECT_FALSE(scope.check("/home/u/project2/x"));
    EXPECT_FALSE(scope.check("/home/u/project/../secret"));
    EXPECT_FALSE(scope.check("relative/path"));
    EXPECT_FALSE(scope.check(""));
    auto refused = scope.check("/etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("forbidden path: /etc/passwd"), std::string::npos);
    ASSERT_TRUE(scope.check("/home/u/project/a/../b"));
    EXPECT_EQ(*scope.check("/home/u/project/a/../b"), "/home/u/project/b");
}
