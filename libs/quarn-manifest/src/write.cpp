/*
 * Turns a ProjectManifest into TOML text and stores that text on disk. write_manifest gets the
 * whole text from manifest_to_toml first, which lets build_document fill a tree of te::Table nodes
 * and hands the tree to the emitter. The disk is touched only once the text exists: the parent
 * folder is created, then write_file_atomic stores the file. Failures come back as a
 * ManifestError, from serialize while the text is made and from io afterwards.
 */
#include "quarn_manifest/manifest.hpp"

#include "package_table.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_common/toml_emit.hpp"

#include <system_error>

namespace quarn::manifest {
namespace fs = std::filesystem;
namespace te = quarn::toml_emit;

namespace {

// The document of a manifest; false when a dependency's path is not UTF-8.
bool build_document(const ProjectManifest& m, te::Table& root) {
    // In TOML a plain key that follows a [table] header belongs to that table, so these two root
    // keys are set before any table is added. A list with entries gets them further down instead,
    // which keeps the key from being defined twice.
    if (m.bin.empty()) root.set("bin", te::Array{});
    if (m.toolchains.empty()) root.set("toolchains", te::Array{});

    detail::put_package(root, m.package);
    for (const BinTarget& b : m.bin) detail::put_bin(root, b);

    // String-form dependencies are lines of [dependencies]; table-form ones are
    // tables below it, each followed by its source's table.
    te::Table& deps = root.table("dependencies");
    for (const auto& [name, spec] : m.dependencies) {
        // A string is the short form, name = version. Whatever is not a string must be a
        // DetailedDependency, or the std::get below throws.
        if (const auto* version = std::get_if<std::string>(&spec)) {
            deps.set(name, *version);
            continue;
        }
        const auto& d = std::get<DetailedDependency>(spec);
        te::Table& t = deps.table(name);
        // TeX Live is the one source written as a plain string. The other kinds become nested
        // tables such as source.ctan.name, added after version and features so that these keys
        // stay ahead of the sub-table.
        if (std::holds_alternative<TexliveSource>(d.source)) t.set("source", "texlive");
        if (d.version) t.set("version", *d.version);
        t.set("features", te::Value::strings(d.features));
        if (const auto* ctan = std::get_if<CtanSource>(&d.source)) {
            t.table("source").table("ctan").set("name", ctan->name);
        } else if (const auto* path = std::get_if<PathSource>(&d.source)) {
            // A native path may hold arbitrary bytes, while TOML text must be UTF-8. Returning
            // here leaves root half filled, so the caller must not emit it.
            if (!is_valid_utf8(path->path.native())) return false;
            t.table("source").table("path").set("path", path->path.native());
        } else if (const auto* git = std::get_if<GitSource>(&d.source)) {
            te::Table& g = t.table("source").table("git");
            g.set("url", git->url);
            if (git->rev) g.set("rev", *git->rev);
        }
    }

    te::Table& tools = root.table("tools");
    tools.set("tex", m.tools.tex);
    tools.set("bib", m.tools.bib);
    tools.set("index", m.tools.index);
    tools.set("glossaries", m.tools.glossaries);
    tools.set("lint", m.tools.lint);
    tools.set("format", m.tools.format);
    tools.set("spellcheck", m.tools.spellcheck);

    // A profile named like one of these five keys makes the emitter refuse the
    // document: that text would define the key twice and never load.
    te::Table& build = root.table("build");
    build.set("output_dir", m.build.output_dir);
    build.set("profile", m.build.profile);
    build.set("keep_intermediates", m.build.keep_intermediates);
    build.set("shell_escape", m.build.shell_escape);
    build.set("synctex", m.build.synctex);
    // Profile members are optional, and an unset one leaves no key, so "not set" stays distinct
    // from an explicit false.
    for (const auto& [name, p] : m.build.profiles) {
        te::Table& t = build.table(name);
        if (p.keep_intermediates) t.set("keep_intermediates", *p.keep_intermediates);
        if (p.interaction) t.set("interaction", *p.interaction);
        if (p.draft) t.set("draft", *p.draft);
    }

    te::Table& fonts = root.table("fonts");
    fonts.set("require", te::Value::strings(m.fonts.require));
    fonts.set("allow_fallback", m.fonts.allow_fallback);
    te::Table& aliases = fonts.table("aliases");
    for (const auto& [from, to] : m.fonts.aliases) aliases.set(from, to);

    for (const ToolchainDef& tc : m.toolchains) {
        te::Table& t = root.array_entry("toolchains");
        t.set("name", tc.name);
        t.set("steps", te::Value::strings(tc.steps));
    }
    return true;
}

}  // namespace

std::expected<std::string, ManifestError> manifest_to_toml(const ProjectManifest& manifest) {
    te::Table root;
    if (!build_document(manifest, root))
        return std::unexpected(ManifestError::serialize("path contains invalid UTF-8 characters"));
    auto text = te::emit(root, te::StringRule::BasicThenLiteral);
    if (!text) return std::unexpected(ManifestError::serialize(std::move(text.error())));
    return std::move(*text);
}

std::expected<void, ManifestError> write_manifest(const fs::path& path, const ProjectManifest& manifest) {
    const std::string text = QUARN_TRY(manifest_to_toml(manifest));
    // A bare file name such as quarn.toml has an empty parent path, and then there is no folder to
    // create.
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        // A folder that already exists leaves ec clear, so ec and not the returned bool tells
        // failure.
        if (ec) return std::unexpected(ManifestError::io(ec.message()));
    }
    auto written = write_file_atomic(path, text);
    if (!written) return std::unexpected(ManifestError::io(std::move(written.error())));
    return {};
}

}  // namespace quarn::manifest
