#pragma once

// The font registry: which fonts the user has added to the tool home. One
// TOML file, "font-registry.toml", in a base folder (the tool home); the font
// files themselves lie in its folder "fonts". Every operation reads or writes
// the file whole.

#include "quarn_env/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quarn::env {

inline constexpr std::string_view kFontRegistryFile = "font-registry.toml";

enum class FontSource { Import, System };

// "import" or "system".
std::string_view font_source_name(FontSource s) noexcept;
std::optional<FontSource> font_source_from_name(std::string_view s) noexcept;

struct FontEntry {
    std::string name;                        // the key of identity (exact, case-sensitive)
    std::vector<std::string> files;          // file names inside the folder "fonts"
    FontSource source = FontSource::Import;
    std::optional<std::string> source_path;  // where the file came from
    std::string added_at;                    // whole Unix seconds, decimal
    // The family, full and PostScript names inside its files, read when it
    // was added (key `font_names`, after `added_at`); absent for an entry
    // written before they were recorded, or whose files could not be read.
    std::optional<std::vector<std::string>> font_names;

    bool operator==(const FontEntry&) const = default;
};

struct FontRegistry {
    std::uint32_t version = 1;
    std::vector<FontEntry> fonts;  // in the order in which they were first added

    bool operator==(const FontRegistry&) const = default;
};

// Reads `dir`/font-registry.toml; no file (or no regular file) reads as an
// empty registry of version 1, and nothing is created.
std::expected<FontRegistry, EnvError> load_font_registry(const std::filesystem::path& dir);

// The text of the file (for the writer and its tests).
std::expected<std::string, EnvError> font_registry_to_toml(const FontRegistry& registry);

// Creates `dir` if needed and replaces the file atomically.
std::expected<void, EnvError> save_font_registry(const std::filesystem::path& dir, const FontRegistry& registry);

// The entries sorted by name in byte order (stable: equal names keep their order).
std::expected<std::vector<FontEntry>, EnvError> list_fonts(const std::filesystem::path& dir);

// Replaces the first entry of the same name in place, or appends the entry.
void upsert_font_entry(FontRegistry& registry, FontEntry entry);

// For one result of listing the folder "fonts": puts the entry's file stem (the
// name without its last extension), in Unicode lower case, into `stems`. A
// listing error, or a stem that is not valid UTF-8, is skipped.
void insert_lowercase_stem(std::set<std::string>& stems,
                           const std::expected<std::filesystem::directory_entry, std::error_code>& entry);

// Unicode lower case of a UTF-8 text (invalid bytes replaced).
std::string unicode_lowercase(std::string_view text);

}  // namespace quarn::env
