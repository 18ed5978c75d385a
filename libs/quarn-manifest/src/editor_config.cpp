/*
 * Turns the text of quarn.toml into a QuarnConfig, exchanges that record with the page as JSON,
 * and writes it back over an existing file. Text goes through parse_toml to a toml++ tree, which
 * TomlMapper maps member by member; JSON goes through JsonRecord and one reader per record. For
 * writing, put_model builds an output tree and hands out pointers to its tables, Carrier adds what
 * the earlier text held beyond the model, and emit_text renders the result. The first fault ends a
 * reading or a carry and travels up as one message, to which the outer functions add the step that
 * failed.
 */
#include "quarn_manifest/editor_config.hpp"
#include "quarn_manifest/manifest.hpp"

#include "package_table.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_common/toml_emit.hpp"
#include "quarn_common/toml_parse.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <system_error>

namespace quarn::manifest::editor {
namespace fs = std::filesystem;

// ===========================================================================
// Reading quarn.toml into the model

namespace {

// A float as the reader describes it: always with a decimal point or exponent.
std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // The shortest form of 3.0 is "3", which would read like an integer, so it becomes "3.0". A
    // text such as "1e+20" already shows its exponent, and the "n" in the search set leaves "nan"
    // and "inf" as they are.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Words a value for the "invalid type" messages. Each optional is dereferenced only in the case
// for its own node type, so it holds a value there. describe_json uses the same wording for JSON
// values.
std::string describe_toml(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return "string " + quarn::debug_quote(*n.value<std::string>());
        case toml::node_type::integer: return fmt::format("integer `{}`", *n.value<std::int64_t>());
        case toml::node_type::floating_point: return fmt::format("floating point `{}`", float_text(*n.value<double>()));
        case toml::node_type::boolean: return fmt::format("boolean `{}`", *n.value<bool>() ? "true" : "false");
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time: return "datetime";
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "unknown";
    }
}

using detail::in_file_order;

// Maps a parsed document onto QuarnConfig; the first fault ends the mapping.
class TomlMapper {
public:
    // Keeps only a view, so the text must outlive the mapper. It is needed for quoting the faulty
    // line; the values come from the parsed tree.
    explicit TomlMapper(std::string_view text) : text_(text) {}

    // "TOML parse error at line L, column C", the line with a caret, the reason.
    std::string located(const toml::source_position& at, std::string_view reason) const {
        if (at.line == 0) return std::string(reason);
        std::string_view rest = text_;
        for (toml::source_index i = 1; i < at.line && !rest.empty(); ++i) {
            auto nl = rest.find('\n');
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        }
        std::string_view line = rest.substr(0, rest.find('\n'));
        // With CRLF line ends the carriage return is still at the end of the slice; left in, it
        // would end up in the middle of the message.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string number = std::to_string(at.line);
        const std::string gutter(number.size(), ' ');
        const std::size_t caret = at.column > 0 ? at.column - 1 : 0;
        // The quoted line may hold the bytes that made the text invalid.
        return quarn::lossy_utf8(fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}",
                                             at.line, at.column, gutter, number, line, gutter,
                                             std::string(caret, ' '), reason));
    }

    std::string invalid_type(const toml::node& n, std::string_view expected) const {
        return located(n.source().begin, fmt::format("invalid type: {}, expected {}", describe_toml(n), expected));
    }

    std::string missing(const toml::node* where, std::string_view field) const {
        toml::source_position at{};
        if (where) at = where->source().begin;
        return located(at, fmt::format("missing field `{}`", field));
    }

    // value_exact takes a string node and converts nothing, so `name = 5` is a fault and does not
    // become "5". The boolean and integer readers below are strict in the same way.
    std::expected<std::string, std::string> string(const toml::node& n) const {
        if (auto s = n.value_exact<std::string>()) return *s;
        return std::unexpected(invalid_type(n, "a string"));
    }

    // A text that names a file or folder (`key`): one without a NUL.
    std::expected<std::string, std::string> path(const toml::node& n, std::string_view key) const {
        std::string s = QUARN_TRY(string(n));
        if (s.find('\0') != std::string::npos) return std::unexpected(located(n.source().begin, detail::nul_in_path(key)));
        return s;
    }

    std::expected<bool, std::string> boolean(const toml::node& n) const {
        if (auto b = n.value_exact<bool>()) return *b;
        return std::unexpected(invalid_type(n, "a boolean"));
    }

    std::expected<std::uint32_t, std::string> u32(const toml::node& n) const {
        auto i = n.value_exact<std::int64_t>();
        if (!i) return std::unexpected(invalid_type(n, "u32"));
        // TOML integers are signed 64-bit, so the range is tested before the cast, which would
        // otherwise wrap silently. 4294967295 passes; -1 and 4294967296 are refused as an invalid
        // value, not as an invalid type.
        if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(
                located(n.source().begin, fmt::format("invalid value: integer `{}`, expected u32", *i)));
        return static_cast<std::uint32_t>(*i);
    }

    // One element that is not a string fails the whole list; an empty array gives an empty list.
    std::expected<std::vector<std::string>, std::string> strings(const toml::node& n) const {
        const auto* a = n.as_array();
        if (!a) return std::unexpected(invalid_type(n, "a sequence"));
        std::vector<std::string> out;
        for (const auto& e : *a) {
            out.push_back(QUARN_TRY(string(e)));
        }
        return out;
    }

    // Answers the node as a table, or null after filling `error` with the fault. `name` is the
    // record name shown in the message. Callers must test the pointer before using it.
    const toml::table* record(const toml::node& n, std::string_view name, std::string& error) const {
        const auto* t = n.as_table();
        if (!t) error = invalid_type(n, fmt::format("struct {}", name));
        return t;
    }

    std::expected<Package, std::string> package(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Package", error);
        if (!t) return std::unexpected(error);
        Package p;
        // The shared member reader walks the table and calls back into this mapper through Values
        // for each conversion, so type faults get the same position and wording as the rest of the
        // file.
        QUARN_TRY(detail::read_package_members(*t, p, Values{*this}));
        return p;
    }

    std::expected<Bin, std::string> bin_entry(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Bin", error);
        if (!t) return std::unexpected(error);
        Bin b;
        const detail::BinKeysSeen seen = QUARN_TRY(detail::read_bin_members(*t, b, Values{*this}));
        // Presence is taken from the seen flags, not from the strings, because `name = ""` is
        // given and must not count as missing. When both keys are absent, `name` is the one
        // reported, at the start of this entry.
        if (!seen.name) return std::unexpected(missing(&n, "name"));
        if (!seen.path) return std::unexpected(missing(&n, "path"));
        return b;
    }

    std::expected<std::vector<Bin>, std::string> bins(const toml::node& n) const {
        const auto* a = n.as_array();
        // Targets must be an array, written as [[bin]] or as a list. A single [bin] table is
        // refused here.
        if (!a) return std::unexpected(invalid_type(n, "a sequence"));
        std::vector<Bin> out;
        for (const auto& e : *a) {
            out.push_back(QUARN_TRY(bin_entry(e)));
        }
        return out;
    }

    std::expected<Tools, std::string> tools(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Tools", error);
        if (!t) return std::unexpected(error);
        Tools tools;
        // A toml++ table iterates in key order, so walking it directly could report a later fault
        // before an earlier one. in_file_order makes the first fault in the file the one the user
        // sees. Keys not named here are skipped without an error; saving takes them from the text
        // again.
        for (auto [key, v] : in_file_order(*t)) {
            if (key == "tex" || key == "bib") {
                (key == "tex" ? tools.tex : tools.bib) = QUARN_TRY(string(*v));
            }
        }
        return tools;
    }

    // A key that is absent leaves its member unset, which is different from `keep_intermediates =
    // false`. An empty [build.debug] table still gives a profile, with both members unset.
    std::expected<BuildProfile, std::string> profile(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "BuildProfile", error);
        if (!t) return std::unexpected(error);
        BuildProfile p;
        for (auto [key, v] : in_file_order(*t)) {
            if (key == "interaction") {
                p.interaction = QUARN_TRY(string(*v));
            } else if (key == "keep_intermediates") {
                p.keep_intermediates = QUARN_TRY(boolean(*v));
            }
        }
        return p;
    }

    std::expected<Build, std::string> build(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Build", error);
        if (!t) return std::unexpected(error);
        Build b;
        // Only `debug` and `release` are read as profiles. Any other table under [build] is passed
        // over like an unknown key, whatever it contains.
        for (auto [key, v] : in_file_order(*t)) {
            if (key == "output_dir" || key == "profile") {
                (key == "output_dir" ? b.output_dir : b.profile) =
                    QUARN_TRY(path(*v, key == "output_dir" ? "[build] output_dir" : "[build] profile"));
            } else if (key == "keep_intermediates" || key == "synctex") {
                (key == "synctex" ? b.synctex : b.keep_intermediates) = QUARN_TRY(boolean(*v));
            } else if (key == "debug" || key == "release") {
                (key == "debug" ? b.debug : b.release) = QUARN_TRY(profile(*v));
            }
        }
        return b;
    }

    std::expected<QuarnConfig, std::string> config(const toml::table& root) const {
        QuarnConfig c;
        // A flag is needed because a Package left at its defaults looks the same as one that was
        // read with empty texts. The other three tables may be absent and then keep their
        // defaults.
        bool has_package = false;
        for (auto [key, v] : in_file_order(root)) {
            if (key == "package") {
                c.package = QUARN_TRY(package(*v));
                has_package = true;
            } else if (key == "bin") {
                c.bin = QUARN_TRY(bins(*v));
            } else if (key == "tools") {
                c.tools = QUARN_TRY(tools(*v));
            } else if (key == "build") {
                c.build = QUARN_TRY(build(*v));
            }
        }
        // The null argument gives a message without a position: the fault is the absence of a
        // whole table, so no line can be pointed at.
        if (!has_package) return std::unexpected(missing(nullptr, "package"));
        return c;
    }

private:
    // The value readers of the members shared with the build's model.
    struct Values {
        // Refers to the mapper that made it and lives only for one call of a shared reader. Here
        // the year is a u32 and `source` is any text, kept as written, while the build's model has
        // a 16-bit year and an enum of two sources.
        const TomlMapper& m;
        std::expected<std::string, std::string> text(const toml::node& n) const { return m.string(n); }
        std::expected<std::string, std::string> path(const toml::node& n, std::string_view key) const {
            return m.path(n, key);
        }
        std::expected<std::vector<std::string>, std::string> text_list(const toml::node& n) const {
            return m.strings(n);
        }
        std::expected<std::uint32_t, std::string> year(const toml::node& n) const { return m.u32(n); }
        std::expected<std::string, std::string> source(const toml::node& n) const { return m.string(n); }
    };

    std::string_view text_;
};

// The failures of reading quarn.toml: the step, what is wrong and what to do,
// then the reader's own words.
std::string unreadable_text(std::string_view reason) {
    return fmt::format("读取 quarn.toml 失败: {}", unreadable_in_words(reason));
}
std::string unparsable_text(std::string_view reader_text) {
    // No separator stands before 详情 because fault_in_words ends its sentence with "。".
    return fmt::format("解析 quarn.toml 失败: {}详情: {}", fault_in_words(reader_text), reader_text);
}

// Parses TOML text; the error carries the position of the fault.
std::expected<toml::table, std::string> parse_toml(std::string_view text) {
    // toml::parse_error derives from std::runtime_error, so its handler must come first; the
    // general one would catch it too and lose the position. Both turn the exception into a
    // message, as callers expect no throw.
    try {
        return quarn::parse_toml_checked(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(TomlMapper(text).located(e.source().begin, e.description()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

// The error comes back without the name of the step; load_quarn_config adds that prefix itself, so
// adding it here would show it twice.
std::expected<QuarnConfig, std::string> parse_quarn_config(std::string_view text) {
    return TomlMapper(text).config(QUARN_TRY(parse_toml(text)));
}

std::expected<QuarnConfig, std::string> load_quarn_config(const fs::path& config_path) {
    auto text = read_manifest_text(config_path);
    if (!text) return std::unexpected(unreadable_text(text.error()));
    // Checked before parsing, so a file in another encoding is reported as unreadable with that
    // reason and not as a syntax error somewhere in its text.
    if (!quarn::is_valid_utf8(*text)) return std::unexpected(unreadable_text(kNotUtf8));
    auto config = parse_quarn_config(*text);
    if (!config) return std::unexpected(unparsable_text(config.error()));
    return config;
}

// ===========================================================================
// The JSON form

namespace {

std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown";
    }
}

std::string json_invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

template <class T>
Json json_optional(const std::optional<T>& v) {
    // An unset value becomes an explicit null, so the member is still present in the object and
    // the page can tell which settings exist.
    return v ? Json(*v) : Json(nullptr);
}

Json profile_to_json(const std::optional<BuildProfile>& p) {
    // An absent profile is null, while a profile with nothing set is an object with two nulls.
    // profile_from_json keeps the two apart, so the record survives the round trip.
    if (!p) return nullptr;
    Json out = Json::object();
    out["interaction"] = json_optional(p->interaction);
    out["keep_intermediates"] = json_optional(p->keep_intermediates);
    return out;
}

// Reads one JSON object as a record: members in the byte order of their keys,
// unknown keys skipped, the first fault ends the reading.
class JsonRecord {
public:
    JsonRecord(const Json& v, std::string_view name) : value_(v), name_(name) {}

    // The members in byte order of their keys, or the fault of a non-object.
    std::expected<std::vector<std::pair<std::string, const Json*>>, std::string> members() const {
        if (!value_.is_object()) return std::unexpected(json_invalid_type(value_, fmt::format("struct {}", name_)));
        std::vector<std::pair<std::string, const Json*>> out;
        // Keys are copied but values are only pointed at. The Json given to the constructor must
        // therefore stay alive and unchanged while the list is in use.
        for (auto it = value_.begin(); it != value_.end(); ++it) out.emplace_back(it.key(), &it.value());
        // Json keeps members in the order they were written. Sorting makes the first fault
        // reported independent of the order in which the page sent them.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }

private:
    const Json& value_;
    std::string_view name_;
};

std::expected<std::string, std::string> json_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(json_invalid_type(v, "a string"));
}

// Null means unset. An absent member ends the same way, because the caller then leaves its
// optional untouched.
std::expected<std::optional<std::string>, std::string> json_opt_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(QUARN_TRY(json_string(v)));
}

// A text that names a file or folder (`key`): one without a NUL.
std::expected<std::string, std::string> json_path(const Json& v, std::string_view key) {
    std::string s = QUARN_TRY(json_string(v));
    if (s.find('\0') != std::string::npos) return std::unexpected(detail::nul_in_path(key));
    return s;
}

std::expected<std::optional<std::string>, std::string> json_opt_path(const Json& v, std::string_view key) {
    if (v.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(QUARN_TRY(json_path(v, key)));
}

std::expected<std::optional<bool>, std::string> json_opt_bool(const Json& v) {
    if (v.is_null()) return std::optional<bool>{};
    if (v.is_boolean()) return std::optional<bool>(v.get<bool>());
    return std::unexpected(json_invalid_type(v, "a boolean"));
}

std::expected<std::optional<std::uint32_t>, std::string> json_opt_u32(const Json& v) {
    if (v.is_null()) return std::optional<std::uint32_t>{};
    // True for signed and unsigned integers but not for floats, so 2024.0 is an invalid type
    // although its value is whole.
    if (!v.is_number_integer()) return std::unexpected(json_invalid_type(v, "u32"));
    // Only a value stored as signed is read as int64; an unsigned one of 2^63 or more would turn
    // negative there. After this test the value fits uint64 and one upper bound is enough:
    // 4294967295 passes, 4294967296 does not.
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (negative || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", v.dump()));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
}


// No member is required here: one that is absent leaves the default, such as an empty name. One
// that is present must have its type, so `"authors": null` is a fault, while a null
// texlive_version means unset.
std::expected<Package, std::string> package_from_json(const Json& v) {
    const auto members = QUARN_TRY(JsonRecord(v, "Package").members());
    Package p;
    for (const auto& [key, value] : members) {
        if (key == "authors") {
            if (!value->is_array()) return std::unexpected(json_invalid_type(*value, "a sequence"));
            p.authors.clear();
            for (const auto& e : *value) {
                p.authors.push_back(QUARN_TRY(json_string(e)));
            }
        } else if (key == "main") {
            p.main = QUARN_TRY(json_path(*value, "[package] main"));
        } else if (key == "name") {
            p.name = QUARN_TRY(json_string(*value));
        } else if (key == "texlive_version") {
            p.texlive_version = QUARN_TRY(json_opt_u32(*value));
        } else if (key == "version") {
            p.version = QUARN_TRY(json_string(*value));
        }
    }
    return p;
}

std::expected<Bin, std::string> bin_from_json(const Json& v) {
    const auto members = QUARN_TRY(JsonRecord(v, "Bin").members());
    Bin b;
    bool has_name = false, has_path = false;
    for (const auto& [key, value] : members) {
        if (key == "name") {
            b.name = QUARN_TRY(json_string(*value));
            has_name = true;
        } else if (key == "path") {
            b.path = QUARN_TRY(json_path(*value, "[[bin]] path"));
            has_path = true;
        } else if (key == "source") {
            b.source = QUARN_TRY(json_opt_string(*value));
        }
    }
    // As in the TOML reader, an empty text counts as given, and `name` is reported before `path`
    // when both are absent.
    if (!has_name) return std::unexpected(std::string("missing field `name`"));
    if (!has_path) return std::unexpected(std::string("missing field `path`"));
    return b;
}

// The member may be left out of the config object, but null is refused: the record itself is not
// optional, only its members are.
std::expected<Tools, std::string> tools_from_json(const Json& v) {
    const auto members = QUARN_TRY(JsonRecord(v, "Tools").members());
    Tools t;
    for (const auto& [key, value] : members) {
        if (key == "bib") t.bib = QUARN_TRY(json_opt_string(*value));
        else if (key == "tex") t.tex = QUARN_TRY(json_opt_string(*value));
    }
    return t;
}

// Null gives no profile, and {} gives a profile with both members unset. The difference matters on
// saving, where only an existing profile gets a table.
std::expected<std::optional<BuildProfile>, std::string> profile_from_json(const Json& v) {
    if (v.is_null()) return std::optional<BuildProfile>{};
    const auto members = QUARN_TRY(JsonRecord(v, "BuildProfile").members());
    BuildProfile p;
    for (const auto& [key, value] : members) {
        if (key == "interaction") p.interaction = QUARN_TRY(json_opt_string(*value));
        else if (key == "keep_intermediates") p.keep_intermediates = QUARN_TRY(json_opt_bool(*value));
    }
    return std::optional<BuildProfile>(std::move(p));
}

std::expected<Build, std::string> build_from_json(const Json& v) {
    const auto members = QUARN_TRY(JsonRecord(v, "Build").members());
    Build b;
    for (const auto& [key, value] : members) {
        if (key == "debug") b.debug = QUARN_TRY(profile_from_json(*value));
        else if (key == "keep_intermediates") b.keep_intermediates = QUARN_TRY(json_opt_bool(*value));
        else if (key == "output_dir") b.output_dir = QUARN_TRY(json_opt_path(*value, "[build] output_dir"));
        else if (key == "profile") b.profile = QUARN_TRY(json_opt_path(*value, "[build] profile"));
        else if (key == "release") b.release = QUARN_TRY(profile_from_json(*value));
        else if (key == "synctex") b.synctex = QUARN_TRY(json_opt_bool(*value));
    }
    return b;
}

}  // namespace

Json quarn_config_to_json(const QuarnConfig& c) {
    Json package = Json::object();
    package["name"] = c.package.name;
    package["version"] = c.package.version;
    package["authors"] = c.package.authors;
    package["main"] = c.package.main;
    package["texlive_version"] = json_optional(c.package.texlive_version);

    // Made an array explicitly, since a default Json is null. A config without targets must give
    // [], because quarn_config_from_json refuses a null `bin`.
    Json bins = Json::array();
    for (const auto& b : c.bin) {
        Json entry = Json::object();
        entry["name"] = b.name;
        entry["path"] = b.path;
        entry["source"] = json_optional(b.source);
        bins.push_back(std::move(entry));
    }

    Json tools = Json::object();
    tools["tex"] = json_optional(c.tools.tex);
    tools["bib"] = json_optional(c.tools.bib);

    Json build = Json::object();
    build["output_dir"] = json_optional(c.build.output_dir);
    build["profile"] = json_optional(c.build.profile);
    build["keep_intermediates"] = json_optional(c.build.keep_intermediates);
    build["synctex"] = json_optional(c.build.synctex);
    build["debug"] = profile_to_json(c.build.debug);
    build["release"] = profile_to_json(c.build.release);

    Json out = Json::object();
    out["package"] = std::move(package);
    out["bin"] = std::move(bins);
    out["tools"] = std::move(tools);
    out["build"] = std::move(build);
    return out;
}

// Only `package` is required; the other members keep their defaults when absent. As on the TOML
// side, unknown members are skipped and the presence of the package is tracked by a flag.
std::expected<QuarnConfig, std::string> quarn_config_from_json(const Json& v) {
    const auto members = QUARN_TRY(JsonRecord(v, "QuarnConfig").members());
    QuarnConfig c;
    bool has_package = false;
    for (const auto& [key, value] : members) {
        if (key == "bin") {
            if (!value->is_array()) return std::unexpected(json_invalid_type(*value, "a sequence"));
            for (const auto& e : *value) {
                c.bin.push_back(QUARN_TRY(bin_from_json(e)));
            }
        } else if (key == "build") {
            c.build = QUARN_TRY(build_from_json(*value));
        } else if (key == "package") {
            c.package = QUARN_TRY(package_from_json(*value));
            has_package = true;
        } else if (key == "tools") {
            c.tools = QUARN_TRY(tools_from_json(*value));
        }
    }
    if (!has_package) return std::unexpected(std::string("missing field `package`"));
    return c;
}


// ===========================================================================
// Writing quarn.toml

namespace {

namespace te = quarn::toml_emit;

// Texts are basic strings with escapes; a text holding a backslash (a Windows
// path) is written literally where TOML allows.
constexpr te::StringRule kStringRule = te::StringRule::LiteralForBackslash;

// The tables of the modelled part, for keys carried over into them.
struct ModelTables {
    // These point into the output tree, so the root must outlive them and its tables must keep
    // their addresses while more are added. After put_model, package, tools and build are set, and
    // bins[i] belongs to config.bin[i]. debug and release stay null when the record has no such
    // profile.
    te::Table* package = nullptr;
    std::vector<te::Table*> bins;
    te::Table* tools = nullptr;
    te::Table* build = nullptr;
    te::Table* debug = nullptr;
    te::Table* release = nullptr;
};

// Writes a key only for a member that is set; the table itself is made either way, so an empty
// profile is not lost.
te::Table& put_profile(te::Table& build, std::string key, const BuildProfile& p) {
    te::Table& t = build.table(std::move(key));
    if (p.interaction) t.set("interaction", *p.interaction);
    if (p.keep_intermediates) t.set("keep_intermediates", *p.keep_intermediates);
    return t;
}

// The record in the fixed layout: an empty target list as `bin = []` on top,
// then [package], one [[bin]] per target, [tools], [build] and its profiles.
ModelTables put_model(te::Table& root, const QuarnConfig& c) {
    ModelTables m;
    // Set only when there are no targets, since TOML does not allow [[bin]] entries to extend an
    // array already written as `bin = []`.
    if (c.bin.empty()) root.set("bin", te::Array{});

    m.package = &detail::put_package(root, c.package);
    for (const auto& b : c.bin) m.bins.push_back(&detail::put_bin(root, b));

    // Made even when neither program is set, so that keys carried over from the earlier text have
    // a table to go into. The same holds for [build] below.
    te::Table& tools = root.table("tools");
    if (c.tools.tex) tools.set("tex", *c.tools.tex);
    if (c.tools.bib) tools.set("bib", *c.tools.bib);
    m.tools = &tools;

    te::Table& build = root.table("build");
    if (c.build.output_dir) build.set("output_dir", *c.build.output_dir);
    if (c.build.profile) build.set("profile", *c.build.profile);
    if (c.build.keep_intermediates) build.set("keep_intermediates", *c.build.keep_intermediates);
    if (c.build.synctex) build.set("synctex", *c.build.synctex);
    if (c.build.debug) m.debug = &put_profile(build, "debug", *c.build.debug);
    if (c.build.release) m.release = &put_profile(build, "release", *c.build.release);
    m.build = &build;
    return m;
}

std::expected<std::string, std::string> emit_text(const te::Table& root) {
    auto text = te::emit(root, kStringRule);
    if (!text) return std::unexpected(fmt::format("序列化 quarn.toml 失败: {}", text.error()));
    return text;
}

// Carries the keys of an existing document that the record does not model into
// the new one, in file order, through the same writer.
class Carrier {
public:
    // Filled by value() just before a failure. The other methods only pass `false` up, so it is
    // worth reading only after one of them has answered false.
    std::string error;

    // Every key of `from` that `modelled` does not name.
    template <class Modelled>
    bool keys(te::Table& into, const toml::table* from, const std::string& path, Modelled&& modelled) {
        // Nothing to carry counts as success. This lets callers pass the result of a lookup
        // straight in, for example for a target that had no earlier entry.
        if (!from) return true;
        for (auto [k, v] : in_file_order(*from)) {
            if (modelled(k)) continue;
            if (!node(into, std::string(k), *v, join(path, k))) return false;
        }
        return true;
    }

    // Used below a key the model does not know: nothing inside it can be modelled, so the filter
    // rejects no key and the whole subtree is taken.
    bool all_keys(te::Table& into, const toml::table& from, const std::string& path) {
        return keys(into, &from, path, [](std::string_view) { return false; });
    }

private:
    // The path serves only the error message. Each key is shown as the writer would format it, so
    // the user can find it in the file.
    static std::string join(const std::string& path, std::string_view key) {
        const std::string k = te::format_key(key, kStringRule);
        return path.empty() ? k : path + "." + k;
    }

    static bool all_tables(const toml::array& a) {
        // An empty array must not count as an array of tables: the loop in node() would then make
        // no entry and the key would vanish. As a plain value, `x = []` is kept.
        return !a.empty() && std::all_of(a.begin(), a.end(), [](const toml::node& e) { return e.is_table(); });
    }

    // Picks the form by content: a table becomes a table, an array holding only tables becomes one
    // entry per element, and the rest goes through value(). The key is not moved inside the loop
    // because every element needs it.
    bool node(te::Table& into, std::string key, const toml::node& n, const std::string& path) {
        if (const auto* t = n.as_table()) return all_keys(into.table(std::move(key)), *t, path);
        if (const auto* a = n.as_array(); a && all_tables(*a)) {
            for (const auto& e : *a) {
                if (!all_keys(into.array_entry(key), *e.as_table(), path)) return false;
            }
            return true;
        }
        auto v = value(n, path);
        if (!v) return false;
        into.set(std::move(key), std::move(*v));
        return true;
    }

    // Converts strings, booleans, integers and arrays of these at any depth. Anything else stops
    // the save instead of being dropped or changed: `x = [1, {a = 2}]` fails on its second
    // element, although a list of tables alone would have been handled by node().
    std::optional<te::Value> value(const toml::node& n, const std::string& path) {
        if (auto s = n.value_exact<std::string>()) return te::Value(std::move(*s));
        if (auto b = n.value_exact<bool>()) return te::Value(*b);
        if (auto i = n.value_exact<std::int64_t>()) return te::Value(*i);
        if (const auto* a = n.as_array()) {
            te::Array items;
            for (const auto& e : *a) {
                auto v = value(e, path);
                if (!v) return std::nullopt;
                items.push_back(std::move(*v));
            }
            return te::Value(std::move(items));
        }
        // Only floats, tables and date or time values get this far. A table can arrive only from
        // inside an array, as node() has already taken the others, hence the wording for it.
        const char* kind = n.is_floating_point() ? "小数"
                           : n.is_table()        ? "数组中的表"
                                                 : "日期或时间";
        error = fmt::format("quarn.toml 中的 {} 是{}，设置页无法原样写回，保存已取消，文件未改动。请直接在编辑器中修改 "
                            "quarn.toml",
                            path, kind);
        return std::nullopt;
    }
};

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Answers null when the table is null, the key is absent or its value is not a table. Lookups can
// therefore be chained, as for build.debug, without a test at each step.
const toml::table* table_at(const toml::table* t, std::string_view key) {
    if (!t) return nullptr;
    const toml::node* n = t->get(key);
    return n ? n->as_table() : nullptr;
}

// The earlier [[bin]] entry that a target continues: the first unused one of
// the same name, else the first unused one of the same path.
const toml::table* matching_bin(const toml::table* old_root, const Bin& bin, std::vector<bool>& used) {
    const toml::node* n = old_root ? old_root->get("bin") : nullptr;
    const toml::array* entries = n ? n->as_array() : nullptr;
    if (!entries) return nullptr;
    // The caller passes the same vector for every target. The first call sizes it, and later calls
    // leave the size and the marks alone, so an earlier entry is continued by at most one target.
    used.resize(entries->size(), false);
    // The name is tried over all entries before any path is. With earlier entries a (a.tex) and b
    // (b.tex), a target renamed to c that still has b.tex finds no name and takes b by its path,
    // keeping that entry's extra keys.
    for (std::string_view field : {"name", "path"}) {
        const std::string& wanted = field == "name" ? bin.name : bin.path;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const toml::table* e = (*entries)[i].as_table();
            if (used[i] || !e) continue;
            const toml::node* v = e->get(field);
            // value_exact is empty for a value that is not a string, and an empty optional does
            // not equal the wanted text, so such an entry is passed over.
            if (v && v->value_exact<std::string>() == wanted) {
                used[i] = true;
                return e;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::expected<std::string, std::string> quarn_config_to_toml(const QuarnConfig& config) {
    te::Table root;
    put_model(root, config);
    return emit_text(root);
}

std::expected<std::string, std::string> quarn_config_to_toml_keeping(const QuarnConfig& config,
                                                                    std::string_view previous) {
    // The earlier text only has to be valid TOML, not a valid QuarnConfig; a file without
    // [package] can still be saved over. Empty text parses to an empty table, so nothing is
    // carried. The tree must live until the carrying is done, as the lookups below point into it.
    auto old = parse_toml(previous);
    if (!old) return std::unexpected(unparsable_text(old.error()));
    const toml::table* old_root = &*old;

    te::Table root;
    ModelTables m = put_model(root, config);
    Carrier carry;
    auto fail = [&] { return std::unexpected(fmt::format("序列化 quarn.toml 失败: {}", carry.error)); };

    if (!carry.keys(*m.package, table_at(old_root, "package"), "package", [](std::string_view k) {
            // The list must name just what the model writes for this table. A modelled key missing
            // from it would be carried too, so a year the user cleared would return from the old
            // text; an extra name would silently drop that key from the file.
            return is_one_of(k, {"name", "version", "authors", "main", "texlive_version"});
        }))
        return fail();
    std::vector<bool> used;
    // An earlier entry that no target continues is not carried, so removing a target removes its
    // extra keys as well.
    for (std::size_t i = 0; i < config.bin.size(); ++i) {
        const toml::table* old_entry = matching_bin(old_root, config.bin[i], used);
        if (!carry.keys(*m.bins[i], old_entry, "bin",
                        [](std::string_view k) { return is_one_of(k, {"name", "path", "source"}); }))
            return fail();
    }
    if (!carry.keys(*m.tools, table_at(old_root, "tools"), "tools",
                    [](std::string_view k) { return is_one_of(k, {"tex", "bib"}); }))
        return fail();
    const toml::table* old_build = table_at(old_root, "build");
    // debug and release are listed because their own keys are merged separately below. Other
    // profiles are not, so a table such as [build.final] is carried over whole.
    if (!carry.keys(*m.build, old_build, "build", [](std::string_view k) {
            return is_one_of(k, {"output_dir", "profile", "keep_intermediates", "synctex", "debug", "release"});
        }))
        return fail();
    // A profile the record dropped goes with everything in it.
    auto profile_keys = [](std::string_view k) { return is_one_of(k, {"interaction", "keep_intermediates"}); };
    // A null pointer means the record has no such profile, and the carry is skipped. If the old
    // file had no [build], table_at answers null and nothing is added.
    if (m.debug && !carry.keys(*m.debug, table_at(old_build, "debug"), "build.debug", profile_keys)) return fail();
    if (m.release && !carry.keys(*m.release, table_at(old_build, "release"), "build.release", profile_keys))
        return fail();
    // Runs last, so unknown top-level keys and tables enter the tree after the modelled ones. The
    // four names are skipped here because they were merged above.
    if (!carry.keys(root, old_root, "",
                    [](std::string_view k) { return is_one_of(k, {"package", "bin", "tools", "build"}); }))
        return fail();
    return emit_text(root);
}

std::expected<void, std::string> save_quarn_config(const fs::path& config_path, const QuarnConfig& config) {
    // Write through a link to the file it names, so the link stays: a file of
    // the project, as reading it takes only such a link.
    fs::path target = config_path;
    std::error_code ec;
    if (fs::is_symlink(config_path, ec)) {
        auto resolved = quarn::resolve_within(config_path.parent_path(), config_path);
        if (!resolved) return std::unexpected(fmt::format("写入 quarn.toml 失败: {}", resolved.error()));
        target = std::move(*resolved);
    }
    // Stays empty when there is no file yet, and the save then writes the record alone.
    std::string previous;
    if (auto text = read_manifest_text(target)) {
        if (!quarn::is_valid_utf8(*text)) return std::unexpected(unreadable_text(kNotUtf8));
        previous = std::move(*text);
    } else if (quarn::is_file(target) || fs::exists(target, ec)) {
        return std::unexpected(unreadable_text(text.error()));
    }
    // The whole text is built before anything is written, so a syntax error in the old file or a
    // value that cannot be carried leaves the file as it was.
    const std::string text = QUARN_TRY(quarn_config_to_toml_keeping(config, previous));
    auto written = quarn::write_file_atomic(target, text);
    if (!written) return std::unexpected(fmt::format("写入 quarn.toml 失败: {}", written.error()));
    return {};
}

}  // namespace quarn::manifest::editor
