/*
 * Handles quarn.toml projects, from a path on disk to records and JSON. Reading goes through
 * toml++ into QuarnConfig, which also has a JSON form in both directions; writing builds a fresh
 * TOML tree from the record and, on a save, carries over keys of the old file that the record does
 * not model. Opening a project reads its file and then notes it in the recent-projects list, whose
 * changes run under one lock. Creating a project picks a main .tex file, writes quarn.toml without
 * replacing an existing one and then opens the project the usual way.
 */
#include "quarn_app/project.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_common/toml_emit.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace quarn::app {
namespace fs = std::filesystem;

namespace {

// The name must match exactly, including case; resolve_project refuses a regular file that is
// called something else.
constexpr std::string_view kConfigFileName = "quarn.toml";

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// ===========================================================================
// Location and time stamps

std::expected<ProjectLocation, std::string> resolve_project(const std::string& path) {
    // stat follows links, so a link named quarn.toml that points to a regular file is accepted
    // under the link's own path. A file path gives its folder as the root, and a folder must
    // directly hold a quarn.toml: "thesis" gives root "thesis" and config "thesis/quarn.toml".
    const fs::path p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::unexpected(fmt::format("路径不存在: {}", path));
    if (S_ISREG(st.st_mode)) {
        if (p.filename().native() != kConfigFileName) return std::unexpected(fmt::format("不是 quarn.toml 文件: {}", path));
        fs::path root = p.parent_path();
        // A bare "quarn.toml" lies in the current folder.
        if (root.empty()) root = ".";
        return ProjectLocation{std::move(root), p};
    }
    if (S_ISDIR(st.st_mode)) {
        fs::path config = p / kConfigFileName;
        if (quarn::is_file(config)) return ProjectLocation{p, std::move(config)};
        return std::unexpected(fmt::format("不是有效的 quarn 工程（缺少 {}）: {}", kConfigFileName, path));
    }
    return std::unexpected(fmt::format("不是文件也不是目录: {}", path));
}

// The cast drops fractions, and times before 1970 become 0: 1.9 seconds gives "1" and -5 seconds
// gives "0".
std::string unix_seconds_text(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return std::to_string(secs < 0 ? 0 : secs);
}

std::string now_unix_seconds() { return unix_seconds_text(std::chrono::system_clock::now()); }

// ICU's UTF-8 macros cast in the C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
std::string trim_unicode_space(std::string_view text) {
    // Trimming works on code points, so wide spaces such as U+3000 go as well as ASCII ones.
    // U8_NEXT and U8_PREV yield a negative value for malformed bytes, which count as content and
    // stop the trimming there.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        // The macro advances a copy, so begin still points at the character when it turns out not
        // to be a space.
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // A text made up of spaces gives an empty result: the first loop has moved begin to the end,
    // so this one does not run.
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(s, 0, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}
#pragma GCC diagnostic pop

// ===========================================================================
// Reading quarn.toml into the model

namespace {

// A float as the reader describes it: always with a decimal point or exponent.
std::string float_text(double d) {
    // fmt may write a whole number without a point, so "2" becomes "2.0", while "1e+20" stays as
    // it is. The letter n in the set covers "inf" and "nan", which must not get a suffix.
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Names the kind of a node and, for strings, numbers and booleans, its value, for use in
// invalid-type messages. A string goes through Json so that quotes and line breaks inside it come
// out escaped. Dates, arrays and tables are named without their contents.
std::string describe_toml(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string: return "string " + Json(*n.value<std::string>()).dump();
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

// The entries of a table in the order in which the file wrote their keys.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& t) {
    // toml++ iterates a table by sorted key, so the entries are sorted again by the position of
    // their keys. This order decides which fault is reported first and, in Carrier, the order in
    // which kept keys are added. The pointers refer into the table, which must outlive the result.
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (auto&& [k, v] : t) out.emplace_back(&k, &v);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& x = a.first->source().begin;
        const auto& y = b.first->source().begin;
        // The line decides before the column, so several keys of an inline table on one line keep
        // their order too.
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return out;
}

// Maps a parsed document onto QuarnConfig; the first fault ends the mapping.
class TomlMapper {
public:
    // The mapper keeps a view of the text for quoting lines in errors, so the text must outlive
    // it.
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
        // With CRLF line ends the \r would otherwise end up inside the message.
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

    // value_exact accepts the native type alone, so a value of a different type is reported, not
    // converted. The boolean and integer readers below follow the same rule.
    std::expected<std::string, std::string> string(const toml::node& n) const {
        if (auto s = n.value_exact<std::string>()) return *s;
        return std::unexpected(invalid_type(n, "a string"));
    }

    std::expected<bool, std::string> boolean(const toml::node& n) const {
        if (auto b = n.value_exact<bool>()) return *b;
        return std::unexpected(invalid_type(n, "a boolean"));
    }

    // TOML integers are signed 64-bit, so the range is checked before narrowing: 4294967295
    // passes, while -1 and 4294967296 are reported with their value. A wrong type gets the
    // invalid-type message instead.
    std::expected<std::uint32_t, std::string> u32(const toml::node& n) const {
        auto i = n.value_exact<std::int64_t>();
        if (!i) return std::unexpected(invalid_type(n, "u32"));
        if (*i < 0 || *i > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(
                located(n.source().begin, fmt::format("invalid value: integer `{}`, expected u32", *i)));
        return static_cast<std::uint32_t>(*i);
    }

    // The first element that is not a string ends the reading, and the message points at that
    // element, not at the array.
    std::expected<std::vector<std::string>, std::string> strings(const toml::node& n) const {
        const auto* a = n.as_array();
        if (!a) return std::unexpected(invalid_type(n, "a sequence"));
        std::vector<std::string> out;
        for (const auto& e : *a) {
            auto s = string(e);
            if (!s) return std::unexpected(s.error());
            out.push_back(std::move(*s));
        }
        return out;
    }

    // On a node that is not a table the result is null and error holds the message; on success
    // error is untouched. The pointer refers into the parsed document.
    const toml::table* record(const toml::node& n, std::string_view name, std::string& error) const {
        const auto* t = n.as_table();
        if (!t) error = invalid_type(n, fmt::format("struct {}", name));
        return t;
    }

    // No key is required here: a field whose key is absent keeps its default from Package, and
    // unknown keys are passed over. Values are read in file order, so of two bad values the one
    // written first is reported.
    std::expected<Package, std::string> package(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Package", error);
        if (!t) return std::unexpected(error);
        Package p;
        for (auto [k, v] : in_file_order(*t)) {
            const std::string_view key = k->str();
            if (key == "name" || key == "version" || key == "main") {
                auto s = string(*v);
                if (!s) return std::unexpected(s.error());
                (key == "name" ? p.name : key == "version" ? p.version : p.main) = std::move(*s);
            } else if (key == "authors") {
                auto list = strings(*v);
                if (!list) return std::unexpected(list.error());
                p.authors = std::move(*list);
            } else if (key == "texlive_version") {
                auto year = u32(*v);
                if (!year) return std::unexpected(year.error());
                p.texlive_version = *year;
            }
        }
        return p;
    }

    // name and path are required while source is optional. The flags record that a key was
    // present, since an empty string is accepted and could not be told from a missing key. The
    // check for them runs after the loop, so a wrongly typed value is reported ahead of a missing
    // field.
    std::expected<Bin, std::string> bin_entry(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Bin", error);
        if (!t) return std::unexpected(error);
        Bin b;
        bool has_name = false, has_path = false;
        for (auto [k, v] : in_file_order(*t)) {
            const std::string_view key = k->str();
            if (key == "name" || key == "path" || key == "source") {
                auto s = string(*v);
                if (!s) return std::unexpected(s.error());
                if (key == "name") {
                    b.name = std::move(*s);
                    has_name = true;
                } else if (key == "path") {
                    b.path = std::move(*s);
                    has_path = true;
                } else {
                    b.source = std::move(*s);
                }
            }
        }
        if (!has_name) return std::unexpected(missing(&n, "name"));
        if (!has_path) return std::unexpected(missing(&n, "path"));
        return b;
    }

    // Targets keep their order in the file, and one bad entry fails the whole list.
    std::expected<std::vector<Bin>, std::string> bins(const toml::node& n) const {
        const auto* a = n.as_array();
        if (!a) return std::unexpected(invalid_type(n, "a sequence"));
        std::vector<Bin> out;
        for (const auto& e : *a) {
            auto b = bin_entry(e);
            if (!b) return std::unexpected(b.error());
            out.push_back(std::move(*b));
        }
        return out;
    }

    // Neither key is required, so an empty [tools] table is valid. A tool without a key keeps its
    // default from Tools.
    std::expected<Tools, std::string> tools(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Tools", error);
        if (!t) return std::unexpected(error);
        Tools tools;
        for (auto [k, v] : in_file_order(*t)) {
            const std::string_view key = k->str();
            if (key == "tex" || key == "bib") {
                auto s = string(*v);
                if (!s) return std::unexpected(s.error());
                (key == "tex" ? tools.tex : tools.bib) = std::move(*s);
            }
        }
        return tools;
    }

    // Reads the table of either build profile; build() calls it for debug and for release. An
    // absent keep_intermediates keeps its default, which the optional can tell apart from an
    // explicit false.
    std::expected<BuildProfile, std::string> profile(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "BuildProfile", error);
        if (!t) return std::unexpected(error);
        BuildProfile p;
        for (auto [k, v] : in_file_order(*t)) {
            const std::string_view key = k->str();
            if (key == "interaction") {
                auto s = string(*v);
                if (!s) return std::unexpected(s.error());
                p.interaction = std::move(*s);
            } else if (key == "keep_intermediates") {
                auto b = boolean(*v);
                if (!b) return std::unexpected(b.error());
                p.keep_intermediates = *b;
            }
        }
        return p;
    }

    std::expected<Build, std::string> build(const toml::node& n) const {
        std::string error;
        const auto* t = record(n, "Build", error);
        if (!t) return std::unexpected(error);
        Build b;
        for (auto [k, v] : in_file_order(*t)) {
            const std::string_view key = k->str();
            // Keys are grouped by the type of their value, and the inner condition then picks the
            // field. A key added to a group needs that condition extended as well, or its value
            // would land in the group's last field.
            if (key == "output_dir" || key == "profile") {
                auto s = string(*v);
                if (!s) return std::unexpected(s.error());
                (key == "output_dir" ? b.output_dir : b.profile) = std::move(*s);
            } else if (key == "keep_intermediates" || key == "synctex") {
                auto flag = boolean(*v);
                if (!flag) return std::unexpected(flag.error());
                (key == "synctex" ? b.synctex : b.keep_intermediates) = *flag;
            } else if (key == "debug" || key == "release") {
                auto p = profile(*v);
                if (!p) return std::unexpected(p.error());
                (key == "debug" ? b.debug : b.release) = std::move(*p);
            }
        }
        return b;
    }

    // [package] has to be present, though it may be empty, while the other three sections fall
    // back to their defaults. An absent section has no place in the file to point at, hence the
    // null node and a message without a position.
    std::expected<QuarnConfig, std::string> config(const toml::table& root) const {
        QuarnConfig c;
        bool has_package = false;
        for (auto [k, v] : in_file_order(root)) {
            const std::string_view key = k->str();
            if (key == "package") {
                auto p = package(*v);
                if (!p) return std::unexpected(p.error());
                c.package = std::move(*p);
                has_package = true;
            } else if (key == "bin") {
                auto b = bins(*v);
                if (!b) return std::unexpected(b.error());
                c.bin = std::move(*b);
            } else if (key == "tools") {
                auto t = tools(*v);
                if (!t) return std::unexpected(t.error());
                c.tools = std::move(*t);
            } else if (key == "build") {
                auto b = build(*v);
                if (!b) return std::unexpected(b.error());
                c.build = std::move(*b);
            }
        }
        if (!has_package) return std::unexpected(missing(nullptr, "package"));
        return c;
    }

private:
    std::string_view text_;
};

// Parses TOML text; the error carries the position of the fault.
std::expected<toml::table, std::string> parse_toml(std::string_view text) {
    // A syntax fault gets the same located form as a mapping fault, so both read alike. The second
    // handler turns other standard exceptions into a plain error text.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(TomlMapper(text).located(e.source().begin, e.description()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

// The mapper must get the same text the parser saw, because the positions stored in the document
// are used to cut the quoted line out of it.
std::expected<QuarnConfig, std::string> parse_quarn_config(std::string_view text) {
    auto doc = parse_toml(text);
    if (!doc) return std::unexpected(doc.error());
    return TomlMapper(text).config(*doc);
}

// UTF-8 is checked before parsing, so a wrongly encoded file is reported as a fault in reading,
// not as a syntax error. The two prefixes tell the user whether reading or parsing failed.
std::expected<QuarnConfig, std::string> load_quarn_config(const fs::path& config_path) {
    auto text = quarn::read_file(config_path);
    if (!text) return std::unexpected(fmt::format("读取 quarn.toml 失败: {}", text.error()));
    if (!quarn::is_valid_utf8(*text))
        return std::unexpected(std::string("读取 quarn.toml 失败: stream did not contain valid UTF-8"));
    auto config = parse_quarn_config(*text);
    if (!config) return std::unexpected(fmt::format("解析 quarn.toml 失败: {}", config.error()));
    return config;
}

// ===========================================================================
// The JSON form

namespace {

// The JSON counterpart of describe_toml with the same wording, so a fault reads alike from either
// source. null is a kind of its own here, as TOML has none.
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

// An absent value becomes null, so its key is still present in the object; the json_opt readers
// turn that null back into an absent value.
template <class T>
Json json_optional(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// An absent profile is null, while a profile with nothing set is an object holding two nulls;
// profile_from_json keeps the two apart.
Json profile_to_json(const std::optional<BuildProfile>& p) {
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
    // Holds a reference to the value, and members() returns pointers into it, so the value must
    // outlive both. The record itself may go earlier: the readers below use it as a temporary and
    // keep the pointers.
    JsonRecord(const Json& v, std::string_view name) : value_(v), name_(name) {}

    // The members in byte order of their keys, or the fault of a non-object.
    std::expected<std::vector<std::pair<std::string, const Json*>>, std::string> members() const {
        if (!value_.is_object()) return std::unexpected(json_invalid_type(value_, fmt::format("struct {}", name_)));
        std::vector<std::pair<std::string, const Json*>> out;
        for (auto it = value_.begin(); it != value_.end(); ++it) out.emplace_back(it.key(), &it.value());
        // Sorting makes the first reported fault independent of the order in which the sender
        // wrote the members.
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

// null counts as absent and anything else must be a string, so an empty string stays a present
// value.
std::expected<std::optional<std::string>, std::string> json_opt_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = json_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

std::expected<std::optional<bool>, std::string> json_opt_bool(const Json& v) {
    if (v.is_null()) return std::optional<bool>{};
    if (v.is_boolean()) return std::optional<bool>(v.get<bool>());
    return std::unexpected(json_invalid_type(v, "a boolean"));
}

// is_number_integer holds for signed and unsigned values alike, and a number may be stored either
// way, so the sign is looked at first. 4294967295 passes, 4294967296 and -1 give the invalid-value
// message, and 1.0 is a float and gives the invalid-type one.
std::expected<std::optional<std::uint32_t>, std::string> json_opt_u32(const Json& v) {
    if (v.is_null()) return std::optional<std::uint32_t>{};
    if (!v.is_number_integer()) return std::unexpected(json_invalid_type(v, "u32"));
    const bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
    if (negative || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", v.dump()));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
}

// Evaluates a reader once, then returns its error from the enclosing function or moves its value
// into the target. The do-while wrapper makes it a single statement, which the unbraced if-else
// chains below depend on. It fits functions that return std::expected with a string error, and the
// name is undefined again after the last reader.
#define QUARN_TRY_ASSIGN(target, expr)                           \
    do {                                                         \
        auto quarn_try_value = (expr);                           \
        if (!quarn_try_value) return std::unexpected(quarn_try_value.error()); \
        (target) = std::move(*quarn_try_value);                  \
    } while (false)

// Like the TOML reader this requires no key and skips unknown ones, but faults come in byte order
// of the keys: with a bad main and a bad name, main is reported. texlive_version may be null; a
// null name is an invalid type.
std::expected<Package, std::string> package_from_json(const Json& v) {
    auto members = JsonRecord(v, "Package").members();
    if (!members) return std::unexpected(members.error());
    Package p;
    for (const auto& [key, value] : *members) {
        if (key == "authors") {
            if (!value->is_array()) return std::unexpected(json_invalid_type(*value, "a sequence"));
            // Clears what a default Package may hold, so the list is exactly the one given.
            p.authors.clear();
            for (const auto& e : *value) {
                auto s = json_string(e);
                if (!s) return std::unexpected(s.error());
                p.authors.push_back(std::move(*s));
            }
        } else if (key == "main") {
            QUARN_TRY_ASSIGN(p.main, json_string(*value));
        } else if (key == "name") {
            QUARN_TRY_ASSIGN(p.name, json_string(*value));
        } else if (key == "texlive_version") {
            QUARN_TRY_ASSIGN(p.texlive_version, json_opt_u32(*value));
        } else if (key == "version") {
            QUARN_TRY_ASSIGN(p.version, json_string(*value));
        }
    }
    return p;
}

// A wrongly typed value is reported ahead of a missing field, since the flags are checked after
// the loop, and a missing name ahead of a missing path. JSON values carry no position, so the
// messages are the bare reason.
std::expected<Bin, std::string> bin_from_json(const Json& v) {
    auto members = JsonRecord(v, "Bin").members();
    if (!members) return std::unexpected(members.error());
    Bin b;
    bool has_name = false, has_path = false;
    for (const auto& [key, value] : *members) {
        if (key == "name") {
            QUARN_TRY_ASSIGN(b.name, json_string(*value));
            has_name = true;
        } else if (key == "path") {
            QUARN_TRY_ASSIGN(b.path, json_string(*value));
            has_path = true;
        } else if (key == "source") {
            QUARN_TRY_ASSIGN(b.source, json_opt_string(*value));
        }
    }
    if (!has_name) return std::unexpected(std::string("missing field `name`"));
    if (!has_path) return std::unexpected(std::string("missing field `path`"));
    return b;
}

// Both fields accept null, which is what quarn_config_to_json writes for a tool that is not set.
std::expected<Tools, std::string> tools_from_json(const Json& v) {
    auto members = JsonRecord(v, "Tools").members();
    if (!members) return std::unexpected(members.error());
    Tools t;
    for (const auto& [key, value] : *members) {
        if (key == "bib") QUARN_TRY_ASSIGN(t.bib, json_opt_string(*value));
        else if (key == "tex") QUARN_TRY_ASSIGN(t.tex, json_opt_string(*value));
    }
    return t;
}

// null means no profile at all. An empty object is different: it gives a profile whose fields keep
// their defaults.
std::expected<std::optional<BuildProfile>, std::string> profile_from_json(const Json& v) {
    if (v.is_null()) return std::optional<BuildProfile>{};
    auto members = JsonRecord(v, "BuildProfile").members();
    if (!members) return std::unexpected(members.error());
    BuildProfile p;
    for (const auto& [key, value] : *members) {
        if (key == "interaction") QUARN_TRY_ASSIGN(p.interaction, json_opt_string(*value));
        else if (key == "keep_intermediates") QUARN_TRY_ASSIGN(p.keep_intermediates, json_opt_bool(*value));
    }
    return std::optional<BuildProfile>(std::move(p));
}

// The two profiles go through profile_from_json and the other keys through the nullable readers,
// so null is accepted for each of the six.
std::expected<Build, std::string> build_from_json(const Json& v) {
    auto members = JsonRecord(v, "Build").members();
    if (!members) return std::unexpected(members.error());
    Build b;
    for (const auto& [key, value] : *members) {
        if (key == "debug") QUARN_TRY_ASSIGN(b.debug, profile_from_json(*value));
        else if (key == "keep_intermediates") QUARN_TRY_ASSIGN(b.keep_intermediates, json_opt_bool(*value));
        else if (key == "output_dir") QUARN_TRY_ASSIGN(b.output_dir, json_opt_string(*value));
        else if (key == "profile") QUARN_TRY_ASSIGN(b.profile, json_opt_string(*value));
        else if (key == "release") QUARN_TRY_ASSIGN(b.release, profile_from_json(*value));
        else if (key == "synctex") QUARN_TRY_ASSIGN(b.synctex, json_opt_bool(*value));
    }
    return b;
}

}  // namespace

// Writes the complete shape: unset values appear as null and an empty target list as [], so a
// reader finds the same keys whatever is configured. quarn_config_from_json accepts the result,
// nulls included.
Json quarn_config_to_json(const QuarnConfig& c) {
    Json package = Json::object();
    package["name"] = c.package.name;
    package["version"] = c.package.version;
    package["authors"] = c.package.authors;
    package["main"] = c.package.main;
    package["texlive_version"] = json_optional(c.package.texlive_version);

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

// package is required while the other sections may be absent. A null section is a fault, since bin
// wants an array and the rest want an object. Sections are read in byte order, so a bad target in
// bin is reported ahead of a bad package, wherever the two stand in the text.
std::expected<QuarnConfig, std::string> quarn_config_from_json(const Json& v) {
    auto members = JsonRecord(v, "QuarnConfig").members();
    if (!members) return std::unexpected(members.error());
    QuarnConfig c;
    bool has_package = false;
    for (const auto& [key, value] : *members) {
        if (key == "bin") {
            if (!value->is_array()) return std::unexpected(json_invalid_type(*value, "a sequence"));
            for (const auto& e : *value) {
                auto b = bin_from_json(e);
                if (!b) return std::unexpected(b.error());
                c.bin.push_back(std::move(*b));
            }
        } else if (key == "build") {
            QUARN_TRY_ASSIGN(c.build, build_from_json(*value));
        } else if (key == "package") {
            QUARN_TRY_ASSIGN(c.package, package_from_json(*value));
            has_package = true;
        } else if (key == "tools") {
            QUARN_TRY_ASSIGN(c.tools, tools_from_json(*value));
        }
    }
    if (!has_package) return std::unexpected(std::string("missing field `package`"));
    return c;
}

#undef QUARN_TRY_ASSIGN

// ===========================================================================
// Writing quarn.toml

namespace {

namespace te = quarn::toml_emit;

// Texts are basic strings with escapes; a text holding a backslash (a Windows
// path) is written literally where TOML allows.
constexpr te::StringRule kStringRule = te::StringRule::LiteralForBackslash;

// The tables of the modelled part, for keys carried over into them.
struct ModelTables {
    // Points into the root table given to put_model, which must outlive it. bins holds one pointer
    // per target in the order of the record, while debug and release stay null when the record has
    // no such profile.
    te::Table* package = nullptr;
    std::vector<te::Table*> bins;
    te::Table* tools = nullptr;
    te::Table* build = nullptr;
    te::Table* debug = nullptr;
    te::Table* release = nullptr;
};

// Creates the sub-table even when neither value is set, which keeps an empty profile apart from an
// absent one in the tree.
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
    // Without targets there is no [[bin]] entry to add. In TOML a plain key after a table header
    // belongs to that table, so this one is set on the root ahead of the tables.
    if (c.bin.empty()) root.set("bin", te::Array{});

    te::Table& package = root.table("package");
    package.set("name", c.package.name);
    package.set("version", c.package.version);
    package.set("authors", te::Value::strings(c.package.authors));
    package.set("main", c.package.main);
    if (c.package.texlive_version) package.set("texlive_version", static_cast<std::int64_t>(*c.package.texlive_version));
    // The pointers kept here are used after more tables have been added, so this relies on
    // te::Table leaving the addresses of its nested tables unchanged.
    m.package = &package;

    for (const auto& b : c.bin) {
        te::Table& entry = root.array_entry("bin");
        entry.set("name", b.name);
        entry.set("path", b.path);
        if (b.source) entry.set("source", *b.source);
        m.bins.push_back(&entry);
    }

    // [tools] and [build] are created even when nothing in them is set, so their pointers are not
    // null and unknown keys can be carried into them.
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
    // The writer can refuse a tree; its reason is passed on under the prefix shared by faults in
    // writing the text.
    auto text = te::emit(root, kStringRule);
    if (!text) return std::unexpected(fmt::format("序列化 quarn.toml 失败: {}", text.error()));
    return text;
}

// Carries the keys of an existing document that the record does not model into
// the new one, in file order, through the same writer.
class Carrier {
public:
    // Set by value() when a key cannot be kept, and read by the caller once keys() has returned
    // false.
    std::string error;

    // Every key of `from` that `modelled` does not name.
    template <class Modelled>
    bool keys(te::Table& into, const toml::table* from, const std::string& path, Modelled&& modelled) {
        // Nothing to carry is a success: an old file without this table, or a target without an
        // earlier entry, ends here.
        if (!from) return true;
        for (auto [k, v] : in_file_order(*from)) {
            if (modelled(k->str())) continue;
            // The path serves the error message and names the key from the root of the document,
            // as in build.debug.x.
            if (!node(into, std::string(k->str()), *v, join(path, k->str()))) return false;
        }
        return true;
    }

    // Inside a table the record does not know, no key is modelled, so its whole content is
    // carried.
    bool all_keys(te::Table& into, const toml::table& from, const std::string& path) {
        return keys(into, &from, path, [](std::string_view) { return false; });
    }

private:
    static std::string join(const std::string& path, std::string_view key) {
        // The key passes through the writer's own key formatting before it is joined. An empty
        // path stands for the root, so a top-level key gets no leading dot.
        const std::string k = te::format_key(key, kStringRule);
        return path.empty() ? k : path + "." + k;
    }

    static bool all_tables(const toml::array& a) {
        // all_of holds for an empty array, so emptiness is tested first: `x = []` has to go on as
        // a plain value, since without entries nothing would be added for it.
        return !a.empty() && std::all_of(a.begin(), a.end(), [](const toml::node& e) { return e.is_table(); });
    }

    // Tables become sub-tables and arrays made up of tables become repeated entries, whichever way
    // the old file wrote them: `x = {a = 1}` is carried as a table x holding a. The rest must pass
    // value(). A failure at any depth ends the carrying and leaves error set.
    bool node(te::Table& into, std::string key, const toml::node& n, const std::string& path) {
        if (const auto* t = n.as_table()) return all_keys(into.table(std::move(key)), *t, path);
        if (const auto* a = n.as_array(); a && all_tables(*a)) {
            for (const auto& e : *a) {
                // key is copied for each entry, not moved, because the next entry needs it again.
                if (!all_keys(into.array_entry(key), *e.as_table(), path)) return false;
            }
            return true;
        }
        auto v = value(n, path);
        if (!v) return false;
        into.set(std::move(key), std::move(*v));
        return true;
    }

    // Handles strings, booleans, integers and arrays of these, nested ones included. Other kinds,
    // such as 1.5, a date or a table mixed into an array of values, are refused with a message, so
    // a save fails instead of silently losing something the user wrote.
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
        const char* kind = n.is_floating_point() ? "a floating-point number"
                           : n.is_table()        ? "a table inside an array of values"
                                                 : "a date or time";
        error = fmt::format("cannot keep `{}`: {} cannot be written back; edit quarn.toml by hand", path, kind);
        return std::nullopt;
    }
};

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

// A null table is passed through, so lookups can be chained over tables that may be absent. A key
// that holds something other than a table counts as absent.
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
    // The flags persist across the calls made for one save, so two targets with the same name take
    // two different entries. Only the first resize has an effect, as the number of entries stays
    // the same.
    used.resize(entries->size(), false);
    // The pass over names covers the whole list before paths are tried. If the old file has a
    // (a.tex) and b (b.tex), and b was renamed to c, the first pass finds no c and the second
    // finds b.tex, so the extra keys of b go to c.
    for (std::string_view field : {"name", "path"}) {
        const std::string& wanted = field == "name" ? bin.name : bin.path;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const toml::table* e = (*entries)[i].as_table();
            if (used[i] || !e) continue;
            const toml::node* v = e->get(field);
            if (v && v->value_exact<std::string>() == wanted) {
                used[i] = true;
                return e;
            }
        }
    }
    return nullptr;
}

}  // namespace

// Writes the modelled part alone; init_project uses it, as a new file has no earlier keys to keep.
std::expected<std::string, std::string> quarn_config_to_toml(const QuarnConfig& config) {
    te::Table root;
    put_model(root, config);
    return emit_text(root);
}

std::expected<std::string, std::string> quarn_config_to_toml_keeping(const QuarnConfig& config,
                                                                    std::string_view previous) {
    auto old = parse_toml(previous);
    if (!old) return std::unexpected(fmt::format("解析 quarn.toml 失败: {}", old.error()));
    const toml::table* old_root = &*old;

    te::Table root;
    ModelTables m = put_model(root, config);
    Carrier carry;
    auto fail = [&] { return std::unexpected(fmt::format("序列化 quarn.toml 失败: {}", carry.error)); };

    if (!carry.keys(*m.package, table_at(old_root, "package"), "package", [](std::string_view k) {
            return is_one_of(k, {"name", "version", "authors", "main", "texlive_version"});
        }))
        return fail();
    std::vector<bool> used;
    // m.bins runs parallel to config.bin, so index i names the same target in both. An old entry
    // that no target continues is not carried and goes with its extra keys.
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
    if (!carry.keys(*m.build, old_build, "build", [](std::string_view k) {
            return is_one_of(k, {"output_dir", "profile", "keep_intermediates", "synctex", "debug", "release"});
        }))
        return fail();
    // A profile the record dropped goes with everything in it.
    auto profile_keys = [](std::string_view k) { return is_one_of(k, {"interaction", "keep_intermediates"}); };
    // A profile that the old file lacks gives a null table, for which keys() has nothing to do.
    if (m.debug && !carry.keys(*m.debug, table_at(old_build, "debug"), "build.debug", profile_keys)) return fail();
    if (m.release && !carry.keys(*m.release, table_at(old_build, "release"), "build.release", profile_keys))
        return fail();
    // Unknown top-level keys and tables come last. The four modelled names are left out because
    // their contents were dealt with above.
    if (!carry.keys(root, old_root, "",
                    [](std::string_view k) { return is_one_of(k, {"package", "bin", "tools", "build"}); }))
        return fail();
    return emit_text(root);
}

// Reads the old file, merges the record into it and replaces it. The checks come before the write,
// so a file that cannot be read, decoded or parsed is left as it was and the caller gets the
// reason.
std::expected<void, std::string> save_quarn_config(const fs::path& config_path, const QuarnConfig& config) {
    // Write through a link to the file it names, so the link stays.
    fs::path target = config_path;
    std::error_code ec;
    if (fs::is_symlink(config_path, ec)) {
        // When the link cannot be resolved, target stays the path that was given.
        fs::path resolved = fs::canonical(config_path, ec);
        if (!ec) target = std::move(resolved);
    }
    // Stays empty for a file that does not exist yet, and the merge then yields the record alone.
    std::string previous;
    if (auto text = quarn::read_file(target)) {
        if (!quarn::is_valid_utf8(*text))
            return std::unexpected(std::string("读取 quarn.toml 失败: stream did not contain valid UTF-8"));
        previous = std::move(*text);
    } else if (quarn::is_file(target) || fs::exists(target, ec)) {
        // The path exists but could not be read. Going on with an empty text would replace the
        // file and lose the keys the record does not know.
        return std::unexpected(fmt::format("读取 quarn.toml 失败: {}", text.error()));
    }
    auto text = quarn_config_to_toml_keeping(config, previous);
    if (!text) return std::unexpected(text.error());
    auto written = quarn::write_file_atomic(target, *text);
    if (!written) return std::unexpected(fmt::format("写入 quarn.toml 失败: {}", written.error()));
    return {};
}

// ===========================================================================
// Recent projects

namespace {

// Every change of the recent-projects file reads, changes and writes it whole.
// Changes are serialised so that two at once (two projects opened together,
// in this process or in another instance of the application) lose no entry:
// by a mutex within the process and by an exclusive flock on a lock file
// beside the list across processes. Reads take no lock: the file is replaced
// atomically, so a reader sees the old list or the new one.
std::mutex& recent_projects_mutex() {
    // Created on first use, so it does not depend on the order in which globals are set up.
    static std::mutex m;
    return m;
}

// guard_ takes the mutex before the constructor body waits for the file lock, and the destructor
// body closes the file before guard_ is released. Threads of one process thus meet at the mutex,
// and one at a time goes on to the file lock. std::mutex is not recursive, so code holding this
// lock must call the _unlocked functions, not the public ones that lock again.
class RecentListLock {
public:
    explicit RecentListLock(const App& app) : guard_(recent_projects_mutex()) {
        // Without a lock file (no data folder, or one that cannot be written)
        // the change goes on unguarded across processes, and its own write
        // reports what is wrong with the folder.
        auto list = recent_projects_path(app);
        if (!list) return;
        // The lock sits on recent_projects.json.lock and not on the list, because an atomic
        // replacement puts a new file under the list's name, and a lock on the old file would not
        // stop those who open the new one.
        const fs::path lock_file = fs::path(*list).concat(".lock");
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy
        // would hold the flock beyond the close in the destructor. The lock file is left in place
        // afterwards, ready for the next change.
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) return;
        // A signal can interrupt the wait, in which case flock is called again.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RecentListLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }
    RecentListLock(const RecentListLock&) = delete;
    RecentListLock& operator=(const RecentListLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    // Stays -1 when no lock file was opened, which the destructor checks before closing.
    int fd_ = -1;
};

std::vector<RecentProject> load_recent_projects_unlocked(const App& app);

}  // namespace

std::expected<fs::path, std::string> recent_projects_path(const App& app) {
    // The folder is created on demand, also when the caller just wants to read the list, so this
    // lookup can change the disk.
    const fs::path& data = app.dirs().data;
    if (data.empty()) return std::unexpected(std::string("无法定位 app_data_dir: no per-user data folder is known"));
    const fs::path folder = data / "quarn-studio";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The second test covers a path that turns out not to be a folder although no error was
    // reported; ENOTDIR then supplies the reason.
    if (ec || !quarn::is_dir(folder)) {
        const std::string reason = ec ? ec.message() : errno_text(ENOTDIR);
        return std::unexpected(fmt::format("创建 app_data 目录失败: {}", reason));
    }
    return folder / "recent_projects.json";
}

// The list is accepted whole or not at all: one entry with a missing field, a field that is not a
// string or a repeated field gives nullopt. An entry is an object with the four named texts, where
// extra keys are ignored, or an array of exactly four texts. [] is a valid empty list.
std::optional<std::vector<RecentProject>> parse_recent_projects(std::string_view text) {
    // This is also the order of the fields in RecentProject and of the texts in an entry written
    // as an array, so a change here has to be made in those places too.
    static constexpr std::string_view kKeys[] = {"root", "name", "config_path", "last_opened_at"};
    // The parser merges repeated keys; an entry that names one of its fields
    // twice is a malformed file, so repeats are caught while parsing.
    bool repeated = false;
    std::set<std::string> seen;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // Depth counts the containers already open: the outer array starts at 0, an entry's object
        // at 1, and the entry's keys come at 2. Keys nested deeper are not looked at, and the set
        // is emptied for each entry, so the same field in two entries is no repeat.
        if (event == Json::parse_event_t::object_start && depth == 1) seen.clear();
        if (event == Json::parse_event_t::key && depth == 2) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys) && !seen.insert(key).second)
                repeated = true;
        }
        // Returning true keeps the parsed value; the callback watches and removes nothing.
        return true;
    };
    // Nesting is checked ahead of the parse, so a deeply nested text is refused early.
    if (json_depth_error(text)) return std::nullopt;
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end(), callback);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (repeated || !doc.is_array()) return std::nullopt;
    std::vector<RecentProject> list;
    for (const auto& e : doc) {
        std::string fields[4];
        if (e.is_object()) {
            for (std::size_t i = 0; i < 4; ++i) {
                auto it = e.find(kKeys[i]);
                if (it == e.end() || !it->is_string()) return std::nullopt;
                fields[i] = it->get<std::string>();
            }
        } else if (e.is_array() && e.size() == 4) {
            for (std::size_t i = 0; i < 4; ++i) {
                if (!e[i].is_string()) return std::nullopt;
                fields[i] = e[i].get<std::string>();
            }
        } else {
            return std::nullopt;
        }
        list.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])});
    }
    return list;
}

Json recent_projects_to_json(const std::vector<RecentProject>& list) {
    Json out = Json::array();
    for (const auto& r : list) {
        Json e = Json::object();
        e["root"] = r.root;
        e["name"] = r.name;
        e["config_path"] = r.config_path;
        e["last_opened_at"] = r.last_opened_at;
        out.push_back(std::move(e));
    }
    return out;
}

// Invalid UTF-8 in a path is replaced by U+FFFD instead of making dump throw, so one odd folder
// name does not keep the list from being saved.
std::string recent_projects_to_text(const std::vector<RecentProject>& list) {
    return recent_projects_to_json(list).dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// A missing, unreadable or malformed file counts as an empty list, so callers have no error to
// handle. Entries whose root folder is not there are filtered out, and when a recording or removal
// follows, the filtered list is what gets written back.
std::vector<RecentProject> load_recent_projects_unlocked(const App& app) {
    auto path = recent_projects_path(app);
    if (!path) return {};
    auto text = quarn::read_file(*path);
    if (!text || !quarn::is_valid_utf8(*text)) return {};
    auto list = parse_recent_projects(*text);
    if (!list) return {};
    std::erase_if(*list, [](const RecentProject& r) { return !quarn::is_dir(fs::path(r.root)); });
    return std::move(*list);
}

// When the list came from the file, the caller must have held RecentListLock since loading it;
// otherwise a change made in between would be overwritten.
std::expected<void, std::string> save_recent_projects_unlocked(const App& app,
                                                               const std::vector<RecentProject>& list) {
    const std::string text = recent_projects_to_text(list);
    auto path = recent_projects_path(app);
    if (!path) return std::unexpected(path.error());
    auto written = quarn::write_file_atomic(*path, text);
    if (!written) return std::unexpected(fmt::format("写入最近工程失败: {}", written.error()));
    return {};
}

// Moves a project to the front: an earlier entry with the same root text is erased and a new one
// with the current time is inserted. With A, B, C on the list, recording B gives B, A, C. Beyond
// the limit, entries fall off the end, which holds those recorded longest ago. The caller must
// hold the lock.
std::expected<void, std::string> record_recent_project_unlocked(const App& app, const std::string& root,
                                                                const std::string& name,
                                                                const std::string& config_path) {
    auto list = load_recent_projects_unlocked(app);
    std::erase_if(list, [&](const RecentProject& r) { return r.root == root; });
    list.insert(list.begin(), RecentProject{root, name, config_path, now_unix_seconds()});
    if (list.size() > kRecentProjectsLimit) list.resize(kRecentProjectsLimit);
    return save_recent_projects_unlocked(app, list);
}

}  // namespace

std::vector<RecentProject> load_recent_projects(const App& app) { return load_recent_projects_unlocked(app); }

// Replaces the whole list with the given one, without looking at what the file holds.
std::expected<void, std::string> save_recent_projects(const App& app, const std::vector<RecentProject>& list) {
    RecentListLock lock(app);
    return save_recent_projects_unlocked(app, list);
}

std::expected<void, std::string> record_recent_project(const App& app, const std::string& root,
                                                       const std::string& name, const std::string& config_path) {
    // The lock spans reading, changing and writing, so a change by another holder falls before or
    // after this one, not in between.
    RecentListLock lock(app);
    return record_recent_project_unlocked(app, root, name, config_path);
}

std::expected<void, std::string> update_recent_project(const App& app, const std::string& path,
                                                       const std::string& name) {
    // Goes through resolve_project, as read_project_meta does, so the same path leads to the same
    // root text and replaces the earlier entry. No lock is taken here, since record_recent_project
    // takes it and a second lock by the same thread would not work.
    auto location = resolve_project(path);
    if (!location) return std::unexpected(location.error());
    return record_recent_project(app, quarn::path_text(location->root), name,
                                 quarn::path_text(location->config_path));
}

// A root that is not on the list is no error; the list is then written back as it was loaded.
std::expected<void, std::string> remove_recent_project(const App& app, const std::string& root) {
    RecentListLock lock(app);
    auto list = load_recent_projects_unlocked(app);
    std::erase_if(list, [&](const RecentProject& r) { return r.root == root; });
    return save_recent_projects_unlocked(app, list);
}

std::expected<void, std::string> clear_recent_projects(const App& app) {
    RecentListLock lock(app);
    // The old content is not read, so clearing also works on a malformed file.
    auto path = recent_projects_path(app);
    if (!path) return std::unexpected(path.error());
    auto written = quarn::write_file_atomic(*path, "[]");
    if (!written) return std::unexpected(fmt::format("清空最近工程失败: {}", written.error()));
    return {};
}

// ===========================================================================
// Creating and opening

Json project_meta_to_json(const ProjectMeta& m) {
    Json out = Json::object();
    out["root"] = m.root;
    out["config_path"] = m.config_path;
    out["name"] = m.name;
    out["config"] = quarn_config_to_json(m.config);
    out["opened_at"] = m.opened_at;
    return out;
}

// Picks the name shown for a project: the trimmed package name, else the last named folder of the
// root, else a fixed text. With an empty package name, root "/work/thesis/" gives "thesis" and
// root "." gives "quarn-project".
std::string project_display_name(std::string_view package_name, const fs::path& root) {
    std::string trimmed = trim_unicode_space(package_name);
    if (!trimmed.empty()) return trimmed;
    // The last named component: "a/b/" and "a/b/." name b; ".", ".." and "/" name nothing.
    std::optional<fs::path> last;
    for (const auto& part : root) {
        if (part.empty() || part == ".") continue;
        last = part;
    }
    // A lone root directory, ".." and a name that is not UTF-8 are passed over, which leaves the
    // fallback.
    if (last && *last != ".." && !last->has_root_directory() && quarn::is_valid_utf8(last->native()))
        return last->native();
    return "quarn-project";
}

namespace {

// `path` with the leading components of `root` taken off, or nothing when `root`
// is not a prefix. Empty and "." components are ignored on both sides.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& root) {
    // Leaving out components that name nothing lets two spellings be compared step by step:
    // "p/./src/a.tex" under "p/" gives "src/a.tex". With root "." there is nothing to strip, so
    // "./main.tex" gives "main.tex".
    auto significant = [](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const auto& part : p) {
            if (part.empty() || part == ".") continue;
            parts.push_back(part);
        }
        return parts;
    };
    const auto a = significant(path);
    const auto b = significant(root);
    if (b.size() > a.size() || !std::equal(b.begin(), b.end(), a.begin())) return std::nullopt;
    // A root of "." has no components left and so counts as a prefix of whatever comes; this test
    // keeps an absolute path from passing as relative to it.
    if (path.has_root_directory() != root.has_root_directory()) return std::nullopt;
    fs::path rest;
    for (std::size_t i = b.size(); i < a.size(); ++i) rest /= a[i];
    return rest;
}

}  // namespace

// Adds the .tex files lying directly in folder, without going deeper, and names them relative to
// root. Faults are not reported: a folder that cannot be opened adds nothing, and a failed step
// ends the scan with the files found so far.
void collect_tex_files(const fs::path& folder, const fs::path& root, std::vector<TexFile>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        if (!quarn::is_file(entry)) continue;
        // The comparison is exact, so a file ending in .TEX is passed over.
        if (entry.extension().native() != ".tex") continue;
        auto relative = strip_prefix(entry, root);
        std::string rel = quarn::path_text(relative ? *relative : entry);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        auto content = quarn::read_file(entry);
        // A file that cannot be read or is not UTF-8 still becomes a candidate, but with an empty
        // text, which main_file_rank places at 0.
        std::string text = content && quarn::is_valid_utf8(*content) ? std::move(*content) : std::string();
        files.push_back({std::move(rel), std::move(text)});
    }
}

// Takes the file name without its last extension: "src/thesis.tex" gives "thesis" and "a.b.tex"
// gives "a.b". A path without a file name, such as "" or "src/", gives "main".
std::string main_target_name(std::string_view relative_path) {
    const fs::path p{std::string(relative_path)};
    if (!p.has_filename()) return "main";
    const std::string stem = p.stem().native();
    if (stem.empty() || !quarn::is_valid_utf8(stem)) return "main";
    return stem;
}

namespace {

// The text of a LaTeX line before its comment (an unescaped "%").
std::string_view without_comment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        // The character after a backslash is skipped unseen, so 50\% a % b is cut before the
        // second percent sign. After two backslashes a percent sign does start a comment, because
        // the pair has been used up first.
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '%') return line.substr(0, i);
    }
    return line;
}

// How much a file looks like the document a project builds: 3 for a whole
// document (\documentclass and \begin{document} outside comments, a class
// other than standalone, which figures use), 2 for a standalone figure, 1 for
// a file that mentions \documentclass anywhere, 0 for any other.
int main_file_rank(std::string_view content) {
    // The flags last across the loop, so class and body may stand on different lines, but the
    // class name has to follow on the line of its command. \documentclass[tikz]{standalone} has
    // its first brace right before standalone, and with \begin{document} further down the rank is
    // 2; with {article} it would be 3.
    bool has_class = false, has_body = false, standalone = false;
    for (std::string_view rest = content; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = without_comment(rest.substr(0, nl));
        if (const auto at = line.find("\\documentclass"); at != std::string_view::npos) {
            has_class = true;
            const auto open = line.find('{', at);
            if (open != std::string_view::npos && line.substr(open + 1).starts_with("standalone")) standalone = true;
        }
        if (line.find("\\begin{document}") != std::string_view::npos) has_body = true;
        // The last line has no line end to step over. Without this break npos + 1 would wrap to 0
        // and the loop would not move on.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (has_class && has_body) return standalone ? 2 : 3;
    // This search runs over the raw text, comments included, so a file with a commented-out
    // \documentclass still ranks above one that does not mention it.
    return content.find("\\documentclass") != std::string_view::npos ? 1 : 0;
}

// The folders directly inside `folder` that may hold a project's sources, by
// name; hidden ones are left out.
std::vector<fs::path> source_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().native();
        if (name.starts_with('.') || !quarn::is_dir(it->path())) continue;
        out.push_back(it->path());
    }
    // Directories are listed in no fixed order, so the sort makes the order of the folders
    // repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The order of the steps matters, as choose_main_file lets the earlier file win a full tie: the
// folder itself, then src, then the other subfolders by name, then the folders inside them. The
// search ends two levels down: parts/one/b.tex is found, parts/one/two/c.tex is not.
void collect_main_file_candidates(const fs::path& folder, std::vector<TexFile>& files) {
    collect_tex_files(folder, folder, files);
    // src is taken ahead of its alphabetical place and skipped in the loop below, so its files are
    // not listed twice.
    if (quarn::is_dir(folder / "src")) collect_tex_files(folder / "src", folder, files);
    const auto subfolders = source_subfolders(folder);
    for (const auto& sub : subfolders)
        if (sub.filename() != "src") collect_tex_files(sub, folder, files);
    for (const auto& sub : subfolders)
        for (const auto& deeper : source_subfolders(sub)) collect_tex_files(deeper, folder, files);
}

std::optional<std::size_t> choose_main_file(const std::vector<TexFile>& files) {
    if (files.empty()) return std::nullopt;
    // A lone file is taken without looking at its content, even when it has no \documentclass.
    if (files.size() == 1) return 0;
    // The best rank wins; among equals the shortest relative path, then the
    // earlier file.
    std::optional<std::size_t> best;
    int best_rank = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int rank = main_file_rank(files[i].content);
        // With main.tex and src/thesis.tex both at rank 3, main.tex wins by 8 characters to 14,
        // while a figure.tex at rank 2 loses to both despite its shorter path than src/thesis.tex.
        // The strict comparisons leave the earlier file in place on a full tie.
        if (!best || rank > best_rank ||
            (rank == best_rank && files[i].relative_path.size() < files[*best].relative_path.size())) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

// Builds the starting configuration of a new project. With "src/thesis.tex" as main file there is
// one target named thesis, and package.main holds the same name. Without a main file the target
// list stays empty, which put_model writes as `bin = []`, and package.main keeps its default.
QuarnConfig new_project_config(std::string_view name, const std::optional<TexFile>& main_file) {
    QuarnConfig c;
    c.package.name = trim_unicode_space(name);
    c.package.version = "0.1.0";
    if (main_file) {
        const std::string target = main_target_name(main_file->relative_path);
        c.package.main = target;
        c.bin.push_back(Bin{target, main_file->relative_path, std::nullopt});
    }
    c.tools.tex = "xelatex";
    c.tools.bib = "bibtex";
    c.build.output_dir = "build";
    c.build.profile = "debug";
    c.build.keep_intermediates = true;
    c.build.synctex = true;
    // debug leaves keep_intermediates unset, so no key is written for it, while release sets it to
    // false explicitly.
    c.build.debug = BuildProfile{"nonstopmode", std::nullopt};
    c.build.release = BuildProfile{"nonstopmode", false};
    return c;
}

// Locates, loads and describes a project without touching the recent list; open_project_at adds
// that step. Errors from locating and loading are passed on unchanged.
std::expected<ProjectMeta, std::string> read_project_meta(const std::string& path) {
    auto location = resolve_project(path);
    if (!location) return std::unexpected(location.error());
    auto config = load_quarn_config(location->config_path);
    if (!config) return std::unexpected(config.error());
    ProjectMeta meta;
    meta.root = quarn::path_text(location->root);
    meta.config_path = quarn::path_text(location->config_path);
    // The name is read from the config before the next line moves the config away.
    meta.name = project_display_name(config->package.name, location->root);
    meta.config = std::move(*config);
    meta.opened_at = now_unix_seconds();
    return meta;
}

std::expected<ProjectMeta, std::string> open_project_at(const App& app, const std::string& path) {
    auto meta = read_project_meta(path);
    if (!meta) return meta;
    // The project opens even when the recent list cannot be written.
    (void)record_recent_project(app, meta->root, meta->name, meta->config_path);
    return meta;
}

namespace {

// Puts `contents` at `target` only if nothing exists there: written to a
// temporary file in the same folder first, then linked into place without
// replacing anything. Errors carry errno.
std::expected<void, int> create_file_exclusive(const fs::path& target, std::string_view contents) {
    // The temporary file must lie in the target's folder, since neither a rename nor a hard link
    // can cross file systems. A bare file name has an empty parent, which means the current
    // folder.
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path tmp;
    int fd = -1;
    // A name that is already taken leads to another random one, up to 16 tries; a different error
    // ends the attempt at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir / fmt::format(".{}.new-{:016x}", target.filename().native(), rng());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return std::unexpected(errno);
    }
    if (fd < 0) return std::unexpected(EEXIST);
    int err = 0;
    std::string_view rest = contents;
    // write may take just part of the data, so the remainder is offered again. An interrupted call
    // is repeated, and a different error ends the loop through err.
    while (!rest.empty() && err == 0) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The contents are flushed to disk before the file gets its final name, so that a crash does
    // not leave that name on a half-written file.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // The file is closed whatever happened before, and an earlier error is kept over one from
    // closing.
    if (::close(fd) != 0 && err == 0) err = errno;
    // RENAME_NOREPLACE makes the test for an existing name and the rename one step, so a file
    // created meanwhile gives EEXIST and stays as it is. The temporary name is unlinked afterwards
    // in each case: after a rename it is already gone, after a link it is a second name for the
    // file, and after a fault it is a leftover.
    if (err == 0 && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        // File systems without the no-replace rename still refuse to link over
        // an existing name.
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) err = ::link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(tmp.c_str());
    if (err != 0) return std::unexpected(err);
    return {};
}

}  // namespace

// Checks the folder, picks a main file, writes quarn.toml and then opens the project through
// open_project_at, so the returned record is read back from the file just written and the project
// is noted in the recent list.
std::expected<ProjectMeta, std::string> init_project(const App& app, const std::string& path,
                                                     const std::string& name) {
    const fs::path folder(path);
    if (!quarn::is_dir(folder)) return std::unexpected(fmt::format("不是目录: {}", path));
    const fs::path config_path = folder / kConfigFileName;
    std::error_code ec;
    // symlink_status looks at the name itself, so a dangling link called quarn.toml also counts as
    // existing. This early test spares the scan of the folder; the exclusive creation below has
    // the last word.
    const auto existing = fs::symlink_status(config_path, ec);
    if (!ec && existing.type() != fs::file_type::not_found)
        return std::unexpected(fmt::format("该目录已存在 {}", kConfigFileName));

    std::vector<TexFile> files;
    collect_main_file_candidates(folder, files);
    std::optional<TexFile> main_file;
    if (auto index = choose_main_file(files)) main_file = files[*index];

    auto text = quarn_config_to_toml(new_project_config(name, main_file));
    if (!text) return std::unexpected(text.error());
    auto created = create_file_exclusive(config_path, *text);
    if (!created) {
        // A quarn.toml that appeared after the first test gets the same message as one found by
        // it.
        if (created.error() == EEXIST) return std::unexpected(fmt::format("该目录已存在 {}", kConfigFileName));
        return std::unexpected(fmt::format("写入 {} 失败: {}", kConfigFileName, errno_text(created.error())));
    }
    return open_project_at(app, path);
}

// ===========================================================================
// Validation

ValidationReport validate_config(const QuarnConfig& config, const fs::path& root) {
    // Collects problems instead of stopping at the first one, so one report can name several. An
    // unset tex engine passes, while a set one must match one of the three names exactly.
    ValidationReport report;
    auto add = [&](std::string code, std::string message) {
        report.problems.push_back({std::move(code), std::move(message)});
    };
    if (trim_unicode_space(config.package.name).empty()) add("package.name.empty", "[package] name 为空");
    for (const auto& b : config.bin) {
        if (trim_unicode_space(b.name).empty()) add("bin.name.empty", "[[bin]] 存在空 name");
        if (!b.path.empty()) {
            struct stat st {};
            // An absolute path replaces root in this join and is tested as it stands. stat follows
            // links, so a dangling link counts as missing.
            const fs::path target = root / fs::path(b.path);
            if (::stat(target.c_str(), &st) != 0)
                add("bin.path.missing", fmt::format("[[bin]] {} 的 path 不存在: {}", b.name, b.path));
        }
    }
    if (config.tools.tex) {
        const std::string& tex = *config.tools.tex;
        if (tex != "xelatex" && tex != "pdflatex" && tex != "lualatex")
            add("tools.tex.invalid", fmt::format("[tools] tex 不被支持: {}（允许: xelatex/pdflatex/lualatex）", tex));
    }
    // Worked out last, once the checks above have added their problems.
    report.valid = report.problems.empty();
    return report;
}

std::expected<ValidationReport, std::string> validate_project(const std::string& path) {
    // A project that cannot be located or parsed is an error of the call, not an entry in the
    // report, which covers configurations that could be read.
    auto location = resolve_project(path);
    if (!location) return std::unexpected(location.error());
    auto config = load_quarn_config(location->config_path);
    if (!config) return std::unexpected(config.error());
    return validate_config(*config, location->root);
}

Json validation_report_to_json(const ValidationReport& report) {
    // The array is written even without problems, as [], so the key can be relied on.
    Json problems = Json::array();
    for (const auto& p : report.problems) {
        Json e = Json::object();
        e["code"] = p.code;
        e["message"] = p.message;
        problems.push_back(std::move(e));
    }
    Json out = Json::object();
    out["valid"] = report.valid;
    out["problems"] = std::move(problems);
    return out;
}

}  // namespace quarn::app
