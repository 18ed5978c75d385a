// The installer's own reader of texlive.tlpdb and the scheme resolution.

#include "kelvath_install/tlpdb_install.hpp"

#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"
#include "quarn_tlpdb/tlpdb_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace kelvath::install {

namespace {

// The whole text must be a decimal number: empty text, a sign, a blank, trailing characters as in
// "12k" or a value beyond 64 bits give no result.
std::optional<std::uint64_t> read_u64(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string_view platform_word() { return quarn::env::kTexLivePlatform; }

TlpdbRecords read_tlpdb_records(std::string_view text) {
    TlpdbRecords records;
    RawTlpdbRecord open;
    auto close = [&] {
        if (!open.name.empty()) {
            // The name is copied first because the record holding it is moved in the same call.
            // With a duplicate name the later record replaces the earlier one.
            std::string name = open.name;
            records.insert_or_assign(std::move(name), std::move(open));
        }
        // Starts afresh after the move; closing again without a new name then does nothing.
        open = RawTlpdbRecord{};
    };
    quarn::tlpdb::for_each_tlpdb_line(
        text,
        [&](std::string_view line) {
            const std::size_t ws = quarn::find_white_space(line);
            const std::string_view key = quarn::trim_white_space(line.substr(0, ws));
            const std::string_view value =
                ws == std::string_view::npos ? std::string_view{} : quarn::trim_white_space(line.substr(ws));
            if (key == "name") {
                // A name line also ends a record that is still open, so a missing separator does
                // not merge two packages.
                if (!open.name.empty()) close();
                // Drops lines collected before any name, so the raw text begins with the name
                // line.
                open.raw.clear();
                open.name = std::string(value);
            }
            open.raw.append(line);
            open.raw.push_back('\n');
            if (key == "category") {
                open.category = std::string(value);
            } else if (key == "depend") {
                // Cut at the first dot, so "tex.ARCH" is stored as "tex"; resolve_scheme() adds
                // the platform packages itself.
                open.depends.emplace_back(value.substr(0, value.find('.')));
            } else if (key == "containersize") {
                open.container_size = read_u64(value);
            } else if (key == "containerchecksum") {
                open.container_checksum = std::string(value);
            }
        },
        close);
    return records;
}

std::expected<std::vector<std::string>, InstallError> resolve_scheme(const TlpdbRecords& records,
                                                                     std::string_view scheme) {
    if (!records.contains(scheme))
        return std::unexpected(InstallError::not_found(fmt::format("package/scheme '{}' not in tlpdb", scheme)));
    std::unordered_set<std::string_view> visited;
    // The views point at the keys of the map, not at the argument, so they stay valid as long as
    // the records are not changed.
    std::vector<std::string_view> stack{records.find(scheme)->first};
    while (!stack.empty()) {
        const std::string_view name = stack.back();
        stack.pop_back();
        // A package can be on the stack twice, and dependencies can form a circle; this check
        // handles each name once and ends the walk.
        if (!visited.insert(name).second) continue;
        for (const auto& dep : records.find(name)->second.depends) {
            if (visited.contains(dep)) continue;
            // Dependencies without a record are skipped, so every name on the stack can be looked
            // up above without a check.
            if (auto it = records.find(dep); it != records.end()) stack.push_back(it->first);
        }
    }
    const std::string platform(platform_word());
    // Collected apart, because inserting into the set while looping over it could invalidate the
    // iterators. The companions' own dependencies are not followed.
    std::vector<std::string_view> companions;
    for (const auto name : visited) {
        if (name.find('.') != std::string_view::npos) continue;
        const std::string companion = std::string(name) + "." + platform;
        if (auto it = records.find(companion); it != records.end() && !visited.contains(it->first))
            companions.push_back(it->first);
    }
    visited.insert(companions.begin(), companions.end());
    std::vector<std::string> list(visited.begin(), visited.end());
    // Names with a dot get no companion above, so these are added by name where the database has
    // them.
    for (const std::string& infra : {std::string("texlive.infra"), "texlive.infra." + platform, "tlperl." + platform}) {
        if (records.contains(infra)) list.push_back(infra);
    }
    // The set has no fixed order and may already hold one of the added names; sorting makes the
    // result repeatable and brings duplicates together for unique.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

}  // namespace kelvath::install
