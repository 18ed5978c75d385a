/*
 * Performs GET requests through a libcurl that is loaded at run time on first use. Client::get
 * sets up a handle and an Exchange on its own stack, then runs the transfer; libcurl calls
 * on_header for each header line and on_body for each chunk, and both record in the Exchange what
 * they saw. A callback that wants to end the transfer sets a flag there and returns 0, and get
 * reads those flags before libcurl's own result code. The library must have been loaded by
 * curl_api before any helper that uses loaded_curl runs.
 */
#include "quarn_http/client.hpp"

#include "quarn_common/shared_library.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

#include <strings.h>

namespace quarn::http {

namespace {

// The size is checked first because a string_view need not end in a NUL, and the comparison reads
// up to prefix.size() bytes.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// The value of a header line "Name: value\r\n" when its name is `name`.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    // The colon must stand right after the name: for "location", "Location: /a" has it at index 8
    // and matches, while "Location-X: /a" has '-' there and does not. The size test comes first so
    // that the index is in range.
    if (line.size() <= name.size() || line[name.size()] != ':' || !starts_with_nocase(line, name))
        return std::nullopt;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // A header without a value, "Location:\r\n", ends up as an empty string and not as nullopt, so
    // the caller still counts it as present.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    // Copied, because the line points into libcurl's buffer, which is valid only during the
    // callback.
    return std::string(line);
}

// What one request shares between get and the two callbacks. It lives on get's stack, so
// concurrent requests have nothing in common here.
struct Exchange {
    // Borrowed; the unique_ptr in get owns the handle.
    CURL* curl = nullptr;
    // This and sink point at get's parameters, which may be empty functions. That is why the
    // callbacks test both the pointer and the function before a call.
    const HeadCallback* on_head = nullptr;
    const BodySink* sink = nullptr;
    std::string* memory = nullptr;  // when the body is kept
    // When false, a 3xx answer is treated as final even if it has a Location.
    bool follow = true;
    bool same_origin = false;
    std::uint64_t max_body = 0;
    bool skip_error_body = false;

    Head head;
    // The Location lines of the answer being read, and the last one's value.
    int locations = 0;
    std::string location;
    // A redirect to another origin (same_origin), or one that names more than
    // one target, refused: why.
    std::optional<std::string> refused_redirect;
    // Set at the blank line of the answer that counts. After the transfer it separates a failure
    // of the body from one before any usable answer.
    bool final_head = false;
    // The transfer was ended on purpose; get turns this into a success although libcurl reports an
    // error.
    bool skipped = false;
    bool too_big = false;
    bool stopped = false;
    // Bytes accepted by on_body so far. With accept_encoding these are decoded bytes, so the limit
    // applies to the unpacked size.
    std::uint64_t received = 0;
};

// libcurl is loaded on first use, not with the program: its TLS, Kerberos
// and LDAP libraries are most of what a program start would otherwise load,
// and most runs (one command from a script, a comparison) never download.
struct CurlApi {
    // Each signature has to match libcurl's own, since the symbols are looked up by name and the
    // compiler cannot compare them.
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    // Variadic, so no argument is converted to what the option expects: a numeric option needs a
    // real long, hence 1L and the casts in get.
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    // Releases the strings that url_get allocates.
    void (*free)(void*);
};

// The loaded and initialised library, or why it is not there.
const std::expected<CurlApi, std::string>& curl_api() {
    // A static local is initialised once even when several threads arrive together, which makes
    // the global initialisation run once too. A failure is stored as well: later calls return the
    // same error and do not try again.
    static const std::expected<CurlApi, std::string> api = []() -> std::expected<CurlApi, std::string> {
        CurlApi a{};
        auto loaded = quarn::SharedLibrary::load(QUARN_LIBCURL_SONAME, [&a](quarn::SharedLibrary& lib) {
            lib.bind(a.global_init, "curl_global_init");
            lib.bind(a.easy_init, "curl_easy_init");
            lib.bind(a.easy_cleanup, "curl_easy_cleanup");
            lib.bind(a.easy_setopt, "curl_easy_setopt");
            lib.bind(a.easy_getinfo, "curl_easy_getinfo");
            lib.bind(a.easy_perform, "curl_easy_perform");
            lib.bind(a.easy_strerror, "curl_easy_strerror");
            lib.bind(a.slist_append, "curl_slist_append");
            lib.bind(a.slist_free_all, "curl_slist_free_all");
            lib.bind(a.url, "curl_url");
            lib.bind(a.url_cleanup, "curl_url_cleanup");
            lib.bind(a.url_set, "curl_url_set");
            lib.bind(a.url_get, "curl_url_get");
            lib.bind(a.free, "curl_free");
        });
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        // Global initialisation has to come before other use of the library, so the table is
        // handed out only after it has succeeded.
        if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
            return std::unexpected(std::string(a.easy_strerror(rc)));
        return a;
    }();
    return api;
}

// The loaded library, for the helpers that run only during a transfer (when
// it has been loaded already).
const CurlApi& loaded_curl() { return *curl_api(); }

struct UrlFree {
    void operator()(CURLU* u) const { loaded_curl().url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

// Gives nullopt when the part is absent or cannot be extracted.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (loaded_curl().url_get(u, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    // Copied before the release, as the text belongs to libcurl's allocator and must go back
    // through its own free.
    std::string out(text);
    loaded_curl().free(text);
    return out;
}

// `location` read against `base`, as the redirect would follow it.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
    Url u(loaded_curl().url());
    if (!u || loaded_curl().url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (loaded_curl().url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return url_part(u.get(), CURLUPART_URL);
}

// Scheme, host and port (the scheme's default when none is written), as
// libcurl normalises them.
std::optional<std::string> origin_of(const std::string& url) {
    Url u(loaded_curl().url());
    if (!u || loaded_curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    std::string out = *scheme + "://" + *host + ":" + *port;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// An address that cannot be parsed matches nothing, not even another such address, so doubt ends
// in a refusal.
bool same_origin(const std::string& a, const std::string& b) {
    auto oa = origin_of(a);
    auto ob = origin_of(b);
    return oa && ob && *oa == *ob;
}

// libcurl passes one complete header line per call. Any return value other than the line's length
// aborts the transfer, so the branches that return 0 first record the reason in the Exchange.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t len = size * n;
    const std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // A new answer (interim, redirect or final) starts: forget the last one.
        x->head = Head{};
        x->locations = 0;
        x->location.clear();
        x->final_head = false;
        return len;
    }
    // The blank line ends a head; only now are the status and the number of Location lines both
    // known, so the decisions are made here.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        loaded_curl().easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code >= 100 && code < 200;
        // A 3xx without a Location, such as 304, leads nowhere and counts as the final answer.
        const bool redirect = x->follow && code >= 300 && code < 400 && x->locations > 0;
        // libcurl follows the first Location of an answer; a judgement of
        // another line would judge a target that is not followed. Location
        // names one target, so an answer with several is refused.
        if (redirect && x->locations > 1) {
            x->refused_redirect = fmt::format("redirect with {} Location headers refused", x->locations);
            return 0;
        }
        if (redirect && x->same_origin) {
            // At this point the effective address is still that of the answer being read, so a
            // relative Location is resolved against the right hop. Earlier hops passed the same
            // test, so this origin is also the request's.
            char* effective = nullptr;
            (void)loaded_curl().easy_getinfo(x->curl, CURLINFO_EFFECTIVE_URL, &effective);
            auto target = resolve_url(effective ? effective : "", x->location);
            if (!target || !same_origin(effective ? effective : "", *target)) {
                x->refused_redirect =
                    fmt::format("redirect to another origin refused: {}", target ? *target : x->location);
                return 0;
            }
        }
        // Returning the full length lets libcurl go on to the next answer; final_head stays false.
        if (interim || redirect) return len;
        x->final_head = true;
        x->head.status = code;
        char* effective = nullptr;
        if (loaded_curl().easy_getinfo(x->curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            x->head.url = effective;
        // Tested before the size limit, so a 404 that announces a huge body is still reported as a
        // 404 and not as TooLarge.
        if (x->skip_error_body && code >= 400 && code <= 599) {
            x->skipped = true;
            return 0;
        }
        // An announced length over the limit ends the exchange before on_head is called and before
        // any body is read. A missing length is left to the count in on_body.
        if (x->max_body && x->head.content_length && *x->head.content_length > x->max_body) {
            x->too_big = true;
            return 0;
        }
        if (x->on_head && *x->on_head && !(*x->on_head)(x->head)) {
            x->skipped = true;
            return 0;
        }
        return len;
    }
    if (auto location = header_value(line, "location")) {
        ++x->locations;
        x->location = std::move(*location);
    } else if (auto ct = header_value(line, "content-type")) {
        x->head.content_type = std::move(*ct);
    } else if (auto cr = header_value(line, "content-range")) {
        x->head.content_range = std::move(*cr);
    } else if (auto cl = header_value(line, "content-length")) {
        // The whole value must be a number that fits: "20" is taken, while "20, 20", "-1" or an
        // overflow leave the length unset.
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), v);
        if (ec == std::errc() && p == cl->data() + cl->size()) x->head.content_length = v;
    }
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t len = size * n;
    // Checked before the chunk is accepted, so nothing beyond the limit reaches memory or the
    // sink. With a limit of 10 and 8 bytes received, a chunk of 2 passes and a chunk of 3 is
    // refused whole.
    if (x->max_body && x->received + len > x->max_body) {
        x->too_big = true;
        return 0;
    }
    x->received += len;
    if (x->memory) {
        x->memory->append(data, len);
    } else if (x->sink && *x->sink && !(*x->sink)(std::string_view(data, len))) {
        x->stopped = true;
        return 0;
    }
    return len;
}

// Carries the function pointer itself, so freeing the list needs no lookup through loaded_curl.
struct SlistFree {
    void (*free_all)(curl_slist*);
    void operator()(curl_slist* l) const { free_all(l); }
};

}  // namespace

// Placeholder 0 is the message and 1 the request's address. The return after the switch covers a
// value outside the enumerators.
std::string_view error_pattern(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::Client: return "{}";
        case ErrorKind::Transport: return "error sending request for url ({1}): {0}";
        case ErrorKind::Body:
        case ErrorKind::TooLarge:
        case ErrorKind::Stopped: return "error reading response body: {}";
    }
    return "{}";
}

std::expected<Client, Error> Client::create(Options options) {
    // Loading happens here, so a missing library shows up when the client is made and not at its
    // first request.
    if (const auto& api = curl_api(); !api) return std::unexpected(Error{Error::Kind::Client, api.error()});
    return Client(std::move(options));
}

std::expected<Response, Error> Client::get(const Request& request) const {
    // The empty sink is what makes the other overload keep the body in memory.
    return get(request, HeadCallback{}, BodySink{});
}

std::expected<Response, Error> Client::get(const Request& request, const HeadCallback& on_head,
                                           const BodySink& sink) const {
    // Gives each error the address as its subject, plus the status when a final head had arrived.
    auto fail = [&](Error::Kind kind, std::string detail, std::optional<long> status = std::nullopt) {
        Error error{kind, std::move(detail), request.url};
        error.status = status;
        return std::unexpected(std::move(error));
    };
    const auto& loaded = curl_api();
    if (!loaded) return fail(Error::Kind::Client, loaded.error());
    const CurlApi& api = *loaded;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return fail(Error::Kind::Client, "cannot create a libcurl handle");
    CURL* h = curl.get();

    Response response;
    Exchange x;
    x.curl = h;
    x.on_head = &on_head;
    x.sink = &sink;
    // Either memory or the sink receives the body, not both; with a sink, response.body stays
    // empty.
    x.memory = sink ? nullptr : &response.body;
    x.follow = options_.max_redirects > 0;
    x.same_origin = options_.same_origin_redirects;
    // A request can also lift the client's limit: its 0 replaces options_.max_body and means none.
    x.max_body = request.max_body.value_or(options_.max_body);
    x.skip_error_body = request.skip_error_body;

    std::unique_ptr<curl_slist, SlistFree> headers(nullptr, SlistFree{api.slist_free_all});
    for (const auto& line : request.headers) {
        // On failure the old list is untouched and still owned by headers, which frees it on
        // return.
        curl_slist* next = api.slist_append(headers.get(), line.c_str());
        if (!next) return fail(Error::Kind::Client, "cannot add a request header");
        (void)headers.release();
        // Appending to a non-empty list returns the same first node. The old pointer is therefore
        // released beforehand; otherwise reset would free the list it had just stored.
        headers.reset(next);
    }

    const bool https = starts_with_nocase(request.url, "https://");
    const auto total = request.total_limit.value_or(options_.total_limit);
    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_OK;
    // The first failing option stops the rest, so one check after the last call covers all of
    // them.
    auto set = [&](CURLoption o, auto v) {
        if (rc == CURLE_OK) rc = api.easy_setopt(h, o, v);
    };
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, options_.https_only ? "https" : "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, options_.https_only || https ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, x.follow ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, options_.max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options_.user_agent.empty()) set(CURLOPT_USERAGENT, options_.user_agent.c_str());
    // Limits of zero or less are not passed on, which leaves libcurl's defaults in force.
    if (total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    if (options_.connect_limit.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_limit.count()));
    if (options_.accept_encoding) set(CURLOPT_ACCEPT_ENCODING, "");
    if (options_.ca_file) set(CURLOPT_CAINFO, options_.ca_file->c_str());
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &x);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &x);
    if (rc != CURLE_OK) return fail(Error::Kind::Client, api.easy_strerror(rc));

    rc = api.easy_perform(h);
    // Taken before x.head is moved into the response.
    const std::optional<long> status = x.final_head ? std::optional<long>(x.head.status) : std::nullopt;
    // Our own flags come before rc: a callback that returned 0 makes libcurl report a write error,
    // which would hide the real reason.
    if (x.skipped) {
        response.head = std::move(x.head);
        response.body.clear();
        response.body_skipped = true;
        return response;
    }
    if (x.refused_redirect)
        return fail(Error::Kind::Transport, *x.refused_redirect, status);
    if (x.too_big) return fail(Error::Kind::TooLarge, fmt::format("response larger than {} bytes", x.max_body), status);
    if (x.stopped) return fail(Error::Kind::Stopped, "stopped by the receiver", status);
    if (rc != CURLE_OK) {
        if (rc == CURLE_FILESIZE_EXCEEDED)
            return fail(Error::Kind::TooLarge, fmt::format("response larger than {} bytes", x.max_body), status);
        // The buffer holds the more specific text when libcurl wrote one; it starts zeroed, so an
        // empty one selects the generic text.
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
        // A connection that breaks after the final head is a Body error with a status; before it,
        // a Transport error without one.
        auto error = fail(x.final_head ? Error::Kind::Body : Error::Kind::Transport, std::move(detail), status);
        error.error().unreachable = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                                    rc == CURLE_COULDNT_CONNECT;
        return error;
    }
    if (!x.final_head) {
        // A head that never completed (no blank line), for instance an empty answer.
        long code = 0;
        api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        x.head.status = code;
    }
    response.head = std::move(x.head);
    return response;
}

}  // namespace quarn::http
