/*
 * Runs a libsoup server on the loopback address that serves the page's files, takes large texts
 * and carries a WebSocket of JSON frames. Each request passes early_cb first, then http_cb or
 * ws_cb. Incoming text goes from the signal set in attach to receive and on to the handlers, while
 * outgoing frames are queued by post and sent by flush from the main loop. A connection with a
 * session name outlives its socket: it stays in sessions_ until the page resumes it, its timer
 * runs out or the memory bound ends it. The count of frames sent, with the last ones kept, tells
 * resume what to send again.
 */
#include "bridge.hpp"

#include "assets.hpp"
#include "frame.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <variant>

namespace quarn::host {
namespace {

// Shared by all bridges of the process, so an id is not given twice; a resumed session keeps the
// id it had.
std::atomic<std::uint64_t> g_next_connection{1};

// Bytes that are not UTF-8 become replacement characters, where the library's default would throw
// from dump.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The text belongs to the message's headers and is null when the header is absent.
const char* header(SoupServerMessage* msg, const char* name) {
    return soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
}

// The text is copied because callers may pass one that is gone before libsoup writes the answer.
void refuse(SoupServerMessage* msg, guint status, std::string_view text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

// Refuses a request whose body has not been read, at once: libsoup would read
// the whole body before answering, so the answer is written on the connection
// itself, which is then closed.
void refuse_unread(SoupServerMessage* msg, guint status, std::string_view text) {
    GIOStream* stream = soup_server_message_steal_connection(msg);
    // Without a stream to take over, the ordinary answer is the only way left. A stolen stream is
    // owned here, so it is closed and released below.
    if (!stream) return refuse(msg, status, text);
    const std::string answer = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, soup_status_get_phrase(status), text.size(), text);
    gsize written = 0;
    (void)g_output_stream_write_all(g_io_stream_get_output_stream(stream), answer.data(), answer.size(), &written,
                                    nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// The one path of the page's socket, compared exactly (the path arrives
// decoded, so "/ipc%2f" is "/ipc/" and no other spelling of it).
constexpr std::string_view kSocketPath = "/ipc";
// Where the page sends a large text ahead of the call that uses it.
constexpr std::string_view kUploadPath = "/ipc/upload";
// The argument that stands for an uploaded text: {"__upload__": id}.
constexpr std::string_view kUploadKey = "__upload__";

// The null arguments put no demand on origin or protocol; this only tells whether the request is a
// proper handshake. early_cb compares the origin itself.
bool wants_websocket(SoupServerMessage* msg) {
    return soup_websocket_server_check_handshake(msg, nullptr, nullptr, nullptr, nullptr);
}

// One member of the query, decoded as a form does ("+" is a blank). A NUL
// byte written as %00 would cut the text short, so it makes the query bad.
std::expected<std::optional<std::string>, std::string> query_value(SoupServerMessage* msg, std::string_view name) {
    const char* raw = g_uri_get_query(soup_server_message_get_uri(msg));
    if (!raw) return std::nullopt;
    std::string_view rest(raw);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        // Names are compared as sent, without decoding, and the first match wins. A name with no
        // "=" gives an empty text, which is not the same as an absent name.
        if (pair.substr(0, eq) != name) continue;
        std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // Blanks are put in before the escapes are decoded, so that an escaped plus stays a plus:
        // "a+b%2Bc" gives "a b+c".
        std::replace(value.begin(), value.end(), '+', ' ');
        gchar* decoded = g_uri_unescape_string(value.c_str(), nullptr);
        if (!decoded) return std::unexpected(fmt::format("bad {}: not a valid escaped text", name));
        std::string out(decoded);
        g_free(decoded);
        return out;
    }
    return std::nullopt;
}

// Whether the client takes a Brotli-encoded answer (Accept-Encoding names
// "br", or "*", with a quality above 0).
bool accepts_brotli(SoupServerMessage* msg) {
    const char* accepted = header(msg, "Accept-Encoding");
    if (!accepted) return false;
    GSList* refused = nullptr;
    // Entries with quality 0 land in `refused`, the others in `taken`; both lists are ours to
    // free.
    GSList* taken = soup_header_parse_quality_list(accepted, &refused);
    auto names = [](GSList* list, const char* name) {
        for (GSList* l = list; l; l = l->next)
            if (g_ascii_strcasecmp(static_cast<const char*>(l->data), name) == 0) return true;
        return false;
    };
    // A word on "br" itself outweighs the wildcard: "*, br;q=0" is no, "br, *;q=0" is yes.
    const bool ok = !names(refused, "br") && (names(taken, "br") || (names(taken, "*") && !names(refused, "*")));
    soup_header_free_list(taken);
    soup_header_free_list(refused);
    return ok;
}

}  // namespace

// Gives 64 hexadecimal digits from 32 random bytes. It makes the names of uploads here.
std::string random_token() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may return fewer bytes than asked or be interrupted, so the loop goes on from
        // what it has until the buffer is full.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

// Collects the differences of all bytes instead of stopping at the first one, so the time does not
// tell how many leading characters were right. Two empty texts do not match, so an empty token
// lets nobody in.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The port is written into the socket's address, so the policy fits only once listen has learnt
// the port.
std::string content_security_policy(unsigned port) {
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:{}; worker-src 'self' blob:; "
        "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
        port);
}

// ---- Connection ----

namespace {

// Frames queued together travel as one message: a JSON array of frames, cut
// at about this many bytes. One WebSocket message per frame costs the page a
// task per event, which limited a stream of small events to a few thousand
// per second.
constexpr std::size_t kBatchBytes = 256 * 1024;
// What a session holds for a resume: the last frames sent, and the frames
// posted while the page is away.
constexpr std::size_t kHeldSentBytes = std::size_t{16} << 20;
// Applies only while the connection is detached; past it post_all drops the queue and marks the
// session as overflowed.
constexpr std::size_t kHeldQueuedBytes = std::size_t{64} << 20;
// How long a session waits for its page.
constexpr guint kSessionGraceSeconds = 120;

// The string moves to the heap and the GBytes points into it, so the text is not copied for the
// message. The free function deletes it when the last reference to the bytes goes.
void send_text(SoupWebsocketConnection* ws, std::string&& text) {
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    soup_websocket_connection_send_message(ws, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
}

// Like send_text, but for a frame that sent_ may hold as well: the GBytes owns one more shared
// pointer, so the text lives until both are done with it.
void send_shared(SoupWebsocketConnection* ws, const std::shared_ptr<const std::string>& frame) {
    auto* owned = new std::shared_ptr<const std::string>(frame);
    GBytes* bytes = g_bytes_new_with_free_func(
        (*owned)->data(), (*owned)->size(), [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
        owned);
    soup_websocket_connection_send_message(ws, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
}

bool socket_open(SoupWebsocketConnection* ws) {
    return ws && soup_websocket_connection_get_state(ws) == SOUP_WEBSOCKET_STATE_OPEN;
}

}  // namespace

// Takes its own reference on the socket, which detach or the destructor gives back.
Connection::Connection(SoupWebsocketConnection* ws, std::string session)
    : ws_(static_cast<SoupWebsocketConnection*>(g_object_ref(ws))), session_(std::move(session)),
      id_(g_next_connection++) {}

Connection::~Connection() {
    if (ws_) g_object_unref(ws_);
}

bool Connection::has_listener(std::string_view event) const {
    std::lock_guard lock(listen_mutex_);
    auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
}

void Connection::listen(const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(listen_mutex_);
    listeners_[event].insert(handler);
}

void Connection::unlisten(const std::string& event, std::uint64_t handler) {
    std::lock_guard lock(listen_mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(handler);
    // An event without handlers leaves the map, so names the page once listened to do not pile up.
    if (it->second.empty()) listeners_.erase(it);
}

// The payload is placed in the frame as it is, so it must already be JSON text. Only the event
// name is quoted here.
bool Connection::deliver(std::string_view event, const std::shared_ptr<const std::string>& payload) {
    std::string frame;
    frame.reserve(event.size() + payload->size() + 32);
    frame += R"({"t":"event","event":)";
    frame += Json(std::string(event)).dump();
    frame += R"(,"payload":)";
    frame += *payload;
    frame += '}';
    return post(std::move(frame));
}

bool Connection::post(std::string frame) { return post_all(std::span(&frame, 1)); }

// Moves the texts out of the caller's frames and queues them under one lock, so frames of other
// callers cannot come between them. False means the connection has ended; true means only that the
// frames were accepted, since they may still be dropped when the page stays away.
bool Connection::post_all(std::span<std::string> frames) {
    if (closed_.load()) return false;
    std::lock_guard lock(queue_mutex_);
    if (overflowed_) return true;  // the page is away too long; it starts anew
    for (auto& frame : frames) {
        queued_bytes_ += frame.size();
        queue_.push_back(std::make_shared<const std::string>(std::move(frame)));
    }
    // While the page is attached the queue is not bounded here, because the next flush empties it.
    if (detached_.load() && queued_bytes_ > kHeldQueuedBytes) {
        // Away too long for what it missed: the page will start anew.
        overflowed_ = true;
        queue_.clear();
        queued_bytes_ = 0;
        return true;
    }
    schedule_flush_locked();
    return true;
}

void Connection::schedule_flush() {
    std::lock_guard lock(queue_mutex_);
    if (!queue_.empty()) schedule_flush_locked();
}

// Must be called with queue_mutex_ held. Many posts share one pending flush through scheduled_,
// and this is what lets flush send them as a batch. The source owns a shared pointer, so the
// connection cannot go away before the flush has run. The priority is above the usual one for idle
// work, so frames do not wait for the loop to be quiet.
void Connection::schedule_flush_locked() {
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Connection::flush_cb, new std::shared_ptr<Connection>(shared_from_this()),
                    [](gpointer p) { delete static_cast<std::shared_ptr<Connection>*>(p); });
}

// Builds the whole answer as JSON; exactly one of "value" and "error" is present, in step with
// "ok".
void Connection::reply(std::uint64_t id, const quarn::app::CommandResult& result) {
    Json frame = Json::object();
    frame["t"] = "reply";
    frame["id"] = id;
    frame["ok"] = result.has_value();
    if (result)
        frame["value"] = *result;
    else
        frame["error"] = result.error();
    (void)post(dump(frame));
}

// For a value that is already JSON text: the frame is put around it without parsing, so a text
// that is not valid JSON would spoil the frame.
void Connection::reply_text(std::uint64_t id, std::string value_text) {
    value_text.insert(0, fmt::format(R"({{"t":"reply","id":{},"ok":true,"value":)", id));
    value_text.push_back('}');
    (void)post(std::move(value_text));
}

gboolean Connection::flush_cb(gpointer data) {
    (*static_cast<std::shared_ptr<Connection>*>(data))->flush();
    // Removing the source also runs its free function, which drops the shared pointer it held.
    return G_SOURCE_REMOVE;
}

// Takes the whole queue under the lock and sends it after the lock is released, so posting threads
// do not wait for libsoup. The socket's state is read once, so that both halves act on the same
// answer.
void Connection::flush() {
    std::deque<Frame> batch;
    bool away = false;
    const bool open = socket_open(ws_);
    {
        std::lock_guard lock(queue_mutex_);
        // Cleared under the lock before the queue is taken, so a frame posted after this point
        // asks for a flush of its own.
        scheduled_ = false;
        // Away: the frames wait for the page (a session), or are dropped.
        if (closed_.load() || !open) {
            if (session_.empty() || closed_.load()) {
                queue_.clear();
                queued_bytes_ = 0;
                return;
            }
            // Stays false while the socket is closing but its "closed" signal has not come; the
            // session is not yet counted as away then.
            away = detached_.load();
        } else {
            batch.swap(queue_);
            queued_bytes_ = 0;
        }
    }
    if (!open) {
        // What all away sessions hold together is bounded.
        if (away && on_held_while_away) on_held_while_away();
        return;
    }
    // Kept for a resume, up to a bound (the oldest go first).
    if (!session_.empty()) {
        for (const auto& f : batch) {
            sent_.push_back(f);
            sent_bytes_ += f->size();
        }
        // One frame larger than the bound empties the list, itself included. A page that missed it
        // cannot resume, since resume finds its count below the first frame held.
        while (sent_bytes_ > kHeldSentBytes && !sent_.empty()) {
            sent_bytes_ -= sent_.front()->size();
            sent_.pop_front();
        }
    }
    // Counts frames, not messages: an array of 20 frames adds 20. The count a page gives on resume
    // is compared with this number.
    next_frame_ += batch.size();
    std::size_t i = 0;
    while (i < batch.size()) {
        // A frame alone, or a run of frames as one array, in queue order.
        if (i + 1 == batch.size() || batch[i]->size() >= kBatchBytes) {
            send_shared(ws_, batch[i++]);
            continue;
        }
        std::string message = "[";
        message += *batch[i++];
        // The run stops before a frame that would reach the bound. A small frame followed by one
        // of 300 KiB goes out as an array of one, and the large frame follows alone.
        while (i < batch.size() && message.size() + batch[i]->size() < kBatchBytes) {
            message += ',';
            message += *batch[i++];
        }
        message += ']';
        send_text(ws_, std::move(message));
    }
}

// Covers both the frames waiting and the frames kept for a resume, as bound_away_sessions weighs
// them together.
std::size_t Connection::held_bytes() {
    std::lock_guard lock(queue_mutex_);
    return queued_bytes_ + sent_bytes_;
}

void Connection::detach() {
    // Only the first call sets the time, so a repeated detach does not make the session look more
    // recently left.
    if (!detached_.exchange(true)) away_since_ = g_get_monotonic_time();
    if (ws_) g_object_unref(ws_);
    ws_ = nullptr;
}

// Puts back what the page missed, or answers false and leaves the queue as it was. With
// next_frame_ 10 and 4 frames kept, first_held is 6: a page that received 8 gets frames 8 and 9
// again, while counts of 5 or 11 are refused.
bool Connection::resume(SoupWebsocketConnection* ws, std::uint64_t received) {
    {
        std::lock_guard lock(queue_mutex_);
        const std::uint64_t first_held = next_frame_ - sent_.size();
        if (overflowed_ || received > next_frame_ || received < first_held) return false;
        // The frames the page did not get go first, in their order.
        for (std::uint64_t n = next_frame_; n > received; --n) {
            queue_.push_front(sent_[n - 1 - first_held]);
            queued_bytes_ += queue_.front()->size();
        }
        sent_.clear();
        sent_bytes_ = 0;
        // Set back to the page's count, since flush will count and keep the repeated frames once
        // more.
        next_frame_ = received;
    }
    // Releases the old socket if there is one; the marks it sets for being away are undone below.
    detach();
    ws_ = static_cast<SoupWebsocketConnection*>(g_object_ref(ws));
    detached_.store(false);
    away_since_ = 0;
    return true;
}

void Connection::hello(bool resumed) {
    if (!socket_open(ws_)) return;
    // Sent directly and not through the queue, so it comes before the repeated frames and is not
    // counted in next_frame_. page_frames_ tells the page how many of its own frames arrived.
    send_text(ws_, fmt::format(R"({{"t":"hello","resumed":{},"received":{}}})", resumed, page_frames_));
    schedule_flush();
}

void Connection::closed() {
    // Set before the queue is cleared. A post that passed its test just before may still add a
    // frame, which flush then drops on seeing this flag.
    closed_.store(true);
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
    queued_bytes_ = 0;
    sent_.clear();
    sent_bytes_ = 0;
}

// ---- channels ----

BridgeChannel::~BridgeChannel() {
    // The end goes through the same queue as the messages, so it arrives after them. A connection
    // that is already gone is simply skipped.
    if (auto c = conn_.lock()) (void)c->post(fmt::format(R"({{"t":"channel_end","id":{}}})", id_));
}

// Numbers the messages of one channel in sequence. The number is used up even if the post then
// fails.
std::string BridgeChannel::frame_of(const Json& message) {
    std::string frame = fmt::format(R"({{"t":"channel","id":{},"index":{},"message":)", id_, index_++);
    frame += dump(message);
    frame += '}';
    return frame;
}

bool BridgeChannel::send(Json message) {
    auto c = conn_.lock();
    return c && c->post(frame_of(message));
}

// All frames are built first and then posted as one group; false means the connection is gone or
// has ended.
bool BridgeChannel::send_all(std::vector<Json> messages) {
    auto c = conn_.lock();
    if (!c) return false;
    std::vector<std::string> frames;
    frames.reserve(messages.size());
    for (const auto& m : messages) frames.push_back(frame_of(m));
    return c->post_all(frames);
}

// Expects a reference such as {"__channel__": 7}, and answers null for another shape or a negative
// or non-integer id. The channel holds the connection weakly, so an open channel does not keep it
// alive.
std::shared_ptr<quarn::app::Channel> open_bridge_channel(const std::weak_ptr<Connection>& conn, const Json& ref) {
    if (!ref.is_object()) return nullptr;
    auto it = ref.find("__channel__");
    if (it == ref.end() || !it->is_number_unsigned()) return nullptr;
    return std::make_shared<BridgeChannel>(conn, it->get<std::uint64_t>());
}

// ---- the server ----

Bridge::Bridge(std::string token, BridgeHandlers handlers) : token_(std::move(token)), handlers_(std::move(handlers)) {
    server_ = soup_server_new("server-header", "quarn-studio", nullptr);
    // One handler for every path. libsoup matches handler paths as plain
    // prefixes ("/ipc" would also take "/ipcx" and "/ipc/"), so the checks
    // look at the exact path themselves and nothing can reach the socket
    // around them.
    soup_server_add_early_handler(server_, nullptr, &Bridge::early_cb, this, nullptr);
    soup_server_add_handler(server_, nullptr, &Bridge::http_cb, this, nullptr);
    // No path, origin or protocol is given here, so a handshake on another path has to be stopped
    // in early_cb.
    soup_server_add_websocket_handler(server_, nullptr, nullptr, nullptr, &Bridge::ws_cb, this, nullptr);
    // The socket is loopback only, so libsoup's default permessage-deflate
    // saves nothing and costs the main loop time: compressing a comparison's
    // 1 MB output took 25-80 ms there, against about 1 ms to send it as it is.
    soup_server_remove_websocket_extension(server_, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
}

// The timers hold a plain pointer to this bridge, so they are removed before it goes. A connection
// may be in both maps; closing it twice does no more than clear empty queues. handlers_.closed is
// not called from here.
Bridge::~Bridge() {
    for (auto& [ws, conn] : connections_) conn->closed();
    for (auto& [session, conn] : sessions_) {
        if (conn->grace_timer) g_source_remove(conn->grace_timer);
        conn->grace_timer = 0;
        conn->closed();
    }
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

// Binds to the IPv4 loopback address only. With port 0 the system picks one, so the port really
// bound is read back into port_, which origin, host_ok and the security policy use.
std::expected<void, std::string> Bridge::listen(unsigned port) {
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* addr = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    g_object_unref(loopback);
    const gboolean ok = soup_server_listen(server_, addr, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(addr);
    if (!ok) {
        std::string message = error ? error->message : "cannot listen";
        if (error) g_error_free(error);
        return std::unexpected(message);
    }
    GSList* uris = soup_server_get_uris(server_);
    for (GSList* u = uris; u; u = u->next) {
        auto* uri = static_cast<GUri*>(u->data);
        port_ = static_cast<unsigned>(g_uri_get_port(uri));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return {};
}

std::string Bridge::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

bool Bridge::host_ok(SoupServerMessage* msg) const {
    const char* host = header(msg, "Host");
    // Compared as text with the port included, so "localhost" with the same port is refused too.
    return host && std::string_view(host) == fmt::format("127.0.0.1:{}", port_);
}

bool Bridge::origin_ok(SoupServerMessage* msg, bool required) const {
    const char* origin = header(msg, "Origin");
    // Browsers leave this header out of some requests of the page itself, such as a plain GET, so
    // its absence counts against a request only where the caller requires it.
    if (!origin) return !required;
    if (!dev_origin_.empty() && std::string_view(origin) == dev_origin_) return true;
    return std::string_view(origin) == this->origin();
}

bool Bridge::any_listener(std::string_view event) const {
    // A session whose page is away counts: the event waits for it.
    for (const auto& [ws, conn] : connections_)
        if (conn->is_open() && conn->has_listener(event)) return true;
    for (const auto& [session, conn] : sessions_)
        if (conn->is_open() && conn->has_listener(event)) return true;
    return false;
}

std::set<std::uint64_t> Bridge::listeners(std::string_view event) const {
    // A session with an open socket is in both maps, and the set keeps its id from being counted
    // twice.
    std::set<std::uint64_t> ids;
    for (const auto& [ws, conn] : connections_)
        if (conn->is_open() && conn->has_listener(event)) ids.insert(conn->id());
    for (const auto& [session, conn] : sessions_)
        if (conn->is_open() && conn->has_listener(event)) ids.insert(conn->id());
    return ids;
}

// Runs before the request's body is read. A refusal sets a status, which ends the request here; a
// request that passes is left without one and goes on to the ordinary handlers.
void Bridge::early_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self_) {
    auto* self = static_cast<Bridge*>(self_);
    // Requests naming another host (DNS rebinding) get nothing, the page's files included.
    if (!self->host_ok(msg)) return refuse(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "wrong host");
    if (path == kSocketPath) {
        const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
        // Browsers send the origin with every WebSocket handshake, so a missing one is refused.
        if (!self->origin_ok(msg, /*required=*/true)) return refuse(msg, SOUP_STATUS_FORBIDDEN, "foreign origin");
        if (!token || !same_token(token, self->token_)) return refuse(msg, SOUP_STATUS_FORBIDDEN, "bad token");
    } else if (path == kUploadPath) {
        // Checked before the body is read: a refused upload is never taken in.
        return self->check_upload(msg);
    } else if (wants_websocket(msg)) {
        // The WebSocket handler is registered for all paths, so a handshake elsewhere must end
        // here.
        return refuse(msg, SOUP_STATUS_NOT_FOUND, "no socket here");
    }
}

void Bridge::check_upload(SoupServerMessage* msg) const {
    // libsoup keeps method names as interned strings, which is why comparing the pointers is
    // enough.
    if (soup_server_message_get_method(msg) != SOUP_METHOD_POST)
        return refuse_unread(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
    const char* token = header(msg, "X-Quarn-Token");
    if (!token || !same_token(token, token_)) return refuse_unread(msg, SOUP_STATUS_FORBIDDEN, "bad token");
    if (!origin_ok(msg, /*required=*/true)) return refuse_unread(msg, SOUP_STATUS_FORBIDDEN, "foreign origin");
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    // A chunked body does not say its size beforehand, so the limit could not be applied before
    // reading.
    if (soup_message_headers_get_encoding(h) != SOUP_ENCODING_CONTENT_LENGTH)
        return refuse_unread(msg, SOUP_STATUS_LENGTH_REQUIRED, "length required");
    if (static_cast<std::uint64_t>(soup_message_headers_get_content_length(h)) > UploadStore::kMaxTextBytes)
        return refuse_unread(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text too large");
}

void Bridge::receive_upload(SoupServerMessage* msg) {
    // The early check passed (it refuses everything else before the body).
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(body);
    if (text.size() > UploadStore::kMaxTextBytes) return refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text too large");
    // The text later becomes a JSON string in an invoke's arguments, and JSON text has to be
    // UTF-8.
    if (!quarn::is_valid_utf8(text)) return refuse(msg, SOUP_STATUS_BAD_REQUEST, "not UTF-8 text");
    const std::string id = uploads_.hold(std::move(text));
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, id.data(), id.size());
}

// ---- uploads ----

std::string UploadStore::hold(std::string text) {
    // Makes room before adding, so the total stays within kMaxHeldBytes. The text must not be
    // larger than that bound, because the subtraction is unsigned.
    trim(kMaxHeldBytes - text.size());
    std::string id = random_token();
    // The size is added before the text is moved away on the next line.
    held_bytes_ += text.size();
    held_.emplace(id, Held{std::move(text), g_get_monotonic_time()});
    return id;
}

// Drops texts left unused for too long first, then the least recently used until the total fits.
// With texts of 30, 40 and 20 bytes from oldest to newest and a limit of 70, only the first goes
// and 60 remain.
void UploadStore::trim(std::size_t limit) {
    const std::int64_t now = g_get_monotonic_time();
    std::erase_if(held_, [&](auto& entry) {
        if (now - entry.second.used < kIdleMicroseconds) return false;
        held_bytes_ -= entry.second.text.size();
        return true;
    });
    while (held_bytes_ > limit && !held_.empty()) {
        auto oldest = std::min_element(held_.begin(), held_.end(),
                                       [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        held_bytes_ -= oldest->second.text.size();
        held_.erase(oldest);
    }
}

// Replaces references to uploads among the direct members of the arguments; nested ones are left
// alone. An object counts as a reference only if the upload key is its sole member and holds a
// string.
std::expected<void, std::string> UploadStore::resolve(Json& args) {
    if (!args.is_object()) return {};
    for (auto& value : args) {
        if (!value.is_object() || value.size() != 1) continue;
        auto ref = value.find(kUploadKey);
        if (ref == value.end() || !ref->is_string()) continue;
        auto it = held_.find(ref->get_ref<const std::string&>());
        if (it == held_.end())
            return std::unexpected(fmt::format("upload {} is not held", ref->get_ref<const std::string&>()));
        // Counts as use, so a text the page keeps referring to is neither idle nor the first to be
        // dropped.
        it->second.used = g_get_monotonic_time();
        // The text is copied and stays held, so the same id can serve several calls.
        value = it->second.text;
    }
    return {};
}

void Bridge::http_cb(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self_) {
    auto* self = static_cast<Bridge*>(self_);
    // Comes before the method test, which lets only GET and HEAD through.
    if (path == kUploadPath) return self->receive_upload(msg);
    const char* method = soup_server_message_get_method(msg);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD)
        return refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
    if (path == kSocketPath) {
        // Left without a status, the request goes on to the WebSocket handshake.
        if (!wants_websocket(msg)) refuse(msg, SOUP_STATUS_BAD_REQUEST, "WebSocket only");
        return;
    }
    if (path == std::string_view("/fs/read_file")) return self->serve_file(msg);
    self->serve_asset(msg, path);
}

void Bridge::serve_asset(SoupServerMessage* msg, const char* path) {
    const EmbeddedAsset* asset = lookup_asset(embedded_assets(), path);
    // Since unknown paths fall back to "/index.html", this happens only when the table has no such
    // entry.
    if (!asset) return refuse(msg, SOUP_STATUS_NOT_FOUND, "not found");
    if (broken_page_ && content_type(asset->key).starts_with("text/html")) {
        // The connection ends without an answer: the page cannot load.
        GIOStream* stream = soup_server_message_steal_connection(msg);
        if (stream) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }
        return;
    }
    // The stored Brotli bytes go out as they are to a client that takes them
    // (Chromium does; WebKitGTK's libsoup asks for gzip and deflate only over
    // plain HTTP and gets the decoded bytes), unless the file does not
    // compress (fonts).
    const bool encoded = asset->size < asset->plain_size && accepts_brotli(msg);
    std::optional<std::string> plain;
    if (!encoded) {
        plain = decode_asset(*asset);
        if (!plain) return refuse(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "asset cannot be decoded");
    }
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    // The same path has two possible bodies, so a cache must keep them apart by this header.
    soup_message_headers_replace(h, "Vary", "Accept-Encoding");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(h, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(h, "Cache-Control", "no-cache");
    // Taken from the entry found and not from the request: "/some/view" answered by "/index.html"
    // needs the type and the policy of an HTML page.
    std::string_view type = content_type(asset->key);
    if (type.starts_with("text/html")) {
        soup_message_headers_replace(h, "Content-Security-Policy", content_security_policy(port_).c_str());
        soup_message_headers_replace(h, "X-Frame-Options", "DENY");
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    if (encoded) {
        soup_message_headers_replace(h, "Content-Encoding", "br");
        // The compressed bytes are part of the program and outlive the answer, so they need no
        // copy. The decoded text below is local and does.
        soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_STATIC,
                                         reinterpret_cast<const char*>(asset->data), asset->size);
    } else {
        soup_server_message_set_response(msg, std::string(type).c_str(), SOUP_MEMORY_COPY, plain->data(), plain->size());
    }
}

void Bridge::serve_file(SoupServerMessage* msg) {
    const char* token = header(msg, "X-Quarn-Token");
    if (!token || !same_token(token, token_)) return refuse(msg, SOUP_STATUS_FORBIDDEN, "bad token");
    // The token is what each request must carry; an origin is compared only when one was sent.
    if (!origin_ok(msg, /*required=*/false)) return refuse(msg, SOUP_STATUS_FORBIDDEN, "foreign origin");
    auto path = query_value(msg, "path");
    if (!path) return refuse(msg, SOUP_STATUS_BAD_REQUEST, path.error());
    // An absent path and one that cannot be decoded are told apart, and "path=" passes here as an
    // empty text.
    if (!*path) return refuse(msg, SOUP_STATUS_BAD_REQUEST, "missing path");
    if (!handlers_.read_file) return refuse(msg, SOUP_STATUS_FORBIDDEN, "refused");
    // The file is read away from the main loop; the answer waits paused. A
    // status set now tells libsoup the request is handled (no handshake).
    soup_server_message_set_status(msg, SOUP_STATUS_ACCEPTED, nullptr);
    soup_server_message_pause(msg);
    // Keeps the paused message alive until the reply, even if the client leaves meanwhile. The
    // callback must run exactly once, since it both resumes the message and drops this reference.
    g_object_ref(msg);
    handlers_.read_file(std::move(**path), [msg](FileReply reply) {
        if (reply.status == SOUP_STATUS_OK) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, reply.body.data(),
                                             reply.body.size());
        } else {
            refuse(msg, reply.status, reply.body);
        }
        soup_server_message_unpause(msg);
        g_object_unref(msg);
    });
}

namespace {

// A session name as pages make them: a random UUID (letters, digits, '-').
bool good_session(const std::string& s) {
    // The name becomes a key of sessions_, so its length and characters are limited. One that does
    // not fit is treated as no session at all.
    return !s.empty() && s.size() <= 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

}  // namespace

// Either brings a known session back on the new socket or starts a new connection. Only a new one
// is announced to handlers_.opened; for a resumed one the rest of the program keeps the same
// Connection object.
void Bridge::ws_cb(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* ws, gpointer self_) {
    auto* self = static_cast<Bridge*>(self_);
    if (path != kSocketPath) {  // never reached: the early check refuses other paths
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
        return;
    }
    // Allows messages of up to 512 MiB, far above libsoup's own limit.
    g_object_set(ws, "max-incoming-payload-size", static_cast<guint64>(512) * 1024 * 1024, nullptr);
    std::string session;
    std::uint64_t received = 0;
    if (auto s = query_value(msg, "session"); s && *s && good_session(**s)) {
        session = **s;
        if (auto r = query_value(msg, "resume"); r && *r) {
            const std::string& text = **r;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), received);
            // The whole text must be a number. Otherwise the count is 0, which resumes only if
            // every frame since the start is still kept.
            if (ec != std::errc() || p != text.data() + text.size()) received = 0;
        }
    }
    if (!session.empty()) {
        if (auto it = self->sessions_.find(session); it != self->sessions_.end()) {
            auto conn = it->second;
            // The page is back: its old socket, if the host still has one, is dead to it.
            if (SoupWebsocketConnection* old = conn->socket()) {
                // Taken out of the map before the close, so the old socket's "closed" signal finds
                // nothing and starts no grace timer for the session just resumed.
                self->connections_.erase(old);
                soup_websocket_connection_close(old, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
                conn->detach();
            }
            if (conn->grace_timer) g_source_remove(conn->grace_timer);
            conn->grace_timer = 0;
            if (conn->resume(ws, received)) {
                self->attach(ws, conn);
                conn->hello(true);
                return;
            }
            // Too much was lost to go on: the old connection ends, with its handler told, and a
            // new one takes the same session name below.
            self->end(conn);
        }
    }
    auto conn = std::make_shared<Connection>(ws, session);
    self->attach(ws, conn);
    if (!session.empty()) {
        self->sessions_[session] = conn;
        conn->hello(false);
    }
    if (self->handlers_.opened) self->handlers_.opened(conn);
}

namespace {
// What a session's grace timer holds.
using GraceHold = std::pair<Bridge*, std::shared_ptr<Connection>>;
}  // namespace

// Ties the socket to the connection. Both signals look the socket up in connections_ again, so one
// that was replaced or removed is ignored.
void Bridge::attach(SoupWebsocketConnection* ws, const std::shared_ptr<Connection>& conn) {
    connections_[ws] = conn;
    g_signal_connect(ws, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection* w, gint type, GBytes* message, gpointer s) {
                         auto* bridge = static_cast<Bridge*>(s);
                         auto it = bridge->connections_.find(w);
                         // Binary messages are ignored and are not counted as frames of the page.
                         if (it == bridge->connections_.end() || type != SOUP_WEBSOCKET_DATA_TEXT) return;
                         gsize size = 0;
                         const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
                         bridge->receive(it->second, std::string_view(data, size));
                     }),
                     this);
    g_signal_connect(ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection* w, gpointer s) {
                         auto* bridge = static_cast<Bridge*>(s);
                         auto it = bridge->connections_.find(w);
                         if (it == bridge->connections_.end()) return;
                         // Copied before the entry is erased, as the map may hold the last
                         // reference to a connection without a session.
                         auto c = it->second;
                         bridge->connections_.erase(it);
                         if (c->session().empty()) return bridge->end(c);
                         // A session waits for its page a while.
                         c->detach();
                         // The timer owns this pair, and its free function deletes it both when
                         // the timer fires and when it is removed early.
                         auto* hold = new GraceHold(bridge, c);
                         c->grace_timer = g_timeout_add_seconds_full(
                             G_PRIORITY_DEFAULT, kSessionGraceSeconds,
                             +[](gpointer p) -> gboolean {
                                 auto* h = static_cast<GraceHold*>(p);
                                 // Cleared first, because end would otherwise remove the very
                                 // source that is running now.
                                 h->second->grace_timer = 0;
                                 h->first->end(h->second);
                                 return G_SOURCE_REMOVE;
                             },
                             hold, [](gpointer p) { delete static_cast<GraceHold*>(p); });
                         // From now on frames held for the absent page can raise the total, so
                         // flush asks for the bound again. It is also applied at once, for what
                         // the session already keeps.
                         c->on_held_while_away = [bridge] { bridge->bound_away_sessions(); };
                         bridge->bound_away_sessions();
                     }),
                     this);
}

std::size_t Bridge::away_sessions() const {
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) {
        return s.second->is_open() && s.second->away_since() != 0;
    }));
}

// Ends the sessions that have been away longest until the rest fits. With 50, 40 and 30 bytes
// held, oldest first, and a bound of 100, only the first ends and 70 remain. The candidates are
// collected beforehand because end erases from sessions_.
void Bridge::bound_away_sessions() {
    std::vector<std::pair<std::shared_ptr<Connection>, std::size_t>> away;
    std::size_t held = 0;
    for (const auto& [session, conn] : sessions_) {
        if (!conn->is_open() || conn->away_since() == 0) continue;
        away.emplace_back(conn, conn->held_bytes());
        held += away.back().second;
    }
    if (held <= held_away_bound_) return;
    std::sort(away.begin(), away.end(),
              [](const auto& a, const auto& b) { return a.first->away_since() < b.first->away_since(); });
    for (auto& [conn, bytes] : away) {
        if (held <= held_away_bound_) break;
        held -= bytes;
        end(conn);
    }
}

// May be called more than once: handlers_.closed runs only on the call that finds the connection
// still open. Callers keep a shared pointer of their own, since erasing the entry may drop another
// one.
void Bridge::end(const std::shared_ptr<Connection>& conn) {
    // No longer waited for.
    if (conn->grace_timer) g_source_remove(conn->grace_timer);
    conn->grace_timer = 0;
    // A newer connection may already use the same session name, so the entry goes only if it is
    // this one.
    if (auto it = sessions_.find(conn->session()); it != sessions_.end() && it->second == conn) sessions_.erase(it);
    if (!conn->is_open()) return;
    conn->closed();
    if (handlers_.closed) handlers_.closed(conn);
}

void Bridge::drop_sockets() {
    // The sockets are collected first, because the "closed" signal erases from connections_.
    std::vector<SoupWebsocketConnection*> sockets;
    for (const auto& [ws, conn] : connections_) sockets.push_back(ws);
    for (auto* ws : sockets) soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "dropped");
}

// Reads one frame and hands it on. A bad frame that still gave an id is answered as a failed
// reply, so the waiting call ends; without an id a general error frame is sent.
void Bridge::receive(const std::shared_ptr<Connection>& conn, std::string_view text) {
    // Counted before it is read, so refused frames count as well and the number in hello matches
    // what the page has sent.
    conn->took_page_frame();
    auto frame = read_page_frame(text);
    if (!frame) {
        if (frame.error().id) return conn->reply(*frame.error().id, std::unexpected(frame.error().message));
        Json refusal = Json::object();
        refusal["t"] = "error";
        refusal["error"] = frame.error().message;
        (void)conn->post(dump(refusal));
        return;
    }
    if (auto* invoke = std::get_if<InvokeFrame>(&*frame)) {
        // Uploads are filled in before the handler sees the arguments; if one is no longer held
        // the command does not run and its call gets the error.
        if (auto texts = uploads_.resolve(invoke->args); !texts) return conn->reply(invoke->id, std::unexpected(texts.error()));
        if (handlers_.invoke) handlers_.invoke(conn, invoke->id, std::move(invoke->cmd), std::move(invoke->args));
    } else if (handlers_.loaded) {
        handlers_.loaded(conn);
    }
}

}  // namespace quarn::host
