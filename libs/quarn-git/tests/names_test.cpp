// Names and addresses as git takes them.

#include "quarn_git/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Names, RedactsOnlyPasswords) {
    // The password runs from the first colon after the user name to the '@' before the host, so
    // p:q is replaced whole. The port's colon and an '@' in the path or query do not count, and
    // the forms without a scheme come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://u:p@h/x", "https://u:redacted@h/x"},
        {"https://u@h/x", "https://u@h/x"},
        {"https://h/x@y", "https://h/x@y"},
        {"git@github.com:me/x.git", "git@github.com:me/x.git"},
        {"https://u:p:q@h:8080/x?a=b:c@d", "https://u:redacted@h:8080/x?a=b:c@d"},
        {"/srv/git/x.git", "/srv/git/x.git"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(quarn::git::redact_url_password(in), out) << in;
}

TEST(Names, ReferenceRulesAndBranchNames) {
    // Full reference names and the rule each breaks ("" when valid).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"refs/heads/topic/x", ""},
        {"", "Reference name cannot be empty"},
        {"refs/heads/a b", "Reference name cannot contain ' '"},
        {"refs/heads/a..b", "Reference name cannot contain '..'"},
        {"refs/heads/a@{1}", "Reference name cannot contain '@{'"},
        {"refs/heads//a", "Reference name cannot contain repeated slashes"},
        {"refs/heads/a.", "Reference name cannot end with '.'"},
        {"refs/heads/.a", "Reference name components cannot begin with '.'"},
        {"refs/heads/a.lock", "Reference name cannot end with '.lock'"},
        {"refs/heads/a\x01", "Reference name cannot contain control characters"},
    };
    // A valid name yields no error, which is turned into "" here to match the table.
    for (const auto& [name, rule] : cases) {
        auto err = quarn::git::reference_name_error(name);
        EXPECT_EQ(err ? err->text() : std::string(), rule) << name;
    }
    EXPECT_EQ(quarn::git::branch_ref("topic").value(), "refs/heads/topic");
    // These two are refused with messages about the branch name, not the full reference name. On a
    // git command line a leading '-' would read as an option.
    EXPECT_EQ(quarn::git::branch_ref("HEAD").error().text(), "Branch name cannot be 'HEAD'");
    EXPECT_EQ(quarn::git::branch_ref("-x").error().text(), "Branch name cannot begin with '-'");
}

TEST(Names, TreePathComponents) {
    using Parts = std::vector<std::string>;
    // Doubled and trailing slashes leave no empty parts, and '.' is dropped except at the start:
    // a//./b/ gives a and b, while ./a keeps its dot. A leading slash is a component of its own,
    // and a backslash is an ordinary character.
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"a/b.tex", {"a", "b.tex"}},
        {"a//./b/", {"a", "b"}},
        {"./a", {".", "a"}},
        {"/a", {"/", "a"}},
        {"a\\b", {"a\\b"}},
        {"", {}},
    };
    for (const auto& [path, parts] : cases) EXPECT_EQ(quarn::git::tree_path_components(path), parts) << path;
}

}  // namespace
