// git status in its machine format (v2, NUL-separated) read back as changes.

#include "quarn_git/status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quarn::git::Change;
using quarn::git::parse_porcelain_status;

// An ordinary record up to its path: kind 1, then .M, which means unchanged in the index and
// modified in the work tree. It ends with a space, so a path can be put straight behind it.
constexpr std::string_view kOrdinary = "1 .M N... 100644 100644 100644 0123 0123 ";
// The NUL is added as a char, so it counts in the string's length and ends the record as -z output
// does. An empty head gives a bare path, the form in which a rename's origin follows its record.
std::string rec(std::string_view head, std::string_view path) { return std::string(head) + std::string(path) + '\0'; }

TEST(PorcelainStatus, RecordsBecomeChangesStagedFirstUntrackedMergedByPath) {
    using std::string_literals::operator""s;
    // An expected nullopt means the output is refused as a whole, which is not the same as an
    // empty list of changes.
    struct Case {
        std::string name;
        std::string output;
        std::optional<std::vector<Change>> expected;
    };
    // Literals with a NUL inside need the s suffix: built from a plain char pointer, the string
    // would stop at the first NUL and "1\0" would arrive as "1". In the merge case y.tex comes
    // last in the input but first in the result because it is staged; a, m and z follow by path,
    // whatever their kind.
    const std::vector<Case> cases = {
        {"empty", "", std::vector<Change>{}},
        {"headers and ignored are skipped", "# branch.oid (initial)\0# branch.head main\0! build/x.log\0"s,
         std::vector<Change>{}},
        {"modified in the work tree", rec(kOrdinary, "a.tex"), std::vector<Change>{{"a.tex", "modified", false}}},
        {"staged and changed again", rec("1 MM N... 100644 100644 100644 0123 0123 ", "b.tex"),
         std::vector<Change>{{"b.tex", "modified", true}, {"b.tex", "modified", false}}},
        {"paths keep spaces and backslashes", rec("1 A. N... 000000 100644 100644 0000 0123 ", "a b\\c.tex"),
         std::vector<Change>{{"a b\\c.tex", "added", true}}},
        {"intent to add is untracked", rec("1 .A N... 000000 000000 100644 0000 0000 ", "n.tex"),
         std::vector<Change>{{"n.tex", "untracked", false}}},
        {"rename skips the record of its origin",
         rec("2 R. N... 100644 100644 100644 0123 0123 R100 ", "new.tex") + rec("", "old.tex"),
         std::vector<Change>{{"new.tex", "renamed", true}}},
        {"conflict", rec("u UU N... 100644 100644 100644 100644 01 02 03 ", "c.tex"),
         std::vector<Change>{{"c.tex", "conflict", false}}},
        {"untracked merge in by path after the staged ones",
         rec("? ", "z.tex") + rec(kOrdinary, "m.tex") + rec("? ", "a.tex") +
             rec("1 D. N... 100644 000000 000000 0123 0000 ", "y.tex"),
         std::vector<Change>{{"y.tex", "deleted", true},
                             {"a.tex", "untracked", false},
                             {"m.tex", "modified", false},
                             {"z.tex", "untracked", false}}},
        {"no trailing NUL", std::string(kOrdinary) + "last.tex", std::vector<Change>{{"last.tex", "modified", false}}},
        {"unknown record kind", rec("3 .M ", "x"), std::nullopt},
        {"record too short", "1\0"s, std::nullopt},
        {"missing fields", "1 .M N... 100644\0"s, std::nullopt},
        {"conflict missing fields", "u UU N... 1 2 3\0"s, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_porcelain_status(c.output), c.expected) << c.name;
}

TEST(PorcelainStatus, ArgumentsFollowTheSettings) {
    // Left at its defaults, so the first expectation also pins these: untracked files shown,
    // renames "true", limit 1000.
    quarn::git::StatusSettings settings;
    EXPECT_EQ(quarn::git::porcelain_status_args(settings),
              (std::vector<std::string>{"--no-optional-locks", "-c", "status.renames=true", "-c",
                                        "status.renameLimit=1000", "status", "--porcelain=v2", "-z",
                                        "--untracked-files=all"}));
    // Each of the three settings differs from its default, so an argument that ignored its setting
    // would show up here.
    settings = {.show_untracked = false, .renames = "copies", .rename_limit = 5};
    EXPECT_EQ(quarn::git::porcelain_status_args(settings),
              (std::vector<std::string>{"--no-optional-locks", "-c", "status.renames=copies", "-c",
                                        "status.renameLimit=5", "status", "--porcelain=v2", "-z",
                                        "--untracked-files=no"}));
}

}  // namespace
