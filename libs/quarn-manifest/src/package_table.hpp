#pragma once

// The part of quarn.toml that both models hold, read and written in one place:
// the keys of [package] and of each [[bin]] entry, read in the order the file
// wrote them, and their layout when written. Each model gives the values their
// types (its value readers) and keeps its own rules on what must be present.

#include "quarn_common/error.hpp"
#include "quarn_common/toml_emit.hpp"
#include "quarn_manifest/model.hpp"

#include <toml++/toml.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::manifest::detail {

// The reason a path setting (`key` as the file writes it, "[build]
// output_dir") is refused when its text holds a NUL, which would cut the path
// the system is given.
inline std::string nul_in_path(std::string_view key) {
    return "invalid value: " + std::string(key) +
           " names a file or folder and must not contain a NUL character (\\0)";
}

// The entries of a table in the order in which the file wrote their keys.
std::vector<std::pair<std::string_view, const toml::node*>> in_file_order(const toml::table& t);

// Which members a reading of [package] or of a [[bin]] entry met.
struct PackageKeysSeen {
    bool name = false;
    bool version = false;
    bool texlive_version = false;
};
struct BinKeysSeen {
    bool name = false;
    bool path = false;
};

// The error type of a model's value readers.
template <class Values>
using ValueError = typename std::remove_cvref_t<decltype(std::declval<const Values&>().text(
    std::declval<const toml::node&>()))>::error_type;

// Reads name, version, authors, main and texlive_version of [package] into
// `p`, in file order, with the model's value readers `values.text`,
// `values.text_list`, `values.path` and `values.year`; other keys are passed over. The first
// value that does not read ends the reading.
template <class Package, class Values>
std::expected<PackageKeysSeen, ValueError<Values>> read_package_members(const toml::table& t, Package& p,
                                                                        const Values& values) {
    PackageKeysSeen seen;
    for (auto [key, v] : in_file_order(t)) {
        if (key == "name") {
            p.name = QUARN_TRY(values.text(*v));
            seen.name = true;
        } else if (key == "version") {
            p.version = QUARN_TRY(values.text(*v));
            seen.version = true;
        } else if (key == "authors") {
            p.authors = QUARN_TRY(values.text_list(*v));
        } else if (key == "main") {
            p.main = QUARN_TRY(values.path(*v, "[package] main"));
        } else if (key == "texlive_version") {
            p.texlive_version = QUARN_TRY(values.year(*v));
            seen.texlive_version = true;
        }
    }
    return seen;
}

// Reads name, path, source and (where the model holds it) toolchain of one
// [[bin]] entry into `b`, as read_package_members does, with `values.text`
// `values.path` and `values.source`.
template <class Bin, class Values>
std::expected<BinKeysSeen, ValueError<Values>> read_bin_members(const toml::table& t, Bin& b, const Values& values) {
    BinKeysSeen seen;
    for (auto [key, v] : in_file_order(t)) {
        if (key == "name") {
            b.name = QUARN_TRY(values.text(*v));
            seen.name = true;
        } else if (key == "path") {
            b.path = QUARN_TRY(values.path(*v, "[[bin]] path"));
            seen.path = true;
        } else if (key == "source") {
            b.source = QUARN_TRY(values.source(*v));
        } else if (key == "toolchain") {
            if constexpr (requires { b.toolchain; }) b.toolchain = QUARN_TRY(values.text(*v));
        }
    }
    return seen;
}

// The word a target's source kind is written as.
inline std::string_view source_word(TargetSource s) { return target_source_word(s); }
inline std::string_view source_word(const std::string& s) { return s; }

// Writes [package]: name, version, authors, main, then texlive_version (a model
// that may lack it writes it only when given).
template <class Package>
toml_emit::Table& put_package(toml_emit::Table& root, const Package& p) {
    toml_emit::Table& t = root.table("package");
    t.set("name", p.name);
    t.set("version", p.version);
    t.set("authors", toml_emit::Value::strings(p.authors));
    t.set("main", p.main);
    if constexpr (std::is_arithmetic_v<decltype(p.texlive_version)>) {
        t.set("texlive_version", static_cast<std::int64_t>(p.texlive_version));
    } else if (p.texlive_version) {
        t.set("texlive_version", static_cast<std::int64_t>(*p.texlive_version));
    }
    return t;
}

// Appends one [[bin]] entry: name, path, toolchain, source; a member the model
// may lack is written only when given.
template <class Bin>
toml_emit::Table& put_bin(toml_emit::Table& root, const Bin& b) {
    toml_emit::Table& t = root.array_entry("bin");
    t.set("name", b.name);
    if constexpr (requires { b.path.has_value(); }) {
        if (b.path) t.set("path", *b.path);
    } else {
        t.set("path", b.path);
    }
    if constexpr (requires { b.toolchain; }) {
        if (b.toolchain) t.set("toolchain", *b.toolchain);
    }
    if (b.source) t.set("source", source_word(*b.source));
    return t;
}

}  // namespace quarn::manifest::detail
