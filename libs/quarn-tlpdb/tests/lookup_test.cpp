// The missing-package lookup against a generated tlnet tree served by a
// loopback HTTP server (no CTAN mirror is reachable from tests): fetching,
// retrying, verifying and caching the database, and choosing packages.

#include "quarn_tlpdb/lookup.hpp"
#include "quarn_test/temp_dir.hpp"
#include "tlnet_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace quarn::tlpdb;
using quarn::fixture::FakePackage;
using quarn::fixture::LoopbackHttpServer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The path of the database below a mirror's base address; its checksum is requested at the same
// path with ".sha512" added.
constexpr const char* kTlpdbPath = "/systems/texlive/tlnet/tlpkg/texlive.tlpdb";

// Builds a package whose files all hold the same short text, as these tests look at names and not
// at contents.
FakePackage pkg(std::string name, std::vector<std::string> files) {
    FakePackage p;
    p.name = std::move(name);
    p.shortdesc = "Made by a test";
    for (auto& f : files) p.runfiles.emplace_back(std::move(f), "% run file\n");
    return p;
}

// A CTAN root: docroot/systems/texlive/tlnet is the tlnet tree. The tests
// only read it: it is generated once for all of them; each test has a folder
// of its own for its cache.
class LookupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        www_ = new quarn::test_support::TempDir("quarn-lookup-www");
        // The packages are chosen for the lookup rules: foo-extra stands before foo and also has
        // foo.sty, shared.cfg is in two packages that do not bear its stem, and x.sty belongs to a
        // package with another name.
        quarn::fixture::write_tlnet_tree(
            www_->path() / "systems/texlive/tlnet",
            {pkg("foo-extra", {"RELOC/tex/latex/foo-extra/foo.sty", "RELOC/tex/latex/foo-extra/foo-extra.sty"}),
             pkg("foo", {"RELOC/tex/latex/foo/foo.sty"}),
             pkg("alpha", {"RELOC/tex/latex/alpha/shared.cfg"}),
             pkg("beta", {"RELOC/tex/latex/beta/shared.cfg"}),
             pkg("ctex", {"RELOC/tex/latex/ctex/ctexart.cls", "RELOC/tex/latex/ctex/x.sty"})});
    }
    static void TearDownTestSuite() {
        delete www_;
        www_ = nullptr;
    }
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be a writable copy and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/quarn-lookup-XXXXXX";
        tmp_ = ::mkdtemp(tmpl);
        docroot_ = www_->path();
        // A new server for each test starts its request counts from zero and carries over no
        // routes or planned failures.
        server_ = std::make_unique<LoopbackHttpServer>(docroot_);
        ::unsetenv("QUARN_MIRROR");
    }
    void TearDown() override {
        // The server goes before the folder is removed. The error code below keeps a failed
        // clean-up from throwing.
        server_.reset();
        ::unsetenv("QUARN_MIRROR");
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }

    // Mirror and redirector both on loopback; no pause between attempts.
    ClientOptions options(std::optional<std::string> mirror = std::nullopt) {
        ClientOptions o;
        o.cache_root = tmp_ / "cache";
        o.mirror = mirror ? *mirror : server_->origin();
        // Nothing listens on this port, so the fallback fails unless a test sets a redirector of
        // its own.
        o.redirector = "http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port());
        o.retry_pause = 0ms;
        return o;
    }

    std::vector<std::string> packages_of(const std::vector<MissingPackage>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.package);
        return out;
    }

    // Shared by the whole suite, hence static; TearDownTestSuite deletes it.
    static quarn::test_support::TempDir* www_;
    fs::path tmp_, docroot_;
    std::unique_ptr<LoopbackHttpServer> server_;
};
quarn::test_support::TempDir* LookupTest::www_ = nullptr;

}  // namespace

TEST(LookupHelpers, MirrorAddresses) {
    struct Case {
        std::string base, url;
    };
    // A base whose last component is tlnet is used as it stands, and any other gets
    // systems/texlive/tlnet appended. Trailing slashes are dropped, and tlnetx shows that the
    // whole component has to match.
    const Case cases[] = {
        {"https://m.example/CTAN", "https://m.example/CTAN/systems/texlive/tlnet/tlpkg/texlive.tlpdb"},
        {"https://m.example/CTAN/", "https://m.example/CTAN/systems/texlive/tlnet/tlpkg/texlive.tlpdb"},
        {"https://m.example/CTAN/systems/texlive/tlnet", "https://m.example/CTAN/systems/texlive/tlnet/tlpkg/texlive.tlpdb"},
        {"https://m.example/tlnet//", "https://m.example/tlnet/tlpkg/texlive.tlpdb"},
        {"https://m.example/tlnetx", "https://m.example/tlnetx/systems/texlive/tlnet/tlpkg/texlive.tlpdb"},
    };
    for (const auto& c : cases) EXPECT_EQ(tlpdb_url(c.base), c.url) << c.base;

    struct Env {
        const char* value;
        std::string mirror;
    };
    // A null value leaves the variable unset. Blank text, "auto" and invalid UTF-8 all give the
    // default, and surrounding white space is removed while a trailing slash is kept.
    const Env envs[] = {
        {nullptr, std::string(kDefaultMirror)},
        {"", std::string(kDefaultMirror)},
        {"  \t", std::string(kDefaultMirror)},
        {"auto", std::string(kDefaultMirror)},
        {"ctan", std::string(kCtanRedirector)},
        {" https://m.example/CTAN/ \n", "https://m.example/CTAN/"},
        {"\xff", std::string(kDefaultMirror)},
    };
    for (const auto& e : envs) {
        if (e.value) ::setenv("QUARN_MIRROR", e.value, 1);
        else ::unsetenv("QUARN_MIRROR");
        EXPECT_EQ(configured_mirror(), e.mirror) << (e.value ? e.value : "(unset)");
    }
    ::unsetenv("QUARN_MIRROR");
}

TEST(LookupHelpers, StemsAndChoices) {
    // Only the last extension is removed, so a.tar.gz gives a.tar. A leading dot starts no
    // extension, and a path ending in a slash comes back unchanged.
    for (auto [file, stem] : {std::pair{"foo.sty", "foo"}, {"sub/foo.sty", "foo"}, {"foo", "foo"}, {"a.tar.gz", "a.tar"},
                              {".hidden", ".hidden"}, {"dir/", "dir/"}})
        EXPECT_EQ(file_stem_or_name(file), stem) << file;

    // Both orders are tried so that a choice made by position alone would fail in one of them. The
    // second order also spells the package Foo, to test the match without letter case.
    for (const char* order : {"extra-first", "plain-first"}) {
        std::string text = "name foo-extra\nrunfiles a/foo.sty\n\nname foo\nrunfiles b/foo.sty\n\n";
        if (std::string(order) == "plain-first") text = "name Foo\nrunfiles b/foo.sty\n\nname foo-extra\nrunfiles a/foo.sty\n\n";
        text += "name one\nrunfiles a/both.sty\n\nname two\nrunfiles b/both.sty\n";
        Tlpdb db = parse_tlpdb(text);
        // Parsing leaves no index, and without one every choice below would come out empty.
        db.build_file_index();
        const std::string foo = std::string(order) == "plain-first" ? "Foo" : "foo";
        EXPECT_EQ(choose_package(db, "foo.sty"), foo) << order;  // the stem wins, ASCII case ignored
        EXPECT_EQ(choose_package(db, "sub/dir/foo.sty"), foo) << order;
        EXPECT_EQ(choose_package(db, "FOO.sty"), std::nullopt) << order;  // the index is case-sensitive
        EXPECT_EQ(choose_package(db, "both.sty"), "one") << order;        // else the first in the index
        EXPECT_EQ(choose_package(db, "mystyle.sty"), std::nullopt) << order;
    }
}

TEST_F(LookupTest, FetchesOnceCachesAndMapsEveryFile) {
    // The list mixes a repeated name, a name with a folder, one file found in two packages, and
    // two names the database does not have.
    const std::vector<std::string> files{"foo.sty", "shared.cfg", "sub/x.sty", "mystyle.sty", "FOO.sty", "foo.sty",
                                         "ctexart.cls"};
    auto items = lookup_missing_packages(2023, files, options());
    // There is one item for each requested file, in the same order, and the repeated foo.sty is
    // answered twice.
    ASSERT_EQ(items.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(items[i].file, files[i]);
    // shared.cfg goes to alpha, the first of its two packages, since neither bears the stem. x.sty
    // is found without its folder, and mystyle and FOO are only the stems of files that were not
    // found.
    EXPECT_EQ(packages_of(items),
              (std::vector<std::string>{"foo", "alpha", "ctex", "mystyle", "FOO", "foo", "ctex"}));
    // Which of them a package of the database lists, and which are guesses.
    std::vector<bool> provided;
    for (const auto& item : items) provided.push_back(item.provided);
    EXPECT_EQ(provided, (std::vector<bool>{true, true, true, false, false, true, true}));
    // One download for the whole call, with its checksum first; our user agent.
    EXPECT_EQ(server_->count(kTlpdbPath), 1u);
    // The server is asked for the checksum once as well, so seven files cost two requests in all.
    EXPECT_EQ(server_->count(std::string(kTlpdbPath) + ".sha512"), 1u);
    for (const auto& r : server_->requests()) EXPECT_EQ(r.user_agent, "quarn/" + std::string(quarn::kVersion));
    // Saved under the project's year.
    const fs::path cached = tlpdb_cache_path(tmp_ / "cache", 2023);
    ASSERT_TRUE(fs::is_regular_file(cached));

    // The cache is used without any request, whatever its age.
    server_->fail_next(100, {500, "down", {}, 0});
    // The planned failures would spoil any new request, and the unchanged count shows that none
    // was made.
    const auto before = server_->requests().size();
    auto again = lookup_missing_packages(2023, std::vector<std::string>{"foo-extra.sty", "foo.sty"}, options());
    EXPECT_EQ(packages_of(again), (std::vector<std::string>{"foo-extra", "foo"}));
    EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(LookupTest, EmptyListTouchesNothing) {
    EXPECT_TRUE(lookup_missing_packages(2024, {}, options()).empty());
    EXPECT_TRUE(server_->requests().empty());
    // Not even the cache folder is created when there is nothing to look up.
    EXPECT_FALSE(fs::exists(tmp_ / "cache"));
}

TEST_F(LookupTest, RetriesThenFallsBackToTheRedirector) {
    // Two failures, then the third attempt at the mirror succeeds.
    server_->fail_next(2, {503, "busy", {}, 0});
    auto client = TlpdbClient::create(options());
    ASSERT_TRUE(client);
    auto db = client->fetch_tlpdb(2024);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(server_->count(std::string(kTlpdbPath) + ".sha512"), 3u);

    // The mirror refuses connections; the redirector sends the request on to a mirror that works.
    LoopbackHttpServer redirector(tmp_ / "nothing");
    redirector.route(kTlpdbPath + std::string(".sha512"),
                     {302, "", {"Location: " + server_->origin() + kTlpdbPath + ".sha512"}, 0});
    // The database route exists as well, so a client that used it would succeed. The count of zero
    // below is what shows that it did not.
    redirector.route(kTlpdbPath, {302, "", {"Location: " + server_->origin() + kTlpdbPath}, 0});
    // The closed port stands in for the mirror, so the redirector is the only base left that
    // answers.
    auto o = options("http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port()) + "/");
    o.redirector = redirector.origin();
    auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo.sty"}, o);
    EXPECT_EQ(packages_of(items), std::vector<std::string>{"foo"});
    // The database comes from the mirror that answered for its checksum.
    EXPECT_EQ(redirector.count(kTlpdbPath + std::string(".sha512")), 1u);
    EXPECT_EQ(redirector.count(kTlpdbPath), 0u);
}

TEST_F(LookupTest, ARedirectorSendingEachRequestElsewhereStillGivesOneMirrorsDatabase) {
    // Two mirrors whose databases differ, behind a redirector that
    // alternates between them.
    quarn::fixture::write_tlnet_tree(tmp_ / "other/systems/texlive/tlnet", {pkg("bar", {"RELOC/tex/latex/bar/bar.sty"})});
    LoopbackHttpServer other(tmp_ / "other");
    LoopbackHttpServer redirector(tmp_ / "nothing");
    // The first request is sent to server_ and the next would be sent to other. Asking the
    // redirector again for the database would pair one mirror's checksum with the other's
    // database.
    redirector.redirect_to({server_->origin(), other.origin()});
    auto client = TlpdbClient::create(options(redirector.origin()));
    ASSERT_TRUE(client);
    auto db = client->fetch_tlpdb(2024);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_NE(db->find("foo"), nullptr);
    EXPECT_EQ(db->find("bar"), nullptr);
    // Only the checksum request passes through the redirector; the database is then asked for
    // directly at the server that answered.
    EXPECT_EQ(redirector.requests().size(), 1u);
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(LookupTest, AMirrorGivenAsItsTlnetFolderIsAcceptedToo) {
    ::setenv("QUARN_MIRROR", (server_->origin() + "/systems/texlive/tlnet/").c_str(), 1);
    auto o = options();
    // options fills in a mirror, which has to be removed for the environment variable to be
    // consulted.
    o.mirror.reset();
    auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo.sty"}, o);
    EXPECT_EQ(packages_of(items), std::vector<std::string>{"foo"});
    EXPECT_EQ(server_->count(kTlpdbPath), 1u);
}

TEST_F(LookupTest, WithoutNetworkOrCacheEveryFileTakesItsStem) {
    // With the redirector from options also on a closed port, neither base can answer.
    auto o = options("http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port()));
    auto client = TlpdbClient::create(o);
    ASSERT_TRUE(client);
    auto db = client->fetch_tlpdb(2024);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, TlpdbError::Kind::Download);
    const std::string text = db.error().text();
    // The text wraps the error of the base tried last, which is why it names the redirector's
    // address and not the mirror's.
    EXPECT_TRUE(text.starts_with("download failed: failed to fetch tlpdb for year 2024 from any mirror: "
                                 "download failed: error sending request for url (" +
                                 o.redirector + kTlpdbPath + ".sha512)"))
        << text;

    auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo.sty", "sub/bar.cls", "baz"}, o);
    // Without a database each file falls back to its stem: sub/bar.cls loses its folder and
    // extension, and baz has neither to lose.
    EXPECT_EQ(packages_of(items), (std::vector<std::string>{"foo", "bar", "baz"}));
    EXPECT_FALSE(fs::exists(tlpdb_cache_path(tmp_ / "cache", 2024)));
}

// One failed download of the database ends the lookups of the call: the
// other files take their stems without asking the network again.
TEST_F(LookupTest, AFailedDownloadIsNotRepeatedForEachFile) {
    // Far more failures than the call can use up, so no attempt succeeds by chance.
    server_->fail_next(1000, {503, "busy", {}, 0});
    auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo.sty", "x.sty", "ctexart.cls"}, options());
    // x.sty tells the two sources apart: a database would give ctex, the stem gives x.
    EXPECT_EQ(packages_of(items), (std::vector<std::string>{"foo", "x", "ctexart"}));
    // Three attempts at the mirror for the first file, none for the others.
    EXPECT_EQ(server_->requests().size(), 3u);
}

// Offline (nothing answers at either base) the lookup does not wait between
// attempts that cannot succeed: one attempt per base.
TEST_F(LookupTest, AnUnreachableBaseIsNotRetried) {
    auto o = options("http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port()));
    o.retry_pause = 30s;  // a pause would make this test far slower than its limit
    const auto t0 = std::chrono::steady_clock::now();
    auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo.sty", "bar.sty"}, o);
    // A single pause of 30 seconds would already break this limit, while refused connections on
    // loopback fail at once.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_EQ(packages_of(items), (std::vector<std::string>{"foo", "bar"}));
}

TEST_F(LookupTest, BadDownloadsAreNeverCached) {
    // Each case replaces the reply for one path and names a piece of the error text it must lead
    // to.
    struct Case {
        const char* what;
        std::string path;
        LoopbackHttpServer::Reply reply;
        std::string error;
    };
    const std::string url = server_->origin() + kTlpdbPath;
    const std::string good = fs::exists(docroot_ / "systems/texlive/tlnet/tlpkg/texlive.tlpdb") ? "" : "missing";
    // The cases are cut from the generated database, so the test stops here if that file is
    // missing.
    ASSERT_EQ(good, "");
    std::ifstream in(docroot_ / "systems/texlive/tlnet/tlpkg/texlive.tlpdb");
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string html = "<html>captive portal</html>\n";
    // The first two cases send the same half of the database. In the first, the bytes left out are
    // given too and the transfer itself fails; in the second the transfer succeeds and only the
    // checksum shows the damage.
    const Case cases[] = {
        {"truncated body", kTlpdbPath, {200, body.substr(0, body.size() / 2), {}, body.size() - body.size() / 2},
         "error sending request for url (" + url + ")"},
        {"body that does not match its checksum", kTlpdbPath, {200, body.substr(0, body.size() / 2), {}, 0},
         "checksum mismatch for " + url + ": expected "},
        {"no checksum file", kTlpdbPath + std::string(".sha512"), {404, "", {}, 0}, "HTTP 404: " + url + ".sha512"},
        {"a page in place of the checksum", kTlpdbPath + std::string(".sha512"), {200, html, {}, 0},
         "no SHA-512 checksum in " + url + ".sha512"},
    };
    for (const auto& c : cases) {
        // Routes from the case before would otherwise stay in force, and this case could fail for
        // the wrong reason.
        server_->clear_routes();
        server_->route(c.path, c.reply);
        // The redirector is the same server, so the last attempt's error is this case's.
        auto o = options();
        o.redirector = server_->origin();
        auto client = TlpdbClient::create(o);
        auto db = client->fetch_tlpdb(2024);
        ASSERT_FALSE(db) << c.what;
        // The expected text is searched for and not compared whole, because the client puts its
        // own message around it.
        EXPECT_NE(db.error().text().find(c.error), std::string::npos) << c.what << ": " << db.error().text();
        auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo-extra.sty"}, options());
        EXPECT_EQ(packages_of(items), std::vector<std::string>{"foo-extra"}) << c.what;
        // The lookup still gives a name from the stem, so the absent file is what shows that the
        // bad download was not kept.
        EXPECT_FALSE(fs::exists(tlpdb_cache_path(tmp_ / "cache", 2024))) << c.what;
    }
    // A verified database without a single package is no database either.
    const std::string empty = "# nothing here\n";
    server_->clear_routes();
    server_->route(kTlpdbPath, {200, empty, {}, 0});
    // The checksum is computed from this very text, so verification passes and the failure can
    // come only from the lack of packages.
    server_->route(kTlpdbPath + std::string(".sha512"), {200, quarn::fixture::sha512_hex(empty) + "  texlive.tlpdb\n", {}, 0});
    auto o = options();
    o.redirector = server_->origin();
    auto client = TlpdbClient::create(o);
    auto db = client->fetch_tlpdb(2024);
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().text().find("no packages in " + url), std::string::npos) << db.error().text();
    EXPECT_FALSE(fs::exists(tlpdb_cache_path(tmp_ / "cache", 2024)));
}

TEST_F(LookupTest, AnUnreadableCacheFileFallsBackWithoutFetching) {
    const fs::path cached = tlpdb_cache_path(tmp_ / "cache", 2024);
    fs::create_directories(cached.parent_path());
    // The byte 0xFF cannot occur in UTF-8, so loading this file fails with an error instead of
    // reporting that nothing is cached.
    std::ofstream(cached) << "name foo\xff\n";
    auto items = lookup_missing_packages(2024, std::vector<std::string>{"foo-extra.sty", "shared.cfg"}, options());
    // A database would have given alpha for shared.cfg; the stem shows that none was used.
    EXPECT_EQ(packages_of(items), (std::vector<std::string>{"foo-extra", "shared"}));
    // A damaged cache file is not treated as a missing one: no download is tried in its place.
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(LookupTest, NoCacheFolderMeansStemsOnly) {
    auto o = options();
    // With no root the client cannot be created at all, yet lookup_missing_packages still answers
    // from the stem, and the working server is not asked.
    o.cache_root.reset();
    auto client = TlpdbClient::create(o);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "cache error: cannot determine project dirs");
    EXPECT_EQ(packages_of(lookup_missing_packages(2024, std::vector<std::string>{"foo.sty"}, o)),
              std::vector<std::string>{"foo"});
    EXPECT_TRUE(server_->requests().empty());
}
