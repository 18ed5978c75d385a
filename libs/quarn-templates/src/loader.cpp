/*
 * Turns a template folder into a Template held fully in memory. `load_template_dir` picks the
 * route: a folder with a manifest goes through `load_template_manifest_dir`, which parses
 * template.toml, then an optional layouts.yaml, then gathers the LaTeX files; any other folder is
 * only gathered. The helpers report failures as plain strings, and the two loaders give them a
 * kind: a file that cannot be read, or is not UTF-8, becomes Io, while a parse failure becomes
 * NotFound. `resolve_template` depends on that split, because an Io error from the embedded set
 * ends its search and a NotFound lets it continue.
 */
#include "quarn_templates/template.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_common/text.hpp>

#include "quarn_common/toml_parse.hpp"

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace quarn::templates {

// Without a `default` label a compiler can warn when a new kind has no pattern. The last return
// serves a value outside the enumerators and passes the message through unprefixed.
std::string_view error_pattern(TemplateErrorKind kind) noexcept {
    switch (kind) {
        case TemplateErrorKind::NotFound: return "template not found: {}";
        case TemplateErrorKind::Io: return "IO error: {}";
    }
    return "{}";
}

// Takes the first match, so a later variable with the same name is never found; the manifest
// parser does not refuse duplicates. The pointer refers into `variables` and is invalid once that
// vector grows or the Template is destroyed.
const TemplateVariable* Template::variable(std::string_view var_name) const noexcept {
    for (const auto& v : variables) {
        if (v.name == var_name) return &v;
    }
    return nullptr;
}

// Both folder loaders start from this as well, not just the built-in texts. `theme_dir` and
// `engine` stay absent until a caller sets them.
Template builtin_template(std::string name, std::string description) {
    Template t;
    t.name = std::move(name);
    t.description = std::move(description);
    return t;
}

void template_variable(Template& t, std::string name, std::string description,
                       std::optional<std::string> default_value, bool required) {
    t.variables.push_back({std::move(name), std::move(description), std::move(default_value), required});
}

// Does not look for an existing entry with the same destination; a caller that might add a file
// twice has to check first.
void add_template_file(Template& t, std::string path, std::string destination, std::string content) {
    t.files.push_back({std::move(path), std::move(destination), std::move(content)});
}

namespace {

using Fail = std::unexpected<TemplateError>;

// Template texts are small; anything larger is not a template file.
constexpr std::size_t kMaxTextBytes = 64u * 1024 * 1024;

// A regular file (a link to one counts), read whole as UTF-8.
std::expected<std::string, std::string> read_text(const fs::path& p) {
    std::error_code ec;
    // Links are resolved here because `read_regular_file` does not follow them. A missing file
    // already fails at this step with the system's message.
    fs::path target = fs::canonical(p, ec);
    if (ec) return std::unexpected(ec.message());
    auto bytes = read_regular_file(target, kMaxTextBytes);
    if (!bytes) return std::unexpected(bytes.error());
    // The message names the path that was asked for, not the link's target.
    if (!is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8: " + path_text(p));
    return std::move(*bytes);
}

std::string folder_name(const fs::path& dir) {
    fs::path name = dir.filename();
    if (name.empty() || name == "." || name == "..") name = fs::path(dir.string()).lexically_normal().filename();
    const std::string raw = name.string();
    // An empty or non-UTF-8 name cannot serve as the template's name, so a fixed word replaces it;
    // the root folder `/`, which has no last component, is one such case.
    if (raw.empty() || !is_valid_utf8(raw)) return "custom";
    return raw;
}

// Written without the dot and compared case-sensitively, so `main.TEX` is not collected. `tpl` is
// not listed, which is why the manifest loader fetches `src/main.tex.tpl` itself.
constexpr std::array<std::string_view, 6> kCollected = {"tex", "bib", "cls", "sty", "bst", "frag"};

bool collected_extension(const fs::path& p) {
    const std::string ext = p.extension().string();
    // The extension includes its dot and is only the last one: `title.tex.frag` gives `.frag` and
    // `main.tex.tpl` gives `.tpl`. Fewer than two characters means no extension or a bare trailing
    // dot, and on an empty string `substr(1)` would throw.
    if (ext.size() < 2) return false;
    return std::find(kCollected.begin(), kCollected.end(), std::string_view(ext).substr(1)) != kCollected.end();
}

// ---- template.toml -----------------------------------------------------------

std::string toml_type(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::table: return "a table";
        case toml::node_type::array: return "an array";
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a float";
        case toml::node_type::boolean: return "a boolean";
        default: return "a date or time";
    }
}

std::string at(const toml::node& n) {
    const auto& src = n.source();
    if (!src.begin) return {};
    return " at line " + std::to_string(src.begin.line) + " column " + std::to_string(src.begin.column);
}

// Has three outcomes: a missing key is a success holding no value, a string is returned even when
// empty, and any other type is an error. Callers can therefore tell `default = ""` from no default
// at all.
std::expected<std::optional<std::string>, std::string> opt_string(const toml::table& t, std::string_view key) {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (auto s = n->as_string()) return std::optional<std::string>(s->get());
    return std::unexpected("invalid type: " + toml_type(*n) + ", expected a string for key `" + std::string(key) + "`" + at(*n));
}

struct ManifestData {
    std::optional<std::string> name, description, engine;
    std::vector<TemplateVariable> variables;
    std::vector<std::string> dependencies;
};

// Stops at the first error and returns no partial manifest. Keys it does not ask for are ignored,
// and missing lists stay empty.
std::expected<ManifestData, std::string> parse_manifest(std::string_view text) {
    toml::table doc;
    try {
        // The parser reports failure by throwing; both handlers turn that into an error string so
        // that no exception leaves the loader from here.
        doc = quarn::parse_toml_checked(text);
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        return std::unexpected(std::string(e.description()) + " at line " + std::to_string(b.line) + " column " +
                               std::to_string(b.column));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    ManifestData m;
    m.name = QUARN_TRY(opt_string(doc, "name"));
    m.description = QUARN_TRY(opt_string(doc, "description"));
    m.engine = QUARN_TRY(opt_string(doc, "engine"));
    if (const toml::node* n = doc.get("variables")) {
        const toml::array* arr = n->as_array();
        if (!arr) return std::unexpected("invalid type: " + toml_type(*n) + ", expected a sequence for key `variables`" + at(*n));
        for (const toml::node& e : *arr) {
            const toml::table* vt = e.as_table();
            if (!vt) return std::unexpected("invalid type: " + toml_type(e) + ", expected struct TemplateVariableManifest for key `variables`" + at(e));
            TemplateVariable v;
            auto name = QUARN_TRY(opt_string(*vt, "name"));
            // `name` is the one mandatory key of a variable, though an empty string passes.
            if (!name) return std::unexpected("missing field `name` for key `variables`" + at(e));
            v.name = std::move(*name);
            // A missing description becomes empty text, while a missing default stays absent.
            v.description = QUARN_TRY(opt_string(*vt, "description")).value_or("");
            v.default_ = QUARN_TRY(opt_string(*vt, "default"));
            if (const toml::node* r = vt->get("required")) {
                auto b = r->as_boolean();
                if (!b) return std::unexpected("invalid type: " + toml_type(*r) + ", expected a boolean for key `required`" + at(*r));
                v.required = b->get();
            }
            m.variables.push_back(std::move(v));
        }
    }
    if (const toml::node* n = doc.get("dependencies")) {
        const toml::array* arr = n->as_array();
        if (!arr) return std::unexpected("invalid type: " + toml_type(*n) + ", expected a sequence for key `dependencies`" + at(*n));
        for (const toml::node& e : *arr) {
            auto s = e.as_string();
            if (!s) return std::unexpected("invalid type: " + toml_type(e) + ", expected a string for key `dependencies`" + at(e));
            m.dependencies.push_back(s->get());
        }
    }
    return m;
}

// ---- layouts.yaml ------------------------------------------------------------

std::string yaml_at(const YAML::Node& n) {
    const YAML::Mark m = n.Mark();
    if (m.is_null() || m.line < 0) return {};
    return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// Treats a missing key and an explicit null (`slots:` or `~`) alike. `IsDefined` has to come
// first, because asking the type of a node from a failed lookup throws.
bool yaml_null(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }

std::expected<std::vector<TemplateLayout>, std::string> parse_layouts(const std::string& text) {
    try {
        const YAML::Node doc = YAML::Load(text);
        // An empty layouts.yaml loads as a null node and so fails here; `layouts: {}` is accepted
        // and gives no layouts.
        if (!doc.IsMap()) return std::unexpected(std::string("invalid type: expected struct LayoutsManifest") + yaml_at(doc));
        const YAML::Node layouts = doc["layouts"];
        if (!layouts.IsDefined()) return std::unexpected(std::string("missing field `layouts`"));
        if (!layouts.IsMap()) return std::unexpected("layouts: invalid type: expected a map" + yaml_at(layouts));
        std::vector<TemplateLayout> out;
        std::set<std::string> seen;
        for (const auto& kv : layouts) {
            if (!kv.first.IsScalar()) return std::unexpected("layouts: invalid type: expected a string key" + yaml_at(kv.first));
            TemplateLayout l;
            l.name = kv.first.Scalar();
            // `seen` only detects repeats; the order of the result comes from `out`. A repeated
            // name is an error, so neither entry silently replaces the other.
            if (!seen.insert(l.name).second)
                return std::unexpected("layouts: duplicate entry with key \"" + l.name + "\"" + yaml_at(kv.first));
            const YAML::Node& e = kv.second;
            if (!e.IsMap()) return std::unexpected("layouts." + l.name + ": invalid type: expected struct LayoutEntry" + yaml_at(e));
            const YAML::Node file = e["file"];
            if (yaml_null(file)) return std::unexpected("layouts." + l.name + ": missing field `file`" + yaml_at(e));
            if (!file.IsScalar()) return std::unexpected("layouts." + l.name + ".file: invalid type: expected a string" + yaml_at(file));
            // Whether the file exists is not checked at this point.
            l.file = fs::path(file.Scalar());
            const YAML::Node slots = e["slots"];
            if (!yaml_null(slots)) {
                if (!slots.IsSequence()) return std::unexpected("layouts." + l.name + ".slots: invalid type: expected a sequence" + yaml_at(slots));
                for (const auto& s : slots) {
                    if (!s.IsScalar()) return std::unexpected("layouts." + l.name + ".slots: invalid type: expected a string" + yaml_at(s));
                    // `Scalar` gives the text as written, so an unquoted slot `2` becomes the
                    // string "2".
                    l.slots.push_back(s.Scalar());
                }
            }
            out.push_back(std::move(l));
        }
        return out;
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

// Recurses with `root` unchanged, so paths stay relative to the template folder at any depth. The
// order of `t.files` follows the directory iteration, which is unspecified. On failure, files
// added so far remain in `t`; the loaders here discard it.
std::expected<void, std::string> collect_template_files(const fs::path& root, const fs::path& dir, Template& t) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec.message());
        const fs::directory_entry& entry = *it;
        // `symlink_status` looks at the entry itself, not at what it points to. Following links
        // could leave the folder or recurse forever through a link to a parent.
        const fs::file_status st = entry.symlink_status(ec);
        if (ec) return std::unexpected(ec.message());
        if (fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
            QUARN_TRY(collect_template_files(root, entry.path(), t));
            continue;
        }
        if (!fs::is_regular_file(st) || !collected_extension(entry.path())) continue;
        std::string content = QUARN_TRY(read_text(entry.path()));
        // With root `decks/talk`, the entry `decks/talk/theme/title.tex.frag` becomes
        // `theme/title.tex.frag`. The calculation is purely textual, so `dir` has to begin with
        // `root` spelled the same way.
        std::string rel = path_text(entry.path().lexically_relative(root));
        add_template_file(t, rel, rel, std::move(content));
    }
    // A failed `increment` turns the iterator into the end iterator, so the loop stops without
    // running its body again. Without this check a half-read folder would pass as complete.
    if (ec) return std::unexpected(ec.message());
    return {};
}

std::expected<Template, TemplateError> load_template_dir(const fs::path& dir) {
    if (!is_dir(dir)) return Fail(TemplateError::not_found("template directory '" + path_text(dir) + "' not found"));
    const fs::path manifest = dir / "template.toml";
    if (is_file(manifest)) return load_template_manifest_dir(dir, manifest);
    Template t = builtin_template(folder_name(dir), "Custom template from '" + path_text(dir) + "'");
    if (auto r = collect_template_files(dir, dir, t); !r) return Fail(TemplateError::io(r.error()));
    // Only custom templates need at least one file; a folder with a manifest may load with none.
    if (t.files.empty()) return Fail(TemplateError::not_found("no template files found in '" + path_text(dir) + "'"));
    return t;
}

// Any failure drops the whole template. The caller supplies both paths, and nothing here checks
// that `manifest` lies inside `dir`.
std::expected<Template, TemplateError> load_template_manifest_dir(const fs::path& dir, const fs::path& manifest) {
    auto text = read_text(manifest);
    if (!text) return Fail(TemplateError::io(text.error()));
    auto m = parse_manifest(*text);
    if (!m) return Fail(TemplateError::not_found("invalid template.toml: " + m.error()));
    // The folder name is used only when the key is absent; `name = ""` keeps an empty name.
    Template t = builtin_template(m->name ? *m->name : folder_name(dir),
                                  m->description ? *m->description : "Custom template");
    // Stored as passed, so a relative folder still depends on the working folder when layout files
    // are resolved later.
    t.theme_dir = dir;
    t.variables = std::move(m->variables);
    t.dependencies = std::move(m->dependencies);
    t.engine = std::move(m->engine);

    const fs::path layouts = dir / "layouts.yaml";
    if (is_file(layouts)) {
        auto ytext = read_text(layouts);
        if (!ytext) return Fail(TemplateError::io(ytext.error()));
        auto parsed = parse_layouts(*ytext);
        if (!parsed) return Fail(TemplateError::not_found("invalid layouts.yaml: " + parsed.error()));
        t.layouts = std::move(*parsed);
    }
    if (auto r = collect_template_files(dir, dir, t); !r) return Fail(TemplateError::io(r.error()));

    constexpr std::string_view kMainTpl = "src/main.tex.tpl";
    const fs::path main_tpl = dir / "src" / "main.tex.tpl";
    // While `tpl` is not in `kCollected` this finds nothing; should it be added there, the check
    // keeps the main text from being listed twice.
    const bool have = std::any_of(t.files.begin(), t.files.end(),
                                  [&](const TemplateFile& f) { return f.destination == kMainTpl; });
    // A missing main text is not an error; the template is returned without that entry.
    if (!have && is_file(main_tpl)) {
        auto content = read_text(main_tpl);
        if (!content) return Fail(TemplateError::io(content.error()));
        add_template_file(t, std::string(kMainTpl), std::string(kMainTpl), std::move(*content));
    }
    return t;
}

}  // namespace quarn::templates
