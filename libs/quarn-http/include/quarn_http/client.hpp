#pragma once

// The one HTTP client of this program: libcurl with the system CA store and
// verification on, redirects followed (a request that starts on HTTPS is never
// led to plain HTTP), limits on time and body size, and the body either kept
// in memory or handed on chunk by chunk (to a file, a digest, ...) so that a
// large download is never held in memory.
//
// A `Client` holds only its settings; every request gets its own libcurl
// handle, so one client may serve several threads at once.
//
// Nothing here throws; every failure is a value.

#include "quarn_common/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::http {

struct Options {
    std::string user_agent;
    // One limit for the whole request, from connecting to the end of the body;
    // zero means none.
    std::chrono::milliseconds total_limit{0};
    // Connecting alone; zero means libcurl's default.
    std::chrono::milliseconds connect_limit{30000};
    // Only HTTPS, for the first request and for every redirect. Without it
    // http and https are allowed, but a request that starts on HTTPS still
    // never follows a redirect to plain HTTP.
    bool https_only = false;
    // Redirects followed at most; 0 follows none (the 3xx answer is the answer).
    long max_redirects = 10;
    // Redirects are followed only to the origin (scheme, host and port) of the
    // request; one that leads elsewhere fails the request (Transport).
    // Whatever this says, a redirect answer with more than one Location
    // header is never followed: it fails the request (Transport).
    bool same_origin_redirects = false;
    // Bodies longer than this fail with TooLarge; zero means no limit.
    std::uint64_t max_body = 0;
    // Ask for compressed bodies (gzip, deflate, ...); they arrive decoded.
    bool accept_encoding = false;
    // A CA bundle to trust instead of the system store (tests with a loopback
    // TLS server only).
    std::optional<std::string> ca_file;
};

struct Request {
    std::string url;
    // Extra header lines, "Range: bytes=0-511".
    std::vector<std::string> headers;
    // Overrides of the client's limits for this request.
    std::optional<std::chrono::milliseconds> total_limit;
    std::optional<std::uint64_t> max_body;
    // A final status from 400 to 599 ends the exchange at its head: the body
    // is not read and the answer carries the status.
    bool skip_error_body = false;
};

// The head of the answer that counts: the first that is neither interim (1xx)
// nor a redirect that was followed.
struct Head {
    long status = 0;
    // The raw header values (bytes as sent; not decoded), when present.
    std::optional<std::string> content_type;
    std::optional<std::string> content_range;
    std::optional<std::uint64_t> content_length;
    // Where the answer came from after redirects.
    std::string url;
};

struct Response {
    Head head;
    std::string body;
    // The body was not read (skip_error_body, or the head callback declined it).
    bool body_skipped = false;
};

enum class ErrorKind {
    Client,     // the request could not be set up
    Transport,  // nothing usable arrived: connecting, TLS, redirects, the head
    Body,       // the head arrived, the body broke off or the time ran out
    TooLarge,   // the body passed the size limit
    Stopped,    // the body sink asked to stop
};

// Client: "{}"; Transport: "error sending request for url ({1}): {0}"; the
// others: "error reading response body: {}".
std::string_view error_pattern(ErrorKind kind) noexcept;

// The message is libcurl's text, or ours; the subject the request's address.
struct Error : quarn::Error<ErrorKind> {
    using quarn::Error<ErrorKind>::Error;

    // Set once the head of the answer that counts had arrived.
    std::optional<long> status;
    // The server was never reached (no name resolution, no connection):
    // asking the same host again soon is futile.
    bool unreachable = false;
};

// Called once with the head of the answer that counts; false declines the body
// (the exchange ends there, without an error, `body_skipped` set).
using HeadCallback = std::function<bool(const Head&)>;
// Called for every chunk of the body in order; false stops the transfer
// (the request then fails with Stopped).
using BodySink = std::function<bool(std::string_view chunk)>;

class Client {
public:
    // Fails (Client) only when libcurl cannot be initialised.
    static std::expected<Client, Error> create(Options options);

    const Options& options() const noexcept { return options_; }

    // One GET; the body is kept in memory. Any status is an answer; only a
    // failure to get one is an error.
    std::expected<Response, Error> get(const Request& request) const;

    // One GET with the body handed to `sink` as it arrives (nothing kept).
    std::expected<Response, Error> get(const Request& request, const HeadCallback& on_head,
                                       const BodySink& sink) const;

private:
    explicit Client(Options options) : options_(std::move(options)) {}
    Options options_;
};

}  // namespace quarn::http
