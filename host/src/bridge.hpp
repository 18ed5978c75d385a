#pragma once

// The bridge between the page and the back end, on the GLib main loop:
// 127.0.0.1 only; GET serves the embedded page; /ipc is one WebSocket of
// ordered JSON frames; /fs/read_file serves file bytes; POST /ipc/upload takes
// a large text ahead of the call that uses it. Everything but the page's own
// files needs the per-run token; Host must be the bridge's own
// address and Origin the page's own origin. No CORS. Paths are compared
// exactly: no other spelling reaches the socket or the file bytes.

#include "quarn_app/dispatch.hpp"
#include "quarn_app/events.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quarn::host {

using quarn::app::Json;

// One page connection: a web view as the event hub sees it. Frames posted from
// any thread reach the page in the order they were posted.
//
// A page that names a session (`session` in the socket's address) keeps it
// across a lost socket: the connection then waits, detached, for the page to
// come back (a sleep and wake, a dropped socket) and keeps its listeners, its
// channels and the frames posted meanwhile. Both sides count the frames they
// took from the other; on its return the page says how many it got
// (`resume`), the frames after those are sent again, and a first "hello" frame
// (not counted) tells the page whether its session was kept and how many of
// its own frames arrived. A session that cannot be resumed (gone too long, or
// its frames no longer held) is ended, and the page starts a new one.
class Connection final : public quarn::app::Webview, public std::enable_shared_from_this<Connection> {
public:
    Connection(SoupWebsocketConnection* ws, std::string session);
    ~Connection() override;

    std::string label() const override { return "main"; }
    bool has_listener(std::string_view event) const override;
    bool deliver(std::string_view event, const std::shared_ptr<const std::string>& payload) override;

    void listen(const std::string& event, std::uint64_t handler);
    void unlisten(const std::string& event, std::uint64_t handler);

    // Queues one frame for the page; any thread. False once the page is gone.
    bool post(std::string frame);
    // Queues frames in order, all before the next flush (which sends them as
    // few messages); any thread. False once the page is gone.
    bool post_all(std::span<std::string> frames);
    void reply(std::uint64_t id, const quarn::app::CommandResult& result);
    // A successful answer whose value is already JSON text (a large file's
    // bytes): framed in place, never parsed or copied into a document.
    void reply_text(std::uint64_t id, std::string value_text);
    // Main thread: the connection ends for good.
    void closed();
    bool is_open() const { return !closed_.load(); }
    std::uint64_t id() const { return id_; }

    // Sessions (main thread).
    const std::string& session() const { return session_; }
    SoupWebsocketConnection* socket() const { return ws_; }
    // The socket is gone; the session waits for the page.
    void detach();
    // The bytes of the frames held for the page (sent and kept for a resume,
    // or waiting); main thread.
    std::size_t held_bytes();
    // When the page went away (g_get_monotonic_time()); 0 while it is there.
    std::int64_t away_since() const { return away_since_; }
    // Called on the main loop whenever frames were queued while the page is
    // away (the bridge bounds what all away sessions hold).
    std::function<void()> on_held_while_away;
    // The page is back on `ws` having taken `received` frames: false when
    // the frames after those are no longer held (the session cannot go on).
    bool resume(SoupWebsocketConnection* ws, std::uint64_t received);
    // The first frame on a socket of a session.
    void hello(bool resumed);
    // One frame of the page taken.
    void took_page_frame() { ++page_frames_; }
    guint grace_timer = 0;

private:
    using Frame = std::shared_ptr<const std::string>;
    static gboolean flush_cb(gpointer data);
    void schedule_flush();
    void schedule_flush_locked();  // with queue_mutex_ held
    void flush();

    SoupWebsocketConnection* ws_;
    std::string session_;
    std::uint64_t id_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> detached_{false};
    std::mutex queue_mutex_;
    std::deque<Frame> queue_;
    std::size_t queued_bytes_ = 0;
    // Frames posted while detached passed the bound: the session cannot resume.
    bool overflowed_ = false;
    bool scheduled_ = false;
    // Main thread: frames sent on the socket and still held for a resume, and
    // the number of the next frame to send.
    std::deque<Frame> sent_;
    std::size_t sent_bytes_ = 0;
    std::uint64_t next_frame_ = 0;
    std::uint64_t page_frames_ = 0;
    std::int64_t away_since_ = 0;
    mutable std::mutex listen_mutex_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

// The page's channel reference {"__channel__": id} turned into a channel.
class BridgeChannel final : public quarn::app::Channel {
public:
    BridgeChannel(std::weak_ptr<Connection> conn, std::uint64_t id) : conn_(std::move(conn)), id_(id) {}
    ~BridgeChannel() override;
    bool send(Json message) override;
    bool send_all(std::vector<Json> messages) override;

private:
    std::string frame_of(const Json& message);
    std::weak_ptr<Connection> conn_;
    std::uint64_t id_;
    std::atomic<std::uint64_t> index_{0};
};

std::shared_ptr<quarn::app::Channel> open_bridge_channel(const std::weak_ptr<Connection>& conn, const Json& ref);

// The answer to a file read over HTTP: 200 with the bytes, or a refusal
// status with its text.
struct FileReply {
    unsigned status = 200;
    std::string body;
};

struct BridgeHandlers {
    // A call of the page (main thread).
    std::function<void(const std::shared_ptr<Connection>&, std::uint64_t id, std::string cmd, Json args)> invoke;
    // The page reports that it finished loading (headless mode).
    std::function<void(const std::shared_ptr<Connection>&)> loaded;
    std::function<void(const std::shared_ptr<Connection>&)> opened;
    std::function<void(const std::shared_ptr<Connection>&)> closed;
    // Reads a file for HTTP (main thread): checks and reads it elsewhere and
    // calls `done` on the main loop.
    std::function<void(std::string path, std::function<void(FileReply)> done)> read_file;
};

// Texts the page sends over HTTP ahead of the calls that use them (the
// documents of a comparison, sent once when they are loaded): a long JSON
// string in a WebSocket frame costs the page and the host far more than the
// same bytes as a request body, and a text held here is not sent again for
// the next call. Each is held under a random id; a call names it in place of
// a string argument ({"__upload__": id}) and gets a copy. The texts used
// least recently are let go when the held bytes pass the bound, and any text
// not used for a while. Main thread only.
class UploadStore {
public:
    // The largest text taken, and the most held at once.
    static constexpr std::size_t kMaxTextBytes = std::size_t{512} << 20;
    static constexpr std::size_t kMaxHeldBytes = std::size_t{1} << 30;
    // How long a text is held after its last use.
    static constexpr std::int64_t kIdleMicroseconds = std::int64_t{30} * 60 * 1000 * 1000;

    // Holds the text (at most kMaxTextBytes) and answers its id.
    std::string hold(std::string text);
    // Every argument of the object `args` that names an upload becomes a copy
    // of its text. A name without a text is an error ("upload {id} is not held").
    std::expected<void, std::string> resolve(Json& args);
    std::size_t held_bytes() const { return held_bytes_; }

private:
    struct Held {
        std::string text;
        std::int64_t used = 0;  // g_get_monotonic_time() of the last use
    };
    // Lets go of idle texts, and of the least recently used ones while more
    // than `limit` bytes are held.
    void trim(std::size_t limit);
    std::map<std::string, Held, std::less<>> held_;
    std::size_t held_bytes_ = 0;
};

class Bridge {
public:
    Bridge(std::string token, BridgeHandlers handlers);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Listens on 127.0.0.1:port (0: any free port).
    std::expected<void, std::string> listen(unsigned port);
    unsigned port() const { return port_; }
    std::string origin() const;
    const std::string& token() const { return token_; }
    // Development only: pages served from this origin (the dev server) may
    // connect too. Never set in a normal run.
    void allow_dev_origin(std::string origin) { dev_origin_ = std::move(origin); }
    // Test hook: page requests are answered by dropping the connection.
    void break_page() { broken_page_ = true; }
    // Whether any connected page listens to the event.
    bool any_listener(std::string_view event) const;
    // The connections (by id) whose pages listen to the event, those away included.
    std::set<std::uint64_t> listeners(std::string_view event) const;
    // Test hook: every page socket is dropped, as a sleep would.
    void drop_sockets();
    // What all sessions whose page is away may hold together: past it, the
    // sessions away longest are ended first (their pages start anew).
    static constexpr std::size_t kHeldAwayBytes = std::size_t{128} << 20;
    // Tests: another bound.
    void set_held_away_bound(std::size_t bytes) { held_away_bound_ = bytes; }
    std::size_t away_sessions() const;

private:
    static void early_cb(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
    static void http_cb(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
    static void ws_cb(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection*, gpointer);
    bool host_ok(SoupServerMessage* msg) const;
    bool origin_ok(SoupServerMessage* msg, bool required) const;
    void serve_asset(SoupServerMessage* msg, const char* path);
    void serve_file(SoupServerMessage* msg);
    void check_upload(SoupServerMessage* msg) const;
    void receive_upload(SoupServerMessage* msg);
    // One text frame of the page.
    void receive(const std::shared_ptr<Connection>& conn, std::string_view text);
    void attach(SoupWebsocketConnection* ws, const std::shared_ptr<Connection>& conn);
    // The connection ends for good: its session is forgotten.
    void end(const std::shared_ptr<Connection>& conn);
    // Ends the sessions away longest while all away sessions hold more than the bound.
    void bound_away_sessions();

    SoupServer* server_ = nullptr;
    std::string token_;
    BridgeHandlers handlers_;
    unsigned port_ = 0;
    std::string dev_origin_;
    bool broken_page_ = false;
    std::size_t held_away_bound_ = kHeldAwayBytes;
    UploadStore uploads_;
    std::map<SoupWebsocketConnection*, std::shared_ptr<Connection>> connections_;
    std::map<std::string, std::shared_ptr<Connection>, std::less<>> sessions_;
};

// A fresh random 256-bit token as 64 hexadecimal digits.
std::string random_token();

// The content-security policy of the page served by a bridge at `origin`.
std::string content_security_policy(unsigned port);

// Constant-time comparison of two tokens.
bool same_token(std::string_view a, std::string_view b);

}  // namespace quarn::host
