/*
 * Checks the table of shell operations from both sides. The first test walks the table and looks
 * each row up again by name, and the second tries fixed names, most of them to be refused. The
 * flag given to find_shell_operation decides whether test hooks can be found.
 */
#include "desktop.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace quarn::host;

// Every row is found under its own name, once; test hooks only with them.
TEST(ShellOperations, EveryRowIsFoundByItsName) {
    std::set<std::string_view> names;
    for (const auto& op : DesktopShell::shell_operations()) {
        EXPECT_TRUE(names.insert(op.name).second) << op.name << " twice";
        EXPECT_TRUE(op.name.starts_with("plugin:")) << op.name;
        EXPECT_EQ(std::count(op.name.begin(), op.name.end(), '|'), 1) << op.name;
        EXPECT_NE(op.handler, nullptr) << op.name;
        EXPECT_EQ(op.test_hook, op.name.starts_with("plugin:test|")) << op.name;
        // Compares addresses, not contents: the lookup must return the very row of the table, so a
        // copy would fail.
        EXPECT_EQ(DesktopShell::find_shell_operation(op.name, true), &op) << op.name;
        EXPECT_EQ(DesktopShell::find_shell_operation(op.name, false), op.test_hook ? nullptr : &op) << op.name;
        // Nested fields go with the OptOptions kind and no other: such an argument must list some,
        // and the rest must have none.
        for (const auto& a : op.args) EXPECT_EQ(a.fields.empty(), a.kind != ShellArgKind::OptOptions) << op.name;
    }
}

TEST(ShellOperations, OnlyWhatThePageUsesIsFound) {
    // Besides unlisted operations, the names include near misses: a trailing space, upper case, a
    // missing prefix.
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
        {"plugin:test|emit", false},             {"plugin:storage|load", true},
        {"plugin:storage|set", true},            {"plugin:storage|clear", false},
        {"plugin:fs|read_dir ", false},          {"plugin:FS|read_dir", false},
        {"plugin:fs", false},                    {"plugin:", false},
        {"fs|read_dir", false},                  {"plugin:test|unknown", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopShell::find_shell_operation(c.name, false) != nullptr, c.allowed) << c.name;
    EXPECT_NE(DesktopShell::find_shell_operation("plugin:test|emit", true), nullptr);
    // Allowing test hooks does not make an unknown name under their prefix found.
    EXPECT_EQ(DesktopShell::find_shell_operation("plugin:test|unknown", true), nullptr);
}
