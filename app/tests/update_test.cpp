// The update check against a loopback HTTPS server written here, with a
// throwaway CA made by openssl for the test. The real update host is never
// contacted; the server plays scripted statuses, bodies and delays.

#include "quarn_app/update.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace quarn::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Tests fill this by position, as in {404, "not here", {}, 0ms, std::nullopt}, so the order of the
// fields matters to every such list.
struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::string> headers;           // extra header lines
    // Counted from when the request has been read and recorded, not from the connection: the
    // handshake is over by then, so a client waiting here is waiting for the response head.
    std::chrono::milliseconds head_delay{0};    // before anything is sent
    // Content-Length still announces the whole body, so the client goes on waiting for bytes that
    // do not come. A value beyond the body's size sends all of it and then stalls.
    std::optional<std::size_t> stall_after;     // send this many body bytes, then stall
};

// One TLS listener on 127.0.0.1, a thread per connection, "Connection: close".
class TlsServer {
public:
    // Listening starts before the accept thread does, so a client may connect as soon as the
    // constructor returns; early connections wait in the backlog.
    TlsServer(const fs::path& cert, const fs::path& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        // The zeroed address asked for port 0, which lets the kernel pick a free port. getsockname
        // writes the chosen one back into the same struct, and origin() is built from it.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The order matters. The accept thread is joined first, so that workers_ can no longer grow
    // while it is walked; the workers are joined next, because they still use ctx_; only then are
    // the listener and the context released.
    ~TlsServer() {
        stop_ = true;
        thread_.join();
        for (auto& w : workers_) w.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // Replaces an earlier reply for the same path. Connection threads read the map at the same
    // time, hence the lock.
    void on(const std::string& path, Reply r) {
        std::lock_guard l(m_);
        replies_[path] = std::move(r);
    }
    // Hands out a copy taken under the lock, so the caller can look through it while connections
    // go on adding to the original. Each entry is the raw request text with its headers.
    std::vector<std::string> requests() {
        std::lock_guard l(m_);
        return requests_;
    }

private:
    // Sleeps in slices so that the server can be stopped at any time.
    bool nap(std::chrono::milliseconds d) {
        // Returns true once the full time has passed and false if the server is stopping. A delay
        // of zero returns true at once without looking at stop_.
        for (auto end = std::chrono::steady_clock::now() + d; std::chrono::steady_clock::now() < end;) {
            if (stop_) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Only this thread touches workers_ until the destructor has joined it, which is why the
    // vector has no lock of its own.
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit bounds how long a stop can go unnoticed. A timeout and a poll error
            // are treated alike: go round and test stop_ again.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // The descriptor is captured by value, so each thread owns its connection and closes
            // it after serve(). Finished threads stay in workers_ until the destructor joins them.
            workers_.emplace_back([this, c] {
                serve(c);
                ::close(c);
            });
        }
    }
    // Handles one request and one response. A client that rejects the certificate breaks off the
    // handshake, so SSL_accept does not return 1, nothing is recorded in requests_, and only the
    // cleanup runs.
    void serve(int c) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) {
            std::string req;
            char buf[4096];
            // Reads up to the blank line that ends the headers; a request body is not waited for.
            // If the client goes away first, whatever has arrived is used.
            while (req.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            // Takes the second word of the request line: from "GET /moved.json HTTP/1.1" the first
            // cut leaves "/moved.json HTTP/1.1" and the second "/moved.json". With no space at
            // all, npos + 1 wraps to 0 and the text is kept whole, so an empty request gives an
            // empty path.
            std::string path = req.substr(req.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            Reply r;
            {
                // The lock covers the bookkeeping alone. The reply is copied out, so a delayed or
                // stalled connection does not hold up on(), requests() or other connections.
                std::lock_guard l(m_);
                requests_.push_back(req);
                auto it = replies_.find(path);
                r = it != replies_.end() ? it->second : Reply{404, "not here", {}, 0ms, std::nullopt};
            }
            // When the server is stopping, the connection is dropped without a response, so the
            // destructor need not wait out a long delay.
            if (nap(r.head_delay)) {
                std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\nConnection: close\r\n";
                // Responses with status 204 or 304 have no body by definition, so they carry no
                // length. For the rest the length is that of the full body, even when stall_after
                // sends less.
                if (r.status != 204 && r.status != 304) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
                for (const auto& h : r.headers) head += h + "\r\n";
                head += "\r\n";
                SSL_write(ssl, head.data(), static_cast<int>(head.size()));
                std::string body = r.stall_after ? r.body.substr(0, *r.stall_after) : r.body;
                if (!body.empty()) SSL_write(ssl, body.data(), static_cast<int>(body.size()));
                // Keeps the connection open so that the client sees silence and not an early end
                // of the data. Five seconds is far longer than the limit the stalled case gives
                // its check, and stopping the server cuts the wait short.
                if (r.stall_after) nap(5s);
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* ctx_;
    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
};

// Runs the tool inside cwd, so the bare file names in args land there. It returns void because
// ASSERT_TRUE leaves the function with a plain return. The message is the tool's stderr if it ran
// and failed, or the error of running it if there is no result.
void openssl(std::vector<std::string> args, const fs::path& cwd) {
    quarn::proc::Command c;
    c.program = "openssl";
    c.args = std::move(args);
    c.cwd = cwd;
    auto r = quarn::proc::run_captured(c);
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error().message);
}

// Every record of the update module's logger: message and level.
class RecordSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::pair<std::string, spdlog::level::level_enum>> lines;

protected:
    // base_sink calls this with its mutex held, so appending needs no further lock. The name and
    // payload are views that are valid only during the call and not null-terminated, so they are
    // read by length and the payload is copied.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) == update::kLogTarget)
            lines.emplace_back(std::string(msg.payload.data(), msg.payload.size()), msg.level);
    }
    void flush_() override {}
};

// Ties the sink to the lifetime of the object: records arrive from construction until the
// destructor clears the logging sinks.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<RecordSink>()) { quarn::log::add_sink(sink_); }
    ~LogCapture() { quarn::log::clear_sinks(); }
    // Hands over the records so far and starts afresh, so a loop can judge each case by its own
    // lines. It does not take the sink's mutex, so call it after the check has returned. The
    // clear() is there because a moved-from vector has no guaranteed content.
    std::vector<std::pair<std::string, spdlog::level::level_enum>> take() {
        auto out = std::move(sink_->lines);
        sink_->lines.clear();
        return out;
    }

private:
    std::shared_ptr<RecordSink> sink_;
};

const std::string kPath(update::kManifestPath);

// The check is given the running version; these cases compare against this
// one, whatever the application's own version is.
constexpr std::string_view kCurrent = "0.2.1";

// The certificates and the server are made once and shared by the whole suite, so scripted replies
// and recorded requests carry over from one test to the next. A test must script the paths it
// relies on; only the log capture is new for each test.
class UpdateCheck : public ::testing::Test {
protected:
    // Each step needs files from the one before: the CA signs the server's request, and the server
    // loads the signed certificate in its constructor, so it has to come last.
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);  // the server writes to clients that gave up
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/quarn-update-XXXXXX";
        dir_ = new fs::path(::mkdtemp(tmpl));
        const auto& d = *dir_;
        // The stream is a temporary, destroyed at the end of the statement, so the file is written
        // out before openssl reads it. It names both the address and localhost, which lets the
        // redirect test change the host without causing a certificate error.
        std::ofstream(d / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                        "extendedKeyUsage=serverAuth\n";
        // A self-signed root. CA:TRUE and keyCertSign are what allow it to issue the server
        // certificate; ca.pem is the file the checks are told to trust.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quarn Test CA", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                d);
        // Only a key and a signing request; the alternative names are added at signing.
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                d);
        // The extensions come from ext.cnf here, and -CAcreateserial makes the serial number file
        // that a new CA does not have yet.
        openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"},
                d);
        server_ = new TlsServer(d / "server.pem", d / "server.key");
    }
    static void TearDownTestSuite() {
        // Deleting the server joins its threads, so no connection is still being served when the
        // directory goes. The error_code overload keeps a failed removal from throwing.
        delete server_;
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
    }
    void SetUp() override {
        ::setenv("no_proxy", "*", 1);  // the system's proxy settings must not take loopback away
    }

    // Trusts the test CA and bounds the check by `limit`; tests change single fields of the result
    // to provoke a refusal.
    update::Settings settings(std::chrono::milliseconds limit = 1000ms) const {
        return {server_->origin(), (*dir_ / "ca.pem").string(), limit};
    }
    // Scripts the manifest path and then runs the check, so the reply replaces the one left by the
    // previous case or test.
    Json check_with(Reply r, std::chrono::milliseconds limit = 1000ms) {
        server_->on(kPath, std::move(r));
        return update::check(settings(limit), kCurrent);
    }
    // The answer of a check that failed: no update, and what the page says of it.
    // The answer of a request that failed before a response, logged as `line`:
    // the HTTP client's reason after what the page says.
    static Json unreachable(const std::string& line) {
        // Drops everything up to the first ": ", so "failed to fetch update manifest: error
        // sending request" leaves "error sending request". Later colons in the reason survive. The
        // closing bracket matches the one opened at the end of kUnreachable.
        return fallback(std::string(kUnreachable) + line.substr(line.find(": ") + 2) + "）");
    }
    static constexpr std::string_view kUnreachable = "无法连接更新服务器，请检查网络连接和代理设置后重试（详情: ";
    // A failed check reports the running version as the latest too, so the answer reads as
    // "nothing newer". The "error" key belongs to failures only; a successful answer has just the
    // other four.
    static Json fallback(const std::string& error) {
        return Json{{"hasUpdate", false},
                    {"currentVersion", kCurrent},
                    {"latestVersion", kCurrent},
                    {"manifest", nullptr},
                    {"error", error}};
    }

    static fs::path* dir_;
    static TlsServer* server_;
    // A fixture member, so it is built before each test body and gone after it: records do not
    // leak between tests.
    LogCapture log_;
};
fs::path* UpdateCheck::dir_ = nullptr;
TlsServer* UpdateCheck::server_ = nullptr;

}  // namespace

TEST(VersionTriple, Reading) {
    using T = update::VersionTriple;
    const std::pair<std::string, std::optional<T>> cases[] = {
        {"0.2.1", T{0, 2, 1}},
        {"  0.3.0\t", T{0, 3, 0}},
        {"\xE3\x80\x80vvv0.3.0\xC2\xA0", T{0, 3, 0}},
        {"1.2.3-beta.1", T{1, 2, 3}},
        {"1.2.3+build", T{1, 2, 3}},
        {"1.2.3.4", T{1, 2, 3}},
        {"+1.+2.3", T{1, 2, 3}},
        {"1.2.+3", std::nullopt},  // the patch is cut at its first "+"
        {"18446744073709551615.0.0", T{18446744073709551615ull, 0, 0}},
        {"V0.3.0", std::nullopt},
        {"0.3", std::nullopt},
        {"0..3", std::nullopt},
        {"0.3.x", std::nullopt},
        {"0.3.-1", std::nullopt},
        {"0.3.", std::nullopt},
        {"0.3.+1", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"0. 3.0", std::nullopt},
        {"-0.3.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(update::parse_version_triple(text), want) << text;
}

TEST(ManifestReader, Cases) {
    // A manifest may be an object or an array of the fields in order. Only the version is
    // required, so an array may hold one to seven items, and an eighth is refused. sizeBytes must
    // be written as a plain unsigned 64-bit integer, which rules out -1, 1.5, 1e3 and
    // 18446744073709551616. A repeated key, trailing text, a byte-order mark or invalid UTF-8
    // fails the whole manifest.
    const std::pair<std::string, bool> cases[] = {
        {R"({"version":"0.3.0"})", true},
        {" \t\r\n{\"version\":\"0.3.0\",\"extra\":{\"a\":[1,{\"b\":null}]},\"x\":1,\"y\":1}\n ", true},
        {R"({"version":"0.3.0","notes":null,"sizeBytes":18446744073709551615})", true},
        {R"({"version":"0.3.0","nested":{"k":1,"k":2}})", true},  // only the record's own keys are checked
        {R"(["0.3.0"])", true},
        {R"(["0.3.0",null,null,null,null,null,null])", true},
        {R"(["0.3.0",null,null,null,null,null,null,null])", false},
        {R"([])", false},
        {R"([null])", false},
        {R"({"version":"0.3.0","version":"0.3.0"})", false},
        {R"({"notes":"x"})", false},
        {R"({"version":null})", false},
        {R"({"version":3})", false},
        {R"({"version":"0.3.0","sizeBytes":-1})", false},
        {R"({"version":"0.3.0","sizeBytes":1.5})", false},
        {R"({"version":"0.3.0","sizeBytes":1e3})", false},
        {R"({"version":"0.3.0","sizeBytes":18446744073709551616})", false},
        {R"({"version":"0.3.0","notes":5})", false},
        {R"({"version":"0.3.0"} x)", false},
        {"\xEF\xBB\xBF{\"version\":\"0.3.0\"}", false},
        {"{\"version\":\"0.3.0\xFF\"}", false},
        {R"({"Version":"0.3.0"})", false},
        {R"("0.3.0")", false},
        {"", false},
    };
    for (const auto& [body, ok] : cases) EXPECT_EQ(update::parse_manifest(body).has_value(), ok) << body;
    // Array items are matched by position: the third is downloadUrl and the fifth, 42, is
    // sizeBytes. The two items left off the end come out as null.
    auto m = update::parse_manifest(R"(["0.3.0",null,"https://x/y",null,42])");
    ASSERT_TRUE(m);
    // Comparing the dumped text also fixes the order of the keys, and that absent fields are
    // written as null and not left out.
    EXPECT_EQ(m->to_json().dump(),
              R"({"version":"0.3.0","releaseDate":null,"downloadUrl":"https://x/y","sha256":null,"sizeBytes":42,)"
              R"("notes":null,"minRequiredVersion":null})");
}

TEST(ManifestReader, DeepNestingIsRefusedNotFollowed) {
    // About 100 KB of "[" crashed the reader; any nesting beyond the bound is refused.
    const std::string cases[] = {
        std::string(100000, '['),
        std::string(100000, '[') + std::string(100000, ']'),
        R"({"version":"0.3.0","extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
        R"({"version":"0.3.0","extra":)" + std::string(129, '[') + std::string(129, ']') + "}",
    };
    for (const auto& body : cases) {
        auto m = update::parse_manifest(body);
        // Fatal, because error() may only be read when there is no value.
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), "JSON nested deeper than 128 levels");
    }
    // The enclosing object counts as one level, so 127 arrays make exactly the permitted 128. The
    // last refused case, with 129 arrays, reaches 130.
    EXPECT_TRUE(update::parse_manifest(R"({"version":"0.3.0","extra":)" + std::string(127, '[') +
                                       std::string(127, ']') + "}"));
}

TEST_F(UpdateCheck, NewerEqualAndOlderVersionsCarryTheManifest) {
    // Parts compare as numbers: 0.10.0 is newer than 0.2.1 because 10 > 2, although it sorts
    // earlier as text. A suffix does not count, so 0.2.1-rc.1 and 0.2.1+2 equal the running
    // version and offer no update.
    const std::pair<std::string, bool> cases[] = {
        {"0.2.1", false}, {"0.2.2", true},       {"0.10.0", true},     {"0.2.0", false},
        {" v0.3.0 ", true}, {"vv0.3.0", true},   {"0.2.1-rc.1", false}, {"0.2.1+2", false}, {"0.3.0.9", true},
    };
    for (const auto& [version, newer] : cases) {
        // The unknown nested key must be accepted and then be missing from the returned manifest.
        // The text/plain header shows that the content type does not decide whether the body is
        // read.
        Json body = {{"version", version}, {"notes", "Fixes"}, {"unknown", {{"deep", {1, 2}}}}, {"sha256", nullptr}};
        Json got = check_with({200, body.dump(), {"Content-Type: text/plain"}, 0ms, std::nullopt});
        EXPECT_EQ(got["hasUpdate"], newer) << version;
        EXPECT_EQ(got["currentVersion"], kCurrent);
        EXPECT_EQ(got["latestVersion"], version);  // exactly as received
        EXPECT_EQ(got["manifest"].dump(),
                  Json({{"version", version}, {"releaseDate", nullptr}, {"downloadUrl", nullptr}, {"sha256", nullptr},
                        {"sizeBytes", nullptr}, {"notes", "Fixes"}, {"minRequiredVersion", nullptr}})
                      .dump());
        // Fixes the exact keys and their order, and so that a successful answer has no "error"
        // key.
        std::vector<std::string> keys;
        for (auto& [k, v] : got.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"hasUpdate", "currentVersion", "latestVersion", "manifest"}));
    }
    // Successful checks write nothing to the log, whether or not there is an update.
    EXPECT_TRUE(log_.take().empty());
    // What reached the server: one GET, Accept */*, no User-Agent, no compression.
    const std::string req = server_->requests().back();
    EXPECT_TRUE(req.starts_with("GET " + kPath + " HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("\r\nAccept: */*\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.find("User-Agent"), std::string::npos) << req;
    EXPECT_EQ(req.find("Accept-Encoding"), std::string::npos) << req;
}

TEST_F(UpdateCheck, FailuresAnswerTheFallbackAndLogOneLine) {
    const std::string fetch = "failed to fetch update manifest: ";
    const std::string parse = "failed to parse update manifest: ";
    // What the page shows: what failed and what to do, in Chinese, with the
    // HTTP client's reason (the rest of the log line) after it where it has one.
    const std::string unreachable(kUnreachable);
    const std::string cut_short = "未能收完更新服务器的版本信息，请检查网络连接后重试（详情: ";
    const std::string unreadable = "更新服务器给出的版本信息无法识别，请稍后重试";
    struct Case {
        std::string name;
        Reply reply;
        // Only the start of the line is compared, because the HTTP client's own wording may follow
        // it.
        std::string line_prefix;
        // The whole text shown; one ending in "（详情: " goes on with the
        // log line's detail and "）".
        std::string said;
        // The cases that stall wait out the whole limit: a short one, still
        // far beyond what the loopback handshake and head take.
        std::chrono::milliseconds limit = 1000ms;
    };
    // The 404 body holds a version far ahead on purpose: if the body of an error status were read,
    // the case would report an update. The stalled cases depend on their times, a 3000 ms head
    // delay and a body held back after 5 bytes against a 300 ms limit, so the limit must stay well
    // below the delay.
    const Case cases[] = {
        {"not found", {404, "{\"version\":\"9.9.9\"}", {}, 0ms, std::nullopt},
         fetch + "HTTP status 404 for url (" + server_->origin() + kPath + ")",
         "更新服务器暂时无法提供版本信息（HTTP 404），请稍后重试"},
        {"server error", {500, "oops", {}, 0ms, std::nullopt}, fetch + "HTTP status 500",
         "更新服务器暂时无法提供版本信息（HTTP 500），请稍后重试"},
        {"no content", {204, "", {}, 0ms, std::nullopt}, parse + "error decoding response body", unreadable},
        {"duplicate key", {200, R"({"version":"0.3.0","version":"0.3.0"})", {}, 0ms, std::nullopt},
         parse + "error decoding response body", unreadable},
        {"byte-order mark", {200, "\xEF\xBB\xBF{\"version\":\"0.3.0\"}", {}, 0ms, std::nullopt},
         parse + "error decoding response body", unreadable},
        {"size -1", {200, R"({"version":"0.3.0","sizeBytes":-1})", {}, 0ms, std::nullopt},
         parse + "error decoding response body", unreadable},
        {"upper-case V", {200, R"({"version":"V0.3.0"})", {}, 0ms, std::nullopt},
         "cannot compare versions: current=" + std::string(kCurrent) + " latest=V0.3.0",
         "更新服务器给出的版本号 V0.3.0 无法与当前版本 " + std::string(kCurrent) + " 比较，请稍后重试"},
        {"empty third part", {200, R"({"version":"0.3."})", {}, 0ms, std::nullopt},
         "cannot compare versions: current=" + std::string(kCurrent) + " latest=0.3.",
         "更新服务器给出的版本号 0.3. 无法与当前版本 " + std::string(kCurrent) + " 比较，请稍后重试"},
        {"stalled head", {200, R"({"version":"0.3.0"})", {}, 3000ms, std::nullopt}, fetch + "error sending request",
         unreachable, 300ms},
        {"stalled body", {200, R"({"version":"0.3.0"}                )", {}, 0ms, 5},
         parse + "error reading response body", cut_short, 300ms},
        {"redirect to plain http",
         {302, "", {"Location: http://127.0.0.1:9/vornelle/quarn-studio-latest-update.json"}, 0ms, std::nullopt},
         fetch + "error sending request", unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json got = check_with(c.reply, c.limit);
        // contains() has to come first, since operator[] on a missing key would insert a null and
        // make the second test pass by itself.
        EXPECT_TRUE(got.contains("manifest") && got["manifest"].is_null());
        auto lines = log_.take();
        // Fatal, since the checks below index the first record; it also holds each failure to a
        // single line.
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0].first;
        EXPECT_TRUE(line.starts_with(c.line_prefix)) << line;
        EXPECT_EQ(lines[0].second, spdlog::level::warn);
        std::string said = c.said;
        // Completes the expected text from the line actually logged, so page and log must give the
        // same reason. Texts without the open bracket must match as they stand.
        if (said.ends_with("（详情: ")) said += line.substr(line.find(": ") + 2) + "）";
        EXPECT_EQ(got, fallback(said));
    }
}

TEST_F(UpdateCheck, RedirectsAreFollowedWithinTheOriginOnly) {
    server_->on("/moved.json", {200, R"({"version":"0.3.0"})", {}, 0ms, std::nullopt});
    // Its version differs from the one in moved.json, so a redirect followed to the wrong target
    // would show in the answer.
    server_->on("/elsewhere.json", {200, R"({"version":"9.9.9"})", {}, 0ms, std::nullopt});
    // Searches from the end, because the origin has an earlier colon after "https".
    const std::string port = server_->origin().substr(server_->origin().rfind(':') + 1);
    // The same server under another name is another origin, though its
    // certificate is valid for both names.
    const std::string elsewhere = "https://localhost:" + port + "/elsewhere.json";
    struct Case {
        std::vector<std::string> locations;
        bool followed;
        std::string refusal = "redirect to another origin refused";
    };
    const std::string two = "redirect with 2 Location headers refused";
    // The scheme is compared without regard to case and a relative path stays on the origin, so
    // the first three are followed. Another host, a "//host" form that keeps only the scheme, or
    // another port counts as a different origin.
    const Case cases[] = {
        {{server_->origin() + "/moved.json"}, true},
        {{"/moved.json"}, true},
        {{"HTTPS://127.0.0.1:" + port + "/moved.json"}, true},
        {{"https://localhost:" + port + "/moved.json"}, false},
        {{"//localhost:" + port + "/moved.json"}, false},
        {{"https://127.0.0.1:1/moved.json"}, false},
        // libcurl follows the first of two; neither order is taken.
        {{elsewhere, "/moved.json"}, false, two},
        {{"/moved.json", elsewhere}, false, two},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locations.front() + (c.locations.size() > 1 ? " and " + c.locations.back() : ""));
        Reply reply{301, "", {}, 0ms, std::nullopt};
        // One header line per location, so a case with two entries really sends two Location
        // headers.
        for (const auto& l : c.locations) reply.headers.push_back("Location: " + l);
        Json got = check_with(reply);
        auto lines = log_.take();
        if (c.followed) {
            EXPECT_EQ(got["hasUpdate"], true);
            EXPECT_EQ(got["latestVersion"], "0.3.0");
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // The refusal reaches the page as an unreachable server, with the reason taken from
            // the log line.
            EXPECT_EQ(got, unreachable(lines[0].first));
            EXPECT_NE(lines[0].first.find(c.refusal), std::string::npos) << lines[0].first;
        }
    }
}

TEST_F(UpdateCheck, CertificateAndSchemeAreEnforced) {
    // A reply that would succeed, so a check that skipped verification would report 0.3.0 and fail
    // the test.
    server_->on(kPath, {200, R"({"version":"0.3.0"})", {}, 0ms, std::nullopt});
    // Our throwaway CA is not in the system store: verification must fail.
    auto s = settings();
    s.ca_file.reset();
    std::vector<Json> got{update::check(s, kCurrent)};
    // A plain-HTTP origin is refused before anything is sent.
    s = settings();
    s.origin = "http://127.0.0.1:9";
    got.push_back(update::check(s, kCurrent));
    auto lines = log_.take();
    // One line per check, in the order they ran, so index i pairs an answer with its line below.
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(lines[i].first.starts_with("failed to fetch update manifest: ")) << lines[i].first;
        EXPECT_EQ(got[i], unreachable(lines[i].first));
    }
}

TEST_F(UpdateCheck, CommandThroughTheDispatcher) {
    // Checked against the application's own version: a release far ahead of it.
    server_->on(kPath, {200, R"({"version":"99.0.0","sizeBytes":7})", {}, 0ms, std::nullopt});
    ::setenv("QUARN_UPDATE_ORIGIN", server_->origin().c_str(), 1);
    App app;
    // This App does not get its settings from the fixture, so it must be told separately to trust
    // the test CA.
    update::set_test_ca_file(app, (*dir_ / "ca.pem").string());
    // The command is sent an argument it has no use for, which must not disturb the answer. 20 s
    // bounds the wait for the result.
    auto result = quarn::test_support::invoke_and_wait(app, "check_for_app_update", Json::object({{"ignored", 1}}), 20s);
    ::unsetenv("QUARN_UPDATE_ORIGIN");
    // Comes after the variable is unset, so a failure that ends the test here does not leave the
    // origin set for later ones.
    ASSERT_TRUE(result);
    // The current version here is kVersion, the application's own, and not the kCurrent used by
    // the other cases.
    EXPECT_EQ(result->dump(),
              R"({"hasUpdate":true,"currentVersion":")" + std::string(kVersion) +
                  R"(","latestVersion":"99.0.0","manifest":{"version":"99.0.0",)"
              R"("releaseDate":null,"downloadUrl":null,"sha256":null,"sizeBytes":7,"notes":null,)"
              R"("minRequiredVersion":null}})");
}
