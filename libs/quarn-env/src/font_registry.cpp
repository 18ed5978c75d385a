/*
 * Turns the font registry between its TOML file and a FontRegistry in memory. Loading passes the
 * bytes through a size limit and a UTF-8 check into a TOML tree, which read_registry and
 * read_entry check field by field; these helpers hand plain reasons upwards, and
 * load_font_registry wraps them in an EnvError. Saving serializes the whole registry and replaces
 * the file. upsert_font_entry changes memory alone, so a change reaches the disk once
 * save_font_registry is called with the same registry.
 */
#include "quarn_env/font_registry.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_common/toml_emit.hpp"
#include "quarn_common/unicode.hpp"

#include <fmt/format.h>
#include "quarn_common/toml_parse.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <limits>

namespace quarn::env {
namespace fs = std::filesystem;

namespace {

// Far more than any number of fonts a user registers.
constexpr std::size_t kMaxFontRegistryBytes = std::size_t{16} << 20;

// The text begins with a space so that it can be appended straight to a message. A node without a
// source position yields nothing, and the message then ends without a place.
std::string where(const toml::node& n) {
    const auto& b = n.source().begin;
    if (!b) return {};
    return fmt::format(" at line {} column {}", b.line, b.column);
}

EnvError parse_error(const std::string& reason) {
    return EnvError::io("font-registry.toml parse error: " + reason);
}

// `record` only words the message. A missing field has no node of its own, so the position given
// is that of the surrounding table; a field of the wrong type is reported at its own position.
std::expected<std::string, std::string> read_string(const toml::table& t, std::string_view key,
                                                    std::string_view record) {
    const toml::node* n = t.get(key);
    if (!n) return std::unexpected(fmt::format("missing field `{}` in {}{}", key, record, where(t)));
    if (!n->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string{}", key, where(*n)));
    return std::string(n->as_string()->get());
}

// An array of strings under `key`.
std::expected<std::vector<std::string>, std::string> read_strings(const toml::node& n, std::string_view key) {
    if (!n.is_array()) return std::unexpected(fmt::format("invalid type for `{}`: expected an array{}", key, where(n)));
    // An empty array is valid and gives an empty list, while a single element of another type
    // rejects the whole array.
    std::vector<std::string> out;
    for (const auto& f : *n.as_array()) {
        if (!f.is_string()) return std::unexpected(fmt::format("invalid type in `{}`: expected a string{}", key, where(f)));
        out.emplace_back(f.as_string()->get());
    }
    return out;
}

// Requires name, files, source and added_at; source_path and font_names may be absent and then
// stay unset. Unknown keys are ignored, which also means that they are gone after the next save.
// added_at is kept as plain text and is not checked to be a date.
std::expected<FontEntry, std::string> read_entry(const toml::table& t) {
    FontEntry e;
    e.name = QUARN_TRY(read_string(t, "name", "a font entry"));

    const toml::node* files = t.get("files");
    if (!files) return std::unexpected(fmt::format("missing field `files` in a font entry{}", where(t)));
    e.files = QUARN_TRY(read_strings(*files, "files"));

    const std::string source = QUARN_TRY(read_string(t, "source", "a font entry"));
    auto s = font_source_from_name(source);
    if (!s) {
        // The lookup cannot give null here, because read_string has just found `source` in the
        // same table.
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected `import` or `system`{}", source, where(*t.get("source"))));
    }
    e.source = *s;

    if (const toml::node* sp = t.get("source_path")) {
        if (!sp->is_string()) return std::unexpected(fmt::format("invalid type for `source_path`: expected a string{}", where(*sp)));
        e.source_path = std::string(sp->as_string()->get());
    }

    e.added_at = QUARN_TRY(read_string(t, "added_at", "a font entry"));
    // An absent list and an empty one stay distinct: absent leaves the optional unset, and the
    // serializer then writes no key, whereas `font_names = []` is read and written back as an
    // empty list.
    if (const toml::node* names = t.get("font_names")) e.font_names = QUARN_TRY(read_strings(*names, "font_names"));
    return e;
}

std::expected<FontRegistry, std::string> read_registry(const toml::table& doc) {
    FontRegistry r;
    const toml::node* v = doc.get("version");
    if (!v) return std::unexpected("missing field `version`");
    if (!v->is_integer()) return std::unexpected("invalid type for `version`: expected an integer" + where(*v));
    const std::int64_t n = v->as_integer()->get();
    // The range is checked before the narrowing cast, which would otherwise wrap silently:
    // 4294967296 would turn into version 0.
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(fmt::format("invalid value {} for `version`: expected a u32{}", n, where(*v)));
    }
    r.version = static_cast<std::uint32_t>(n);

    // A document without `fonts` is a valid, empty registry. One faulty entry fails the whole
    // load, so a caller never gets a partial list that it might save over the full one.
    if (const toml::node* fonts = doc.get("fonts")) {
        if (!fonts->is_array()) return std::unexpected("invalid type for `fonts`: expected an array" + where(*fonts));
        for (const auto& item : *fonts->as_array()) {
            if (!item.is_table()) return std::unexpected("invalid type in `fonts`: expected a table" + where(item));
            r.fonts.push_back(QUARN_TRY(read_entry(*item.as_table())));
        }
    }
    return r;
}

}  // namespace

// These two functions must stay in step: a name written here has to be accepted by
// font_source_from_name, or a saved registry could not be loaded again.
std::string_view font_source_name(FontSource s) noexcept { return s == FontSource::Import ? "import" : "system"; }

std::optional<FontSource> font_source_from_name(std::string_view s) noexcept {
    if (s == "import") return FontSource::Import;
    if (s == "system") return FontSource::System;
    return std::nullopt;
}

std::expected<FontRegistry, EnvError> load_font_registry(const fs::path& dir) {
    const fs::path file = dir / std::string(kFontRegistryFile);
    // No registry file yet is the normal first state and answers a default FontRegistry, not an
    // error.
    if (!quarn::is_file(file)) return FontRegistry{};
    auto bytes = quarn::read_regular_file(file, kMaxFontRegistryBytes);
    if (!bytes) return std::unexpected(EnvError::io(bytes.error()));
    if (!quarn::is_valid_utf8(*bytes)) return std::unexpected(EnvError::io("stream did not contain valid UTF-8"));
    toml::table doc;
    // toml++ reports syntax errors by throwing; they are caught here so that callers only have to
    // deal with the expected result.
    try {
        doc = quarn::parse_toml_checked(std::string_view(*bytes));
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        return std::unexpected(parse_error(b ? fmt::format("{} at line {} column {}", e.description(), b.line, b.column)
                                             : std::string(e.description())));
    }
    auto r = read_registry(doc);
    if (!r) return std::unexpected(parse_error(r.error()));
    return std::move(*r);
}

std::expected<std::string, EnvError> font_registry_to_toml(const FontRegistry& registry) {
    namespace te = quarn::toml_emit;
    te::Table root;
    root.set("version", static_cast<std::int64_t>(registry.version));
    // Entries are created one by one in the loop below, so without this line an empty registry
    // would be written with no `fonts` key at all.
    if (registry.fonts.empty()) root.set("fonts", te::Array{});
    for (const auto& f : registry.fonts) {
        auto& t = root.array_entry("fonts");
        t.set("name", f.name);
        t.set("files", te::Value::strings(f.files));
        t.set("source", font_source_name(f.source));
        if (f.source_path) t.set("source_path", *f.source_path);
        t.set("added_at", f.added_at);
        if (f.font_names) t.set("font_names", te::Value::strings(*f.font_names));
    }
    auto text = te::emit(root, te::StringRule::BasicThenLiteral);
    if (!text) return std::unexpected(EnvError::io("font-registry.toml serialize error: " + text.error()));
    return std::move(*text);
}

std::expected<void, EnvError> save_font_registry(const fs::path& dir, const FontRegistry& registry) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(EnvError::io(ec.message()));
    // Serializing comes before the file is touched, so a registry that cannot be expressed as TOML
    // leaves the existing file as it was.
    const std::string text = QUARN_TRY(font_registry_to_toml(registry));
    auto w = quarn::write_file_atomic(dir / std::string(kFontRegistryFile), text);
    if (!w) return std::unexpected(EnvError::io(w.error()));
    return {};
}

std::expected<std::vector<FontEntry>, EnvError> list_fonts(const fs::path& dir) {
    std::vector<FontEntry> fonts = QUARN_TRY(load_font_registry(dir)).fonts;
    // Names are compared byte by byte, so "Zed" sorts before "abc". Entries with equal names keep
    // their file order, and the order in the file itself does not change.
    std::stable_sort(fonts.begin(), fonts.end(), [](const FontEntry& a, const FontEntry& b) { return a.name < b.name; });
    return fonts;
}

void upsert_font_entry(FontRegistry& registry, FontEntry entry) {
    // The match is exact, so "Inter" and "inter" are two entries. A match is replaced as a whole
    // at its old position, with no field carried over from the old entry; otherwise the new entry
    // goes to the end.
    auto it = std::find_if(registry.fonts.begin(), registry.fonts.end(),
                           [&](const FontEntry& e) { return e.name == entry.name; });
    if (it != registry.fonts.end()) *it = std::move(entry);
    else registry.fonts.push_back(std::move(entry));
}

std::string unicode_lowercase(std::string_view text) {
    return quarn::unicode::to_lower(quarn::lossy_utf8(text));
}

// Only the last extension is dropped: "Inter.Bold.TTF" adds "inter.bold". Unreadable entries are
// skipped, and so are names that are not valid UTF-8, because replacing their bad bytes could make
// two different files share one stem.
void insert_lowercase_stem(std::set<std::string>& stems,
                           const std::expected<fs::directory_entry, std::error_code>& entry) {
    if (!entry) return;
    const fs::path stem = entry->path().filename().stem();
    const std::string& text = stem.native();
    if (text.empty() || !quarn::is_valid_utf8(text)) return;
    stems.insert(unicode_lowercase(text));
}

}  // namespace quarn::env
