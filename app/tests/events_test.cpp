/*
 * Checks how an event travels from a sender to the views and shell listeners registered with the
 * App's events(). A view is asked by name whether it listens, and only then is handed the payload
 * as shared, already serialised text. Illegal names are refused with an error, whereas a legal
 * name nobody listens to counts as sent. The tests read a view's records without its mutex, so
 * they may do so only once no sender is running.
 */
#include "quarn_app/app.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace quarn::app;

namespace {

struct RecordingView final : Webview {
    std::string name;
    // The transparent comparator lets has_listener look up a string_view without building a
    // std::string.
    std::set<std::string, std::less<>> listening;
    // Keeps the delivered pointer rather than a copy of the text, so that two views' payloads can
    // be compared by address.
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> got;
    std::mutex m;
    std::string label() const override { return name; }
    // Reads the set without locking, so it has to be filled before other threads start sending.
    bool has_listener(std::string_view e) const override { return listening.count(e) > 0; }
    bool deliver(std::string_view e, const std::shared_ptr<const std::string>& p) override {
        // Senders on several threads can deliver at the same time, and push-backs into one vector
        // must not overlap.
        std::lock_guard lock(m);
        got.emplace_back(std::string(e), p);
        return true;
    }
};

TEST(Events, OnlyListeningViewsReceiveAndPayloadIsSerialisedOnce) {
    App app;
    auto a = std::make_shared<RecordingView>();
    auto b = std::make_shared<RecordingView>();
    auto c = std::make_shared<RecordingView>();
    a->listening = {"compile:output"};
    b->listening = {"compile:output", "compile:done"};
    c->listening = {"compile:done"};
    for (auto& v : {a, b, c}) app.events().add_webview(v);

    Json payload = Json::object();
    payload["line"] = "This is pdfTeX";
    payload["stream"] = "stdout";
    ASSERT_TRUE(emit_json_event(app, "compile:output", payload).has_value());
    ASSERT_EQ(a->got.size(), 1u);
    ASSERT_EQ(b->got.size(), 1u);
    EXPECT_TRUE(c->got.empty());
    EXPECT_EQ(*a->got[0].second, R"({"line":"This is pdfTeX","stream":"stdout"})");
    // The very same serialised text went to both views.
    EXPECT_EQ(a->got[0].second.get(), b->got[0].second.get());

    // No listener for the name: lost, and the sender does not notice.
    EXPECT_TRUE(emit_json_event(app, "dep:install:line", Json::object()).has_value());
    EXPECT_EQ(a->got.size() + b->got.size() + c->got.size(), 2u);
}

TEST(Events, IllegalNamesAreRefusedAndNothingIsSent) {
    App app;
    auto a = std::make_shared<RecordingView>();
    // The view listens to the illegal name itself, so only the name check can keep the event from
    // it.
    a->listening = {"bad name"};
    app.events().add_webview(a);
    for (const char* name : {"bad name", "", "compile.done", "ünicode"})
        EXPECT_FALSE(emit_json_event(app, name, Json::object()).has_value()) << name;
    EXPECT_TRUE(a->got.empty());
    for (const char* name : {"compile:plan", "dep:install:done", "env:install:progress", "close-requested", "log://log"})
        EXPECT_TRUE(is_valid_event_name(name)) << name;
}

TEST(Events, EachSendersOrderIsKept) {
    App app;
    auto v = std::make_shared<RecordingView>();
    v->listening = {"compile:output"};
    app.events().add_webview(v);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Json p = Json::object();
                p["t"] = t;
                p["i"] = i;
                (void)emit_json_event(app, "compile:output", std::move(p));
            }
        });
    }
    // Joining first makes sure that all 4 * 500 = 2000 events are in and that nobody still writes
    // to the list read below.
    for (auto& th : threads) th.join();
    ASSERT_EQ(v->got.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& [name, text] : v->got) {
        auto p = Json::parse(*text);
        int t = p["t"].get<int>();
        // next[t] is the number expected next from thread t. Threads may interleave freely: (0,0),
        // (1,0), (0,1) as (t,i) passes, but (0,1) before (0,0) fails.
        EXPECT_EQ(p["i"].get<int>(), next[static_cast<std::size_t>(t)]++);
    }
}

TEST(Events, ShellListenersAndCloseRequested) {
    App app;
    std::vector<std::string> seen;
    auto id = app.events().listen("close-requested", [&](std::string_view e, const std::string& p) {
        seen.push_back(std::string(e) + "=" + p);
    });
    EXPECT_TRUE(emit_close_requested(app).has_value());
    EXPECT_TRUE(emit_close_requested(app).has_value());
    // The event carries no data, which listeners see as the JSON text "null".
    EXPECT_EQ(seen, (std::vector<std::string>{"close-requested=null", "close-requested=null"}));
    app.events().unlisten(id);
    (void)emit_close_requested(app);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Events, RemovedViewReceivesNothing) {
    App app;
    auto v = std::make_shared<RecordingView>();
    v->listening = {"compile:done"};
    app.events().add_webview(v);
    // Removal goes by address; the test's own shared_ptr keeps the view alive for the check below.
    app.events().remove_webview(v.get());
    (void)emit_json_event(app, "compile:done", Json::object());
    EXPECT_TRUE(v->got.empty());
}

}  // namespace
