/*
 * Walks TeX source files line by line and collects what their commands ask for: packages, classes,
 * bibliography styles, libraries and fonts. Each line passes cheap text filters first, then loses
 * its comment, and only then meets the regular expressions. Hits go into the caller's SourceScan,
 * while the targets of input commands go back to the walk as paths. Both draw on one bound of
 * entries kept by the walk.
 */
#include "quarn_build/scan.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <re2/re2.h>

#include <array>
#include <expected>
#include <memory>
#include <iostream>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

// Unicode White_Space, spelled out: RE2's \s is ASCII only.
#define QUARN_WS QUARN_RE_WHITE_SPACE "*"
#define QUARN_OPT "(?:\\[[^\\]]*\\])?"

// `words` is a plain substring filter, and an unused second slot stays empty. The expression must
// capture the argument as its first group, the only one `scan_line` reads.
struct Pattern {
    ScannedKind kind;
    // Words one of which must stand in a line before the expression is tried.
    std::array<std::string_view, 2> words;
    const char* expression;
};

constexpr Pattern kPatterns[] = {
    {ScannedKind::package, {"usepackage", "RequirePackage"},
     "\\\\(?:usepackage|RequirePackage)" QUARN_WS QUARN_OPT QUARN_WS "\\{([^}]+)\\}"},
    {ScannedKind::class_, {"documentclass", "LoadClass"},
     "\\\\(?:documentclass|LoadClass)" QUARN_WS QUARN_OPT QUARN_WS "\\{([^}]+)\\}"},
    {ScannedKind::bst, {"bibliographystyle", {}}, "\\\\bibliographystyle" QUARN_WS "\\{([^}]+)\\}"},
    {ScannedKind::library, {"usetikzlibrary", "usepgfplotslibrary"},
     "\\\\(?:usetikzlibrary|usepgfplotslibrary)" QUARN_WS "\\{([^}]+)\\}"},
    {ScannedKind::font, {"\\set", {}},
     "\\\\set(?:main|sans|mono|CJKmain|CJKsans|CJKmono|CJKfallback)?font" QUARN_WS QUARN_OPT QUARN_WS "\\{([^}]+)\\}"},
    {ScannedKind::input, {"\\input", "\\include"}, "\\\\(?:input|include)" QUARN_WS QUARN_OPT QUARN_WS "\\{([^}]+)\\}"},
};

#undef QUARN_WS
#undef QUARN_OPT

// `pattern` points into `kPatterns`, which lives as long as the process. RE2 objects can be
// neither copied nor moved, so the vector holds them by pointer.
struct Compiled {
    const Pattern* pattern;
    std::unique_ptr<RE2> re;
};

// The expressions are fixed, so they are compiled once for the process.
const std::vector<Compiled>& compiled_patterns() {
    static const std::vector<Compiled> list = [] {
        std::vector<Compiled> out;
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingUTF8);
        // With logging off, an expression that fails to compile gives no message and simply never
        // matches.
        options.set_log_errors(false);
        for (const auto& p : kPatterns) out.push_back({&p, std::make_unique<RE2>(p.expression, options)});
        return out;
    }();
    return list;
}

// A line in which no backslash begins one of the commands cannot give a hit.
bool names_a_command(std::string_view line) {
    // These are prefixes, so "set" covers \setmainfont but also lets \setlength through; the
    // expressions decide later.
    static constexpr std::string_view kNames[] = {"usepackage",     "RequirePackage",     "documentclass",
                                                  "LoadClass",      "bibliographystyle",  "usetikzlibrary",
                                                  "usepgfplotslibrary", "set",            "input",
                                                  "include"};
    for (auto at = line.find('\\'); at != std::string_view::npos; at = line.find('\\', at + 1)) {
        const auto rest = line.substr(at + 1);
        for (auto name : kNames)
            if (rest.starts_with(name)) return true;
    }
    return false;
}

bool mentions(std::string_view text, const Pattern& p) {
    // The empty slot must be skipped, since an empty word is found in every text and would defeat
    // the filter.
    for (auto word : p.words)
        if (!word.empty() && text.find(word) != std::string_view::npos) return true;
    return false;
}

// Records one hit unless the walk's bound of entries is reached.
bool record(SourceScan& scan, SourceWalk& walk, ScannedDependency hit) {
    if (!walk.count_entry()) return false;
    scan.deps.push_back(std::move(hit));
    return true;
}

// Splits a comma list into one hit for each name: "amsmath, ,tikz" gives "amsmath" and "tikz". The
// blank piece is passed over before `record`, so it uses up nothing of the bound.
void record_pieces(SourceScan& scan, SourceWalk& walk, std::string_view argument, ScannedKind kind,
                   const fs::path& key, std::uint32_t line) {
    while (true) {
        const auto comma = argument.find(',');
        const auto piece = trim_white_space(argument.substr(0, comma));
        if (!piece.empty() && !record(scan, walk, {std::string(piece), key, line, kind})) return;
        if (comma == std::string_view::npos) break;
        argument.remove_prefix(comma + 1);
    }
}

void scan_line(SourceScan& scan, SourceWalk& walk, std::string_view text, const fs::path& key,
               std::uint32_t line_no, std::vector<fs::path>& inputs) {
    for (const auto& c : compiled_patterns()) {
        if (!mentions(text, *c.pattern)) continue;
        // A fresh view for each pattern, so each one searches from the start of the line.
        // FindAndConsume moves it past the match, which is what ends the loop and makes `continue`
        // on a blank argument move on.
        re2::StringPiece input(text.data(), text.size());
        re2::StringPiece group;
        while (RE2::FindAndConsume(&input, *c.re, &group)) {
            const std::string_view argument = trim_white_space(std::string_view(group.data(), group.size()));
            if (argument.empty()) continue;
            switch (c.pattern->kind) {
            case ScannedKind::input: {
                // Inputs count as entries: a line of a million of them holds no more than the bound.
                if (!walk.count_entry()) return;
                // Targets are resolved against the base folder, not the folder of the including
                // file. With no base, "chapters/one" becomes "./chapters/one.tex"; an absolute
                // argument replaces the base.
                fs::path target = scan.base_dir.value_or(fs::path(".")) / fs::path(std::string(argument));
                if (!target.has_extension()) target += ".tex";
                inputs.push_back(std::move(target));
                break;
            }
            case ScannedKind::package:
            case ScannedKind::library:
                record_pieces(scan, walk, argument, c.pattern->kind, key, line_no);
                break;
            // Classes, styles and fonts keep the argument whole, commas included.
            default:
                record(scan, walk, {std::string(argument), key, line_no, c.pattern->kind});
            }
        }
    }
}

}  // namespace

std::string_view scanned_kind_word(ScannedKind kind) noexcept {
    switch (kind) {
    case ScannedKind::package: return "package";
    case ScannedKind::class_: return "class";
    case ScannedKind::bst: return "bst";
    case ScannedKind::library: return "library";
    case ScannedKind::font: return "font";
    case ScannedKind::input: return "input";
    }
    // Reached only by a value that is none of the enumerators above.
    return "package";
}

// True when `path` was already in the set; the first call adds it and returns false. Paths are
// compared as spelled, so "a/b.tex" and "a/./b.tex" count as two.
bool visit_once(std::set<fs::path>& visited, const fs::path& path) { return !visited.insert(path).second; }

std::string strip_line_comment(std::string_view line) {
    std::string out;
    strip_line_comment_into(line, out);
    return out;
}

void strip_line_comment_into(std::string_view line, std::string& out) {
    out.clear();
    bool escaped = false;
    std::size_t depth = 0;
    for (char ch : line) {
        if (escaped) {
            escaped = false;
        } else if (ch == '\\') {
            escaped = true;
        } else if (ch == '{') {
            ++depth;
        } else if (ch == '}') {
            // `depth` is unsigned: without the test a stray closing brace would wrap it, and no
            // later percent sign would count.
            if (depth > 0) --depth;
        } else if (ch == '%' && depth == 0) {
            break;
        }
        out.push_back(ch);
    }
}

void scan_source_dependencies(SourceScan& scan, const fs::path& file) {
    SourceWalk walk({.limits = scan.limits,
                     .skip_invalid_utf8 = false,
                     .on_unreadable = [](const fs::path& path, const std::string& why) {
                         std::cerr << "  [quarn] warning: could not read source file " << path.string() << ": " << why
                                   << '\n';
                     }});
    // One buffer serves all lines; `scan_line` copies what it keeps before the next line
    // overwrites it.
    std::string working;
    walk.run(file, scan.visited, [&](const SourceLine& line, std::vector<fs::path>& inputs) {
        if (!names_a_command(line.text)) return;
        if (trim_white_space(line.text).starts_with('%')) return;
        strip_line_comment_into(line.text, working);
        scan_line(scan, walk, working, line.file, line.number, inputs);
    });
    // The first reason for a cut stays when several files are scanned into the same `scan`.
    if (walk.cut() && !scan.cut) scan.cut = walk.cut();
}

// Maps a package to the name it is grouped under, so "tikz" and "pgf" both give "pgf". Keys are
// lower case and matched exactly: "xecjk" is found, "xeCJK" is not.
std::map<std::string, std::string> package_alias_table() {
    std::map<std::string, std::string> table{
        {"subcaption", "caption"}, {"ctexart", "ctex"},     {"ctexrep", "ctex"},   {"ctexbook", "ctex"},
        {"ctexbeamer", "ctex"},    {"xecjk", "xecjk"},      {"amssymb", "amsfonts"}, {"graphicx", "graphics"},
        {"epsfig", "graphics"},    {"tikz", "pgf"},         {"pgf", "pgf"},        {"fontspec", "fontspec"},
    };
    // `emplace` leaves an existing key alone, so an entry above would win over "tools".
    for (const char* name : {"afterpage", "array",   "bm",       "calc",   "dcolumn",   "delarray", "enumerate",
                             "fontsmpl",  "ftnright", "hhline",  "indentfirst", "layout", "longtable", "multicol",
                             "rawfonts",  "shellesc", "showkeys", "somedefs", "tabularx", "theorem", "trace",
                             "varioref",  "verbatim", "xr",      "xspace"})
        table.emplace(name, "tools");
    return table;
}

}  // namespace quarn::build
