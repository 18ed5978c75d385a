/*
 * Turns TOML text into a list of mirrors and builds repository addresses from a base and a year or
 * from a user's choice. Parsing goes from the document to its array to one table at a time, and
 * the first fault ends it with a message that gains the row's index on the way out. The built-in
 * table takes the same path as any other text, but a fault there aborts the program. No state is
 * kept between calls.
 */
#include "kelvath_mirror/config.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include "quarn_common/toml_parse.hpp"

#include <toml++/toml.h>

#include <cstdio>
#include <cstdlib>

namespace kelvath::mirror {

namespace detail {
// A const at namespace scope is private to its source file unless declared extern; without the
// word the linker could not join this to the text defined elsewhere.
extern const std::string_view kBuiltinMirrorsToml;
}

namespace {

// The match is exact, so "China" is refused.
std::expected<MirrorTier, std::string> read_tier(std::string_view word) {
    if (word == "china") return MirrorTier::China;
    if (word == "cdn") return MirrorTier::Cdn;
    if (word == "fallback") return MirrorTier::Fallback;
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of `china`, `cdn`, `fallback`", word));
}

// Fields are checked in the order name, url, tier, experimental; a row lacking both url and tier
// reports url.
std::expected<Mirror, std::string> read_mirror(const toml::table& t) {
    Mirror m;
    auto text = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
        const toml::node* n = t.get(key);
        if (!n) return std::unexpected(fmt::format("missing field `{}`", key));
        const auto* s = n->as_string();
        if (!s) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
        out = s->get();
        return {};
    };
    QUARN_TRY(text("name", m.name));
    QUARN_TRY(text("url", m.url));
    std::string tier;
    QUARN_TRY(text("tier", tier));
    m.tier = QUARN_TRY(read_tier(tier));
    // An absent key leaves the default false, but a present one of another type is an error and is
    // not read as false.
    if (const toml::node* n = t.get("experimental")) {
        const auto* b = n->as_boolean();
        if (!b) return std::unexpected("invalid type for `experimental`: expected a boolean");
        m.experimental = b->get();
    }
    return m;
}

}  // namespace

std::expected<MirrorTable, std::string> parse_mirror_table(std::string_view toml_text) {
    toml::table doc;
    // The parser reports bad syntax by throwing; catching it here lets callers handle it through
    // the same expected value as the other faults.
    try {
        doc = quarn::parse_toml_checked(toml_text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(fmt::format("TOML parse error at line {}, column {}: {}", e.source().begin.line,
                                           e.source().begin.column, e.description()));
    }
    const toml::node* list = doc.get("mirrors");
    // A missing list is an error, while "mirrors = []" is accepted and gives an empty table.
    if (!list) return std::unexpected("missing field `mirrors`");
    const auto* array = list->as_array();
    if (!array) return std::unexpected("invalid type for `mirrors`: expected an array of tables");
    MirrorTable table;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const auto* t = array->get(i)->as_table();
        if (!t) return std::unexpected(fmt::format("mirrors[{}]: expected a table", i));
        auto m = read_mirror(*t);
        // The index counts from 0. One bad row rejects the whole table, so no caller works with
        // part of it.
        if (!m) return std::unexpected(fmt::format("mirrors[{}]: {}", i, m.error()));
        table.mirrors.push_back(std::move(*m));
    }
    return table;
}

std::string_view builtin_mirrors_toml() { return detail::kBuiltinMirrorsToml; }

std::vector<Mirror> builtin_mirrors() {
    auto table = parse_mirror_table(builtin_mirrors_toml());
    if (!table) {
        std::fprintf(stderr, "builtin mirrors.toml must be valid: %s\n", table.error().c_str());
        std::abort();
    }
    return std::move(table->mirrors);
}

std::string frozen_repository(std::string_view base, std::uint16_t year) {
    return fmt::format("{}/{}/tlnet-final", base, year);
}

std::string normalize_repo_choice(std::string_view choice) {
    std::string_view s = quarn::trim_white_space(choice);
    // These words are tested before slashes are cut, so "/" does not count as empty: it is cut to
    // nothing and becomes "/systems/texlive/tlnet".
    if (s == "auto" || s == "ctan" || s.empty()) return std::string(s);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    // The slash is part of the test, so a last component such as "mytlnet" still gets the suffix.
    if (s.ends_with("/tlnet")) return std::string(s);
    return std::string(s) + "/systems/texlive/tlnet";
}

}  // namespace kelvath::mirror
