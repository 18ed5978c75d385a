// Repository choice with an injected mirror table and clock; every mirror is
// a path on loopback servers made here (closed ports for mirrors that do not
// answer), so nothing beyond this machine is contacted.

#include "kelvath_install/repository.hpp"
#include "quarn_http/client.hpp"
#include "tlnet_fixture.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

using namespace kelvath::install;
using kelvath::mirror::Mirror;
using kelvath::mirror::MirrorTier;
using quarn::fixture::LoopbackHttpServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One year is 31,557,600 seconds, and the added 15,000,000 seconds are about 174 days, which keeps
// the result away from the turn of the year. For 2026 this gives 56 * 31,557,600 + 15,000,000 =
// 1,782,225,600 seconds, and whole years counted from 1970 lead back to 2026.
std::chrono::system_clock::time_point at_year(int year) {
    // Mid-year of `year` on the 365.25-day reckoning.
    return std::chrono::system_clock::time_point(std::chrono::seconds(
        static_cast<long long>((year - 1970) * 31'557'600LL + 15'000'000LL)));
}

// The padding makes the text longer than the 512 bytes a probe asks for, so a partial reply really
// is a part.
const std::string kTlpdb = "name 00texlive.config\ncategory Config\n" + std::string(2000, '%') + "\n";

// googletest builds a new fixture for each test, so every test starts with its own server and an
// empty request list. Both variables are cleared before and after, because choose_repository reads
// them and a value from the calling shell would change the choice.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TINYTEX_REPO");
        ::unsetenv("QUARN_MIRROR");
        server = std::make_unique<LoopbackHttpServer>(tmp.path() / "www");
    }
    // Runs even when a failed ASSERT ends the test early, so a variable set halfway does not reach
    // the next test.
    void TearDown() override {
        ::unsetenv("TINYTEX_REPO");
        ::unsetenv("QUARN_MIRROR");
    }
    // Row i lives under /m<i>; `answers` says which rows serve a database.
    std::vector<Mirror> table(std::initializer_list<int> answers, std::map<int, std::chrono::milliseconds> delays = {}) {
        // Indexed by i - 1: rows 1 to 5 are China, row 6 is the CDN and row 7 the fallback. Row 5
        // alone is marked experimental, by the last field of its entry.
        const MirrorTier tiers[] = {MirrorTier::China, MirrorTier::China, MirrorTier::China, MirrorTier::China,
                                    MirrorTier::China, MirrorTier::Cdn,   MirrorTier::Fallback};
        std::vector<Mirror> rows;
        for (int i = 1; i <= 7; ++i) {
            rows.push_back({"row " + std::to_string(i), server->origin() + "/m" + std::to_string(i), tiers[i - 1], i == 5});
            const bool answers_here = std::find(answers.begin(), answers.end(), i) != answers.end();
            // A row that does not answer still accepts the connection and replies 404; tests that
            // need a refused connection change the row's address themselves.
            LoopbackHttpServer::Reply r{answers_here ? 206 : 404, answers_here ? kTlpdb.substr(0, 512) : "no", {}, 0};
            if (delays.count(i)) r.delay = delays[i];
            // The paths are the same on each call, so a later table() in the same test replaces
            // the replies set by an earlier one. Call it just before the choice that depends on
            // it.
            server->route("/m" + std::to_string(i) + "/tlpkg/texlive.tlpdb", r);
        }
        return rows;
    }
    RepositoryOptions options(std::vector<Mirror> rows, int year = 2026) {
        RepositoryOptions o;
        o.table = std::move(rows);
        // The year is captured by value because the clock is called after this function has
        // returned.
        o.now = [year] { return at_year(year); };
        // Well above the 300 ms delay used below, so a slow mirror still counts as answering.
        o.probe_limit = 3s;
        o.historic_bases = std::vector<std::string>{server->origin() + "/h1", server->origin() + "/h2",
                                                    server->origin() + "/h3"};
        return o;
    }
    // Counts over the whole life of the server and includes the historic archive paths, which end
    // the same way. Compare against an earlier count, or read it after the first choice.
    std::size_t database_requests() const {
        std::size_t n = 0;
        for (const auto& r : server->requests()) n += r.path.ends_with("/tlpkg/texlive.tlpdb");
        return n;
    }

    // Declared before the server so that it is destroyed after it, as the server's folder lies
    // inside.
    quarn::test_support::TempDir tmp{"kelvath-repo"};
    std::unique_ptr<LoopbackHttpServer> server;
};

}  // namespace

TEST(CurrentYear, Edges) {
    using std::chrono::system_clock;
    EXPECT_EQ(current_year(at_year(2026)), 2026);
    // Results are held within 2010 to 2100, so 2150 becomes 2100 and 1999 becomes 2010.
    EXPECT_EQ(current_year(at_year(2150)), 2100);
    EXPECT_EQ(current_year(at_year(1999)), 2010);
    // A time before 1970 is not clamped to 2010 but replaced by 2026. Second 0 is valid, reads as
    // 1970 and is then raised to 2010.
    EXPECT_EQ(current_year(system_clock::time_point(std::chrono::seconds(-1))), 2026);
    EXPECT_EQ(current_year(system_clock::time_point(std::chrono::seconds(0))), 2010);
    // The year turns after whole 365.25-day years.
    EXPECT_EQ(current_year(system_clock::time_point(std::chrono::seconds(56LL * 31'557'600 - 1))), 2025);
    // 56 * 31,557,600 seconds are exactly 56 years, so this is the first second of 2026, and one
    // second less still counts as 2025.
    EXPECT_EQ(current_year(system_clock::time_point(std::chrono::seconds(56LL * 31'557'600))), 2026);
}

TEST_F(RepositoryTest, Probe) {
    struct Case {
        const char* what;
        LoopbackHttpServer::Reply reply;
        bool usable;
    };
    // A reply is usable when its status is a success, its body is not empty and its content type
    // is not HTML in either letter case. A content type with bytes outside ASCII cannot be checked
    // that way and does not rule the reply out.
    const Case cases[] = {
        {"206 with 512 bytes", {206, kTlpdb.substr(0, 512), {"Content-Range: bytes 0-511/2040"}, 0}, true},
        {"the whole file, range ignored", {200, kTlpdb + std::string(200000, 'x'), {"Content-Type: text/plain"}, 0}, true},
        {"an HTML page", {200, "<html>portal</html>", {"Content-Type: text/html; charset=utf-8"}, 0}, false},
        {"an HTML page in capitals", {200, "<html/>", {"Content-Type: Text/HTML"}, 0}, false},
        {"a content type with other bytes is not examined", {200, "x", {"Content-Type: text/html\xc3\xa9"}, 0}, true},
        {"404", {404, "not here", {}, 0}, false},
        {"500", {500, "", {}, 0}, false},
        {"an empty body", {200, "", {}, 0}, false},
    };
    auto client = quarn::http::Client::create({});
    ASSERT_TRUE(client);
    for (const auto& c : cases) {
        server->route("/p/tlpkg/texlive.tlpdb", c.reply);
        // The two trailing slashes must be removed before the database path is appended; the path
        // check below would otherwise see extra ones.
        auto r = probe_repository(server->origin() + "/p//", *client);
        // A bad reply is a result of false, not an error. Only a request that gets no reply at
        // all, as with the closed port below, returns an error.
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(*r, c.usable) << c.what;
        EXPECT_EQ(server->requests().back().range, "bytes=0-511") << c.what;
        EXPECT_EQ(server->requests().back().path, "/p/tlpkg/texlive.tlpdb") << c.what;
    }
    const std::string closed = "http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port());
    auto down = probe_repository(closed, *client);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().text().starts_with("http error: error sending request for url (" + closed +
                                                "/tlpkg/texlive.tlpdb): "))
        << down.error().text();
}

TEST_F(RepositoryTest, TheBestPlacedMirrorThatAnswersWins) {
    // Rows 2 and 4 answer, row 4 first: row 2 is chosen.
    auto chosen = choose_repository(std::nullopt, std::nullopt, options(table({2, 4}, {{2, 300ms}})));
    ASSERT_TRUE(chosen) << chosen.error().text();
    EXPECT_EQ(*chosen, server->origin() + "/m2");
    // Six probes (the fallback row is never probed), all with our user agent.
    EXPECT_EQ(database_requests(), 6u);
    EXPECT_EQ(server->count("/m7/tlpkg/texlive.tlpdb"), 0u);
    for (const auto& r : server->requests()) EXPECT_EQ(r.user_agent, std::string(kUserAgent));

    // Only the experimental row answers.
    chosen = choose_repository(std::nullopt, std::nullopt, options(table({5})));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, server->origin() + "/m5");

    // The experimental row comes after the other rows of its tier, the CDN after China.
    chosen = choose_repository(std::nullopt, std::nullopt, options(table({5, 6})));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, server->origin() + "/m5");
    auto rows = table({4, 5});
    // The address moves along with its row, so /m4 still means the ordinary row. Table order alone
    // would pick /m5 here.
    std::swap(rows[3], rows[4]);  // the experimental row now stands before row 4 in the table
    chosen = choose_repository(std::nullopt, std::nullopt, options(rows));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, server->origin() + "/m4");

    // No row answers: the fallback row, unprobed.
    chosen = choose_repository(std::nullopt, std::nullopt, options(table({7})));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, server->origin() + "/m7");

    // ... and without a fallback row, no repository at all.
    rows = table({});
    // Removes row 7, the only fallback row; the six that remain all reply 404.
    rows.pop_back();
    auto none = choose_repository(std::nullopt, std::nullopt, options(rows));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "mirror selection failed: no reachable tlnet repository");

    // Mirrors that refuse connections count as not answering.
    rows = table({3});
    // Row 1 now refuses the connection and row 2 replies 404. Neither may end the search, so row 3
    // is chosen.
    rows[0].url = "http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port()) + "/m1";
    chosen = choose_repository(std::nullopt, std::nullopt, options(rows));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, server->origin() + "/m3");
}

TEST_F(RepositoryTest, OverridesComeFirst) {
    // Only row 1 answers, so a choice that probes ends at /m1. The fallback row replies 404 here,
    // and getting /m7 therefore shows that it was taken without a probe.
    const auto rows = table({1});
    struct Case {
        const char* what;
        std::optional<std::string> choice;
        // A null pointer in this field or the next means that the variable is not set at all,
        // unlike a blank value.
        const char* tinytex_repo;
        const char* quarn_mirror;
        std::string chosen;
        bool probes;
    };
    const std::string m = "https://m.example";
    const std::string fallback = server->origin() + "/m7";
    const std::string probed = server->origin() + "/m1";
    // An address ending in /tlnet is used as it is, less its trailing slash; any other is taken as
    // a CTAN root and gets /systems/texlive/tlnet appended. Blanks around a value are trimmed
    // first, so " ctan " works and " \t" counts as no value.
    const Case cases[] = {
        {"caller's choice, a CTAN root", "https://m.example/CTAN/", "https://x.example/tlnet", nullptr,
         m + "/CTAN/systems/texlive/tlnet", false},
        {"caller's choice \"ctan\"", " ctan ", nullptr, nullptr, fallback, false},
        {"caller's choice \"auto\" probes", "auto", nullptr, nullptr, probed, true},
        {"an empty choice is none", "", nullptr, nullptr, probed, true},
        {"TINYTEX_REPO wins over QUARN_MIRROR", std::nullopt, "https://t.example/x/tlnet/", "https://q.example",
         "https://t.example/x/tlnet", false},
        {"a blank TINYTEX_REPO leaves QUARN_MIRROR", std::nullopt, " \t", "https://q.example",
         "https://q.example/systems/texlive/tlnet", false},
        {"TINYTEX_REPO that is not UTF-8 is unset", std::nullopt, "\xff", "https://q.example/tlnet",
         "https://q.example/tlnet", false},
        {"\"auto\" in a variable probes", std::nullopt, "auto", nullptr, probed, true},
        {"\"ctan\" in a variable names the fallback row", std::nullopt, nullptr, "ctan", fallback, false},
    };
    for (const auto& c : cases) {
        // Both branches are needed, because a variable set for one case would otherwise still be
        // there in the next.
        if (c.tinytex_repo) ::setenv("TINYTEX_REPO", c.tinytex_repo, 1);
        else ::unsetenv("TINYTEX_REPO");
        if (c.quarn_mirror) ::setenv("QUARN_MIRROR", c.quarn_mirror, 1);
        else ::unsetenv("QUARN_MIRROR");
        // The server counts on across cases, so only growth during this one call shows that it
        // probed.
        const auto before = database_requests();
        auto r = choose_repository(c.choice, std::nullopt, options(rows));
        ASSERT_TRUE(r) << c.what << ": " << r.error().text();
        EXPECT_EQ(*r, c.chosen) << c.what;
        EXPECT_EQ(database_requests() > before, c.probes) << c.what;
    }
}

TEST_F(RepositoryTest, PastYearsUseTheHistoricArchivesOnly) {
    const auto rows = table({1});
    server->route("/h1/2025/tlnet-final/tlpkg/texlive.tlpdb", {404, "", {}, 0});
    // Seven bytes are enough: the probe asks for a body that is not empty, not for a full 512
    // bytes.
    server->route("/h2/2025/tlnet-final/tlpkg/texlive.tlpdb", {206, "name x\n", {}, 0});
    auto r = choose_repository(std::nullopt, 2025, options(rows, 2026));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, server->origin() + "/h2/2025/tlnet-final");
    // The archives are tried in order and the search stops at the first that answers, so /h3 is
    // not asked after /h2 has.
    EXPECT_EQ(server->count("/h3/2025/tlnet-final/tlpkg/texlive.tlpdb"), 0u);
    EXPECT_EQ(server->count("/m1/tlpkg/texlive.tlpdb"), 0u);

    // None answers: no fallback to the table, even with a variable set.
    ::setenv("TINYTEX_REPO", "https://t.example/tlnet", 1);
    // No reply was set up for 2024, so all three archives fail. Row 1 of the table would answer
    // and the variable names a repository, yet neither may be used for a past year.
    auto none = choose_repository(std::nullopt, 2024, options(rows, 2026));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, InstallError::Kind::MirrorSelection);
    EXPECT_EQ(server->count("/h3/2024/tlnet-final/tlpkg/texlive.tlpdb"), 1u);
    ::unsetenv("TINYTEX_REPO");

    // The current year and later use the table; a clock before 1970 reads 2026.
    r = choose_repository(std::nullopt, 2026, options(rows, 2026));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, server->origin() + "/m1");
    auto o = options(rows);
    // This clock reads as 2026, so 2026 counts as the current year and 2023, asked for below, as a
    // past one without an archive.
    o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-100)); };
    r = choose_repository(std::nullopt, 2026, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, server->origin() + "/m1");
    r = choose_repository(std::nullopt, 2023, o);
    EXPECT_FALSE(r);
    // A clock in 2150 reads 2100: 2099 is past.
    o.now = [] { return at_year(2150); };
    r = choose_repository(std::nullopt, 2099, o);
    EXPECT_FALSE(r);
    // Row 1 would have answered, so the failure together with this single request shows that 2099
    // went to the archives and not to the table.
    EXPECT_EQ(server->count("/h1/2099/tlnet-final/tlpkg/texlive.tlpdb"), 1u);
}
