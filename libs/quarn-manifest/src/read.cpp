// Reading quarn.toml into ProjectManifest: toml++ parses the text, and the
// records below walk its tables in file order. Unknown keys are skipped at every
// level; the first ill-typed, missing or repeated member ends the read.

#include "quarn_manifest/manifest.hpp"

#include "package_table.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_common/toml_parse.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <sstream>

namespace quarn::manifest {
namespace fs = std::filesystem;

namespace {

// A reading failure: the reason and, when it is tied to one, its place in the file.
struct ReadError {
    // fault_in_words picks its sentence by phrases in this text, such as "missing field `" and ",
    // expected ", so a reworded reason may no longer be recognised there.
    std::string reason;
    // Both positions stay empty for a fault with no place in the file, such as an absent
    // [package]; describe then returns the reason alone.
    std::optional<toml::source_position> begin;
    std::optional<toml::source_position> end;
    // A value refused for what it holds, whichever form of a member it stands in.
    bool refused_value = false;
};

// What the readers below return. QUARN_TRY takes the value out or hands the error to the caller,
// which is how the first fault ends the read.
template <class T>
using Read = std::expected<T, ReadError>;

// Ties a reason to the node's source span. If the node has no recorded start, both ends stay empty
// and no excerpt is printed.
ReadError at(const toml::node& node, std::string reason) {
    const auto& src = node.source();
    ReadError e{std::move(reason), std::nullopt, std::nullopt};
    if (src.begin) {
        e.begin = src.begin;
        e.end = src.end;
    }
    return e;
}

// Goes through toml++'s stream output, so dates, times and numbers come out in TOML notation.
template <class N>
std::string printed(const N& n) {
    std::ostringstream os;
    os << n;
    return os.str();
}

// What was found, for "invalid type: {found}, expected {what}".
std::string found(const toml::node& n) {
    if (auto s = n.as_string()) return "string " + debug_quote(s->get());
    if (auto i = n.as_integer()) return fmt::format("integer `{}`", i->get());
    if (auto f = n.as_floating_point()) {
        std::string t = printed(*f);
        // Keeps a float from looking like an integer in the message: "3" would become "3.0". The
        // letters searched for leave exponents, inf and nan as they are.
        if (t.find_first_of(".eEni") == std::string::npos) t += ".0";
        return fmt::format("floating point `{}`", t);
    }
    if (auto b = n.as_boolean()) return fmt::format("boolean `{}`", b->get() ? "true" : "false");
    if (auto d = n.as_date()) return fmt::format("date `{}`", printed(*d));
    if (auto t = n.as_time()) return fmt::format("time `{}`", printed(*t));
    if (auto dt = n.as_date_time()) return fmt::format("datetime `{}`", printed(*dt));
    if (n.is_array()) return "sequence";
    // Only a table is left here, as the branches above cover the other TOML value kinds.
    return "map";
}

// For `name = 3` read as a text this gives "invalid type: integer `3`, expected a string".
// expected_in_words compares the part after "expected" with fixed words, so a new word here needs
// a case there to be translated.
ReadError type_error(const toml::node& n, std::string_view expected) {
    return at(n, fmt::format("invalid type: {}, expected {}", found(n), expected));
}

using detail::in_file_order;

// `table` is the record that lacks the key. The fault is placed where that record is, because an
// absent key has no position of its own; a null `table` gives a reason without a place.
ReadError missing(const toml::node* table, std::string_view key) {
    std::string reason = fmt::format("missing field `{}`", key);
    if (!table) return ReadError{std::move(reason), std::nullopt, std::nullopt};
    return at(*table, std::move(reason));
}

// A text member. A date or time given where a text is read is taken as its TOML text.
Read<std::string> text(const toml::node& n) {
    if (auto s = n.as_string()) return s->get();
    // Unquoted, 2024-01-31 is parsed as a date, not a string; printing it gives back the text
    // "2024-01-31".
    if (auto d = n.as_date()) return printed(*d);
    if (auto t = n.as_time()) return printed(*t);
    if (auto dt = n.as_date_time()) return printed(*dt);
    return std::unexpected(type_error(n, "a string"));
}

// A text member that names a file or folder: one without a NUL.
Read<std::string> path_member(const toml::node& n, std::string_view key) {
    std::string s = QUARN_TRY(text(n));
    if (s.find('\0') != std::string::npos) {
        ReadError e = at(n, detail::nul_in_path(key));
        // Lets read_dependencies tell this error from the ones it replaces with its general
        // message.
        e.refused_value = true;
        return std::unexpected(std::move(e));
    }
    return s;
}

// Nothing is converted: 1 and the quoted "true" are both refused.
Read<bool> boolean(const toml::node& n) {
    if (auto b = n.as_boolean()) return b->get();
    return std::unexpected(type_error(n, "a boolean"));
}

// One ill-typed element fails the whole list, and the error points at that element, not at the
// array. An empty array gives an empty list.
Read<std::vector<std::string>> text_list(const toml::node& n) {
    const toml::array* a = n.as_array();
    if (!a) return std::unexpected(type_error(n, "a sequence"));
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const toml::node& e : *a) {
        out.push_back(QUARN_TRY(text(e)));
    }
    return out;
}

// A record must be a table (the array-of-values form of a record is not accepted).
Read<const toml::table*> record(const toml::node& n, std::string_view name) {
    // `name` serves only the error text; expected_in_words recognises the "struct " prefix
    // whatever name follows it.
    if (auto t = n.as_table()) return t;
    return std::unexpected(type_error(n, fmt::format("struct {}", name)));
}

// Reads one member into `dst` with `fn`.
template <class T, class Fn>
Read<void> member(const toml::node& n, T& dst, Fn fn) {
    // `dst` is assigned only after `fn` has succeeded, so on failure it keeps the value it had.
    dst = QUARN_TRY(fn(n));
    return {};
}

// For members held as optionals, so that a key left out stays distinct from one written as an
// empty text.
Read<std::optional<std::string>> optional_text(const toml::node& n) {
    return std::optional<std::string>(QUARN_TRY(text(n)));
}

// The match is exact, so "TeX" fails with "unknown variant `TeX`, expected `tex` or `bslide`".
// Unlike text, this does not take a date or time as a string.
Read<std::optional<TargetSource>> target_source(const toml::node& n) {
    auto s = n.as_string();
    if (!s) return std::unexpected(type_error(n, "enum TargetSource"));
    if (s->get() == "tex") return TargetSource::Tex;
    if (s->get() == "bslide") return TargetSource::Bslide;
    return std::unexpected(at(n, fmt::format("unknown variant `{}`, expected `tex` or `bslide`", s->get())));
}

// The value readers of the members shared with the editor's model.
struct Values {
    // The qualified name is needed: inside this struct a plain text(n) would find the member
    // itself and recurse.
    Read<std::string> text(const toml::node& n) const { return manifest::text(n); }
    Read<std::string> path(const toml::node& n, std::string_view key) const { return path_member(n, key); }
    Read<std::vector<std::string>> text_list(const toml::node& n) const { return manifest::text_list(n); }
    Read<std::uint16_t> year(const toml::node& n) const {
        auto i = n.as_integer();
        if (!i) return std::unexpected(type_error(n, "u16"));
        // TOML integers are 64-bit signed, so the range is checked before the cast, which would
        // otherwise wrap: 65536 would turn into 0.
        if (i->get() < 0 || i->get() > 65535)
            return std::unexpected(at(n, fmt::format("invalid value: integer `{}`, expected u16", i->get())));
        return static_cast<std::uint16_t>(i->get());
    }
    Read<std::optional<TargetSource>> source(const toml::node& n) const { return target_source(n); }
};

// Missing keys are looked for only after the keys present have been read. With no name and
// `version = 3`, the error is therefore the ill-typed version, not the missing name.
Read<PackageMeta> read_package(const toml::node& node, bool require_year) {
    const toml::table* tbl = QUARN_TRY(record(node, "PackageMeta"));
    PackageMeta p;
    const detail::PackageKeysSeen seen = QUARN_TRY(detail::read_package_members(*tbl, p, Values{}));
    if (!seen.name) return std::unexpected(missing(&node, "name"));
    if (!seen.version) return std::unexpected(missing(&node, "version"));
    // When the year is not required, texlive_version keeps the value a new PackageMeta starts
    // with. A year that is present must still be a valid one.
    if (!seen.texlive_version && require_year) return std::unexpected(missing(&node, "texlive_version"));
    return p;
}

Read<std::vector<BinTarget>> read_bins(const toml::node& node) {
    const toml::array* arr = node.as_array();
    // [[bin]] entries form an array. A single-bracket [bin] is a table and fails with "invalid
    // type: map, expected a sequence".
    if (!arr) return std::unexpected(type_error(node, "a sequence"));
    std::vector<BinTarget> out;
    for (const toml::node& entry : *arr) {
        const toml::table* tbl = QUARN_TRY(record(entry, "BinTarget"));
        BinTarget b;
        const detail::BinKeysSeen seen = QUARN_TRY(detail::read_bin_members(*tbl, b, Values{}));
        // The name is the only key required here; an entry without a path is accepted and keeps
        // BinTarget's initial one.
        if (!seen.name) return std::unexpected(missing(&entry, "name"));
        out.push_back(std::move(b));
    }
    return out;
}

Read<Tools> read_tools(const toml::node& node) {
    const toml::table* tbl = QUARN_TRY(record(node, "Tools"));
    Tools t;
    for (auto [key, v] : in_file_order(*tbl)) {
        // Chooses the member that the key names. For other keys `dst` is null and the value is
        // skipped without a look at its type.
        std::string* dst = key == "tex"          ? &t.tex
                           : key == "bib"        ? &t.bib
                           : key == "index"      ? &t.index
                           : key == "glossaries" ? &t.glossaries
                           : key == "lint"       ? &t.lint
                           : key == "format"     ? &t.format
                           : key == "spellcheck" ? &t.spellcheck
                                                 : nullptr;
        if (dst) QUARN_TRY(member(*v, *dst, text));
    }
    return t;
}

// --- dependencies ---

// The member table of a `ctan`, `path` or `git` source.
Read<PackageSource> source_members(std::string_view variant, const toml::node& node) {
    const toml::table* tbl = QUARN_TRY(record(node, variant == "ctan" ? "CtanSource" : variant == "path" ? "PathSource" : "GitSource"));
    std::optional<std::string> first, rev;
    // The one key each kind must have; its value goes into `first` whatever the kind. For git, {
    // url = "u", rev = "r" } gives first = "u" and rev = "r", while a rev under ctan or path is
    // passed over.
    const std::string_view required = variant == "ctan" ? "name" : variant == "path" ? "path" : "url";
    for (auto [key, v] : in_file_order(*tbl)) {
        // A path goes through path_member for its NUL check; a CTAN name or a git URL is read as
        // plain text.
        if (key == required && variant == "path") first = QUARN_TRY(path_member(*v, "[dependencies] path"));
        else if (key == required) QUARN_TRY(member(*v, first, optional_text));
        else if (variant == "git" && key == "rev") QUARN_TRY(member(*v, rev, optional_text));
    }
    // Empty only if the key was absent: a key written with an empty text counts as given.
    if (!first) return std::unexpected(missing(&node, required));
    if (variant == "ctan") return CtanSource{std::move(*first)};
    if (variant == "path") return PathSource{fs::path(std::move(*first))};
    return GitSource{std::move(*first), std::move(rev)};
}

// Accepts a bare word or a table whose single key names the kind, as in { path = "…" } nested one
// level down: source = { path = { path = "x" } }. Only texlive works as a bare word, because the
// other kinds need members.
Read<PackageSource> package_source(const toml::node& node) {
    static constexpr std::string_view expected = "one of `texlive`, `ctan`, `path`, `git`";
    if (auto s = node.as_string()) {
        if (s->get() == "texlive") return TexliveSource{};
        // Known kinds written without their members get a message of their own, so they are not
        // reported as unknown.
        if (s->get() == "ctan" || s->get() == "path" || s->get() == "git")
            return std::unexpected(at(node, "invalid type: unit variant, expected newtype variant"));
        return std::unexpected(at(node, fmt::format("unknown variant `{}`, expected {}", s->get(), expected)));
    }
    const toml::table* tbl = node.as_table();
    if (!tbl) return std::unexpected(type_error(node, "enum PackageSource"));
    // Stops an empty table as well as one with several keys, so front() below has exactly one
    // entry to return.
    if (tbl->size() != 1) return std::unexpected(at(node, "wanted exactly 1 element, more than 1 element"));
    const auto [k, value] = in_file_order(*tbl).front();
    if (k == "texlive") {
        // texlive has no members, so { texlive = {} } means the same as the word "texlive", and a
        // table with content is refused.
        if (value->is_table() && value->as_table()->empty()) return TexliveSource{};
        return std::unexpected(type_error(*value, "unit variant"));
    }
    if (k == "ctan" || k == "path" || k == "git") return source_members(k, *value);
    return std::unexpected(at(node, fmt::format("unknown variant `{}`, expected {}", k, expected)));
}

Read<DetailedDependency> detailed(const toml::table& tbl) {
    // The candidates are collected first and chosen between after the loop, so the outcome does
    // not depend on the order of keys in the file. Each one present must still read correctly,
    // even if another wins.
    std::optional<PackageSource> source;
    std::optional<std::string> version, path, git, rev;
    DetailedDependency d;
    for (auto [key, v] : in_file_order(tbl)) {
        if (key == "source") QUARN_TRY(member(*v, source, package_source));
        else if (key == "version") QUARN_TRY(member(*v, version, optional_text));
        else if (key == "features") QUARN_TRY(member(*v, d.features, text_list));
        else if (key == "path") path = QUARN_TRY(path_member(*v, "[dependencies] path"));
        else if (key == "git") QUARN_TRY(member(*v, git, optional_text));
        else if (key == "rev") QUARN_TRY(member(*v, rev, optional_text));
    }
    d.version = std::move(version);
    // `source` wins over `path`, and `path` over `git`; with none of them the dependency comes
    // from TeX Live. With path = "a", git = "u" and rev = "r", the result is PathSource "a", and
    // the git URL and rev are dropped.
    if (source) d.source = std::move(*source);
    else if (path) d.source = PathSource{fs::path(std::move(*path))};
    else if (git) d.source = GitSource{std::move(*git), std::move(rev)};
    else d.source = TexliveSource{};
    return d;
}

// Each entry is either a short form, a text such as `foo = "1.2"`, or a table read by detailed.
// `spec` stays empty when neither form fits.
Read<std::map<std::string, DependencySpec>> read_dependencies(const toml::node& node) {
    const toml::table* tbl = node.as_table();
    if (!tbl) return std::unexpected(type_error(node, "a map"));
    std::map<std::string, DependencySpec> out;
    for (auto [key, v] : in_file_order(*tbl)) {
        std::optional<DependencySpec> spec;
        if (v->is_string() || v->is_date() || v->is_time() || v->is_date_time()) {
            // Dereferencing is sound because the condition admits exactly the four kinds that text
            // accepts, so it cannot return an error here.
            spec = DependencySpec(*text(*v));
        } else if (const toml::table* t = v->as_table()) {
            // An error from detailed is normally dropped in favour of the general one below, which
            // points at the whole entry. A refused value is the exception: its own reason and
            // place reach the user, since the form was right and only the content was not.
            auto d = detailed(*t);
            if (d) spec = DependencySpec(std::move(*d));
            else if (d.error().refused_value) return std::unexpected(std::move(d.error()));
        }
        // Whatever went wrong inside, only this is reported.
        if (!spec) return std::unexpected(at(*v, "data did not match any variant of untagged enum DependencySpec"));
        // The key is copied because the view points into the parsed document, which lives only as
        // long as the load.
        out.insert_or_assign(std::string(key), std::move(*spec));
    }
    return out;
}

// --- build, fonts, toolchains ---

Read<ProfileConfig> read_profile(const toml::node& node) {
    const toml::table* tbl = QUARN_TRY(record(node, "ProfileConfig"));
    ProfileConfig p;
    // Keeps a switch that the profile leaves out apart from one it sets to false.
    auto opt_bool = [](const toml::node& n) -> Read<std::optional<bool>> {
        return std::optional<bool>(QUARN_TRY(boolean(n)));
    };
    for (auto [key, v] : in_file_order(*tbl)) {
        if (key == "keep_intermediates") QUARN_TRY(member(*v, p.keep_intermediates, opt_bool));
        else if (key == "interaction") QUARN_TRY(member(*v, p.interaction, optional_text));
        else if (key == "draft") QUARN_TRY(member(*v, p.draft, opt_bool));
    }
    return p;
}

Read<BuildConfig> read_build(const toml::node& node) {
    const toml::table* tbl = QUARN_TRY(record(node, "BuildConfig"));
    BuildConfig b;
    // Keys other than the five name profiles; they are read after the switches.
    std::vector<std::pair<std::string_view, const toml::node*>> set_aside;
    for (auto [key, v] : in_file_order(*tbl)) {
        // Both this and `profile` are refused if they hold a NUL, each under its own name in the
        // message.
        if (key == "output_dir") b.output_dir = QUARN_TRY(path_member(*v, "[build] output_dir"));
        else if (key == "profile") b.profile = QUARN_TRY(path_member(*v, "[build] profile"));
        else if (key == "keep_intermediates") QUARN_TRY(member(*v, b.keep_intermediates, boolean));
        else if (key == "shell_escape") QUARN_TRY(member(*v, b.shell_escape, boolean));
        else if (key == "synctex") QUARN_TRY(member(*v, b.synctex, boolean));
        else set_aside.emplace_back(key, v);
    }
    // A fault in a switch is thus reported before one in a profile, even if the profile comes
    // first in the file. Unknown keys are not skipped in [build]: a misspelt `synctx = true` is
    // taken for a profile and fails with "invalid type: boolean `true`, expected struct
    // ProfileConfig".
    for (auto [key, v] : set_aside) {
        b.profiles.insert_or_assign(std::string(key), QUARN_TRY(read_profile(*v)));
    }
    return b;
}

Read<FontConfig> read_fonts(const toml::node& node) {
    const toml::table* tbl = QUARN_TRY(record(node, "FontConfig"));
    FontConfig f;
    for (auto [key, v] : in_file_order(*tbl)) {
        if (key == "require") {
            QUARN_TRY(member(*v, f.require, text_list));
        } else if (key == "allow_fallback") {
            QUARN_TRY(member(*v, f.allow_fallback, boolean));
        } else if (key == "aliases") {
            const toml::table* aliases = v->as_table();
            if (!aliases) return std::unexpected(type_error(*v, "a map"));
            // A written aliases table replaces whatever FontConfig starts with instead of adding
            // to it.
            f.aliases.clear();
            for (auto [name, target] : in_file_order(*aliases)) {
                f.aliases.insert_or_assign(std::string(name), QUARN_TRY(text(*target)));
            }
        }
    }
    return f;
}

Read<std::vector<ToolchainDef>> read_toolchains(const toml::node& node) {
    const toml::array* arr = node.as_array();
    if (!arr) return std::unexpected(type_error(node, "a sequence"));
    std::vector<ToolchainDef> out;
    for (const toml::node& entry : *arr) {
        const toml::table* tbl = QUARN_TRY(record(entry, "ToolchainDef"));
        ToolchainDef t;
        // Flags record presence, which the values cannot show: `steps = []` is accepted, while an
        // entry without steps is an error.
        bool has_name = false, has_steps = false;
        for (auto [key, v] : in_file_order(*tbl)) {
            if (key == "name") {
                QUARN_TRY(member(*v, t.name, text));
                has_name = true;
            } else if (key == "steps") {
                QUARN_TRY(member(*v, t.steps, text_list));
                has_steps = true;
            }
        }
        if (!has_name) return std::unexpected(missing(&entry, "name"));
        if (!has_steps) return std::unexpected(missing(&entry, "steps"));
        out.push_back(std::move(t));
    }
    return out;
}

// Sends each known section to its reader in file order, so the earliest faulty section is the one
// reported. Sections left out keep the values a new ProjectManifest has.
Read<ProjectManifest> read_manifest(const toml::table& root, const LoadOptions& options) {
    ProjectManifest m;
    bool has_package = false, has_toolchains = false;
    for (auto [key, v] : in_file_order(root)) {
        if (key == "package") {
            // member calls its reader with the node alone, so the lambda carries the year option
            // along.
            auto package = [&](const toml::node& n) { return read_package(n, options.require_texlive_version); };
            QUARN_TRY(member(*v, m.package, package));
            has_package = true;
        } else if (key == "bin") {
            QUARN_TRY(member(*v, m.bin, read_bins));
        } else if (key == "dependencies") {
            QUARN_TRY(member(*v, m.dependencies, read_dependencies));
        } else if (key == "tools") {
            QUARN_TRY(member(*v, m.tools, read_tools));
        } else if (key == "build") {
            QUARN_TRY(member(*v, m.build, read_build));
        } else if (key == "fonts") {
            QUARN_TRY(member(*v, m.fonts, read_fonts));
        } else if (key == "toolchain" || key == "toolchains") {
            // Two names for one member.
            if (has_toolchains) return std::unexpected(at(*v, "duplicate field `toolchains`"));
            // The TOML parser sees two different keys in `toolchain` and `toolchains`, so the
            // repeat has to be caught here. If a file uses both, the one written later is reported
            // as the duplicate.
            QUARN_TRY(member(*v, m.toolchains, read_toolchains));
            has_toolchains = true;
        }
    }
    // Tested after the loop, so a fault in a section that is present is reported ahead of the
    // missing one. There is no table to point at, hence the null.
    if (!has_package) return std::unexpected(missing(nullptr, "package"));
    return m;
}

#undef QUARN_TRY

// The reader's message: where in the file (with that line and a caret under the
// fault), then the reason.
std::string describe(const ReadError& e, std::string_view source) {
    if (!e.begin || e.begin->line == 0) return e.reason;
    const auto line_no = static_cast<std::size_t>(e.begin->line);
    // A column of 0 is raised to 1, because `column - 1` below is unsigned and would wrap to a
    // huge count of spaces.
    const auto column = static_cast<std::size_t>(e.begin->column == 0 ? 1 : e.begin->column);
    std::string_view line;
    std::size_t pos = 0;
    for (std::size_t n = 1; pos <= source.size(); ++n) {
        std::size_t nl = source.find('\n', pos);
        std::string_view l = source.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (n == line_no) {
            line = l;
            break;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    // Splitting at '\n' leaves the '\r' of a CRLF file at the end of the line, and it would end up
    // in the message.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t carets = 1;
    // A span within one line is underlined in full: columns 8 to 11 give three carets. A span that
    // crosses lines, or has no end, gets a single caret at its start.
    if (e.end && e.end->line == e.begin->line && e.end->column > e.begin->column)
        carets = static_cast<std::size_t>(e.end->column - e.begin->column);
    const std::string num = std::to_string(line_no);
    const std::string gutter(num.size(), ' ');
    // fault_in_words takes this layout apart again. It searches for "TOML parse error at line ",
    // then for the quoted line after "\n12 | ", and takes the last line as the reason, so the two
    // must change together.
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", line_no, column, gutter,
                       num, line, gutter, std::string(column - 1, ' '), std::string(carets, '^'), e.reason);
}

}  // namespace

// The reverse of target_source, used when a manifest is written. Anything but Tex comes out as
// "bslide", so a new enumerator needs its word both here and in the reader.
std::string_view target_source_word(TargetSource s) { return s == TargetSource::Tex ? "tex" : "bslide"; }

std::expected<ProjectManifest, ManifestError> load_manifest(const fs::path& path) {
    return load_manifest(path, LoadOptions{});
}

// Lets [package] leave out texlive_version; the other checks are those of load_manifest.
std::expected<ProjectManifest, ManifestError> load_project_manifest(const fs::path& path) {
    return load_manifest(path, LoadOptions{.require_texlive_version = false});
}

// Reads the bytes, checks their encoding, parses them, then walks the tables. The first two steps
// fail through ManifestError::io, the last two through ManifestError::invalid with a described
// place.
std::expected<ProjectManifest, ManifestError> load_manifest(const fs::path& path, const LoadOptions& options) {
    auto bytes = read_manifest_text(path);
    if (!bytes) return std::unexpected(ManifestError::io(std::move(bytes.error())));
    // Comes before parsing so that a wrong encoding is not reported as a syntax fault.
    // unreadable_in_words compares the reason with kNotUtf8 exactly, so nothing may be added to
    // it.
    if (!is_valid_utf8(*bytes)) return std::unexpected(ManifestError::io(std::string(kNotUtf8)));

    // Holds `bytes` by reference, since describe quotes the faulty line from it; the text must
    // therefore stay unchanged until the last use of `fail`.
    auto fail = [&](const ReadError& e) {
        return std::unexpected(
            ManifestError::invalid(fmt::format("failed to parse {}: {}", path_text(path), describe(e, *bytes))));
    };
    // Declared outside the try block because the readers work on node pointers and key views into
    // it, so it has to outlive read_manifest.
    toml::table doc;
    try {
        doc = quarn::parse_toml_checked(std::string_view(*bytes));
    } catch (const toml::parse_error& e) {
        // Brings a syntax error into the form the readers use, so both kinds of fault are shown
        // with the same excerpt and caret. The description is copied, as the exception ends with
        // this block.
        ReadError err{std::string(e.description()), std::nullopt, std::nullopt};
        if (e.source().begin) {
            err.begin = e.source().begin;
            err.end = e.source().end;
        }
        return fail(err);
    }
    auto m = read_manifest(doc, options);
    if (!m) return fail(m.error());
    return std::move(*m);
}

}  // namespace quarn::manifest
