#pragma once

// The page's settings kept with the host, in the per-user data folder: the
// page's local storage belongs to its origin, which changes with the port, so
// the page mirrors its entries here and takes them back on an origin that has
// older ones or none.
//
// Every entry carries the time it was written (milliseconds since the epoch,
// the page's clock), and so does a removal: of two copies of an entry the
// newer one is kept, wherever it comes from, so an older copy never replaces
// a newer one. The file holds the entries as {key: text} (what earlier
// versions wrote and read) and the times under "@written" ({key: time}),
// which earlier versions pass over; a file without times loads with time 0.
// A time later than now (a clock that was ahead, a hand-edited file) counts
// as now, so that no entry is held above every later write.
//
// Instances of the program share the file: each change is read, merged and
// written under an exclusive lock on "page-storage.json.lock" beside it.

#include "quarn_app/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::host {

// The largest file read or written.
inline constexpr std::size_t kPageStorageBytes = std::size_t{4} << 20;
// The member of the file (and of the answer to a load) that holds the times.
inline constexpr std::string_view kWrittenKey = "@written";

// Keys the page keeps: "quarn-studio:…" and the panels' layout.
bool page_storage_key(std::string_view key);

struct PageEntry {
    std::optional<std::string> value;  // none: removed
    std::int64_t written = 0;
};
using PageEntries = std::map<std::string, PageEntry, std::less<>>;

// The merge rule: `incoming` replaces what `held` has for `key` unless the
// held copy was written later. Answers whether it was taken.
bool take_newer(PageEntries& held, const std::string& key, PageEntry incoming);

// The file's form and back. A value that is not the file's form reads as
// nothing; entries of keys the page does not keep are passed over.
PageEntries page_entries_of(const quarn::app::Json& saved);
quarn::app::Json page_entries_json(const PageEntries& entries);

// Reads the file as a regular file of at most kPageStorageBytes, never
// following a link and never waiting on a pipe or a device. A missing file is
// an empty store; anything else unreadable is the reason.
std::expected<PageEntries, std::string> read_page_entries(const std::filesystem::path& file);

// The kept entries in one file; any thread (the calls are serialised). A bad
// file reads as an empty store and one log line, and is replaced by the next
// write.
class PageStorage {
public:
    explicit PageStorage(std::filesystem::path file) : file_(std::move(file)) {}

    // What the page gets at start: the file's form.
    quarn::app::Json load();
    // {key: text, or null to remove}, with the times the page wrote them
    // ({key: time}; an entry without one is written now). Each is taken by
    // the merge rule against what the file holds now (another instance may
    // have written it meanwhile).
    std::expected<void, std::string> set(const quarn::app::Json& entries, const quarn::app::Json* written);

private:
    // The file's entries, their times no later than `now`.
    PageEntries read_logged(std::int64_t now);

    std::filesystem::path file_;
    std::mutex mutex_;
    std::string last_problem_;
};

}  // namespace quarn::host
