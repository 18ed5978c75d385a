#include "bridge.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace quarn::host;

namespace {

// Turns the default main loop until `done` holds (or a generous guard passes,
// so that a fault fails the test instead of hanging it).
bool spin_until(const std::function<bool()>& done) {
    const gint64 guard = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > guard) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// A page's socket to the bridge, naming a session.
SoupWebsocketConnection* connect_page(SoupSession* http, const Bridge& bridge, const std::string& session) {
    const std::string url = fmt::format("ws://127.0.0.1:{}/ipc?token={}&session={}", bridge.port(), bridge.token(), session);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    SoupWebsocketConnection* ws = nullptr;
    bool finished = false;
    struct Done {
        SoupWebsocketConnection** ws;
        bool* finished;
    } done{&ws, &finished};
    soup_session_websocket_connect_async(
        http, msg, bridge.origin().c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* d = static_cast<Done*>(data);
            *d->ws = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
            *d->finished = true;
        },
        &done);
    spin_until([&] { return finished; });
    g_object_unref(msg);
    return ws;
}

}  // namespace

// Pages that went away keep their sessions a while, each within its own
// bound; all of them together are bounded too: the sessions away longest end
// first, and the rest keep what they hold.
TEST(BridgeSessions, WhatAllAwaySessionsHoldIsBounded) {
    std::vector<std::shared_ptr<Connection>> opened;
    std::vector<std::uint64_t> ended;
    BridgeHandlers handlers;
    handlers.opened = [&](const std::shared_ptr<Connection>& c) { opened.push_back(c); };
    handlers.closed = [&](const std::shared_ptr<Connection>& c) { ended.push_back(c->id()); };
    Bridge bridge(random_token(), handlers);
    ASSERT_TRUE(bridge.listen(0));
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    bridge.set_held_away_bound(10 * kMiB);
    SoupSession* http = soup_session_new();

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        SoupWebsocketConnection* page = connect_page(http, bridge, fmt::format("page-{}", i));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(spin_until([&] { return opened.size() == static_cast<std::size_t>(i) + 1; }));
        // The page goes away; events for it wait: 4 MiB each.
        soup_websocket_connection_close(page, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        ASSERT_TRUE(spin_until([&] {
            return opened.back()->away_since() != 0 &&
                   soup_websocket_connection_get_state(page) == SOUP_WEBSOCKET_STATE_CLOSED;
        }));
        g_object_unref(page);
        for (int f = 0; f < 4; ++f) ASSERT_TRUE(opened.back()->post(std::string(kMiB, 'x')));
        ASSERT_TRUE(spin_until([&] { return opened.back()->held_bytes() >= 4 * kMiB || !opened.back()->is_open(); }));
        // Let the queued flushes run.
        for (int n = 0; n < 100; ++n) g_main_context_iteration(nullptr, FALSE);
    }
    // 16 MiB in four sessions against a bound of 10: the two away longest ended.
    EXPECT_EQ(ended, (std::vector<std::uint64_t>{opened[0]->id(), opened[1]->id()}));
    EXPECT_EQ(bridge.away_sessions(), 2u);
    // An ended session is no longer waited for; the others still are.
    EXPECT_EQ(opened[0]->grace_timer, 0u);
    EXPECT_EQ(opened[1]->grace_timer, 0u);
    EXPECT_NE(opened[2]->grace_timer, 0u);
    std::size_t held = 0;
    for (const auto& c : opened)
        if (c->is_open()) held += c->held_bytes();
    EXPECT_EQ(held, 8 * kMiB);
    g_object_unref(http);
}
