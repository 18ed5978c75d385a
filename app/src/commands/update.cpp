// check_for_app_update: is there a newer release than this one?

#include "quarn_app/update.hpp"

#include "quarn_app/app.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"
#include "quarn_http/client.hpp"
#include "command_table.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>

#ifndef QUARN_UPDATE_ORIGIN
#define QUARN_UPDATE_ORIGIN "https://releases.quarn.dev"
#endif

namespace quarn::app::update {
namespace {

// The CA bundle an App's update check trusts instead of the system store.
struct TestCa {
    std::mutex mutex;
    std::optional<std::string> path;
};

// Answers a copy made under the lock, which stays usable after set_test_ca_file has replaced the
// stored path.
std::optional<std::string> test_ca_file(App& app) {
    TestCa& ca = app.owned<TestCa>();
    std::lock_guard lock(ca.mutex);
    return ca.path;
}

// ---- the manifest -------------------------------------------------------------

constexpr std::array<std::string_view, 7> kKeys = {"version", "releaseDate", "downloadUrl", "sha256",
                                                   "sizeBytes", "notes", "minRequiredVersion"};

// Stores one value of the manifest by its position in kKeys.
std::expected<void, std::string> take_field(Manifest& m, std::size_t index, const Json& v) {
    // The index ties a name to its field: kKeys, the special positions 0 and 4 and the pointer
    // table below must keep one order.
    const auto key = kKeys[index];
    if (index == 0) {
        // The version is required, so its type is checked before the null test: null is an error
        // here, while for the other keys it means the same as leaving the key out.
        if (!v.is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
        m.version = v.get<std::string>();
        return {};
    }
    if (v.is_null()) return {};
    if (index == 4) {
        // The JSON reader marks only whole numbers without a minus sign as unsigned. -1, 5.0 and
        // anything above 18446744073709551615 fail here, so the conversion below cannot wrap or
        // round.
        if (!v.is_number_unsigned())
            return std::unexpected(fmt::format("invalid value for `{}`: expected a u64", key));
        m.size_bytes = v.get<std::uint64_t>();
        return {};
    }
    if (!v.is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    // Slots 0 and 4 are null because version and sizeBytes have already returned; another field
    // that is not a string needs its own branch above, or the write would go through a null
    // pointer.
    std::optional<std::string>* fields[] = {nullptr, &m.release_date, &m.download_url, &m.sha256,
                                            nullptr, &m.notes, &m.min_required_version};
    *fields[index] = v.get<std::string>();
    return {};
}

// Reads a decimal number that fills the whole text: "12" and "+12" pass; "", "+", "-1" and "1a" do
// not. Use `out` only when the answer is true.
bool parse_whole(std::string_view s, std::uint64_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // Only digits are left, so what can still fail is the range: 18446744073709551616 answers
    // false instead of a wrapped number.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// ---- the request --------------------------------------------------------------

struct Fetched {
    enum class Failure { None, Client, Fetch, Status, Body } failure = Failure::None;
    std::string error;
    std::string body;
    long status = 0;  // of a Status failure
};

// HTTPS only, for the first request and for every redirect, and redirects only
// within the configured origin; verification on;
// an error status ends the exchange at its head.
Fetched fetch(const Settings& s) {
    http::Options options;
    options.https_only = true;
    options.max_redirects = 10;
    options.same_origin_redirects = true;
    options.total_limit = s.total_limit;
    options.connect_limit = std::chrono::milliseconds{0};
    options.ca_file = s.ca_file;
    auto client = http::Client::create(std::move(options));
    if (!client) return {Fetched::Failure::Client, client.error().text(), {}};

    http::Request request;
    request.url = s.origin + std::string(kManifestPath);
    request.skip_error_body = true;
    auto answer = client->get(request);
    if (!answer) {
        // An error of any other kind is filed under Body, for which check() tells the user that
        // the version information did not arrive completely.
        switch (answer.error().kind) {
            case http::Error::Kind::Client: return {Fetched::Failure::Client, answer.error().text(), {}};
            case http::Error::Kind::Transport: return {Fetched::Failure::Fetch, answer.error().text(), {}};
            default: return {Fetched::Failure::Body, answer.error().text(), {}};
        }
    }
    // An error status is no error to the client, so it has to be caught before the success return,
    // or its skipped body would go to the manifest reader.
    if (answer->body_skipped)
        return {Fetched::Failure::Status, fmt::format("HTTP status {} for url ({})", answer->head.status, request.url), {},
                answer->head.status};
    return {Fetched::Failure::None, {}, std::move(answer->body)};
}

// The check's answer. A check that failed answers no update, no manifest, and
// why (the text of the warning logged), for the about page to say that the
// check failed.
struct UpdateAnswer {
    bool has_update = false;
    std::string current_version;
    std::string latest_version;
    Json manifest;  // null: no manifest was read
    std::optional<std::string> error;
    // `error` is set, though empty, because to_json leaves the key out when it is unset; the
    // example thus shows every key.
    static UpdateAnswer example() {
        UpdateAnswer a;
        a.error = std::string();
        return a;
    }
};

Json to_json(const UpdateAnswer& a) {
    Json answer = Json::object();
    answer["hasUpdate"] = a.has_update;
    answer["currentVersion"] = a.current_version;
    answer["latestVersion"] = a.latest_version;
    answer["manifest"] = a.manifest;
    // Present only after a failed check, so the page can tell "nothing newer" from "could not find
    // out", as hasUpdate is false in both.
    if (a.error) answer["error"] = *a.error;
    return answer;
}

// A failed check: `reason` is the log line; `said` what the page shows the
// user, in the page's language: what failed and what to do, a technical
// detail after it.
Json fallback(std::string_view current, const std::string& reason, const std::string& said) {
    quarn::log::get(kLogTarget)->warn("{}", reason);
    UpdateAnswer a;
    a.current_version = current;
    a.latest_version = current;
    // The detail inside the text may not be valid UTF-8, and the JSON library by default throws
    // when it writes out such a string.
    a.error = quarn::lossy_utf8(said);
    return to_json(a);
}

std::string said_with_detail(std::string_view said, std::string_view detail) {
    return fmt::format("{}（详情: {}）", said, detail);
}

// ---- the command ----------------------------------------------------------------

asio::awaitable<CommandResult> check_for_app_update(App& app, Args) {
    Settings settings = default_settings();
    settings.ca_file = test_ca_file(app);
    // Captured by reference: this frame outlives the blocking call.
    co_return co_await app.runtime().run_blocking([&settings] { return check(settings, kVersion); });
}

const CommandSpec kCommands[] = {
    {.name = "check_for_app_update", .args = {}, .async = &check_for_app_update,
     .answer = answers_record<UpdateAnswer>()},
};

}  // namespace

void set_test_ca_file(App& app, std::optional<std::string> path) {
    TestCa& ca = app.owned<TestCa>();
    std::lock_guard lock(ca.mutex);
    ca.path = std::move(path);
}

Settings default_settings() {
    Settings s;
    const char* env = std::getenv("QUARN_UPDATE_ORIGIN");
    // A variable set to the empty string counts as unset. Trailing slashes are then cut, as
    // fetch() appends kManifestPath directly to the origin.
    s.origin = env && *env ? env : QUARN_UPDATE_ORIGIN;
    while (!s.origin.empty() && s.origin.back() == '/') s.origin.pop_back();
    return s;
}

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        if (i < 2) {
            auto dot = text.find('.');
            if (dot == std::string_view::npos) return std::nullopt;
            parts[i] = text.substr(0, dot);
            text.remove_prefix(dot + 1);
        } else {
            parts[i] = text.substr(0, text.find('.'));
        }
    }
    VersionTriple t{};
    if (!parse_whole(parts[0], t[0]) || !parse_whole(parts[1], t[1])) return std::nullopt;
    // Suffixes are cut, not compared: 1.4.2-rc1 and 1.4.2 give the same triple, so neither counts
    // as newer.
    if (!parse_whole(parts[2].substr(0, parts[2].find_first_of("+-")), t[2])) return std::nullopt;
    return t;
}

// Writes every key, with null for an absent value, so the page need not tell a missing key from a
// null one.
Json Manifest::to_json() const {
    Json m = Json::object();
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    m["version"] = version;
    m["releaseDate"] = opt(release_date);
    m["downloadUrl"] = opt(download_url);
    m["sha256"] = opt(sha256);
    m["sizeBytes"] = size_bytes ? Json(*size_bytes) : Json(nullptr);
    m["notes"] = opt(notes);
    m["minRequiredVersion"] = opt(min_required_version);
    return m;
}

// Takes two forms: an object with named fields, or an array with the values in the order of kKeys.
// The checks go from the raw text inward (mark, depth, syntax, repeated keys, field types), and
// the first failure ends the reading without a partial manifest.
std::expected<Manifest, std::string> parse_manifest(std::string_view body) {
    // The reader below would skip a byte-order mark; the manifest must not have one.
    if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
    // The reader and the copies of its result recurse per level.
    if (auto deep = json_depth_error(body)) return std::unexpected(std::move(*deep));
    bool top_is_object = false;
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    // Repeats have to be caught during parsing: the finished object holds one value per key and no
    // longer shows them.
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
        using E = nlohmann::json::parse_event_t;
        if (depth == 0 && event == E::object_start) top_is_object = true;
        // Keys of the outermost object arrive at depth 1, so keys of nested objects may repeat.
        // The first repeat is kept for the message, even when the key is not in kKeys.
        if (depth == 1 && top_is_object && event == E::key && !duplicate) {
            auto key = value.get<std::string>();
            if (!seen.insert(key).second) duplicate = key;
        }
        return true;
    };
    const auto parsed = nlohmann::json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value. It is tested before
    // `duplicate`, which may have been set before the parser reached the error.
    if (parsed.is_discarded()) return std::unexpected("invalid JSON");
    if (duplicate) return std::unexpected(fmt::format("duplicate field `{}` in struct AppUpdateManifest", *duplicate));

    Manifest m;
    if (parsed.is_object()) {
        // Needs a test of its own because the loop below skips absent keys. A single key that is
        // not in kKeys is ignored.
        if (!parsed.contains("version")) return std::unexpected("missing field `version` in struct AppUpdateManifest");
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto it = parsed.find(kKeys[i]);
            if (it == parsed.end()) continue;
            QUARN_TRY(take_field(m, i, *it));
        }
        return m;
    }
    if (parsed.is_array()) {
        // The version comes first and cannot be left out; values missing at the end stay unset.
        // ["1.4.0", null, "x"] sets version and downloadUrl alone.
        if (parsed.empty() || parsed.size() > kKeys.size()) {
            return std::unexpected(
                fmt::format("invalid length {}, expected struct AppUpdateManifest with 7 elements", parsed.size()));
        }
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            QUARN_TRY(take_field(m, i, parsed[i]));
        }
        return m;
    }
    return std::unexpected("invalid type, expected struct AppUpdateManifest");
}

// Blocks until the exchange has ended, then parses and compares. A failure at any of these steps
// goes through fallback(), so the caller gets an ordinary answer record with the reason in it.
Json check(const Settings& settings, std::string_view current_version) {
    const Fetched got = fetch(settings);
    switch (got.failure) {
        case Fetched::Failure::Client:
            return fallback(current_version, fmt::format("failed to build update check HTTP client: {}", got.error),
                            said_with_detail("无法开始检查更新，请稍后重试", got.error));
        case Fetched::Failure::Fetch:
            return fallback(current_version, fmt::format("failed to fetch update manifest: {}", got.error),
                            said_with_detail("无法连接更新服务器，请检查网络连接和代理设置后重试", got.error));
        case Fetched::Failure::Status:
            return fallback(current_version, fmt::format("failed to fetch update manifest: {}", got.error),
                            fmt::format("更新服务器暂时无法提供版本信息（HTTP {}），请稍后重试", got.status));
        case Fetched::Failure::Body:
            return fallback(current_version, fmt::format("failed to parse update manifest: {}", got.error),
                            said_with_detail("未能收完更新服务器的版本信息，请检查网络连接后重试", got.error));
        case Fetched::Failure::None: break;
    }
    auto manifest = parse_manifest(got.body);
    if (!manifest) {
        // The reader's detail stays out of the log line and the answer.
        return fallback(current_version, "failed to parse update manifest: error decoding response body",
                        "更新服务器给出的版本信息无法识别，请稍后重试");
    }
    const std::string latest = manifest->version;
    const auto current = parse_version_triple(current_version);
    const auto newest = parse_version_triple(latest);
    // A version that cannot be read makes the check a failed one, not a "no update", and the
    // manifest is not passed on.
    if (!current || !newest)
        return fallback(current_version,
                        fmt::format("cannot compare versions: current={} latest={}", current_version, latest),
                        fmt::format("更新服务器给出的版本号 {} 无法与当前版本 {} 比较，请稍后重试", latest,
                                    current_version));
    UpdateAnswer a;
    // The parts compare as numbers from left to right: 1.10.0 is newer than 1.9.9, which a text
    // comparison would get wrong. The version alone decides; minRequiredVersion goes to the page
    // without being evaluated.
    a.has_update = *newest > *current;
    a.current_version = current_version;
    a.latest_version = latest;
    a.manifest = manifest->to_json();
    return to_json(a);
}

}  // namespace quarn::app::update

namespace quarn::app::commands {
// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandSpec> update_commands() { return update::kCommands; }
}  // namespace quarn::app::commands
