// Commit objects read as text, and the dates they are shown as.

#include "quarn_git/commit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Commit, DatesAreUtcProlepticGregorian) {
    // Times before 1970 must round down to the earlier day: -1 is the last second of the day
    // before, where division truncating toward zero would pick 1970-01-01. 951782400 covers the
    // leap day of a century year divisible by 400, and year 1 needs padding to four digits.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
    };
    for (const auto& [secs, text] : cases) EXPECT_EQ(quarn::git::format_utc(secs), text) << secs;
}

TEST(Commit, SplitsHeadersSignaturesAndTitle) {
    const std::string raw =
        "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
        "author  A U Thor  <a@example.org> 1700000000 +0100\n"
        "committer C <c@example.org> -5 -0000\n"
        "gpgsig -----BEGIN\n continued\n"
        "\n"
        "Title line\r\nstill title\r\n\r\nbody\n";
    const auto c = quarn::git::split_commit(raw);
    EXPECT_EQ(c.headers.size(), 4u);  // the continuation line is left out
    ASSERT_TRUE(c.has_message);
    // Only an empty line ends the title, here a CRLF one, so the line break inside the title stays
    // as written.
    EXPECT_EQ(quarn::git::message_title(c.message), "Title line\r\nstill title");
    auto author = quarn::git::parse_signature(quarn::git::header_field(c, "author").value());
    ASSERT_TRUE(author);
    EXPECT_EQ(author->name, "A U Thor");
    EXPECT_EQ(author->email, "a@example.org");
    // The zone must be present but is not applied: +0100 leaves the seconds unchanged.
    EXPECT_EQ(quarn::git::parse_seconds(author->rest), 1700000000);
    EXPECT_EQ(quarn::git::committer_time(c), -5);
    EXPECT_FALSE(quarn::git::header_field(c, "parent"));

    // In order: nothing at all, no zone, a zone that is too short, a non-digit before the seconds,
    // and a number beyond 64 bits.
    const std::vector<std::string> bad_tails = {"", " 12", " 12 +01", " x1 +0100", " 99999999999999999999 +0000"};
    for (const auto& tail : bad_tails) EXPECT_EQ(quarn::git::parse_seconds(tail), std::nullopt) << tail;
    EXPECT_FALSE(quarn::git::parse_signature("no brackets 1 +0000"));
}

}  // namespace
