// The HTTP client against the loopback server of the test fixtures: bodies in
// memory and streamed, heads, redirects, error statuses, broken and oversized
// bodies, time limits. No other host is contacted.

#include "quarn_http/client.hpp"
#include "tlnet_fixture.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

using namespace quarn::http;
using quarn::fixture::LoopbackHttpServer;
using namespace std::chrono_literals;

namespace {

// Shorthand that leaves the per-request limits unset, so the client's options apply.
Request req(std::string url, std::vector<std::string> headers = {}) {
    Request r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
}

// Each test gets a fresh directory and server, so routes and recorded requests do not leak from
// one test to another.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Twenty bytes, each different, so lengths, ranges and order can be checked exactly.
        tmp.write("www/file.txt", "0123456789abcdefghij");
        server = std::make_unique<LoopbackHttpServer>(tmp.path() / "www");
    }
    Client client(Options o = {}) {
        // Filled in only when the test gave none, so the header seen by the server has a known
        // value.
        if (o.user_agent.empty()) o.user_agent = "quarn-test/1";
        auto c = Client::create(o);
        EXPECT_TRUE(c);
        return *c;
    }
    std::string url(const std::string& path) const { return server->origin() + path; }

    // Declared before the server and so destroyed after it: the directory outlives the server that
    // uses it.
    quarn::test_support::TempDir tmp{"quarn-http"};
    std::unique_ptr<LoopbackHttpServer> server;
};

}  // namespace

TEST_F(ClientTest, BodyInMemoryAndStreamed) {
    server->route("/typed", {200, "<p>", {"Content-Type: text/html; charset=utf-8"}, 0});
    auto c = client();
    auto r = c.get(req(url("/file.txt")));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body, "0123456789abcdefghij");
    EXPECT_EQ(r->head.content_length, 20u);
    EXPECT_EQ(r->head.url, url("/file.txt"));
    EXPECT_EQ(server->requests().back().user_agent, "quarn-test/1");

    auto typed = c.get(req(url("/typed")));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->head.content_type, "text/html; charset=utf-8");

    // Streamed: nothing kept, every byte handed on in order.
    std::string seen;
    int heads = 0;
    // Asking from byte 5 of 20 leaves bytes 5 to 19, fifteen in all, which is what Content-Range
    // and the collected text must show.
    auto s = c.get(req(url("/file.txt"), {"Range: bytes=5-"}), [&](const Head& h) {
        ++heads;
        EXPECT_EQ(h.status, 206);
        EXPECT_EQ(h.content_range, "bytes 5-19/20");
        return true;
    }, [&](std::string_view chunk) {
        seen += chunk;
        return true;
    });
    ASSERT_TRUE(s) << s.error().text();
    // One call for the one answer that counts, however many chunks the body came in.
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(seen, "56789abcdefghij");
    EXPECT_TRUE(s->body.empty());
    EXPECT_EQ(server->requests().back().range, "bytes=5-");

    // A head callback may decline the body.
    auto declined = c.get(req(url("/file.txt")), [](const Head&) { return false; }, [&](std::string_view) {
        // on_header ends the transfer when the callback returns false, so no chunk may arrive.
        ADD_FAILURE() << "body read";
        return true;
    });
    // Declining is a success with body_skipped set, not an error.
    ASSERT_TRUE(declined);
    EXPECT_TRUE(declined->body_skipped);
    EXPECT_EQ(declined->head.status, 200);
}

TEST_F(ClientTest, StatusesAndRedirects) {
    server->route("/moved", {302, "", {"Location: " + url("/file.txt")}, 0});
    // Points at itself, so the transfer ends only when the limit on redirects is used up.
    server->route("/loop", {302, "", {"Location: /loop"}, 0});
    auto c = client();
    auto missing = c.get(req(url("/nothing")));
    // A 404 is an answer like any other, with its body; only a failure to get an answer is an
    // error.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_EQ(missing->body, "not found\n");
    Request skip = req(url("/nothing"));
    skip.skip_error_body = true;
    auto skipped = c.get(skip);
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->head.status, 404);
    EXPECT_TRUE(skipped->body_skipped);
    EXPECT_TRUE(skipped->body.empty());

    auto moved = c.get(req(url("/moved")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->head.status, 200);
    EXPECT_EQ(moved->body, "0123456789abcdefghij");
    // The address is that of the last hop, not the one asked for.
    EXPECT_EQ(moved->head.url, url("/file.txt"));

    Options no_follow;
    // With redirects off, the 302 itself becomes the final answer although it has a Location.
    no_follow.max_redirects = 0;
    auto stay = client(no_follow).get(req(url("/moved")));
    ASSERT_TRUE(stay);
    EXPECT_EQ(stay->head.status, 302);

    auto loop = c.get(req(url("/loop")));
    ASSERT_FALSE(loop);
    // Each answer was a redirect to be followed, so no final head was seen and the failure counts
    // as Transport, not Body.
    EXPECT_EQ(loop.error().kind, Error::Kind::Transport);
}

TEST_F(ClientTest, ARedirectNamingTwoTargetsIsNotFollowed) {
    // libcurl follows the first Location of an answer; a check of another
    // line judged a target that was not the one taken. Neither order is
    // followed, whether or not the client keeps to its origin.
    const std::string here = url("/file.txt");
    const std::string elsewhere = "http://localhost" + server->origin().substr(server->origin().rfind(':')) + "/other";
    const std::pair<std::string, std::string> orders[] = {{elsewhere, here}, {here, elsewhere}};
    // The refusal must not depend on same_origin_redirects, so both settings run with both orders.
    for (const bool same_origin : {true, false}) {
        for (const auto& [first, second] : orders) {
            SCOPED_TRACE(first + " then " + second + (same_origin ? ", same origin only" : ""));
            server->route("/two", {302, "", {"Location: " + first, "Location: " + second}, 0});
            Options o;
            o.same_origin_redirects = same_origin;
            // Counted anew in each round, because the server keeps its list of requests through
            // the whole test.
            const std::size_t asked = server->requests().size();
            auto r = client(o).get(req(url("/two")));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, Error::Kind::Transport);
            EXPECT_EQ(r.error().message, "redirect with 2 Location headers refused");
            // Only the redirect itself was asked for.
            EXPECT_EQ(server->requests().size(), asked + 1);
        }
    }
    // An empty Location counts too: libcurl passes over it and takes the other.
    server->route("/two", {302, "", {"Location:", "Location: " + here}, 0});
    // The empty value is still a Location line, so the count is 2 and the answer is refused.
    EXPECT_FALSE(client().get(req(url("/two"))));
}

// Runs each failure through the same checks: the kind, the start of the text, and that it came
// quickly.
TEST_F(ClientTest, Failures) {
    struct Case {
        const char* what;
        std::string path;
        LoopbackHttpServer::Reply reply;
        Options options;
        Error::Kind kind;
        std::string text_start;
    };
    Options small;
    // The reply has 50 bytes against a limit of 10.
    small.max_body = 10;
    Options quick;
    // The slow route waits 2 s, so the limit strikes before any head has arrived, which makes it
    // Transport and not Body.
    quick.total_limit = 300ms;
    Options https;
    // Set against the http address of the server, so libcurl rejects the scheme.
    https.https_only = true;
    // A port with no listener, so the connection itself fails.
    const std::string closed = "http://127.0.0.1:" + std::to_string(quarn::fixture::closed_loopback_port()) + "/x";
    const Case cases[] = {
        {"broken body", "/short", {200, "abc", {}, 10}, {}, Error::Kind::Body, "error reading response body: "},
        {"announced body too large", "/big", {200, std::string(50, 'x'), {}, 0}, small, Error::Kind::TooLarge,
         "error reading response body: response larger than 10 bytes"},
        {"no answer in time", "/slow", {200, "late", {}, 0, 2s}, quick, Error::Kind::Transport,
         "error sending request for url (" + server->origin() + "/slow): "},
        {"plain HTTP where only HTTPS is allowed", "/file.txt", {}, https, Error::Kind::Transport,
         "error sending request for url (" + server->origin() + "/file.txt): "},
        {"nothing listens", "", {}, {}, Error::Kind::Transport, "error sending request for url (" + closed + "): "},
    };
    for (const auto& c : cases) {
        // An empty path stands for the closed address, and /file.txt is served from the directory;
        // only the other cases need a route.
        if (!c.path.empty() && c.path != "/file.txt") server->route(c.path, c.reply);
        const auto start = std::chrono::steady_clock::now();
        auto r = client(c.options).get(req(c.path.empty() ? closed : url(c.path)));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_TRUE(r.error().text().starts_with(c.text_start)) << c.what << ": " << r.error().text();
        // Less than the 2 s delay of the slow route, so a client that waited for the answer would
        // fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1900ms) << c.what;
    }

    // A limit per request, and a sink that stops.
    Request limited = req(url("/file.txt"));
    // The limit on the request applies although the client has none: 5 against a file of 20 bytes.
    limited.max_body = 5;
    auto big = client().get(limited, {}, [](std::string_view) { return true; });
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, Error::Kind::TooLarge);
    auto stopped = client().get(req(url("/file.txt")), {}, [](std::string_view) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, Error::Kind::Stopped);
    // The final head came before the first chunk, so the error still carries its status.
    EXPECT_EQ(stopped.error().status, 200);
}

TEST_F(ClientTest, OneClientServesSeveralThreads) {
    server->route("/slow", {200, "done", {}, 0, 200ms});
    // Shared by reference between the threads; get is const and keeps its state in locals, so no
    // lock is needed.
    auto c = client();
    std::vector<std::thread> threads;
    // Atomic because the threads count at the same time; the check itself waits until they have
    // been joined.
    std::atomic<int> ok{0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            auto r = c.get(req(url("/slow")));
            if (r && r->body == "done") ++ok;
        });
    for (auto& t : threads) t.join();
    // All six must succeed. One after another they would take at least 1200 ms, which the limit
    // below would catch.
    EXPECT_EQ(ok, 6);
    // The server answers each connection on its own thread: in parallel, not 6 x 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}
