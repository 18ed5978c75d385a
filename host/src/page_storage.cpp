#include "page_storage.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace quarn::host {

using quarn::app::Json;

bool page_storage_key(std::string_view key) {
    return key.size() <= 256 && (key.starts_with("quarn-studio:") || key.starts_with("react-resizable-panels:"));
}

bool take_newer(PageEntries& held, const std::string& key, PageEntry incoming) {
    auto it = held.find(key);
    if (it != held.end() && it->second.written > incoming.written) return false;
    held[key] = std::move(incoming);
    return true;
}

PageEntries page_entries_of(const Json& saved) {
    PageEntries out;
    if (!saved.is_object()) return out;
    for (const auto& [key, value] : saved.items())
        if (page_storage_key(key) && value.is_string()) out[key] = PageEntry{value.get<std::string>()};
    // The times: of an entry, or without one, of a removal.
    const auto times = saved.find(kWrittenKey);
    if (times == saved.end() || !times->is_object()) return out;
    for (const auto& [key, t] : times->items())
        if (page_storage_key(key) && t.is_number_integer()) out[key].written = t.get<std::int64_t>();
    return out;
}

Json page_entries_json(const PageEntries& entries) {
    Json out = Json::object();
    Json times = Json::object();
    for (const auto& [key, entry] : entries) {
        if (entry.value) out[key] = *entry.value;
        if (entry.written != 0) times[key] = entry.written;
    }
    if (!times.empty()) out[std::string(kWrittenKey)] = std::move(times);
    return out;
}

std::expected<PageEntries, std::string> read_page_entries(const std::filesystem::path& file) {
    auto fd = quarn::open_for_regular_read(file);
    if (!fd) {
        if (fd.error() == ENOENT) return PageEntries{};
        return std::unexpected(std::string(std::strerror(fd.error())));
    }
    auto text = quarn::read_regular_fd(fd->get(), kPageStorageBytes);
    if (!text) return std::unexpected(text.error());
    Json saved = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!saved.is_object()) return std::unexpected(std::string("not a JSON object"));
    return page_entries_of(saved);
}

namespace {

// The page's clock and this one may stand a little apart (a browser's
// Date.now() runs from its own start-up reading): a time up to a minute
// ahead is a page's ordinary write and is kept as it came, or the page's
// own record of it and this copy would disagree on which is newer.
constexpr std::int64_t kClockSkewMs = 60'000;

// A time further ahead than that counts as now: kept as it came, it would
// outrank every later write.
std::int64_t not_ahead(std::int64_t written, std::int64_t now) {
    return written > now + kClockSkewMs ? now : written;
}

void clamp_times(PageEntries& entries, std::int64_t now) {
    for (auto& [key, entry] : entries) entry.written = not_ahead(entry.written, now);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PageEntries PageStorage::read_logged(std::int64_t now) {
    if (file_.empty()) return {};
    auto entries = read_page_entries(file_);
    if (entries) {
        last_problem_.clear();
        clamp_times(*entries, now);
        return std::move(*entries);
    }
    if (entries.error() != last_problem_) {
        last_problem_ = entries.error();
        quarn::log::get("quarn_studio_lib")
            ->warn("page storage {} cannot be read ({}): starting with an empty store", quarn::path_text(file_),
                   last_problem_);
    }
    return {};
}

Json PageStorage::load() {
    std::lock_guard lock(mutex_);
    return page_entries_json(read_logged(now_ms()));
}

std::expected<void, std::string> PageStorage::set(const Json& entries, const Json* written) {
    if (!entries.is_object()) return std::unexpected(std::string("page storage entries must be a map"));
    if (written && !written->is_null() && !written->is_object())
        return std::unexpected(std::string("page storage times must be a map"));
    const std::int64_t now = now_ms();
    std::lock_guard lock(mutex_);
    // Other instances write the same file: each read-merge-write takes its turn.
    std::error_code ec;
    if (!file_.empty()) std::filesystem::create_directories(file_.parent_path(), ec);
    std::expected<quarn::Fd, std::string> turn = quarn::Fd();
    if (!file_.empty()) turn = quarn::lock_beside(file_);
    if (!turn) return std::unexpected(turn.error());
    PageEntries next = read_logged(now);
    for (const auto& [key, value] : entries.items()) {
        if (!page_storage_key(key)) return std::unexpected(fmt::format("page storage key not allowed: {}", key));
        PageEntry entry{std::nullopt, now};
        if (value.is_string()) entry.value = value.get<std::string>();
        else if (!value.is_null()) return std::unexpected(fmt::format("page storage value of {} is not text", key));
        if (written && written->is_object()) {
            auto t = written->find(key);
            // Kept as it came: a time ahead of the clock is brought back to
            // now whenever the file is read, before anything is merged.
            if (t != written->end() && t->is_number_integer()) entry.written = t->get<std::int64_t>();
        }
        take_newer(next, key, std::move(entry));
    }
    const std::string text = page_entries_json(next).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kPageStorageBytes) return std::unexpected(std::string("page storage is full"));
    if (file_.empty()) return {};
    if (auto w = quarn::write_file_atomic(file_, text); !w) return std::unexpected(w.error());
    return {};
}

}  // namespace quarn::host
